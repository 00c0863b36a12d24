// "串口设置": what sits between the PC and the bus. The echo of two-wire adapters (自动, 开, 关)
// and the way the RS-485 driver is switched to sending: not at all, the kernel's RS-485 mode
// (RTS while or after sending, with delays), or "RTS 翻转" done by the program. Edits one copy;
// the caller keeps it only when the dialog ends with OK.
#pragma once

#include <QDialog>

#include "trelkon/line_options.h"

class QComboBox;
class QRadioButton;
class QSpinBox;

class CLineOptionsDlg : public QDialog {
    Q_OBJECT

  public:
    explicit CLineOptionsDlg(const trelkon::LineOptions& options, QWidget* parent = nullptr);
    // The choices as taken by OK (the options given when the dialog was cancelled).
    const trelkon::LineOptions& Options() const { return options_; }

    void accept() override;

  private:
    void ShowWay();

    trelkon::LineOptions options_;
    QComboBox* echo_;
    QRadioButton* none_;
    QRadioButton* kernel_;
    QRadioButton* toggle_;
    QComboBox* rts_;
    QSpinBox* before_;
    QSpinBox* after_;
};
