// The About box: program name, version line, and where the instructions are: a link to the
// installed operator's guide (else the README) when there is one, and the manual page.
#pragma once

#include <QDialog>
#include <QStringList>
#include <QUrl>
#include <functional>

class QLabel;

class CAboutDlg : public QDialog {
    Q_OBJECT

  public:
    using Opener = std::function<bool(const QUrl&)>;

    // `open` opens a link (the desktop's viewer unless a test gives another); the documents are
    // looked up under `prefix` (default: the prefix the program runs from).
    explicit CAboutDlg(QWidget* parent = nullptr, Opener open = nullptr,
                       const QString& prefix = {});

    // The instructions installed under `prefix`, in the order the box offers them: the
    // operator's guide, then the README, each from share/doc/vktm-gui before share/doc/vktm.
    // Empty when none is installed.
    static QStringList InstalledDocuments(const QString& prefix = {});
    // Opens `link` as a click on it does; when that fails, the other installed documents in
    // turn; when none opens, the box says so, naming `link`.
    void OpenLink(const QString& link);

  private:
    Opener open_;
    QStringList documents_;
    QLabel* note_;
};
