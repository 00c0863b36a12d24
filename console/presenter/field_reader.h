// Numbers typed by the operator, read strictly: text that is no number, or a number a field
// cannot hold, refuses the command with one line naming the field, and nothing is sent. A
// value the operator never typed (0 for "abc", the low bits of 257) must never reach a terminal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// What is wrong with a field's text.
enum class FieldError { None, Empty, NotANumber, OutOfRange, TooPrecise };

// A signed decimal integer, blanks around it and a leading '+' allowed. A number beyond 32
// bits is OutOfRange with `value` saturated.
struct WholeNumber {
    FieldError error = FieldError::None;
    int value = 0;
};
WholeNumber ReadWholeNumber(std::string_view text);

// The largest amount a terminal holds: signed 32-bit cents.
inline constexpr int64_t kMaxAmountCents = 2147483647;

// An amount in yuan: digits with an optional point and at most two decimals (zeros beyond
// them allowed), blanks around it and a leading sign allowed, 0 to 21474836.47. Exponents,
// hex, "inf" and "nan" are no amount.
struct Amount {
    FieldError error = FieldError::None;
    int64_t cents = 0;
    double Yuan() const { return static_cast<double>(cents) / 100.0; }
};
Amount ReadAmount(std::string_view text);

// Reads the fields of one command; the first field that cannot be used gives the line that
// refuses it:
//   "任务号未填写。"                              nothing typed
//   "任务号不是数字：xyz"                         no number
//   "设备地址(十进制)超出范围（0–255）：257"       a number the field cannot hold
//   "日收入最多两位小数：1.005"                    finer than a cent
class FieldReader {
  public:
    // A whole number from `min` to `max`; empty text is `whenEmpty` when one is given.
    int Int(std::string_view field, std::string_view text, int min, int max,
            std::optional<int> whenEmpty = std::nullopt);
    // A whole number whose range the command checks itself; beyond 32 bits it saturates.
    int Number(std::string_view field, std::string_view text);
    // An amount in yuan (ReadAmount).
    double Yuan(std::string_view field, std::string_view text);

    bool Ok() const { return refusal_.empty(); }
    // The refusing line; empty while every field read so far is usable.
    const std::string& Refusal() const { return refusal_; }

  private:
    void Refuse(std::string_view field, FieldError error, std::string_view text,
                const std::string& range);

    std::string refusal_;
};

// The refusing line for one field ("端口超出范围（1–65535）：85549"); `range` is shown for
// OutOfRange only.
std::string FieldRefusal(std::string_view field, FieldError error, std::string_view text,
                         const std::string& range = {});
