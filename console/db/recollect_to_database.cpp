// "重采入库": re-collect the records of a date range from the terminal and book each one
// through TradeStore, one transaction per record.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "booking_counts.h"
#include "database_presenter.h"
#include "date_text.h"
#include "equipment_lookup.h"
#include "hex_text.h"
#include "last_error.h"
#include "printf_text.h"
#include "record_fields.h"
#include "trade_booking.h"

namespace {

// Log text for a record that was not booked: the reason, then the record's fields read back, with
// amount and balance passed through Yuan.
std::string StoreFailedText(const std::string& reason, const ComPtr<ITradeRecord>& record) {
    const TradeFieldValues f = ReadTradeFields(record);
    return Format(
        "入库失败：%s\r\n卡号：\t\t%u\r\n终端号：\t%d\r\n交易类型：\t(0x%02X)\r\n"
        "交易金额：\t%.2f\r\n余额：\t\t%.2f\r\n流水号：\t%u\r\n交易时间：\t%s\r\n",
        reason.c_str(), f.card, f.terminal, static_cast<unsigned>(f.type), Yuan(f.amount),
        Yuan(f.balance), static_cast<unsigned>(f.serial), DateText(f.time).c_str());
}

}  // namespace

// Skips leading white space, takes one optional sign, then digits up to the first other character.
// The value is capped at 2^33 after each digit, so a long run cannot overflow: "  -12x" gives
// negative with 12, and text with no digits gives value 0.
DecimalDigits ReadDecimalDigits(const std::string& text) {
    DecimalDigits d;
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        d.negative = text[i++] == '-';
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
        d.value = std::min<uint64_t>(d.value * 10 + static_cast<unsigned>(text[i] - '0'),
                                     uint64_t{1} << 33);
    return d;
}

int DecimalPrefix(const std::string& text) {
    const DecimalDigits d = ReadDecimalDigits(text);
    const long long value = static_cast<long long>(d.value);
    // Clamping maps the 2^33 cap to INT_MAX, or INT_MIN with a minus sign; smaller values pass
    // unchanged.
    return static_cast<int>(std::clamp<long long>(d.negative ? -value : value, INT_MIN, INT_MAX));
}

// Returns 1 only when the terminal reports no more records and no record was refused; 0 when the
// link or database cannot be opened, the dates are reversed, collection fails or a lookup cannot
// run.
int CDatabasePresenter::RecollectIntoDatabase(DATE start, DATE end, const DbParams& params) {
    if (!OpenLink())
        return 0;
    // Only the day parts are compared, so two times on the same day pass in either order.
    if (std::trunc(start) > std::trunc(end)) {
        AppendLog("起始日期不能大于截至日期！");
        CloseLink();
        return 0;
    }
    BookingCounts counts;
    // The summary is logged only once the database was opened; before that there is nothing to
    // count.
    bool opened = false;
    // Every record the run met is counted; it failed when one of them was left out.
    const auto finish = [&](bool ended) {
        if (opened)
            AppendLog(counts.Text("重采入库结束"));
        CloseLink();
        // AlreadyBooked records do not spoil success; only refused ones do.
        return ended && counts.refused == 0 ? 1 : 0;
    };
    try {
        auto record = ComPtr<ITradeRecord>::Create(CLSID_TradeRecord);
        auto store = ComPtr<ITradeStore>::Create(CLSID_TradeStore);
        CADODatabase database;
        if (!OpenBookingConnection(store, database, params)) {
            AppendLog(LastError::Text());
            return finish(false);
        }
        opened = true;
        // AskedEachTime queries the database for every record, unlike the outbox drain, which
        // remembers answers per line.
        EquipmentLookup equipment(database, EquipmentLookup::OnLine(params.manager, params.port),
                                  EquipmentLookup::Answers::AskedEachTime);
        for (;;) {
            int noRecord = 0;
            // Each call fills record with the next record of the range, or sets noRecord when the
            // range is used up.
            if (!Protocol().Recollect(start, end, record.get(), noRecord)) {
                AppendLog("采集交易记录失败！");
                return finish(false);
            }
            if (noRecord) {
                AppendLog("采集完毕！");
                return finish(true);
            }
            const BookingOutcome outcome = BookTrade(store, equipment, record);
            switch (outcome.kind) {
                case BookingOutcome::Kind::Booked:
                    AppendLog("成功入库");
                    ++counts.booked;
                    // continue goes to the next record; the Refused and DatabaseFailed cases leave
                    // the switch for the handling below.
                    continue;
                case BookingOutcome::Kind::AlreadyBooked:
                    AppendLog(StoreFailedText(outcome.text, record));
                    ++counts.stored;  // booked before: nothing is lost
                    continue;
                case BookingOutcome::Kind::Refused:
                case BookingOutcome::Kind::DatabaseFailed:
                    break;
            }
            ++counts.refused;
            // A damaged record's raw frame bytes are logged as hex, so its data is still in the
            // log.
            if (outcome.reason == BookingOutcome::Reason::Damaged) {
                AppendLog("采集到一条交易记录，但存在错误。\r\n原始数据：" +
                          HexText(RawFrameBytes(record)));
            } else if (outcome.reason == BookingOutcome::Reason::NoEquipment) {
                AppendLog("在指定的管理机、指定的串口号上未找到对应的设备编号。");
            } else if (outcome.step == BookingOutcome::Step::Lookup &&
                       outcome.kind == BookingOutcome::Kind::DatabaseFailed) {
                // The lookup asks for every record: one that cannot run ends the run.
                AppendLog(outcome.text);
                // Logged text first, then finish, so the summary follows the failure.
                return finish(false);
            } else {
                AppendLog(StoreFailedText(outcome.text, record));
            }
        }
    } catch (const _com_error& e) {
        // A throwing call ends the run as failed; the summary is still logged if the database had
        // been opened.
        AppendLog(e.ErrorMessage());
        return finish(false);
    }
}
