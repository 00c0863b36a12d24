// The About box: program name, version line and a link that opens the README.
#pragma once

#include <QDialog>

class CAboutDlg : public QDialog {
    Q_OBJECT

  public:
    explicit CAboutDlg(QWidget* parent = nullptr);

    // The README beside an installed program, else the one of the source tree.
    static QString ReadmePath();
};
