// "交易记录": collects, re-collects and clears trade records, and re-collects into the
// card-system database with the page's database parameters.
#pragma once

#include <QDateTimeEdit>

#include "command_page.h"
#include "database_presenter.h"
#include "db_params.h"

class CPageGetTrade : public CCommandPage {
    Q_OBJECT
  public:
    explicit CPageGetTrade(PageContext& context);

    const DbParams& Params() const { return params_; }
    // "设置重采参数": edits the parameters; they change only when the dialog ends with OK.
    void EditParams();

  private:
    CDatabasePresenter* presenter_;
    QDateTimeEdit* start_;
    QDateTimeEdit* end_;
    DbParams params_ = DbParams::TradePage();
};
