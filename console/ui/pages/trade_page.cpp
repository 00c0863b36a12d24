/*
 * Builds the trade-record page. Read, end read, clear, re-collect and end re-collect each run a
 * presenter action through Linked. Re-collect into the database checks params_ first, then queues
 * RecollectIntoDatabase with copies of the two dates and the parameters. Trade results coming back
 * through the relay emit RecordCollected. params_ is edited in a dialog and saved and loaded under
 * one settings key.
 */
#include "trade_page.h"

#include "date_typing.h"
#include "db_params_dlg.h"
#include "result_relay.h"

using P = CDatabasePresenter;

namespace {

// A date picker that keeps the time of day it was given, as the re-collect range has one.
QDateTimeEdit* DatePicker(QWidget* parent, int id) {
    // Starts at the current date and time; the display shows only the date, but the time part
    // stays in the value.
    auto* picker = new QDateTimeEdit(QDateTime::currentDateTime(), parent);
    picker->setObjectName(ControlName(id));
    picker->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    picker->setAlignment(Qt::AlignRight);
    picker->setCalendarPopup(true);
    DateTyping::Install(picker);
    return picker;
}

}  // namespace

CPageGetTrade::CPageGetTrade(PageContext& context)
    : CCommandPage(context, QStringLiteral("交易记录")),
      presenter_(context.runner.Make<CDatabasePresenter>()) {
    // No action runs while the page is built.
    auto* results = new CResultRelay(this);
    // The relay is a child of the page, and its signal is queued because results are taken on the
    // worker thread.
    presenter_->SetResultSink(results);
    connect(
        results, &CResultRelay::Taken, this,
        [this](const ResultFields& r) {
            // Only results of kind "trade" count as a collected record.
            if (r.kind == "trade")
                emit RecordCollected();
        },
        Qt::QueuedConnection);
    QPushButton* read = ActionButton(1020, "读取");
    QPushButton* endRead = ActionButton(1025, "结束读取");
    QPushButton* clear =
        ActionButton(1021, "清空", Waiting(CTerminalProtocol::kClearTradesTimeout));
    QPushButton* recollect = ActionButton(1022, "重采");
    QPushButton* endRecollect = ActionButton(1026, "结束重采");
    QPushButton* intoDb = ActionButton(1017, "重采入库");
    QPushButton* params = ActionButton(1027, "设置重采参数");
    start_ = DatePicker(this, 1023);
    end_ = DatePicker(this, 1024);
    Grid()->addWidget(read, 0, 0);
    Grid()->addWidget(endRead, 0, 1);
    Grid()->addWidget(clear, 0, 2);
    Grid()->addWidget(params, 0, 4);
    Grid()->addWidget(Label("重采起始："), 1, 0);
    Grid()->addWidget(start_, 1, 1);
    Grid()->addWidget(Label("重采截至："), 1, 2);
    Grid()->addWidget(end_, 1, 3);
    Grid()->addWidget(recollect, 2, 0);
    Grid()->addWidget(endRecollect, 2, 1);
    Grid()->addWidget(intoDb, 2, 4);
    // The empty column 5 and row 3 absorb spare space, which keeps the controls packed at the top
    // left.
    Grid()->setColumnStretch(5, 1);
    Grid()->setRowStretch(3, 1);

    connect(read, &QPushButton::clicked, this,
            [this] { Linked(presenter_, [](P& p) { return p.CollectTrade(); }); });
    connect(endRead, &QPushButton::clicked, this,
            [this] { Linked(presenter_, [](P& p) { return p.FinishCollect(); }); });
    connect(clear, &QPushButton::clicked, this, &CPageGetTrade::ClearTrades);
    connect(recollect, &QPushButton::clicked, this, [this] {
        // Both dates are read at click time and captured by value, so later picker changes do not
        // reach a running action.
        const DATE start = AutomationDate(start_->dateTime());
        const DATE end = AutomationDate(end_->dateTime());
        Linked(presenter_, [=](P& p) { return p.RecollectRange(start, end); });
    });
    connect(endRecollect, &QPushButton::clicked, this,
            [this] { Linked(presenter_, [](P& p) { return p.FinishRecollect(); }); });
    connect(intoDb, &QPushButton::clicked, this, [this] {
        // Parameters remembered from before they were checked are checked here too.
        if (const std::string refusal = DbParamsRefusal(params_, true); !refusal.empty()) {
            context_.runner.WriteLine(Qt8(refusal));
            return;
        }
        const DATE start = AutomationDate(start_->dateTime());
        const DATE end = AutomationDate(end_->dateTime());
        // The flow opens and closes the link itself.
        Queue([p = presenter_, start, end, params = params_] {
            p->RecollectIntoDatabase(start, end, params);
        });
    });
    connect(params, &QPushButton::clicked, this, &CPageGetTrade::EditParams);
}

void CPageGetTrade::ClearTrades() {
    // One click would otherwise delete records no one has collected yet.
    const QString terminal = context_.runner.DefaultTerminal();
    // With no default terminal the question names the current device generically.
    const QString question =
        terminal.isEmpty()
            ? QStringLiteral("清空当前设备的全部交易记录？尚未采集的记录将丢失。")
            : QStringLiteral("清空设备 %1 的全部交易记录？尚未采集的记录将丢失。").arg(terminal);
    // Declining sends nothing to the terminal.
    if (!context_.boxes.Confirm(window(), question))
        return;
    Linked(presenter_, [](P& p) { return p.ClearTradeArea(); });
}

void CPageGetTrade::EditParams() {
    CDbParamsDlg dialog(params_, window());
    // Any other dialog result keeps the previous parameters.
    if (dialog.exec() == QDialog::Accepted)
        params_ = dialog.Params();
}

void CPageGetTrade::SaveSettings(QSettings& settings) const {
    // The key must match the one LoadSettings reads.
    StoreDbParams(settings, QStringLiteral("trade_page_database"), params_);
}

void CPageGetTrade::LoadSettings(QSettings& settings) {
    // Reads under the same key, passing the current params_ (DbParams::TradePage() unless already
    // changed) as the third argument.
    params_ = LoadDbParams(settings, QStringLiteral("trade_page_database"), params_);
}
