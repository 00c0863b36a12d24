/*
 * Parses operator text into whole numbers and cent amounts by scanning digits by hand, and turns
 * the first unusable field of a command into one refusing line. ReadWholeNumber and ReadAmount
 * trim the text, take a sign and digits, and sort the result into a FieldError. FieldReader's Int,
 * Number and Yuan read through them and return 0 for a refused field, so callers must test Ok
 * before using any value.
 */
#include "field_reader.h"

#include <algorithm>
#include <climits>

#include "field_values.h"
#include "printf_text.h"

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Takes a leading sign; true for '-'.
bool TakeSign(std::string_view& text) {
    if (text.empty() || (text.front() != '+' && text.front() != '-'))
        return false;
    const bool negative = text.front() == '-';
    text.remove_prefix(1);
    return negative;
}

// The digits at the front of `text`, taken; the value stops growing past `cap`.
int64_t TakeDigits(std::string_view& text, int64_t cap, size_t& count) {
    int64_t value = 0;
    count = 0;
    while (count < text.size() && IsDigit(text[count])) {
        // Capping at every step keeps value * 10 from overflowing int64 however many digits
        // follow, while every digit is still consumed so the rest of the text is judged on its
        // own.
        value = std::min(value * 10 + (text[count] - '0'), cap);
        ++count;
    }
    text.remove_prefix(count);
    return value;
}

}  // namespace

WholeNumber ReadWholeNumber(std::string_view text) {
    text = Trimmed(text);
    if (text.empty())
        return {FieldError::Empty, 0};
    const bool negative = TakeSign(text);
    size_t digits = 0;
    // The cap of INT_MAX + 2 lets "-2147483648" reach INT_MIN exactly, while any longer number
    // lands beyond both limits: "-99999999999" caps to 2147483649 and saturates to INT_MIN.
    const int64_t magnitude = TakeDigits(text, int64_t{INT_MAX} + 2, digits);
    // A lone sign, or anything left after the digits ("12a", or "1 2" once trimmed), is no number.
    if (digits == 0 || !text.empty())
        return {FieldError::NotANumber, 0};
    const int64_t value = negative ? -magnitude : magnitude;
    if (value < INT_MIN)
        return {FieldError::OutOfRange, INT_MIN};
    if (value > INT_MAX)
        return {FieldError::OutOfRange, INT_MAX};
    return {FieldError::None, static_cast<int>(value)};
}

Amount ReadAmount(std::string_view text) {
    text = Trimmed(text);
    if (text.empty())
        return {FieldError::Empty, 0};
    const bool negative = TakeSign(text);
    size_t wholeDigits = 0, fractionDigits = 0;
    const int64_t whole = TakeDigits(text, kMaxAmountCents, wholeDigits);
    std::string_view fraction;
    if (!text.empty() && text.front() == '.') {
        text.remove_prefix(1);
        // fraction keeps every digit after the point; the next call's cap of 0 only consumes them,
        // since the cents come from the characters themselves.
        fraction = text.substr(0, std::min(text.size(), text.find_first_not_of("0123456789")));
        TakeDigits(text, 0, fractionDigits);
    }
    if (wholeDigits + fractionDigits == 0 || !text.empty())
        return {FieldError::NotANumber, 0};
    int64_t cents = whole * 100;
    for (size_t i = 0; i < 2; ++i)
        cents += (i < fraction.size() ? fraction[i] - '0' : 0) * (i == 0 ? 10 : 1);
    // Any nonzero negative amount is out of range, while "-0" and "-0.00" pass as 0.
    if ((negative && cents > 0) || cents > kMaxAmountCents)
        return {FieldError::OutOfRange, 0};
    // The wire counts cents: a finer amount would lose its last digits unseen.
    if (fraction.size() > 2 && fraction.find_first_not_of('0', 2) != std::string_view::npos)
        return {FieldError::TooPrecise, 0};
    return {FieldError::None, cents};
}

std::string FieldRefusal(std::string_view field, FieldError error, std::string_view text,
                         const std::string& range) {
    const std::string name(field);
    const std::string shown(Trimmed(text));
    switch (error) {
        case FieldError::None:
            return {};
        case FieldError::Empty:
            return name + "未填写。";
        case FieldError::NotANumber:
            return name + "不是数字：" + shown;
        case FieldError::OutOfRange:
            return name + "超出范围（" + range + "）：" + shown;
        case FieldError::TooPrecise:
            return name + "最多两位小数：" + shown;
    }
    return {};
}

void FieldReader::Refuse(std::string_view field, FieldError error, std::string_view text,
                         const std::string& range) {
    // Only the first refusal is kept, so later fields cannot replace the line naming the earliest
    // bad one.
    if (refusal_.empty())
        refusal_ = FieldRefusal(field, error, text, range);
}

int FieldReader::Int(std::string_view field, std::string_view text, int min, int max,
                     std::optional<int> whenEmpty) {
    const WholeNumber n = ReadWholeNumber(text);
    if (n.error == FieldError::Empty && whenEmpty)
        return *whenEmpty;
    FieldError error = n.error;
    if (error == FieldError::None && (n.value < min || n.value > max))
        error = FieldError::OutOfRange;
    if (error != FieldError::None) {
        Refuse(field, error, text, Format("%d–%d", min, max));
        return 0;
    }
    return n.value;
}

int FieldReader::Number(std::string_view field, std::string_view text) {
    const WholeNumber n = ReadWholeNumber(text);
    // OutOfRange is not refused here: a number beyond 32 bits comes back saturated to INT_MIN or
    // INT_MAX for the command's own range check.
    if (n.error == FieldError::Empty || n.error == FieldError::NotANumber) {
        Refuse(field, n.error, text, {});
        return 0;
    }
    return n.value;
}

double FieldReader::Yuan(std::string_view field, std::string_view text) {
    const Amount a = ReadAmount(text);
    if (a.error != FieldError::None) {
        Refuse(field, a.error, text,
               Format("0–%lld.%02lld", static_cast<long long>(kMaxAmountCents / 100),
                      static_cast<long long>(kMaxAmountCents % 100)));
        return 0;
    }
    return a.Yuan();
}
