// "文件下载": chooses voice, font/icon and upgrade files and downloads them to the terminal.
#pragma once

#include "command_page.h"
#include "file_download_presenter.h"

class CPageSetVoice : public CCommandPage {
    Q_OBJECT
  public:
    explicit CPageSetVoice(PageContext& context);

  private:
    void OpenFiles(bool voice);
    void OpenUpgrade();

    CFileDownloadPresenter* presenter_;
};
