// The card configuration and personnel category pages.
#pragma once

#include "command_page.h"

// Keeps its command presenter and three line-edit fields as pointers for use after construction.
class CPageCardConfig : public CCommandPage {
    Q_OBJECT
  public:
    explicit CPageCardConfig(PageContext& context);

  private:
    CCommandPresenter* presenter_;
    QLineEdit* key_;
    QLineEdit* basic_;
    QLineEdit* consume_;
};

// Follows the same pattern as CPageCardConfig, with four line-edit fields.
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
