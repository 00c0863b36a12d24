// The personnel category page: a category's base money and daily limits, set and read.
#pragma once

#include "command_page.h"

class CPageSort : public CCommandPage {
    Q_OBJECT
  public:
    explicit CPageSort(PageContext& context);

  private:
    CCommandPresenter* presenter_;
    QLineEdit* number_;
    QLineEdit* baseMoney_;
    QLineEdit* limitAmount_;
    QLineEdit* limitCount_;
};
