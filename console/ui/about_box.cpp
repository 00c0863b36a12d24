#include "about_box.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "app_icon.h"
#include "vktm_version.h"

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("关于 VK_TM300_Test"));
    setWindowIcon(AppIcon());
    auto* layout = new QVBoxLayout(this);
    auto* name = new QLabel(QStringLiteral("VK-TM300 收费机测试软件"), this);
    QFont bold = name->font();
    bold.setBold(true);
    name->setFont(bold);
    layout->addWidget(name);
    layout->addWidget(new QLabel(
        QStringLiteral("VK_TM300_Test 版本 %1").arg(QStringLiteral(VKTM_VERSION_TEXT)), this));
    auto* link = new QLabel(this);
    link->setObjectName(QStringLiteral("readmeLink"));
    link->setText(QStringLiteral("<a href=\"%1\">使用说明 (README)</a>")
                      .arg(QUrl::fromLocalFile(ReadmePath()).toString()));
    link->setTextInteractionFlags(Qt::TextBrowserInteraction);
    link->setOpenExternalLinks(true);
    layout->addWidget(link);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("确定"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
}

QString CAboutDlg::ReadmePath() {
    const QString installed =
        QCoreApplication::applicationDirPath() + QStringLiteral("/../share/doc/vktm/README.md");
    if (QFileInfo::exists(installed))
        return QFileInfo(installed).canonicalFilePath();
    return QStringLiteral(VKTM_SOURCE_README);
}
