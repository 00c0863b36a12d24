// The log box: every line the presenters write, kept for as long as the program runs. The
// operator may edit it; "保存日志..." (context menu, Ctrl+S) writes it to a UTF-8 file.
#pragma once

#include <QPlainTextEdit>

class CFileChooser;
class CMessageBoxes;

class CLogBox : public QPlainTextEdit {
    Q_OBJECT

  public:
    CLogBox(CFileChooser& chooser, CMessageBoxes& boxes, QWidget* parent = nullptr);

    // The line, its control characters but tab and line break shown as \xHH, and a line break
    // at the end of the text, wherever the caret is.
    void AppendLine(const QString& line);
    // Asks for a file and writes the text to it; false when none was chosen or it failed.
    bool SaveLog();
    // Writes the text as UTF-8; false when the file cannot be written.
    bool SaveTo(const QString& path) const;

  signals:
    void Saved();

  protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void SetTabStops();

    CFileChooser& chooser_;
    CMessageBoxes& boxes_;
};
