/*
 * Edits one row of the lines file in a form. The public constructor splits the row's link into its
 * bare link and its manager and equipment-port items, and the private one fills one field from
 * each. accept() trims every field, rejoins the link items into one link, checks the two items on
 * their own, then hands the row to the Take callback. A LinesRowError from any of these is shown
 * under the fields, labelled with the field it names, and focus goes to that field. The dialog
 * closes only when Take returned without throwing.
 */
#include "site_line_dlg.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app_icon.h"
#include "shown_text.h"
#include "ui_text.h"

namespace {

// An absent item shows as an empty field, which accept() reads back as absent.
QString Value(const std::optional<std::string>& value) {
    return value ? Qt8(*value) : QString();
}

}  // namespace

// Delegates so that the link is split once and its parts reach the field initialisers of the
// private constructor.
CSiteLineDlg::CSiteLineDlg(const QString& title, const LinesRow& row, Take take, QWidget* parent)
    : CSiteLineDlg(title, row, SplitLookupItems(row.link), std::move(take), parent) {}

CSiteLineDlg::CSiteLineDlg(const QString& title, const LinesRow& row, const LinkLookupItems& link,
                           Take take, QWidget* parent)
    : QDialog(parent),
      take_(std::move(take)),
      name_(new QLineEdit(Qt8(row.name), this)),
      link_(new QLineEdit(Qt8(link.link), this)),
      manager_(new QLineEdit(Value(link.manager), this)),
      equipmentPort_(new QLineEdit(Value(link.equipmentPort), this)),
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
    // The width of 44 '0' characters in the dialog's font.
    link_->setMinimumWidth(fontMetrics().horizontalAdvance(QLatin1Char('0')) * 44);
    manager_->setObjectName(QStringLiteral("lineManager"));
    manager_->setToolTip(
        QStringLiteral("该线路终端在设备表中的管理机编号，入库时使用；空：用“设置重采参数”中的"));
    equipmentPort_->setObjectName(QStringLiteral("lineEquipmentPort"));
    equipmentPort_->setToolTip(QStringLiteral(
        "该线路终端在设备表中的串口号（1 到 255），入库时使用；空：用“设置重采参数”中的"));
    addresses_->setObjectName(QStringLiteral("lineAddresses"));
    addresses_->setToolTip(QStringLiteral("0 到 255 的地址和范围，用逗号分开，如 1-32,40"));
    problem_->setObjectName(QStringLiteral("problem"));
    problem_->setStyleSheet(QStringLiteral("color: #c00000;"));
    // The reader's messages quote the row and can be longer than the fields are wide.
    problem_->setWordWrap(true);
    problem_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Hidden until accept() has a refusal to show.
    problem_->hide();

    auto* form = new QFormLayout(this);
    form->addRow(QStringLiteral("名称："), name_);
    form->addRow(QStringLiteral("链路："), link_);
    form->addRow(QStringLiteral("管理机编号："), manager_);
    form->addRow(QStringLiteral("设备串口号："), equipmentPort_);
    form->addRow(QStringLiteral("地址："), addresses_);
    form->addRow(problem_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("确定"));
    buttons->button(QDialogButtonBox::Ok)->setObjectName(ControlName(1));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(ControlName(2));
    // OK goes through the overridden accept(), which may keep the dialog open; Cancel closes it at
    // once.
    connect(buttons, &QDialogButtonBox::accepted, this, &CSiteLineDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);
}

void CSiteLineDlg::accept() {
    // Blanks around a field are not part of it, as in the file.
    const auto value = [](const QLineEdit* field) -> std::optional<std::string> {
        const QString text = field->text().trimmed();
        return text.isEmpty() ? std::nullopt : std::optional(Std8(text));
    };
    const std::optional<std::string> manager = value(manager_);
    const std::optional<std::string> equipmentPort = value(equipmentPort_);
    // Name, link and addresses are kept even when empty after trimming; take_ decides whether that
    // is acceptable.
    const LinesRow row{Std8(name_->text().trimmed()),
                       JoinLookupItems({Std8(link_->text().trimmed()), manager, equipmentPort}),
                       Std8(addresses_->text().trimmed())};
    try {
        // Each on its own first: in the link, a comma in one would start another item.
        using Field = LinesRowError::Field;
        if (manager)
            LookupItemValue(Field::Manager, *manager);
        if (equipmentPort)
            LookupItemValue(Field::EquipmentPort, *equipmentPort);
        // Reached only when both items passed; a throw from take_ lands in the same handler, and
        // the row is not taken.
        take_(row);
    } catch (const LinesRowError& e) {
        using Field = LinesRowError::Field;
        // Maps the error's field to the widget to focus and its label; any field not listed here,
        // Name included, falls to the name field.
        const auto [field, label] =
            e.field == Field::Link      ? std::pair{link_, QStringLiteral("链路")}
            : e.field == Field::Manager ? std::pair{manager_, QStringLiteral("管理机编号")}
            : e.field == Field::EquipmentPort
                ? std::pair{equipmentPort_, QStringLiteral("设备串口号")}
            : e.field == Field::Addresses ? std::pair{addresses_, QStringLiteral("地址")}
                                          : std::pair{name_, QStringLiteral("名称")};
        // The label comes first, so a refused manager reads as 管理机编号： followed by the reader's
        // message.
        problem_->setText(label + QStringLiteral("：") + Qt8(ShownText(e.what())));
        problem_->show();
        // Tall enough for the message's wrapped lines.
        adjustSize();
        // The whole text is selected so the refused value can be typed over.
        field->setFocus();
        field->selectAll();
        return;
    }
    // Only reached after take_ returned, so the dialog closes with Accepted only for a row that
    // was taken.
    QDialog::accept();
}
