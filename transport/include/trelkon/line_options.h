// What sits between the PC and the bus, as one short text that the command line, a lines file,
// the window's settings and the link all read the same way:
//   echo=auto|on|off            two-wire adapters that hand back what was sent
//   rs485[=on-send|after-send[:BEFORE[:AFTER]]]
//                               the driver's RS-485 mode: RTS high while sending (or after),
//                               delays before and after sending in ms
//   rts-toggle                  the program raises RTS around each send
// Items are separated by commas; an empty text is the defaults (echo=auto, neither RS-485 way).
// Header only: the console reads it without linking the link library.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trelkon {

enum class EchoMode { Auto, On, Off };

struct Rs485Mode {
    bool enabled = false;
    bool rtsOnSend = true;  // false: RTS high after send
    uint32_t delayBeforeMs = 0;
    uint32_t delayAfterMs = 0;

    bool operator==(const Rs485Mode&) const = default;
};

struct LineOptions {
    EchoMode echo = EchoMode::Auto;
    Rs485Mode rs485;
    bool rtsToggle = false;

    bool operator==(const LineOptions&) const = default;
};

inline const char* EchoModeName(EchoMode mode) {
    switch (mode) {
        case EchoMode::On:
            return "on";
        case EchoMode::Off:
            return "off";
        case EchoMode::Auto:
            break;
    }
    return "auto";
}

inline std::optional<EchoMode> ParseEchoMode(std::string_view text) {
    if (text == "auto")
        return EchoMode::Auto;
    if (text == "on")
        return EchoMode::On;
    if (text == "off")
        return EchoMode::Off;
    return std::nullopt;
}

namespace line_options_detail {

inline std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos)
            return parts;
        start = end + 1;
    }
}

inline bool Milliseconds(std::string_view text, uint32_t* value) {
    if (text.empty() || text.size() > 5)
        return false;
    uint32_t v = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + static_cast<uint32_t>(c - '0');
    }
    if (v > 10000)  // the kernel takes more, but a longer turn-around is a typing error
        return false;
    *value = v;
    return true;
}

}  // namespace line_options_detail

// "on-send:0:0" and its shorter forms; false (nothing changed) when the text is not one.
inline bool ParseRs485Mode(std::string_view text, Rs485Mode* mode) {
    using namespace line_options_detail;
    Rs485Mode m;
    m.enabled = true;
    if (!text.empty()) {
        const auto parts = Split(text, ':');
        if (parts.size() > 3)
            return false;
        if (parts[0] == "after-send")
            m.rtsOnSend = false;
        else if (parts[0] != "on-send")
            return false;
        if (parts.size() > 1 && !Milliseconds(parts[1], &m.delayBeforeMs))
            return false;
        if (parts.size() > 2 && !Milliseconds(parts[2], &m.delayAfterMs))
            return false;
    }
    *mode = m;
    return true;
}

inline std::string FormatRs485Mode(const Rs485Mode& m) {
    return std::string(m.rtsOnSend ? "on-send" : "after-send") + ":" +
           std::to_string(m.delayBeforeMs) + ":" + std::to_string(m.delayAfterMs);
}

// Adds one "name[=value]" item to `options`; the error names the item.
inline bool ApplyLineOption(std::string_view item, LineOptions* options, std::string* error) {
    const size_t equals = item.find('=');
    const std::string_view name = item.substr(0, equals);
    const std::string_view value =
        equals == std::string_view::npos ? std::string_view{} : item.substr(equals + 1);
    const bool hasValue = equals != std::string_view::npos;
    bool ok = false;
    if (name == "echo" && hasValue) {
        if (const auto mode = ParseEchoMode(value)) {
            options->echo = *mode;
            ok = true;
        }
    } else if (name == "rs485") {
        ok = ParseRs485Mode(value, &options->rs485) && (!hasValue || !value.empty());
    } else if (name == "rts-toggle" && !hasValue) {
        options->rtsToggle = true;
        ok = true;
    }
    if (!ok && error)
        *error = "not a line option: " + std::string(item);
    return ok;
}

// The whole text; empty items are skipped. RS-485 mode and RTS toggling exclude each other.
inline std::optional<LineOptions> ParseLineOptions(std::string_view text,
                                                   std::string* error = nullptr) {
    LineOptions options;
    for (const std::string_view item : line_options_detail::Split(text, ',')) {
        if (!item.empty() && !ApplyLineOption(item, &options, error))
            return std::nullopt;
    }
    if (options.rs485.enabled && options.rtsToggle) {
        if (error)
            *error = "rs485 and rts-toggle exclude each other";
        return std::nullopt;
    }
    return options;
}

inline std::string FormatLineOptions(const LineOptions& options) {
    std::string text = std::string("echo=") + EchoModeName(options.echo);
    if (options.rs485.enabled)
        text += ",rs485=" + FormatRs485Mode(options.rs485);
    if (options.rtsToggle)
        text += ",rts-toggle";
    return text;
}

}  // namespace trelkon
