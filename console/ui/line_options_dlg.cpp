/*
 * Builds the 串口设置 dialog over a copy of the given line options. It has an echo choice, three
 * exclusive radio buttons for how RS-485 sending is switched, and RTS and delay controls that are
 * enabled only while the kernel mode button is checked. accept writes every control back into the
 * copy before closing, including the kernel fields when another way is chosen. Cancelling leaves
 * the copy as given.
 */
#include "line_options_dlg.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>

#include "app_icon.h"
#include "ui_settings.h"
#include "ui_text.h"

namespace {

using trelkon::EchoMode;

// In the order of the echo choice's items.
constexpr EchoMode kEchoModes[] = {EchoMode::Auto, EchoMode::On, EchoMode::Off};

// A spin box for one delay in milliseconds, limited to 0 through kMaxLineDelayMs, showing the
// given value and named by its control id.
QSpinBox* DelayBox(QWidget* parent, int id, uint32_t value) {
    auto* box = new QSpinBox(parent);
    box->setObjectName(ControlName(id));
    // Because the range starts at 0, accept's casts back to uint32_t never see a negative value.
    box->setRange(0, static_cast<int>(kMaxLineDelayMs));
    box->setValue(static_cast<int>(value));
    box->setAlignment(Qt::AlignRight);
    return box;
}

}  // namespace

CLineOptionsDlg::CLineOptionsDlg(const trelkon::LineOptions& options, QWidget* parent)
    : QDialog(parent), options_(options) {
    setWindowTitle(QStringLiteral("串口设置"));
    setWindowIcon(AppIcon());
    auto* layout = new QVBoxLayout(this);

    auto* top = new QFormLayout;
    echo_ = new QComboBox(this);
    echo_->setObjectName(ControlName(1101));
    echo_->addItems({QStringLiteral("自动"), QStringLiteral("开"), QStringLiteral("关")});
    // Finds the item whose mode matches the given echo. If none matches, the combo keeps the first
    // item added, 自动.
    for (int i = 0; i < 3; ++i)
        if (kEchoModes[i] == options.echo)
            echo_->setCurrentIndex(i);
    echo_->setToolTip(QStringLiteral("两线制转换器会把发出的字节送回来。自动：收到回显就去掉它。"));
    top->addRow(QStringLiteral("回显："), echo_);
    layout->addLayout(top);

    auto* way = new QGroupBox(QStringLiteral("RS-485 收发切换"), this);
    auto* wayLayout = new QVBoxLayout(way);
    none_ = new QRadioButton(QStringLiteral("不切换（转换器自动收发）"), way);
    none_->setObjectName(ControlName(1102));
    kernel_ = new QRadioButton(QStringLiteral("内核 RS-485 模式"), way);
    kernel_->setObjectName(ControlName(1103));
    toggle_ = new QRadioButton(QStringLiteral("RTS 翻转"), way);
    toggle_->setObjectName(ControlName(1104));
    toggle_->setToolTip(QStringLiteral("程序在每次发送前置位 RTS，发完后复位。"));
    auto* ways = new QButtonGroup(this);
    for (QRadioButton* b : {none_, kernel_, toggle_})
        ways->addButton(b);

    auto* kernelForm = new QFormLayout;
    kernelForm->setContentsMargins(24, 0, 0, 0);
    rts_ = new QComboBox(way);
    rts_->setObjectName(ControlName(1105));
    rts_->addItems({QStringLiteral("发送时置位"), QStringLiteral("发送后置位")});
    // Item 0, 发送时置位, stands for rtsOnSend true; any other choice stores false.
    rts_->setCurrentIndex(options.rs485.rtsOnSend ? 0 : 1);
    before_ = DelayBox(way, 1106, options.rs485.delayBeforeMs);
    after_ = DelayBox(way, 1107, options.rs485.delayAfterMs);
    kernelForm->addRow(QStringLiteral("RTS："), rts_);
    kernelForm->addRow(QStringLiteral("发送前延时(ms)："), before_);
    kernelForm->addRow(QStringLiteral("发送后延时(ms)："), after_);
    wayLayout->addWidget(none_);
    wayLayout->addWidget(kernel_);
    wayLayout->addLayout(kernelForm);
    wayLayout->addWidget(toggle_);
    layout->addWidget(way);
    (options.rs485.enabled ? kernel_ : options.rtsToggle ? toggle_ : none_)->setChecked(true);
    // This is called once by hand because the toggled connection is made only after the initial
    // button is checked. It sets the kernel controls to match the given mode.
    ShowWay();
    // Listening on kernel_ alone is enough, since choosing either other button unchecks kernel_
    // and emits toggled(false).
    connect(kernel_, &QRadioButton::toggled, this, &CLineOptionsDlg::ShowWay);

    auto* note = new QLabel(QStringLiteral("IP 方式只用回显设置。"), this);
    note->setObjectName(QStringLiteral("ipNote"));
    layout->addWidget(note);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("确定"));
    buttons->button(QDialogButtonBox::Ok)->setObjectName(ControlName(1));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(ControlName(2));
    connect(buttons, &QDialogButtonBox::accepted, this, &CLineOptionsDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

// The kernel's settings mean something only for its mode.
void CLineOptionsDlg::ShowWay() {
    const bool kernel = kernel_->isChecked();
    rts_->setEnabled(kernel);
    before_->setEnabled(kernel);
    after_->setEnabled(kernel);
}

void CLineOptionsDlg::accept() {
    // std::max guards against index -1 when the combo has no current item; it then falls back to
    // Auto.
    options_.echo = kEchoModes[std::max(0, echo_->currentIndex())];
    // The group keeps the buttons exclusive, so at most one of rs485.enabled and rtsToggle is
    // stored true. The RTS and delay values below are stored even when the kernel mode is off.
    options_.rs485.enabled = kernel_->isChecked();
    options_.rs485.rtsOnSend = rts_->currentIndex() == 0;
    options_.rs485.delayBeforeMs = static_cast<uint32_t>(before_->value());
    options_.rs485.delayAfterMs = static_cast<uint32_t>(after_->value());
    options_.rtsToggle = toggle_->isChecked();
    QDialog::accept();
}
