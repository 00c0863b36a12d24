/*
 * Turns a line-check result's named fields into an offered baud rate and echo mode, and words the
 * offer for the log and message box. FixFromCheck keeps the window's echo mode unless the detected
 * echo contradicts On or Off, and it offers nothing when the result matches the window's settings.
 */
#include "line_check_fix.h"

#include <variant>

#include "trelkon/line_facts.h"

namespace {

// Linear search: the first field with the name wins, and null is returned when none has it.
const ResultValue* Field(const ResultFields& result, std::string_view name) {
    for (const ResultField& f : result.fields) {
        if (f.name == name)
            return &f.value;
    }
    return nullptr;
}

}  // namespace

std::optional<LineCheckFix> FixFromCheck(const ResultFields& result, const QString& baud,
                                         trelkon::EchoMode echo) {
    using trelkon::EchoMode;
    if (result.kind != "line-check")
        return std::nullopt;
    const ResultValue* usable = Field(result, "usable");
    const ResultValue* rate = Field(result, "rate");
    const ResultValue* found = Field(result, "echo");
    // There is no offer when "usable" is missing, is not a bool or is false, or when "rate" is
    // missing or is not an integer.
    if (!usable || !std::get_if<bool>(usable) || !*std::get_if<bool>(usable) || !rate ||
        !std::get_if<int64_t>(rate))
        return std::nullopt;
    LineCheckFix fix{QString::number(*std::get_if<int64_t>(rate)), echo};
    const std::string* echoes = found ? std::get_if<std::string>(found) : nullptr;
    // Auto is never changed. An echoing line turns Off into On, and a silent line turns On into
    // Off.
    if (echoes && *echoes == trelkon::EchoStateName(trelkon::EchoState::Yes) &&
        echo == EchoMode::Off)
        fix.echo = EchoMode::On;
    if (echoes && *echoes == trelkon::EchoStateName(trelkon::EchoState::No) && echo == EchoMode::On)
        fix.echo = EchoMode::Off;
    // The window's baud is trimmed before comparing. For example, window " 9600" with Auto and a
    // found rate 9600 gives no offer.
    if (fix == LineCheckFix{baud.trimmed(), echo})
        return std::nullopt;
    return fix;
}

QString FixText(const LineCheckFix& fix) {
    const QString echo = fix.echo == trelkon::EchoMode::On    ? QStringLiteral("开")
                         : fix.echo == trelkon::EchoMode::Off ? QStringLiteral("关")
                                                              : QStringLiteral("自动");
    return QStringLiteral("波特率 %1，回显 %2").arg(fix.baud, echo);
}
