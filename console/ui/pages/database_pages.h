// The two import pages: the error-trade file and the operation log. Neither opens the link.
#pragma once

#include "command_page.h"
#include "database_presenter.h"
#include "ui_settings.h"

// A page with the card-system database's connection fields in its first two rows.
class CDatabasePage : public CCommandPage, public CRememberedPage {
    Q_OBJECT
  public:
    // The fields but the password; the hidden port field too.
    void SaveSettings(QSettings& settings) const override;
    void LoadSettings(QSettings& settings) override;

  protected:
    // `group` names the page's fields in the settings file.
    CDatabasePage(PageContext& context, const QString& caption, const DbParams& defaults,
                  QString group);
    // The fields' texts; the port is empty on a page without its field.
    DbParams Params() const;
    // True, with the refusing line in the log, when 管理机编号 is no number: nothing runs.
    bool Refused(const DbParams& params);

    CDatabasePresenter* presenter_;
    QLineEdit* server_;
    QLineEdit* user_;
    QLineEdit* password_;
    QLineEdit* database_;
    QLineEdit* manager_;
    QLineEdit* port_ = nullptr;

  private:
    QString group_;
};

class CPageReadErrTrade : public CDatabasePage {
    Q_OBJECT
  public:
    explicit CPageReadErrTrade(PageContext& context);
};

class CPageLogIntoDB : public CDatabasePage {
    Q_OBJECT
  public:
    explicit CPageLogIntoDB(PageContext& context);
};
