// The error-trade file: listing its records and storing them through TradeStore.
#include <cstdint>

#include "bounded_lines.h"
#include "database_presenter.h"
#include "date_text.h"
#include "equipment_lookup.h"
#include "error_trade_line.h"
#include "last_error.h"
#include "manager_number.h"
#include "printf_text.h"
#include "record_fields.h"
#include "trade_booking.h"

namespace {

constexpr int kFrameCapacity = 64;
constexpr char kHeader[] =
    "卡号\t\t终端号\t\t交易类型\t交易金额\t余额\t\t流水号\t\t卡流水号\t\t交易时间";
constexpr char kReadFailed[] = "读取错误交易记录文件失败";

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

// Why the decoding marked the record as damaged (a wrong checksum, an impossible date); none
// for a sound record. The record object is reused and its error text never cleared, so the
// status decides.
std::optional<std::string> DamageText(const ComPtr<ITradeRecord>& record) {
    LONG status = 0;
    record.Call(&ITradeRecord::get_RecordStatus, &status);
    if (status == 0)
        return std::nullopt;
    _bstr_t text;
    record.Call(&ITradeRecord::get_ErrorText, text.Receive());
    return text.utf8();
}

std::string ListingText(const ComPtr<ITradeRecord>& record, const std::string& line) {
    const TradeFieldValues f = ReadTradeFields(record);
    const std::string tail = DisplayText(ErrorTradeLineTail(line));
    if (f.type == cardsys::kGoodsTradeType) {
        // Its goods entries ("number:quantity") stand where a trade keeps its card, amounts
        // and time.
        std::string goods;
        for (const cardsys::TradeGoodsEntry& e : f.goods)
            goods += Format("%s%d:%.2f", goods.empty() ? "" : " ", e.number, e.quantity / 100.0);
        return Format("商品辅助记录\t\t流水号：%u\t\t商品：%s\t%s", static_cast<unsigned>(f.serial),
                      goods.c_str(), tail.c_str());
    }
    return Format("%u\t%d\t\t0x%02X\t\t%.2f\t\t%.2f\t\t%u\t\t%u\t\t%s\t%s", f.card, f.terminal,
                  static_cast<unsigned>(f.type), Yuan(f.amount), Yuan(f.balance),
                  static_cast<unsigned>(f.serial), f.cardSerial, DateText(f.time).c_str(),
                  tail.c_str());
}

// What an import did with the lines of its file, for its last line.
struct ImportCounts {
    int booked = 0;
    int stored = 0;   // in the database already
    int refused = 0;  // shown with why they were not booked
    int skipped = 0;  // lines holding no record

    std::string Text() const {
        return Format(
            "导入结束：成功入库 %d 条，已在库中 %d 条，未入库 %d 条，跳过 %d 行（不含交易记录）。",
            booked, stored, refused, skipped);
    }
};

}  // namespace

CDatabasePresenter::CDatabasePresenter(const LinkSettings& settings, LogSink& log,
                                       MessageSink& messages, LinkSession& session)
    : CCommandPresenter(settings, log, session), messages_(messages) {}

CDatabasePresenter::CDatabasePresenter(TerminalOperations& operations, MessageSink& messages)
    : CCommandPresenter(operations), messages_(messages) {}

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
        if (!in.Failure().empty()) {
            AppendLog(Format("%s：%s", kReadFailed, in.Failure().c_str()));
            return 0;
        }
        AppendLog(kHeader);
        std::string line;
        int number = 1;
        for (; in.Next(line) == BoundedLines::Status::Line; ++number) {
            if (!FillFrame(frame, line))
                continue;
            if (!Protocol().DecodeTradeRecord(record.get(), frame.get())) {
                AppendLog(Format("读取交易记录失败！在第 %d 行。", number));
                continue;
            }
            const auto damage = DamageText(record);
            AppendLog(ListingText(record, line) +
                      (damage ? "\t记录损坏，不能入库：" + *damage : std::string()));
        }
        if (!in.Failure().empty()) {
            AppendLog(Format("%s（第 %d 行）：%s", kReadFailed, number, in.Failure().c_str()));
            return 0;
        }
        return 1;
    } catch (const _com_error& e) {
        AppendLog(e.ErrorMessage());
        return 0;
    }
}

