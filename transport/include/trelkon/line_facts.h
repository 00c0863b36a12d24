// What a link knows of itself after opening and using it: which device it opened, whether the
// line echoes, what noise it heard, whether the adapter went away. Moves across the component
// boundary as "key=value" lines (IComFrameLine::GetLineFacts). Header only.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace trelkon {

enum class EchoState { Unknown, Yes, No };

struct LineFacts {
    std::string kind;        // "serial", "converter", "rfc2217"; empty before the first open
    std::string device;      // serial: the device path opened (or tried); else host:port
    std::string stablePath;  // serial: /dev/serial/by-id/... naming the same device, if any
    std::string driver;      // serial: the kernel driver behind it, if known
    long port = 0;           // serial: the port number the device was chosen by
    long baud = 0;
    bool open = false;
    EchoState echo = EchoState::Unknown;  // as heard (echo=on: Yes once the first echo came)
    size_t noiseBytes = 0;   // bytes received with a parity or framing error since opening
    size_t strayBytes = 0;   // bytes that arrived when no reply was due, dropped
    bool gone = false;       // the device went away (unplugged) while open
    bool parityHeld = true;  // serial: the port holds MARK/SPACE parity (false: refused)

    bool operator==(const LineFacts&) const = default;
};

inline const char* EchoStateName(EchoState state) {
    return state == EchoState::Yes ? "yes" : state == EchoState::No ? "no" : "unknown";
}

inline std::string FormatLineFacts(const LineFacts& f) {
    std::string text;
    const auto add = [&text](std::string_view key, const std::string& value) {
        text.append(key).append("=").append(value).append("\n");
    };
    add("kind", f.kind);
    add("device", f.device);
    add("stable_path", f.stablePath);
    add("driver", f.driver);
    add("port", std::to_string(f.port));
    add("baud", std::to_string(f.baud));
    add("open", f.open ? "1" : "0");
    add("echo", EchoStateName(f.echo));
    add("noise", std::to_string(f.noiseBytes));
    add("stray", std::to_string(f.strayBytes));
    add("gone", f.gone ? "1" : "0");
    add("parity_held", f.parityHeld ? "1" : "0");
    return text;
}

inline LineFacts ParseLineFacts(std::string_view text) {
    LineFacts f;
    const auto number = [](std::string_view v) {
        long n = 0;
        for (const char c : v) {
            if (c < '0' || c > '9')
                break;
            n = n * 10 + (c - '0');
        }
        return n;
    };
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            continue;
        const std::string_view key = line.substr(0, equals);
        const std::string_view value = line.substr(equals + 1);
        if (key == "kind")
            f.kind = value;
        else if (key == "device")
            f.device = value;
        else if (key == "stable_path")
            f.stablePath = value;
        else if (key == "driver")
            f.driver = value;
        else if (key == "port")
            f.port = number(value);
        else if (key == "baud")
            f.baud = number(value);
        else if (key == "open")
            f.open = value == "1";
        else if (key == "echo")
            f.echo = value == "yes"  ? EchoState::Yes
                     : value == "no" ? EchoState::No
                                     : EchoState::Unknown;
        else if (key == "noise")
            f.noiseBytes = static_cast<size_t>(number(value));
        else if (key == "stray")
            f.strayBytes = static_cast<size_t>(number(value));
        else if (key == "gone")
            f.gone = value == "1";
        else if (key == "parity_held")
            f.parityHeld = value == "1";
    }
    return f;
}

}  // namespace trelkon
