/*
 * Builds a form of six line edits filled from a copy of the database parameters, a hidden red
 * label for problems, and OK and Cancel buttons, each control given an object name from its
 * numeric id through ControlName. OK goes through the overridden accept, which checks the typed
 * manager number and port first and only then copies all six fields into the copy. Cancel leaves
 * the copy as it was given.
 */
#include "db_params_dlg.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app_icon.h"
#include "ui_text.h"

CDbParamsDlg::CDbParamsDlg(const DbParams& params, QWidget* parent)
    : QDialog(parent), params_(params) {
    setWindowTitle(QStringLiteral("设置数据库参数"));
    setWindowIcon(AppIcon());
    auto* form = new QFormLayout(this);
    // Adds one labelled edit as the next row of the form, so the rows appear in the order of the
    // calls below.
    const auto field = [&](int id, const char* label, const std::string& value) {
        auto* edit = new QLineEdit(Qt8(value), this);
        edit->setObjectName(ControlName(id));
        form->addRow(QString::fromUtf8(label), edit);
        return edit;
    };
    server_ = field(1012, "服务器名称：", params.server);
    user_ = field(1013, "用户名：", params.user);
    password_ = field(1014, "密码：", params.password);
    password_->setEchoMode(QLineEdit::Password);  // masked, unlike the old dialog
    database_ = field(1015, "数据库名称：", params.database);
    manager_ = field(1019, "管理机编号：", params.manager);
    port_ = field(1020, "设备串口号：", params.port);
    problem_ = new QLabel(this);
    problem_->setObjectName(QStringLiteral("problem"));
    problem_->setStyleSheet(QStringLiteral("color: #c00000;"));
    problem_->hide();
    form->addRow(problem_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("确定"));
    buttons->button(QDialogButtonBox::Ok)->setObjectName(ControlName(1));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(ControlName(2));
    connect(buttons, &QDialogButtonBox::accepted, this, &CDbParamsDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);
}

void CDbParamsDlg::accept() {
    // Only the manager number and port are checked, on a scratch copy, so a refusal leaves params_
    // unchanged and the dialog open.
    DbParams typed = params_;
    typed.manager = Std8(manager_->text());
    typed.port = Std8(port_->text());
    if (const std::string refusal = DbParamsRefusal(typed, true); !refusal.empty()) {
        problem_->setText(Qt8(refusal));
        problem_->show();
        (refusal.starts_with("管理机编号") ? manager_ : port_)->setFocus();
        return;
    }
    // Copied only after the check passes, so Params() keeps the given values until OK succeeds.
    params_.database = Std8(database_->text());
    params_.manager = Std8(manager_->text());
    params_.password = Std8(password_->text());
    params_.server = Std8(server_->text());
    params_.user = Std8(user_->text());
    params_.port = Std8(port_->text());
    QDialog::accept();
}
