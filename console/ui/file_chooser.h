// The file-open and file-save dialogs behind a seam, so that tests hand in paths.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

class QWidget;

// What one chooser shows. The filter is in the window's form "文字(*.ext)|*.ext||"; the default
// extension is added to a typed name without one ("*.wav" gives .wav; "*.*" gives none).
struct FileRequest {
    QString title;  // empty: the platform's own
    QString filter;
    QString defaultExtension;
    QString folder{};  // where the dialog opens; empty: the platform's choice
    // A file to add to, not replace: a save dialog neither asks to replace it nor says "保存".
    bool appends = false;
};

class CFileChooser {
  public:
    virtual ~CFileChooser() = default;
    // One existing file, or none when the operator cancels.
    virtual std::optional<QString> OpenFile(QWidget* owner, const FileRequest& request) = 0;
    // Existing files in the order the dialog gives them; empty when the operator cancels.
    virtual QStringList OpenFiles(QWidget* owner, const FileRequest& request) = 0;
    // A file to write, or none when the operator cancels.
    virtual std::optional<QString> SaveFile(QWidget* owner, const FileRequest& request) = 0;
};

class QtFileChooser : public CFileChooser {
  public:
    std::optional<QString> OpenFile(QWidget* owner, const FileRequest& request) override;
    QStringList OpenFiles(QWidget* owner, const FileRequest& request) override;
    std::optional<QString> SaveFile(QWidget* owner, const FileRequest& request) override;
};

// "语音文件(*.wav)|*.wav||" as Qt's "语音文件(*.wav) (*.wav)".
QString QtNameFilter(const QString& filter);
// "*.wav" as "wav"; "*.*" as empty; "log.mdb" as "mdb".
QString QtDefaultSuffix(const QString& extension);
