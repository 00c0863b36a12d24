// "重采入库": re-collect the records of a date range from the terminal and book each one
// through TradeStore, one transaction per record.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "ado_recordset.h"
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

constexpr char kEquipmentLookup[] =
    "SELECT EQUINO FROM Equipment WHERE ADDR = ? AND MANAGER = ? AND PORTNUM = ?";

std::string StoreFailedText(const std::string& reason, const ComPtr<ITradeRecord>& record) {
    const TradeFieldValues f = ReadTradeFields(record);
    return Format(
        "入库失败：%s\r\n卡号：\t\t%u\r\n终端号：\t%d\r\n交易类型：\t(0x%02X)\r\n"
        "交易金额：\t%.2f\r\n余额：\t\t%.2f\r\n流水号：\t%u\r\n交易时间：\t%s\r\n",
        reason.c_str(), f.card, f.terminal, static_cast<unsigned>(f.type), Yuan(f.amount),
        Yuan(f.balance), static_cast<unsigned>(f.serial), DateText(f.time).c_str());
}

}  // namespace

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
    return static_cast<int>(std::clamp<long long>(d.negative ? -value : value, INT_MIN, INT_MAX));
}

int CDatabasePresenter::RecollectIntoDatabase(DATE start, DATE end, const DbParams& params) {
    if (!OpenLink())
        return 0;
    if (std::trunc(start) > std::trunc(end)) {
        AppendLog("起始日期不能大于截至日期！");
        CloseLink();
        return 0;
    }
    BookingCounts counts;
    bool opened = false;
    // Every record the run met is counted; it failed when one of them was left out.
    const auto finish = [&](bool ended) {
        if (opened)
            AppendLog(counts.Text("重采入库结束"));
        CloseLink();
        return ended && counts.refused == 0 ? 1 : 0;
    };
    try {
        auto record = ComPtr<ITradeRecord>::Create(CLSID_TradeRecord);
        auto store = ComPtr<ITradeStore>::Create(CLSID_TradeStore);
        ComPtr<IUnknown> connection;
        store.Call(&ITradeStore::get_Connection, connection.Receive());
        CADODatabase database;
        database.AttachConnection(connection.get());
        // Opens the very connection TradeStore books on.
        if (!database.Open(SqlServerConnectionString(params))) {
            AppendLog(LastError::Text());
            return finish(false);
        }
        opened = true;
        EquipmentLookup equipment(
            database, kEquipmentLookup,
            {_variant_t(), _variant_t::Of(VT_I4, DecimalPrefix(params.manager)),
             _variant_t::Of(VT_I4, DecimalPrefix(params.port))},
            EquipmentLookup::Answers::AskedEachTime);
        for (;;) {
            int noRecord = 0;
            if (!Protocol().Recollect(start, end, record.get(), noRecord)) {
                AppendLog("采集交易记录失败！");
                return finish(false);
            }
            if (noRecord) {
                AppendLog("采集完毕！");
                return finish(true);
            }
            LONG status = 0, terminal = 0, type = 0;
            record.Call(&ITradeRecord::get_RecordStatus, &status);
            if (status != 0) {
                AppendLog("采集到一条交易记录，但存在错误。\r\n原始数据：" +
                          HexText(RawFrameBytes(record)));
                ++counts.refused;
                continue;
            }
            record.Call(&ITradeRecord::get_TerminalNumber, &terminal);
            record.Call(&ITradeRecord::get_TradeType, &type);
            const EquipmentLookup::Result found = equipment.Find(terminal);
            if (found.outcome == EquipmentLookup::Outcome::OpenFailed) {
                AppendLog(LastError::Text());
                ++counts.refused;
                return finish(false);
            }
            if (found.outcome == EquipmentLookup::Outcome::ReadFailed) {
                AppendLog(StoreFailedText(LastError::Text(), record));
                ++counts.refused;
                continue;
            }
            if (found.outcome == EquipmentLookup::Outcome::Missing &&
                type != cardsys::kGoodsTradeType) {
                AppendLog("在指定的管理机、指定的串口号上未找到对应的设备编号。");
                ++counts.refused;
                continue;
            }
            // A goods record stores no equipment number; the record object is reused, so it
            // is cleared rather than left at the previous record's.
            record.Call(&ITradeRecord::put_EquipmentNumber,
                        type == cardsys::kGoodsTradeType ? LONG{0} : found.number);
            record.Call(&ITradeRecord::put_OperatorNumber, LONG{-1});
            const auto failure = BookRecord(store, record);
            AppendLog(failure ? StoreFailedText(failure->text, record) : "成功入库");
            if (!failure)
                ++counts.booked;
            else if (failure->duplicate)
                ++counts.stored;  // booked before: nothing is lost
            else
                ++counts.refused;
        }
    } catch (const _com_error& e) {
        AppendLog(e.ErrorMessage());
        return finish(false);
    }
}
