// "选择日志文件": books the selected entries of an operation log (a Jet file) as deposits:
// one trade row, the account's temporary rows marked, the account balance raised.
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "ado_recordset.h"
#include "booking_counts.h"
#include "database_presenter.h"
#include "date_text.h"
#include "last_error.h"
#include "manager_number.h"
#include "printf_text.h"

namespace {

constexpr char kDefaultLogPassword[] = "plinthaven";
constexpr char kSelection[] = "SELECT * FROM Table_Log WHERE ADDDATA = 257 AND RESULT = TRUE";
constexpr char kAccountLookup[] = "SELECT NUM FROM AccountInfo WHERE CARDNO=? AND DESTROY=0";
// An entry is the card, the card's count and the time it names; the trade row carries them
// under the trade key, so a second booking of the entry, also from another console at the
// same moment, meets the key and books nothing.
constexpr char kInsertTrade[] =
    "INSERT INTO TradeList (ACCOUNTNO,CARDNO,TRADESUM,EQUIPMENTNO,DATETIME,STREAMNUM,TRADETYPE,"
    "OPERATOR,LEFTSUM,REFERDATE,CARDTIMES,CARDSERIAL,TERMINALNO) "
    "SELECT ?,?,?,?,?,1,2,0,?,CURRENT_TIMESTAMP,?,?,0 WHERE NOT EXISTS (SELECT 1 FROM TradeList "
    "WHERE CARDNO = ? AND CARDSERIAL = ? AND DATETIME = ? AND TERMINALNO = 0 AND STREAMNUM = 1)";
constexpr char kMarkTemp[] = "UPDATE TradeList_Temp SET SUBFLAG=1 WHERE ACCOUNTNO=?";
constexpr char kRaiseBalance[] = "UPDATE AccountInfo SET LEFTSUM = LEFTSUM + ? WHERE NUM = ?";

// The money columns are DECIMAL(12,2): below ten thousand million yuan.
constexpr double kMoneyLimit = 1e10;

// One selected entry of the log.
struct LogEntry {
    std::string cardText;  // str2 as written, to name the entry
    ULONG card = 0;
    CY amount{};      // str3, to the fen
    CY leftSum{};     // str3 + str4
    DbDateTime time;  // DATETIME
    ULONG cardTimes = 0;
};

// Leading blanks, an optional sign, digits; 0 when there are none. Nothing when the value does
// not fit 32 bits unsigned or is negative: wrapping it would credit another card.
std::optional<ULONG> UnsignedDecimal(const std::string& text) {
    const DecimalDigits d = ReadDecimalDigits(text);
    if (d.value > 0xFFFFFFFFu || (d.negative && d.value != 0))
        return std::nullopt;
    return static_cast<ULONG>(d.value);
}

// Yuan to currency, whole fen; nothing beyond what the money columns hold.
std::optional<CY> Money(double yuan) {
    if (!std::isfinite(yuan) || std::fabs(yuan) >= kMoneyLimit)
        return std::nullopt;
    return CY{std::llround(yuan * 100) * 100};
}

_variant_t DateValue(const DbDateTime& time) {
    _variant_t value;
    if (!time.null)
        value = _variant_t::Of(VT_DATE, time.date);
    else
        value.vt = VT_NULL;
    return value;
}

// Reads the entry's fields; false when a read fails. `refusal` is set when a value cannot be
// booked as it stands.
bool ReadEntry(CADORecordset& log, LogEntry& entry, std::string& refusal) {
    std::string count;
    double amount = 0, before = 0;
    if (!log.GetFieldValue("str2", entry.cardText) || !log.GetFieldValue("str3", amount) ||
        !log.GetFieldValue("DATETIME", entry.time) || !log.GetFieldValue("str4", before) ||
        !log.GetFieldValue("str5", count))
        return false;
    const auto card = UnsignedDecimal(entry.cardText);
    const auto times = UnsignedDecimal(count);
    const auto money = Money(amount);
    const auto left = Money(before);
    refusal.clear();
    if (!card)
        refusal = "卡号超出范围。";
    else if (!times)
        refusal = "卡次数超出范围。";
    else if (!money)
        refusal = "金额超出范围。";
    else if (!left || !Money(amount + before))
        refusal = "余额超出范围。";
    if (!refusal.empty())
        return true;
    entry.card = *card;
    entry.cardTimes = *times;
    entry.amount = *money;
    entry.leftSum = CY{money->int64 + left->int64};
    return true;
}

enum class Booking { Booked, AlreadyBooked, Failed };

// The trade row and both updates, whole or not at all.
Booking BookEntry(CADODatabase& db, const LogEntry& e, LONG account, LONG equipment) {
    const auto number = [](LONG v) { return _variant_t::Of(VT_I4, v); };
    const auto count = [](ULONG v) { return _variant_t::Of(VT_UI4, v); };
    const auto money = [](CY v) { return _variant_t::Of(VT_CY, v.int64); };
    // CARDTIMES is a signed int: a count beyond it is kept in CARDSERIAL alone.
    const LONG cardTimes = e.cardTimes <= 0x7FFFFFFFu ? static_cast<LONG>(e.cardTimes) : 0;
    if (!db.BeginTrans())
        return Booking::Failed;
    const bool inserted = db.Execute(
        kInsertTrade, {number(account), count(e.card), money(e.amount), number(equipment),
                       DateValue(e.time), money(e.leftSum), number(cardTimes), count(e.cardTimes),
                       count(e.card), count(e.cardTimes), DateValue(e.time)});
    if ((inserted && db.GetRecordsAffected() == 0) ||
        (!inserted && db.GetLastErrorCode() == DB_E_INTEGRITYVIOLATION)) {
        db.RollbackTrans();
        return Booking::AlreadyBooked;
    }
    if (inserted && db.Execute(kMarkTemp, {number(account)}) &&
        db.Execute(kRaiseBalance, {money(e.amount), number(account)})) {
        // A failed commit has rolled back already.
        return db.CommitTrans() ? Booking::Booked : Booking::Failed;
    }
    const std::string reason = LastError::Text();  // the rollback must not hide it
    db.RollbackTrans();
    LastError::Set(reason, 2);
    return Booking::Failed;
}

std::string TimeText(const LogEntry& e) {
    return e.time.null ? std::string("无时间") : DateText(e.time.date);
}

std::string EntryName(const LogEntry& e) {
    const size_t first = e.cardText.find_first_not_of(" \t");
    const std::string card =
        first == std::string::npos
            ? ""
            : e.cardText.substr(first, e.cardText.find_last_not_of(" \t") + 1 - first);
    return Format("卡号 %s，%s", card.c_str(), TimeText(e).c_str());
}

}  // namespace

