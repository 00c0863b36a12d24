#include "about_box.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app_icon.h"
#include "vktm_version.h"

CAboutDlg::CAboutDlg(QWidget* parent, Opener open)
    : QDialog(parent), open_(open ? std::move(open) : Opener(&QDesktopServices::openUrl)) {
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
    const QString readme = ReadmePath();
    if (!readme.isEmpty()) {
        auto* link = new QLabel(this);
        link->setObjectName(QStringLiteral("readmeLink"));
        link->setText(QStringLiteral("<a href=\"%1\">使用说明 (README)</a>")
                          .arg(QUrl::fromLocalFile(readme).toString()));
        link->setTextInteractionFlags(Qt::TextBrowserInteraction);
        connect(link, &QLabel::linkActivated, this, &CAboutDlg::OpenLink);
        layout->addWidget(link);
    }
    // Installed with the program wherever it runs; the README may not be.
    auto* manual = new QLabel(QStringLiteral("手册页：man vktm-gui"), this);
    manual->setObjectName(QStringLiteral("manual"));
    manual->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(manual);
    note_ = new QLabel(this);
    note_->setObjectName(QStringLiteral("openNote"));
    note_->setWordWrap(true);
    note_->hide();
    layout->addWidget(note_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("确定"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
}

void CAboutDlg::OpenLink(const QString& link) {
    const QUrl url(link);
    if (open_(url))
        return;
    note_->setText(QStringLiteral("无法打开 %1，请用 man vktm-gui 查看使用说明。")
                       .arg(url.isLocalFile() ? url.toLocalFile() : link));
    note_->show();
    // The note wraps: the box takes the height its lines need (the layout alone would keep
    // the box's height and clip them).
    adjustSize();
}

QString CAboutDlg::ReadmePath(const QString& prefix) {
    const QDir root(
        prefix.isEmpty() ? QCoreApplication::applicationDirPath() + QStringLiteral("/..") : prefix);
    for (const char* doc : {"share/doc/vktm-gui/README.md", "share/doc/vktm/README.md"}) {
        const QFileInfo file(root.filePath(QString::fromLatin1(doc)));
        if (file.isFile())
            return file.canonicalFilePath();
    }
    return {};
}
