/*
 * Builds the 文件下载 page. Three open buttons pick voice, font-icon or upgrade files on the GUI
 * thread and queue the paths to the presenter, so the page itself keeps no file list. Four buttons
 * queue the voice, upgrade and font-icon downloads and the font-icon clear, without opening a link
 * here.
 */
#include "file_page.h"

#include <algorithm>
#include <string>
#include <vector>

using P = CFileDownloadPresenter;

CPageSetVoice::CPageSetVoice(PageContext& context)
    : CCommandPage(context, QStringLiteral("文件下载")),
      presenter_(context.runner.Make<CFileDownloadPresenter>()) {
    QPushButton* openVoice = ActionButton(1021, "打开语音文件", Offline());
    using T = CTerminalProtocol;
    // The downloads look at 取消 between two blocks.
    QPushButton* voice = ActionButton(
        1022, "下载语音文件",
        Waiting(std::max({T::kClearVoicesTimeout, T::kStartVoiceTimeout, T::kVoiceBlockTimeout}),
                true));
    QPushButton* openUpgrade = ActionButton(1023, "打开升级文件", Offline());
    QPushButton* upgrade = ActionButton(1024, "下载升级文件", Waiting(T::kUpgradeTimeout, true));
    QPushButton* clearFonts =
        ActionButton(1025, "清空字库图标", Waiting(T::kClearFontIconsTimeout));
    // Each download's trait waits for the longest of its reply timeouts: the voice download the
    // longest of three, the font download the longer of two. Passing true makes both cancellable,
    // while clearing the fonts is not.
    QPushButton* fonts =
        ActionButton(1026, "下载字库图标",
                     Waiting(std::max(T::kStartFontIconTimeout, T::kFontIconBlockTimeout), true));
    QPushButton* openFonts = ActionButton(1027, "打开字库图标", Offline());
    Grid()->addWidget(openVoice, 0, 0);
    Grid()->addWidget(voice, 0, 1);
    Grid()->addWidget(openUpgrade, 0, 2);
    Grid()->addWidget(upgrade, 0, 3);
    Grid()->addWidget(openFonts, 1, 0);
    Grid()->addWidget(fonts, 1, 1);
    Grid()->addWidget(clearFonts, 1, 2);
    Grid()->setColumnStretch(4, 1);
    Grid()->setRowStretch(2, 1);

    // One handler serves both file kinds; the bool picks the filter and which presenter call is
    // made.
    connect(openVoice, &QPushButton::clicked, this, [this] { OpenFiles(true); });
    connect(openFonts, &QPushButton::clicked, this, [this] { OpenFiles(false); });
    connect(openUpgrade, &QPushButton::clicked, this, &CPageSetVoice::OpenUpgrade);
    // The download flows open and close the link themselves.
    connect(voice, &QPushButton::clicked, this,
            [this] { Queue([p = presenter_] { p->DownloadVoiceFiles(); }); });
    connect(upgrade, &QPushButton::clicked, this,
            [this] { Queue([p = presenter_] { p->DownloadUpgradeFile(); }); });
    connect(clearFonts, &QPushButton::clicked, this,
            [this] { Queue([p = presenter_] { p->ClearFontIconFiles(); }); });
    connect(fonts, &QPushButton::clicked, this,
            [this] { Queue([p = presenter_] { p->DownloadFontIconFiles(); }); });
}

void CPageSetVoice::OpenFiles(bool voice) {
    const FileRequest request =
        voice ? FileRequest{{}, QStringLiteral("语音文件(*.wav)|*.wav||"), QStringLiteral("*.wav")}
              : FileRequest{{}, QStringLiteral("字库或图标(*.*)|*.*||"), QStringLiteral("*.*")};
    std::vector<std::string> paths;
    // Whatever list the chooser returns is queued, an empty one included.
    for (const QString& path : context_.chooser.OpenFiles(window(), request))
        paths.push_back(Std8(path));
    // The list lives with the presenter, on the worker thread.
    Queue([p = presenter_, paths, voice] {
        if (voice)
            p->OpenVoiceFiles(paths);
        else
            p->OpenFontIconFiles(paths);
    });
}

void CPageSetVoice::OpenUpgrade() {
    const auto path = context_.chooser.OpenFile(
        window(), {QStringLiteral("打开"), QStringLiteral("升级文件(*.bin)|*.bin||"),
                   QStringLiteral("*.bin")});
    // A cancelled dialog gives no path, and the empty optional is still queued, so OpenUpgradeFile
    // is told of the cancel too.
    std::optional<std::string> chosen;
    if (path)
        chosen = Std8(*path);
    Queue([p = presenter_, chosen] { p->OpenUpgradeFile(chosen); });
}
