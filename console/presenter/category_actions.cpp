// Personnel categories: setting one on the terminal and reading one back.
#include "field_values.h"
#include "printf_text.h"
#include "record_fields.h"
#include "terminal_operations.h"

int TerminalOperations::ApplyCategory(int number, double baseMoney, double limitAmount,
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

int TerminalOperations::QueryCategory(int number) {
    return Conclude("读取人员类别信息失败！", AfterError::EmptyLine,
                    [&]() -> std::optional<CommandResult> {
                        CommandResult done;
                        auto info = ComPtr<ICategoryInfo>::Create(CLSID_CategoryInfo);
                        if (!protocol_.GetCategory(number, info.get()))
                            return std::nullopt;
                        CY base{}, limit{};
                        LONG count = 0;
                        info.Call(&ICategoryInfo::get_BaseMoney, &base);
                        info.Call(&ICategoryInfo::get_DailyLimitAmount, &limit);
                        info.Call(&ICategoryInfo::get_DailyLimitCount, &count);
                        done.values = ResultFields{"category", {}}
                                          .Add("number", static_cast<int64_t>(number))
                                          .Add("base", YuanText(base))
                                          .Add("limit", YuanText(limit))
                                          .Add("count", static_cast<int64_t>(count));
                        done.line = Format("卡底金为：%.2f\t", Yuan(base)) +
                                    Format("\t日限制金额为：%.2f", Yuan(limit)) +
                                    Format("\t日限制次数为：%d", count);
                        return done;
                    });
}
