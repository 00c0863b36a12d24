// Presenter operations that create a record component: trade collection and categories.
#include <cmath>
#include <vector>

#include "command_presenter.h"
#include "field_values.h"
#include "presenter_text.h"
#include "record_fields.h"

namespace {

// Gives one block per goods entry, each block carrying the record's serial. Quantities count
// hundredths, so 250 prints as 2.50.
std::string GoodsText(const std::vector<cardsys::TradeGoodsEntry>& goods, LONG serial) {
    std::string text;
    for (const cardsys::TradeGoodsEntry& e : goods)
        text += Format("商品辅助记录\r\n商品编号：\t%d\t\t数量：\t%.2f\t\t流水号：%d\r\n", e.number,
                       e.quantity / 100.0, serial);
    return text;
}

}  // namespace

// A nonzero status is shown by its raw frame alone, before ReadTradeFields is called. A goods
// record shows its entries. Any other record shows card, terminal, amounts, serial and time, with
// the amounts rounded to two places through Yuan.
std::string RecordLines(const ComPtr<ITradeRecord>& record) {
    LONG status = 0;
    record.Call(&ITradeRecord::get_RecordStatus, &status);
    if (status != 0)
        return "采集到一条交易记录，但存在错误。\r\n原始数据：" + HexText(RawFrameBytes(record));
    const TradeFieldValues f = ReadTradeFields(record);
    if (f.type == cardsys::kGoodsTradeType)
        return GoodsText(f.goods, f.serial);
    return Format(
        "卡号：\t\t%u\r\n终端号：\t%d\r\n交易类型：\t消费(0x%02X)\r\n交易金额：\t%.2f\r\n"
        "余额：\t\t%.2f\r\n流水号：\t%u\r\n交易时间：\t%s\r\n",
        f.card, f.terminal, static_cast<unsigned>(f.type), Yuan(f.amount), Yuan(f.balance),
        static_cast<unsigned>(f.serial), DateText(f.time).c_str());
}

namespace {

// A nonzero noRecord gives the fixed no-record text, and the record is then never read.
std::string RecordText(const ComPtr<ITradeRecord>& record, int noRecord) {
    return noRecord ? "无交易记录！" : RecordLines(record);
}

}  // namespace

// Each call creates a fresh trade record component for `read` to fill. A zero from `read` becomes
// nullopt, which goes to Conclude with the failure text. A success with no record gives a line but
// leaves done.values empty.
int CCommandPresenter::RecordOperation(const std::function<int(ITradeRecord*, int&)>& read) {
    return Conclude("采集交易记录失败！", AfterError::EmptyLine,
                    [&]() -> std::optional<CommandResult> {
                        CommandResult done;
                        auto record = ComPtr<ITradeRecord>::Create(CLSID_TradeRecord);
                        int noRecord = 0;
                        if (!read(record.get(), noRecord))
                            return std::nullopt;
                        done.line = RecordText(record, noRecord);
                        // Values are taken only when a record came, because TradeResult reads the
                        // record's fields.
                        if (!noRecord)
                            done.values = TradeResult(record);
                        return done;
                    });
}

int CCommandPresenter::CollectTrade() {
    return RecordOperation(
        [&](ITradeRecord* record, int& noRecord) { return protocol_.ReadTrade(record, noRecord); });
}

// A false from EndReadTrade becomes nullopt, which goes to Conclude with the failure text.
int CCommandPresenter::FinishCollect() {
    return Conclude("结束采集交易记录失败！", AfterError::EmptyLine,
                    [&]() -> std::optional<CommandResult> {
                        CommandResult done;
                        if (!protocol_.EndReadTrade())
                            return std::nullopt;
                        done.line = "结束采集交易记录成功！";
                        return done;
                    });
}

int CCommandPresenter::RecollectRange(DATE start, DATE end) {
    // DATE counts days with the time of day as the fraction, so trunc compares whole days only: a
    // start at 18:00 and an end at 06:00 of the same day pass. A refusal is logged before any
    // protocol call and returns 0.
    if (std::trunc(end) < std::trunc(start)) {
        AppendLog("起始日期不能大于截至日期！");
        return 0;
    }
    return RecordOperation([&](ITradeRecord* record, int& noRecord) {
        return protocol_.Recollect(start, end, record, noRecord);
    });
}

int CCommandPresenter::FinishRecollect() {
    return Conclude("结束重采集交易记录失败！", AfterError::EmptyLine,
                    [&]() -> std::optional<CommandResult> {
                        CommandResult done;
                        if (!protocol_.EndRecollect())
                            return std::nullopt;
                        done.line = "结束重采集交易记录成功！";
                        return done;
                    });
}

// The amounts arrive in yuan and are turned into CY by CurrencyFromYuan. They are then put on a
// fresh category component, which SetCategory sends.
int CCommandPresenter::ApplyCategory(int number, double baseMoney, double limitAmount,
                                     int limitCount) {
    return Conclude(
        "设置人员类别信息失败！", AfterError::EmptyLine, [&]() -> std::optional<CommandResult> {
            CommandResult done;
            auto info = ComPtr<ICategoryInfo>::Create(CLSID_CategoryInfo);
            info.Call(&ICategoryInfo::put_CategoryNumber, number);
            info.Call(&ICategoryInfo::put_BaseMoney, CurrencyFromYuan(baseMoney));
            info.Call(&ICategoryInfo::put_DailyLimitAmount, CurrencyFromYuan(limitAmount));
            info.Call(&ICategoryInfo::put_DailyLimitCount, limitCount);
            if (!protocol_.SetCategory(info.get()))
                return std::nullopt;
            done.line = "设置人员类别信息成功！";
            return done;
        });
}

int CCommandPresenter::QueryCategory(int number) {
    return Conclude("读取人员类别信息失败！", AfterError::EmptyLine,
                    [&]() -> std::optional<CommandResult> {
                        CommandResult done;
                        auto info = ComPtr<ICategoryInfo>::Create(CLSID_CategoryInfo);
                        if (!protocol_.GetCategory(number, info.get()))
                            return std::nullopt;
                        // The component is read only after GetCategory has succeeded.
                        CY base{}, limit{};
                        LONG count = 0;
                        info.Call(&ICategoryInfo::get_BaseMoney, &base);
                        info.Call(&ICategoryInfo::get_DailyLimitAmount, &limit);
                        info.Call(&ICategoryInfo::get_DailyLimitCount, &count);
                        // The result values hold exact amounts while the line rounds to two
                        // places: a base of 5 CY units, 0.0005 yuan, is "0.0005" in the values and
                        // 0.00 in the line.
                        done.values = ResultFields{"category", {}}
                                          .Add("number", static_cast<int64_t>(number))
                                          .Add("base", YuanText(base))
                                          .Add("limit", YuanText(limit))
                                          .Add("count", static_cast<int64_t>(count));
                        // The first piece ends in a tab and the next begins with one, so two tabs
                        // separate base and limit.
                        done.line = Format("卡底金为：%.2f\t", Yuan(base)) +
                                    Format("\t日限制金额为：%.2f", Yuan(limit)) +
                                    Format("\t日限制次数为：%d", count);
                        return done;
                    });
}
