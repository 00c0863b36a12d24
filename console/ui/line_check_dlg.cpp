/*
 * Asks for the addresses the line check polls. The constructor lays out the field, a hidden red
 * problem label and 检测/取消 buttons. accept parses the field before closing. When parsing fails, the
 * problem label is shown and the dialog stays open. When it succeeds, the text without spaces and
 * the parsed addresses are kept for the caller.
 */
#include "line_check_dlg.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <stdexcept>

#include "address_list.h"
#include "app_icon.h"
#include "ui_text.h"

CLineCheckDlg::CLineCheckDlg(const QString& addresses, QWidget* parent)
    : QDialog(parent), text_(addresses) {
    setWindowTitle(QStringLiteral("线路检测"));
    setWindowIcon(AppIcon());
    auto* form = new QFormLayout(this);
    auto* what =
        new QLabel(QStringLiteral("查看串口设备和驱动、第九位（标记/空格校验）、回显和干扰，\n"
                                  "并在常用波特率下轮询这些地址，找出设备应答的波特率。"),
                   this);
    form->addRow(what);
    field_ = new QLineEdit(addresses, this);
    field_->setObjectName(ControlName(1111));
    field_->setToolTip(QStringLiteral("0 到 255 的地址和范围，用逗号分开，如 1-32,40"));
    form->addRow(QStringLiteral("设备地址："), field_);
    problem_ = new QLabel(this);
    problem_->setObjectName(QStringLiteral("problem"));
    problem_->setStyleSheet(QStringLiteral("color: #c00000;"));
    problem_->hide();
    form->addRow(problem_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("检测"));
    buttons->button(QDialogButtonBox::Ok)->setObjectName(ControlName(1));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(ControlName(2));
    connect(buttons, &QDialogButtonBox::accepted, this, &CLineCheckDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);
}

void CLineCheckDlg::accept() {
    // Spaces are dropped before parsing and before keeping the text, so "1 - 32, 40" is read and
    // kept as "1-32,40".
    const QString text = field_->text().remove(QLatin1Char(' '));
    try {
        addresses_ = ParseAddressList(Std8(text));
    } catch (const std::invalid_argument&) {
        problem_->setText(
            QStringLiteral("设备地址应为 0 到 255 的数字和范围，各一次，如 1-32,40。"));
        problem_->show();
        field_->setFocus();
        return;
    }
    // text_ changes only here, after a good parse, so a cancelled dialog still reports the text it
    // was given.
    text_ = text;
    QDialog::accept();
}
