// The card configuration page: the card key and the sectors it opens.
#pragma once

#include "command_page.h"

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
