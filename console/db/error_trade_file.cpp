// The error-trade file: listing its records and storing them through TradeStore.
#include <cstdint>

#include "ado_recordset.h"
#include "bounded_lines.h"
#include "database_presenter.h"
#include "equipment_lookup.h"
#include "error_trade_line.h"
#include "last_error.h"
#include "manager_number.h"
#include "presenter_text.h"
#include "record_fields.h"
#include "trade_booking.h"

namespace {

constexpr int kFrameCapacity = 64;
constexpr char kHeader[] =
    "卡号\t\t终端号\t\t交易类型\t交易金额\t余额\t\t流水号\t\t卡流水号\t\t交易时间";
constexpr char kEquipmentLookup[] = "SELECT EQUINO FROM Equipment WHERE ADDR = ? and MANAGER = ?";

// Only the first 86 bytes of a line are parsed; the rest is kept for the echo up to a bound.
constexpr size_t kKeptPerLine = 1024;
// A record's line is under 100 bytes: a file past this is not an error-trade file.
constexpr uint64_t kFileLimit = 64ull * 1024 * 1024;

// The record bytes of a line in a fresh frame; false for a line to skip.
bool FillFrame(const ComPtr<IFrame>& frame, const std::string& line) {
    frame.Call(&IFrame::InitFrame, kFrameCapacity);
    const auto record = ParseErrorTradeLine(line);
    if (!record)
        return false;
    for (BYTE b : *record)
        frame.Call(&IFrame::PutData, _variant_t::Of(VT_UI1, b));
    return true;
}

std::string ListingText(const ComPtr<ITradeRecord>& record, const std::string& line) {
    const TradeFieldValues f = ReadTradeFields(record);
    return Format("%u\t%d\t\t0x%02X\t\t%.2f\t\t%.2f\t\t%u\t\t%u\t\t%s\t%s", f.card, f.terminal,
                  static_cast<unsigned>(f.type), Yuan(f.amount), Yuan(f.balance),
                  static_cast<unsigned>(f.serial), f.cardSerial, DateText(f.time).c_str(),
                  DisplayText(ErrorTradeLineTail(line)).c_str());
}

}  // namespace

CDatabasePresenter::CDatabasePresenter(const LinkSettings& settings, LogSink& log,
                                       MessageSink& messages)
    : CCommandPresenter(settings, log), messages_(messages) {}

int CDatabasePresenter::ListErrorTrades(const std::optional<std::string>& chosen) {
    if (!chosen)
        return 1;
    try {
        auto record = ComPtr<ITradeRecord>::Create(CLSID_TradeRecord);
        auto frame = ComPtr<IFrame>::Create(CLSID_Frame);
        errorTradePath_ = *chosen;
        BoundedLines in(errorTradePath_, kKeptPerLine, kFileLimit);
        if (!in.IsOpen())
            return 0;
        AppendLog(kHeader);
        std::string line;
        int number = 1;
        for (; in.Next(line) == BoundedLines::Status::Line; ++number) {
            if (!FillFrame(frame, line))
                continue;
            if (Protocol().DecodeTradeRecord(record.get(), frame.get()))
                AppendLog(ListingText(record, line));
            else
                AppendLog(Format("读取交易记录失败！在第 %d 行。", number));
        }
        if (!in.Failure().empty()) {
            AppendLog(
                Format("读取错误交易记录文件失败（第 %d 行）：%s", number, in.Failure().c_str()));
            return 0;
        }
        return 1;
    } catch (const _com_error& e) {
        AppendLog(e.ErrorMessage());
        return 0;
    }
}

int CDatabasePresenter::ImportErrorTrades(const DbParams& params) {
    try {
        auto record = ComPtr<ITradeRecord>::Create(CLSID_TradeRecord);
        auto frame = ComPtr<IFrame>::Create(CLSID_Frame);
        auto store = ComPtr<ITradeStore>::Create(CLSID_TradeStore);
        ComPtr<IUnknown> connection;
        store.Call(&ITradeStore::get_Connection, connection.Receive());
        CADODatabase database;
        database.AttachConnection(connection.get());
        if (!database.Open(SqlServerConnectionString(params))) {
            AppendLog(LastError::Text());
            return 0;
        }
        BoundedLines in(errorTradePath_, kKeptPerLine, kFileLimit);
        if (!in.IsOpen())
            return 0;
        std::optional<EquipmentLookup> equipment;
        std::string line;
        int number = 0;
        while (++number, in.Next(line) == BoundedLines::Status::Line) {
            if (!FillFrame(frame, line))
                continue;
            const std::string shown = DisplayText(line);
            if (!Protocol().DecodeTradeRecord(record.get(), frame.get())) {
                AppendLog(shown + "入库失败：读取消费记录失败");
                continue;
            }
            // The manager text is checked where the first lookup needs it.
            if (!equipment) {
                int manager = 0;
                if (!ManagerNumber(params.manager, manager)) {
                    AppendLog(LastError::Text());
                    return 0;
                }
                equipment.emplace(database, kEquipmentLookup,
                                  DbParameters{_variant_t(), _variant_t::Of(VT_I4, manager)},
                                  EquipmentLookup::Answers::Remembered);
            }
            LONG terminal = 0;
            record.Call(&ITradeRecord::get_TerminalNumber, &terminal);
            const EquipmentLookup::Result found = equipment->Find(terminal);
            if (found.outcome == EquipmentLookup::Outcome::OpenFailed) {
                AppendLog(LastError::Text());
                return 0;
            }
            if (found.outcome == EquipmentLookup::Outcome::ReadFailed) {
                AppendLog(shown + "入库失败：" + LastError::Text());
                continue;
            }
            if (found.outcome == EquipmentLookup::Outcome::Missing) {
                AppendLog(shown + "未找到对应的设备号。");
                continue;
            }
            record.Call(&ITradeRecord::put_EquipmentNumber, found.number);
            record.Call(&ITradeRecord::put_OperatorNumber, LONG{-1});
            const auto failure = BookRecord(store, record);
            AppendLog(shown + (failure ? "入库失败：" + *failure : std::string("成功入库")));
        }
        if (!in.Failure().empty()) {
            AppendLog(
                Format("读取错误交易记录文件失败（第 %d 行）：%s", number, in.Failure().c_str()));
            return 0;
        }
        return 1;
    } catch (const _com_error& e) {
        AppendLog(e.ErrorMessage());
        return 0;
    }
}
