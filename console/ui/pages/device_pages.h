// The small command pages: device information, task number, daily income statistic, flash,
// and the two pages the main window does not show (state and GID).
#pragma once

#include "command_page.h"

class CPageGetVer : public CCommandPage {
    Q_OBJECT
  public:
    explicit CPageGetVer(PageContext& context);

  private:
    CCommandPresenter* presenter_;
};

class CPageGetTaskID : public CCommandPage {
    Q_OBJECT
  public:
    explicit CPageGetTaskID(PageContext& context);

  private:
    CCommandPresenter* presenter_;
    QLineEdit* task_;
};

class CPageDaySum : public CCommandPage {
    Q_OBJECT
  public:
    explicit CPageDaySum(PageContext& context);

  private:
    CCommandPresenter* presenter_;
    QLineEdit* amount_;
};

class CPageReadFlash : public CCommandPage {
    Q_OBJECT
  public:
    explicit CPageReadFlash(PageContext& context);

  private:
    CCommandPresenter* presenter_;
    QLineEdit* sector_;
    QLineEdit* address_;
    QLineEdit* length_;
};

class CPageGetState : public CCommandPage {
    Q_OBJECT
  public:
    explicit CPageGetState(PageContext& context);

  private:
    CCommandPresenter* presenter_;
    QLineEdit* address_;
};

class CPageGetGID : public CCommandPage {
    Q_OBJECT
  public:
    explicit CPageGetGID(PageContext& context);

  private:
    CCommandPresenter* presenter_;
};
