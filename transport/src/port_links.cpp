#include "port_links.h"

#include "resources.h"
#include "trelkon/serial_ports.h"

namespace trelkon {

namespace {

// "/dev/ttyS0（serial8250）": the device as the driver list names it.
std::string DeviceWithDriver(const std::string& path) {
    const std::string driver = PortDriver(path);
    return driver.empty() ? path : path + "（" + driver + "）";
}

}  // namespace

std::optional<LinkOpenFailure> SerialByteLink::Open(const LinkTarget& target) {
    last_port_ = target.port;
    // An adapter that went away comes back under its stable name, perhaps as another node.
    const bool reopen = gone_from_ == target.port && !stable_path_.empty();
    const bool opened = reopen ? port_.OpenPath(stable_path_) : port_.Open(target.port);
    gone_from_ = 0;
    if (!opened) {
        // The map's problem on a line of its own, as the open's are.
        const std::string& map = port_.map_problem();
        return LinkOpenFailure{IDS_OPEN_PORT_FAILED,
                               (map.empty() ? "" : "\r\n" + map) + port_.open_problem()};
    }
    stable_path_ = PortStablePath(port_.path());
    if (stable_path_.empty() && reopen)
        stable_path_ = port_.path();
    // A port that refuses the settings stays open until the next close or open.
    if (!port_.Configure(target.baud, target.timeouts))
        return LinkOpenFailure{IDS_SET_PORT_FAILED, {}, true};
    const LineOptions& o = target.options;
    if (o.rs485.enabled && !port_.SetRs485(o.rs485)) {
        return LinkOpenFailure{IDS_SET_PORT_FAILED, "\r\n串口 " + DeviceWithDriver(port_.path()) +
                                                        "的驱动不支持 RS-485 模式。"};
    }
    if (o.rtsToggle && !port_.SetRtsToggle(true)) {
        return LinkOpenFailure{IDS_SET_PORT_FAILED, "\r\n串口 " + DeviceWithDriver(port_.path()) +
                                                        "没有可控的 RTS 线。"};
    }
    return std::nullopt;
}

void SerialByteLink::Close() {
    if (port_.IsOpen() && port_.gone())
        gone_from_ = last_port_;
    port_.Close();
}

SendResult SerialByteLink::Send(Parity parity, const uint8_t* bytes, size_t n) {
    if (parity == Parity::Mark) {
        port_.Purge();
        if (!port_.SetParity(Parity::Mark))
            return SendResult::Failed;
    } else if (port_.parity() != Parity::Space && !port_.SetParity(Parity::Space)) {
        // The port keeps the parity asked for even when the driver refused it, so a refused
        // change is not tried again until the next address byte. Output that never left is
        // this write failing.
        return port_.output_stuck() ? SendResult::Failed : SendResult::Refused;
    }
    return port_.Write(bytes, n) ? SendResult::Sent : SendResult::Failed;
}

void SerialByteLink::SetReadTimeouts(const ReadTimeouts& timeouts) {
    if (port_.IsOpen())
        port_.SetTimeouts(timeouts);
}

std::optional<LinkOpenFailure> ConverterByteLink::Open(const LinkTarget& target) {
    converter_.SetReadDeadline(target.timeouts.constant);
    if (!converter_.Connect(target.address, target.tcp_port)) {
        const std::string& why = converter_.connect_problem();
        return LinkOpenFailure{IDS_CONNECT_IP_FAILED, why.empty() ? why : "\r\n" + why};
    }
    return std::nullopt;
}

SendResult ConverterByteLink::Send(Parity parity, const uint8_t* bytes, size_t n) {
    if (parity == Parity::Mark) {
        // An unanswered parity command may still have switched the converter, so the byte
        // goes in any case; a failed command or write has already dropped the link flag.
        const bool parity_set = converter_.SelectParity(Parity::Mark);
        const bool written = converter_.Write(bytes, n);
        return parity_set && written ? SendResult::Sent : SendResult::Failed;
    }
    if (!converter_.SelectParity(Parity::Space))
        return SendResult::Failed;
    converter_.DiscardInput();
    return converter_.Write(bytes, n) ? SendResult::Sent : SendResult::Failed;
}

}  // namespace trelkon
