// The two import pages: the error-trade file and the operation log. Neither opens the link.
#pragma once

#include "command_page.h"
#include "database_presenter.h"

class CPageReadErrTrade : public CCommandPage {
    Q_OBJECT
  public:
    explicit CPageReadErrTrade(PageContext& context);

  private:
    DbParams Params() const;

    CDatabasePresenter* presenter_;
    QLineEdit* server_;
    QLineEdit* user_;
    QLineEdit* password_;
    QLineEdit* database_;
    QLineEdit* manager_;
    QLineEdit* port_;
};

class CPageLogIntoDB : public CCommandPage {
    Q_OBJECT
  public:
    explicit CPageLogIntoDB(PageContext& context);

  private:
    DbParams Params() const;

    CDatabasePresenter* presenter_;
    QLineEdit* server_;
    QLineEdit* user_;
    QLineEdit* password_;
    QLineEdit* database_;
    QLineEdit* manager_;
};
