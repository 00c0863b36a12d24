#include "site_line_dlg.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app_icon.h"
#include "shown_text.h"
#include "ui_text.h"

CSiteLineDlg::CSiteLineDlg(const QString& title, const LinesRow& row, Take take, QWidget* parent)
    : QDialog(parent),
      take_(std::move(take)),
      name_(new QLineEdit(Qt8(row.name), this)),
      link_(new QLineEdit(Qt8(row.link), this)),
      addresses_(new QLineEdit(Qt8(row.addresses), this)),
      problem_(new QLabel(this)) {
    setWindowTitle(title);
    setWindowIcon(AppIcon());
    name_->setObjectName(QStringLiteral("lineName"));
    name_->setToolTip(QStringLiteral("线路的名称，不含空格，在文件中只用一次"));
    link_->setObjectName(QStringLiteral("lineLink"));
    link_->setToolTip(
        QStringLiteral("tcp://A.B.C.D[:端口]、rfc2217://主机[:端口][@波特率]、serial:N[@波特率]"
                       "或 /dev/...[@波特率]，其后可加线路选项，如 ,echo=on,rs485"));
    link_->setMinimumWidth(fontMetrics().horizontalAdvance(QLatin1Char('0')) * 44);
    addresses_->setObjectName(QStringLiteral("lineAddresses"));
    addresses_->setToolTip(QStringLiteral("0 到 255 的地址和范围，用逗号分开，如 1-32,40"));
    problem_->setObjectName(QStringLiteral("problem"));
    problem_->setStyleSheet(QStringLiteral("color: #c00000;"));
    // The reader's messages quote the row and can be longer than the fields are wide.
    problem_->setWordWrap(true);
    problem_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    problem_->hide();

    auto* form = new QFormLayout(this);
    form->addRow(QStringLiteral("名称："), name_);
    form->addRow(QStringLiteral("链路："), link_);
    form->addRow(QStringLiteral("地址："), addresses_);
    form->addRow(problem_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("确定"));
    buttons->button(QDialogButtonBox::Ok)->setObjectName(ControlName(1));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(ControlName(2));
    connect(buttons, &QDialogButtonBox::accepted, this, &CSiteLineDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);
}

void CSiteLineDlg::accept() {
    // Blanks around a field are not part of it, as in the file.
    const LinesRow row{Std8(name_->text().trimmed()), Std8(link_->text().trimmed()),
                       Std8(addresses_->text().trimmed())};
    try {
        take_(row);
    } catch (const LinesRowError& e) {
        using Field = LinesRowError::Field;
        QLineEdit* field = e.field == Field::Link        ? link_
                           : e.field == Field::Addresses ? addresses_
                                                         : name_;
        const QString label = field == link_        ? QStringLiteral("链路")
                              : field == addresses_ ? QStringLiteral("地址")
                                                    : QStringLiteral("名称");
        problem_->setText(label + QStringLiteral("：") + Qt8(ShownText(e.what())));
        problem_->show();
        // Tall enough for the message's wrapped lines.
        adjustSize();
        field->setFocus();
        field->selectAll();
        return;
    }
    QDialog::accept();
}