std::string CDatabasePresenter::OperationLogPassword() {
    const char* set = std::getenv("VKTM_OPLOG_PASSWORD");
    return set ? set : kDefaultLogPassword;
}

int CDatabasePresenter::ImportOperationLog(const std::optional<std::string>& chosen,
                                           const DbParams& params) {
    if (!chosen)
        return 1;
    const auto failed = [&](const std::string& text) {
        messages_.Show(text, MessageIcon::Exclamation);
        return 0;
    };
    const auto lastError = [&] { return failed(LastError::Text()); };
    CADODatabase cardDb;
    if (!cardDb.Open(SqlServerConnectionString(params)))
        return lastError();
    CADORecordset account(&cardDb);
    CADODatabase logDb;
    if (!logDb.Open(JetConnectionString(*chosen, OperationLogPassword())))
        return lastError();
    CADORecordset log(&logDb);
    if (!log.Open(kSelection))
        return lastError();
    BookingCounts counts;
    try {
        for (; !log.IsEof(); log.MoveNext()) {
            LogEntry entry;
            std::string refusal;
            if (!ReadEntry(log, entry, refusal))
                return lastError();
            if (!refusal.empty()) {
                AppendLog("操作记录（" + EntryName(entry) + "）不入库：" + refusal);
                ++counts.refused;
                continue;
            }
            if (!account.Open(kAccountLookup, {_variant_t::Of(VT_UI4, entry.card)}))
                return lastError();
            if (account.IsEof()) {
                AppendLog("未找到此用户");
                ++counts.refused;
                continue;
            }
            LONG number = 0;
            if (!account.GetFieldValue(SHORT{0}, number))
                return lastError();
            // The manager number is the equipment number of these rows.
            int equipment = 0;
            if (!ManagerNumber(params.manager, equipment))
                return lastError();
            switch (BookEntry(cardDb, entry, number, equipment)) {
                case Booking::Booked:
                    ++counts.booked;
                    break;
                case Booking::AlreadyBooked:
                    AppendLog(
                        Format("卡号 %u 的这笔操作记录（%.2f 元，%s）已经入库，不再重复入库。",
                               entry.card, static_cast<double>(entry.amount.int64) / 10000.0,
                               TimeText(entry).c_str()));
                    ++counts.stored;
                    break;
                case Booking::Failed:
                    return lastError();
            }
        }
    } catch (const _com_error& e) {
        return failed(e.ErrorMessage());
    }
    messages_.Show("成功", MessageIcon::Information);
    // The run went through; it succeeded only when no entry was left out.
    AppendLog(counts.Text("导入结束"));
    return counts.refused == 0 ? 1 : 0;
}
