/*
 * Implements the two database import pages on a shared base. The base lays out the connection
 * fields, turns their texts into DbParams and keeps them in the settings under the page's group.
 * Neither action opens a terminal link. Each handler checks the parameters or asks for a file on
 * the GUI thread, then queues the presenter's call with copies of the texts, so the worker reads
 * no widget.
 */
#include "database_pages.h"

#include <utility>

CDatabasePage::CDatabasePage(PageContext& context, const QString& caption, const DbParams& defaults,
                             QString group)
    : CCommandPage(context, caption),
      presenter_(context.runner.Make<CDatabasePresenter>()),
      group_(std::move(group)) {
    server_ = Field(0, 0, 1012, "服务器名称：", Qt8(defaults.server));
    user_ = Field(0, 2, 1013, "用户名：", Qt8(defaults.user));
    password_ = Field(0, 4, 1014, "密码：", Qt8(defaults.password));
    password_->setEchoMode(QLineEdit::Password);  // masked, unlike the old pages
    database_ = Field(1, 0, 1015, "数据库名称：", Qt8(defaults.database));
    manager_ = Field(1, 2, 1019, "管理机编号：", Qt8(defaults.manager));
    // The buttons go in row 2.
    Grid()->setColumnStretch(6, 1);
    // Row 3 stretches so that rows 0 to 2 stay at the top. Column 6, past the three
    // label-and-field pairs, takes the spare width.
    Grid()->setRowStretch(3, 1);
}

bool CDatabasePage::Refused(const DbParams& params) {
    const std::string refusal = DbParamsRefusal(params, false);
    if (refusal.empty())
        return false;
    context_.runner.WriteLine(Qt8(refusal));
    return true;
}

DbParams CDatabasePage::Params() const {
    return {Std8(server_->text()),   Std8(user_->text()),
            Std8(password_->text()), Std8(database_->text()),
            Std8(manager_->text()),  port_ ? Std8(port_->text()) : std::string{}};
}

void CDatabasePage::SaveSettings(QSettings& settings) const {
    StoreDbParams(settings, group_, Params());
}

void CDatabasePage::LoadSettings(QSettings& settings) {
    // The current texts are the fallbacks handed to LoadDbParams. The password field is never
    // written back here.
    const DbParams p = LoadDbParams(settings, group_, Params());
    server_->setText(Qt8(p.server));
    user_->setText(Qt8(p.user));
    database_->setText(Qt8(p.database));
    manager_->setText(Qt8(p.manager));
    if (port_)
        port_->setText(Qt8(p.port));
}

CPageReadErrTrade::CPageReadErrTrade(PageContext& context)
    : CDatabasePage(context, QStringLiteral("读错误记录"), DbParams::ErrorTradePage(),
                    QStringLiteral("error_trade_page")) {
    // port_ is set here, so on this page Params carries the port text even while the field is
    // hidden.
    port_ = Field(1, 4, 1020, "串口号：", Qt8(DbParams::ErrorTradePage().port));
    // The import does not use the port; the field stays hidden with its label.
    port_->hide();
    // The cell at (1, 4) holds the label that Field placed there; the edit itself sits at (1, 5).
    Grid()->itemAtPosition(1, 4)->widget()->hide();
    QPushButton* open = ActionButton(1010, "打开错误交易记录文件", Offline());
    QPushButton* import = ActionButton(1011, "导入库中", Offline());
    Grid()->addWidget(open, 2, 0, 1, 2);
    Grid()->addWidget(import, 2, 2, 1, 2);

    connect(open, &QPushButton::clicked, this, [this] {
        const auto path = context_.chooser.OpenFile(
            window(), {QStringLiteral("导入"), QStringLiteral("数据文件(*.txt)|*.txt||"),
                       QStringLiteral("*.txt")});
        if (!path)
            return;  // cancelled: nothing happens
        // The path goes into the lambda as a UTF-8 string, so the worker gets a value and not the
        // dialog's result object.
        Queue([p = presenter_, chosen = Std8(*path)] { p->ListErrorTrades(chosen); });
    });
    connect(import, &QPushButton::clicked, this, [this] {
        if (Refused(Params()))
            return;
        Queue([p = presenter_, d = Params()] { p->ImportErrorTrades(d); });
    });
}

CPageLogIntoDB::CPageLogIntoDB(PageContext& context)
    : CDatabasePage(context, QStringLiteral("操作日志入库"), DbParams::OperationLogPage(),
                    QStringLiteral("operation_log_page")) {
    QPushButton* choose = ActionButton(1018, "选择日志文件", Offline());
    Grid()->addWidget(choose, 2, 0, 1, 2);

    connect(choose, &QPushButton::clicked, this, [this] {
        // The parameters are checked before the file dialog opens, so a bad 管理机编号 logs its refusal
        // without asking for a file.
        if (Refused(Params()))
            return;
        const auto path = context_.chooser.OpenFile(
            window(), {QStringLiteral("打开"), QStringLiteral("日志文件(*.mdb)|*.mdb||"),
                       QStringLiteral("log.mdb")});
        if (!path)
            return;  // cancel ends the handler with nothing done
        Queue([p = presenter_, chosen = Std8(*path), d = Params()] {
            p->ImportOperationLog(chosen, d);
        });
    });
}
