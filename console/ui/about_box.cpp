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

CAboutDlg::CAboutDlg(QWidget* parent, Opener open, const QString& prefix)
    : QDialog(parent),
      open_(open ? std::move(open) : Opener(&QDesktopServices::openUrl)),
      documents_(InstalledDocuments(prefix)) {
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
    if (!documents_.isEmpty()) {
        const QString& shown = documents_.front();
        const bool guide = shown.endsWith(QStringLiteral("/guide.md"));
        auto* link = new QLabel(this);
        // The object name predates the guide; it stays what accessibility tools know.
        link->setObjectName(QStringLiteral("readmeLink"));
        link->setText(QStringLiteral("<a href=\"%1\">使用说明 (%2)</a>")
                          .arg(QUrl::fromLocalFile(shown).toString(),
                               guide ? QStringLiteral("操作指南") : QStringLiteral("README")));
        link->setTextInteractionFlags(Qt::TextBrowserInteraction);
        connect(link, &QLabel::linkActivated, this, &CAboutDlg::OpenLink);
        layout->addWidget(link);
    }
    // Installed with the program wherever it runs; the guide and the README may not be.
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
    for (const QString& document : documents_) {
        const QUrl other = QUrl::fromLocalFile(document);
        if (other != url && open_(other))
            return;
    }
    note_->setText(QStringLiteral("无法打开 %1，请用 man vktm-gui 查看使用说明。")
                       .arg(url.isLocalFile() ? url.toLocalFile() : link));
    note_->show();
    // The note wraps: the box takes the height its lines need (the layout alone would keep
    // the box's height and clip them).
    adjustSize();
}

QStringList CAboutDlg::InstalledDocuments(const QString& prefix) {
    const QDir root(
        prefix.isEmpty() ? QCoreApplication::applicationDirPath() + QStringLiteral("/..") : prefix);
    QStringList found;
    // The guide sits in docs/ beside the README, as in the source tree, so that the README's
    // links to it work installed too.
    for (const char* doc : {"share/doc/vktm-gui/docs/guide.md", "share/doc/vktm/docs/guide.md",
                            "share/doc/vktm-gui/README.md", "share/doc/vktm/README.md"}) {
        const QFileInfo file(root.filePath(QString::fromLatin1(doc)));
        if (file.isFile())
            found << file.canonicalFilePath();
    }
    return found;
}
