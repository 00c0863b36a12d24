// The About box: program name, version line, and where the instructions are: a link to the
// installed README when there is one, and the manual page.
#pragma once

#include <QDialog>
#include <QUrl>
#include <functional>

class QLabel;

class CAboutDlg : public QDialog {
    Q_OBJECT

  public:
    using Opener = std::function<bool(const QUrl&)>;

    // `open` opens a link (the desktop's viewer unless a test gives another).
    explicit CAboutDlg(QWidget* parent = nullptr, Opener open = nullptr);

    // The README installed under `prefix` (share/doc/vktm-gui, then share/doc/vktm); empty when
    // there is none. The prefix defaults to the one the program runs from.
    static QString ReadmePath(const QString& prefix = {});
    // Opens `link` as a click on it does; when that fails the box says so.
    void OpenLink(const QString& link);

  private:
    Opener open_;
    QLabel* note_;
};