// A record is booked only as re-collection would book it: a damaged one is refused with the
// decoding's reason, and a goods record needs no equipment row. 1 only when every record of
// the file is in the database now (booked here or before) and there was at least one.
int CDatabasePresenter::ImportErrorTrades(const DbParams& params) {
    try {
        auto record = ComPtr<ITradeRecord>::Create(CLSID_TradeRecord);
        auto frame = ComPtr<IFrame>::Create(CLSID_Frame);
        auto store = ComPtr<ITradeStore>::Create(CLSID_TradeStore);
        // The whole file is checked before the first record is booked.
        BoundedLines in(errorTradePath_, kKeptPerLine, kFileLimit);
        if (!in.IsOpen())
            return 0;
        if (!in.Failure().empty()) {
            AppendLog(Format("%s：%s", kReadFailed, in.Failure().c_str()));
            return 0;
        }
        CADODatabase database;
        if (!OpenBookingConnection(store, database, params)) {
            AppendLog(LastError::Text());
            return 0;
        }
        ImportCounts counts;
        const auto finish = [&](int result) {
            AppendLog(counts.Text());
            return result;
        };
        std::optional<EquipmentLookup> equipment;
        std::string line;
        int number = 0;
        while (++number, in.Next(line) == BoundedLines::Status::Line) {
            if (!FillFrame(frame, line)) {
                ++counts.skipped;
                continue;
            }
            const std::string shown = DisplayText(line);
            const auto refuse = [&](const std::string& why) {
                AppendLog(shown + why);
                ++counts.refused;
            };
            if (!Protocol().DecodeTradeRecord(record.get(), frame.get())) {
                refuse("入库失败：读取消费记录失败");
                continue;
            }
            // Refused before the manager text is checked (the booking would refuse it alike).
            if (const auto damage = DamageText(record)) {
                refuse("入库失败：" + *damage);
                continue;
            }
            // The manager text is checked where the first lookup needs it.
            if (!equipment) {
                int manager = 0;
                if (!ManagerNumber(params.manager, manager)) {
                    AppendLog(LastError::Text());
                    return 0;
                }
                equipment.emplace(database, EquipmentLookup::OfManager(manager),
                                  EquipmentLookup::Answers::Remembered);
            }
            const BookingOutcome outcome = BookTrade(store, *equipment, record);
            switch (outcome.kind) {
                case BookingOutcome::Kind::Booked:
                    AppendLog(shown + "成功入库");
                    ++counts.booked;
                    continue;
                case BookingOutcome::Kind::AlreadyBooked:
                    // Booked by an earlier import or another console: nothing is lost.
                    AppendLog(shown + "入库失败：" + outcome.text);
                    ++counts.stored;
                    continue;
                case BookingOutcome::Kind::Refused:
                case BookingOutcome::Kind::DatabaseFailed:
                    break;
            }
            if (outcome.step == BookingOutcome::Step::Lookup &&
                outcome.kind == BookingOutcome::Kind::DatabaseFailed) {
                AppendLog(outcome.text);
                return finish(0);
            }
            refuse(outcome.reason == BookingOutcome::Reason::NoEquipment
                       ? std::string("未找到对应的设备号。")
                       : "入库失败：" + outcome.text);
        }
        if (!in.Failure().empty()) {
            AppendLog(Format("%s（第 %d 行）：%s", kReadFailed, number, in.Failure().c_str()));
            return finish(0);
        }
        return finish(counts.refused == 0 && counts.booked + counts.stored > 0 ? 1 : 0);
    } catch (const _com_error& e) {
        AppendLog(e.ErrorMessage());
        return 0;
    }
}
