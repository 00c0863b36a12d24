// What the hardware between the PC and the bus reports to the operator: a collision seen in
// the echo, the device behind a port number, an adapter that was unplugged and comes back, a
// converter or RFC 2217 server that dropped the connection and takes it again.
#include <algorithm>
#include <chrono>
#include <thread>

#include "printf_text.h"
#include "terminal_operations.h"
#include "trelkon/serial_ports.h"

namespace {

// IComFrameLine's error for an adapter that went away (string-table entry 607).
constexpr HRESULT kPortGone = static_cast<HRESULT>(0x8004025F);
// Its errors for a frame that could not be sent and a link that is not open (602, 605).
constexpr HRESULT kSendFailed = static_cast<HRESULT>(0x8004025A);
constexpr HRESULT kNotOpen = static_cast<HRESULT>(0x8004025D);
constexpr auto kAdapterPoll = std::chrono::milliseconds(250);
// A converter restarting refuses connections for a while: tries come quickly at first and
// then no more often than every two seconds.
constexpr auto kFirstReconnectPause = std::chrono::milliseconds(250);
constexpr auto kLongestReconnectPause = std::chrono::seconds(2);
// How often a pause looks at the cancel request.
constexpr auto kCancelLook = std::chrono::milliseconds(50);

}  // namespace

void TerminalOperations::LogLineNotices() {
    LogEachLine(protocol_.TakeLineNotices());
}

void TerminalOperations::LogEachLine(std::string_view notices) {
    size_t start = 0;
    while (start < notices.size()) {
        const size_t end = notices.find('\n', start);
        AppendLog(std::string_view(notices).substr(start, end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
}

void TerminalOperations::LogLinkError(const _com_error& e) {
    AppendLog(e.Description());
    if (settings_.SerialMode() || (e.Error() != kSendFailed && e.Error() != kNotOpen))
        return;
    const trelkon::LineFacts facts = protocol_.LineFacts();
    const std::string link =
        (settings_.Rfc2217Mode() ? "RFC 2217 服务器 " : "转换器 ") +
        (facts.device.empty() ? settings_.IpAddressText() + ":" + settings_.TcpPortText()
                              : facts.device);
    // The link's own notice says how the connection ended; it is this line's second half.
    std::string notices = protocol_.TakeLineNotices();
    std::string what = protocol_.ConverterLinkDown() ? "连接已断开" : "连接未打开";
    size_t closed = notices.find(" 关闭了连接。");
    if (closed != std::string::npos) {
        what = "对方关闭了连接";
    } else if ((closed = notices.find(" 未应答校验设置命令 ")) != std::string::npos) {
        what = "转换器未应答校验设置命令（连接仍在）";
    }
    if (closed != std::string::npos) {
        const size_t start = notices.rfind('\n', closed);
        const size_t from = start == std::string::npos ? 0 : start + 1;
        const size_t end = notices.find('\n', closed);
        notices.erase(from, end == std::string::npos ? end : end + 1 - from);
    }
    AppendLog(Format("链路：%s，%s。", link.c_str(), what.c_str()));
    LogEachLine(notices);
}

bool TerminalOperations::ConverterDropped() {
    return !settings_.SerialMode() && protocol_.ConverterLinkDown();
}

bool TerminalOperations::AdapterUnplugged(const _com_error& e) {
    return e.Error() == kPortGone;
}

bool TerminalOperations::WaitForAdapter(const _com_error& unplugged) {
    AppendLog(unplugged.Description());
    AppendLog(Format("等待串口重新连接（最多 %d 秒）...", kAdapterReturnMs / 1000));
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kAdapterReturnMs);
    while (std::chrono::steady_clock::now() < until && !cancelRequested_.load()) {
        try {
            protocol_.Reopen();
            const trelkon::LineFacts facts = protocol_.LineFacts();
            AppendLog(Format("串口 %s 已重新连接，继续。", facts.device.c_str()));
            SelectAgain();
            return true;
        } catch (const _com_error&) {
            // not back yet
        }
        PauseUnlessCancelled(kAdapterPoll);
    }
    if (!cancelRequested_.load())
        AppendLog(Format("串口未在 %d 秒内重新连接。", kAdapterReturnMs / 1000));
    return false;
}

bool TerminalOperations::ReopenDropped(const std::string& resumed) {
    AppendLog("与串口服务器的连接已断开，正在重新连接...");
    const auto start = std::chrono::steady_clock::now();
    const auto until = start + std::chrono::milliseconds(kAdapterReturnMs);
    std::chrono::milliseconds pause = kFirstReconnectPause;
    for (;;) {
        try {
            protocol_.Reopen();
            break;
        } catch (const _com_error& e) {
            const auto left = until - std::chrono::steady_clock::now();
            if (left <= std::chrono::milliseconds::zero()) {
                const auto tried = std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::steady_clock::now() - start);
                // The time goes with the reason's first line; lines the link added follow.
                std::string reason = e.Description();
                reason.insert(std::min(reason.find("\r\n"), reason.size()),
                              Format("（已重试 %d 秒）", static_cast<int>(tried.count())));
                AppendLog("重新连接失败：" + reason);
                return false;
            }
            // The last try comes at the end of the time, not a whole pause before it.
            if (!PauseUnlessCancelled(
                    std::min(pause, std::chrono::duration_cast<std::chrono::milliseconds>(left))))
                return false;
            pause = std::min<std::chrono::milliseconds>(pause * 2, kLongestReconnectPause);
        }
    }
    AppendLog(resumed);
    SelectAgain();
    return true;
}

bool TerminalOperations::PauseUnlessCancelled(std::chrono::milliseconds pause) const {
    const auto until = std::chrono::steady_clock::now() + pause;
    while (!cancelRequested_.load()) {
        const auto left = until - std::chrono::steady_clock::now();
        if (left <= std::chrono::milliseconds::zero())
            return true;
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(left, kCancelLook));
    }
    return false;
}

void TerminalOperations::SelectAgain() {
    // A terminal takes frames only after its address byte: whatever the bus heard while the
    // link was away may have selected another or none. The poll also makes the next trade
    // request start over from the oldest record not acknowledged.
    const LONG address = protocol_.SelectedAddress();
    if (address < 0)
        return;
    try {
        if (protocol_.GetState(-1))
            return;
    } catch (const _com_error&) {
        // The next exchange meets the same link and says what went wrong.
    }
    AppendLog(Format("重新连接后设备 %d 未应答状态查询。", static_cast<int>(address)));
}

void TerminalOperations::LogSerialDevice() {
    if (!settings_.SerialMode())
        return;
    const trelkon::LineFacts facts = protocol_.LineFacts();
    if (facts.kind != "serial" || facts.device.empty())
        return;
    AppendLog(SerialDeviceText(facts));
}

std::string TerminalOperations::SerialDeviceText(const trelkon::LineFacts& facts) const {
    if (settings_.DevicePathText().empty())
        return trelkon::PortNamingText(facts.port, facts.device, facts.driver);
    // The number a run bound the path to is its own: the user never gave it.
    return "串口 " + facts.device + (facts.driver.empty() ? "" : "（" + facts.driver + "）");
}
