// "时间日期": sets, synchronises and reads the terminal's clock; shows the PC's running clock.
#pragma once

#include <QDateEdit>
#include <QTimeEdit>
#include <QTimer>

#include "command_page.h"
#include "font_label.h"

class CPageDateTime : public CCommandPage {
    Q_OBJECT
  public:
    explicit CPageDateTime(PageContext& context);

    // The day of the date picker with the time of day of the time picker.
    DATE ComposedDateTime() const;

  private:
    void OnTimer();

    CCommandPresenter* presenter_;
    CFontLabel* clock_;
    QDateEdit* date_;
    QTimeEdit* time_;
    QTimer timer_;
};
