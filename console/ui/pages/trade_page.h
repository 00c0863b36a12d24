// "交易记录": collects, re-collects and clears trade records, and re-collects into the
// card-system database with the page's database parameters.
#pragma once

#include <QDateTimeEdit>

#include "command_page.h"
#include "database_presenter.h"
#include "db_params.h"
#include "ui_settings.h"

class CPageGetTrade : public CCommandPage, public CRememberedPage {
    Q_OBJECT
  public:
    explicit CPageGetTrade(PageContext& context);

    const DbParams& Params() const { return params_; }
    // "设置重采参数": edits the parameters; they change only when the dialog ends with OK.
    void EditParams();
    // The dialog's parameters but the password.
    void SaveSettings(QSettings& settings) const override;
    void LoadSettings(QSettings& settings) override;

  signals:
    // A record read from the terminal has been shown; the log is its only copy.
    void RecordCollected();

  private:
    // "清空": asks first, naming the terminal; 否 sends nothing.
    void ClearTrades();

    CDatabasePresenter* presenter_;
    QDateTimeEdit* start_;
    QDateTimeEdit* end_;
    DbParams params_ = DbParams::TradePage();
};
