// "选择日志文件": books the selected entries of an operation log (a Jet file) as deposits:
// one trade row, the account's temporary rows marked, the account balance raised.
#include <cmath>
#include <cstdlib>

#include "ado_recordset.h"
#include "database_presenter.h"
#include "last_error.h"
#include "manager_number.h"
#include "presenter_text.h"

namespace {

constexpr char kDefaultLogPassword[] = "plinthaven";
constexpr char kSelection[] = "SELECT * FROM Table_Log WHERE ADDDATA = 257 AND RESULT = TRUE";
constexpr char kAccountLookup[] = "SELECT NUM FROM AccountInfo WHERE CARDNO=? AND DESTROY=0";
constexpr char kAlreadyBooked[] =
    "SELECT COUNT(*) FROM TradeList WHERE ACCOUNTNO = ? AND DATETIME = ? AND TRADESUM = ? AND "
    "TRADETYPE = 2 AND EQUIPMENTNO = ?";
constexpr char kInsertTrade[] =
    "INSERT INTO TradeList (ACCOUNTNO,TRADESUM,EQUIPMENTNO,DATETIME,STREAMNUM,TRADETYPE,OPERATOR,"
    "LEFTSUM,REFERDATE,CARDTIMES) VALUES (?,?,?,?,1,2,0,?,CURRENT_TIMESTAMP,?)";
constexpr char kMarkTemp[] = "UPDATE TradeList_Temp SET SUBFLAG=1 WHERE ACCOUNTNO=?";
constexpr char kRaiseBalance[] = "UPDATE AccountInfo SET LEFTSUM = LEFTSUM + ? WHERE NUM = ?";

// One selected entry of the log.
struct LogEntry {
    ULONG card = 0;
    CY amount{};      // str3, to the fen
    CY leftSum{};     // str3 + str4
    DbDateTime time;  // DATETIME
    LONG cardTimes = 0;
};

// Leading blanks, an optional sign, digits; 0 when there are none (as strtoul reads it).
ULONG UnsignedDecimal(const std::string& text) {
    return static_cast<ULONG>(std::strtoul(text.c_str(), nullptr, 10));
}

// Amounts are booked in whole fen, exactly.
CY Fen(long long fen) {
    return CY{fen * 100};
}

_variant_t DateValue(const DbDateTime& time) {
    _variant_t value;
    if (!time.null)
        value = _variant_t::Of(VT_DATE, time.date);
    else
        value.vt = VT_NULL;
    return value;
}

bool ReadEntry(CADORecordset& log, LogEntry& entry) {
    std::string card, count;
    double amount = 0, before = 0;
    if (!log.GetFieldValue("str2", card) || !log.GetFieldValue("str3", amount) ||
        !log.GetFieldValue("DATETIME", entry.time) || !log.GetFieldValue("str4", before) ||
        !log.GetFieldValue("str5", count))
        return false;
    entry.card = UnsignedDecimal(card);
    const long long amountFen = std::llround(amount * 100);
    entry.amount = Fen(amountFen);
    entry.leftSum = Fen(amountFen + std::llround(before * 100));
    entry.cardTimes = static_cast<LONG>(UnsignedDecimal(count));
    return true;
}

// The trade row and both updates, whole or not at all.
bool BookEntry(CADODatabase& db, const LogEntry& e, LONG account, LONG equipment) {
    const auto number = [](LONG v) { return _variant_t::Of(VT_I4, v); };
    const auto money = [](CY v) { return _variant_t::Of(VT_CY, v.int64); };
    if (!db.BeginTrans())
        return false;
    if (db.Execute(kInsertTrade, {number(account), money(e.amount), number(equipment),
                                  DateValue(e.time), money(e.leftSum), number(e.cardTimes)}) &&
        db.Execute(kMarkTemp, {number(account)}) &&
        db.Execute(kRaiseBalance, {money(e.amount), number(account)}) && db.CommitTrans())
        return true;
    const std::string reason = LastError::Text();  // the rollback must not hide it
    db.RollbackTrans();
    LastError::Set(reason, 2);
    return false;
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
    CADORecordset account(&cardDb), booked(&cardDb);
    CADODatabase logDb;
    if (!logDb.Open(JetConnectionString(*chosen, OperationLogPassword())))
        return lastError();
    CADORecordset log(&logDb);
    if (!log.Open(kSelection))
        return lastError();
    try {
        for (; !log.IsEof(); log.MoveNext()) {
            LogEntry entry;
            if (!ReadEntry(log, entry))
                return lastError();
            if (!account.Open(kAccountLookup, {_variant_t::Of(VT_UI4, entry.card)}))
                return lastError();
            if (account.IsEof()) {
                AppendLog("未找到此用户");
                continue;
            }
            LONG number = 0;
            if (!account.GetFieldValue(SHORT{0}, number))
                return lastError();
            // The manager number is the equipment number of these rows.
            int equipment = 0;
            if (!ManagerNumber(params.manager, equipment))
                return lastError();
            if (!booked.Open(kAlreadyBooked, {_variant_t::Of(VT_I4, number), DateValue(entry.time),
                                              _variant_t::Of(VT_CY, entry.amount.int64),
                                              _variant_t::Of(VT_I4, equipment)}))
                return lastError();
            LONG count = 0;
            booked.GetFieldValue(SHORT{0}, count);
            if (count > 0) {
                AppendLog(Format("卡号 %u 的这笔操作记录（%.2f 元，%s）已经入库，不再重复入库。",
                                 entry.card, static_cast<double>(entry.amount.int64) / 10000.0,
                                 DateText(entry.time.date).c_str()));
                continue;
            }
            if (!BookEntry(cardDb, entry, number, equipment))
                return lastError();
        }
    } catch (const _com_error& e) {
        return failed(e.ErrorMessage());
    }
    messages_.Show("成功", MessageIcon::Information);
    return 1;
}
