// What the hardware between the PC and the bus reports to the operator: a collision seen in
// the echo, the device behind a port number, an adapter that was unplugged and comes back.
#include <chrono>
#include <thread>

#include "command_presenter.h"
#include "printf_text.h"
#include "trelkon/serial_ports.h"

namespace {

// IComFrameLine's error for an adapter that went away (string-table entry 607).
constexpr HRESULT kPortGone = static_cast<HRESULT>(0x8004025F);
constexpr auto kAdapterPoll = std::chrono::milliseconds(250);

}  // namespace

void CCommandPresenter::LogLineNotices() {
    std::string notices = protocol_.TakeLineNotices();
    size_t start = 0;
    while (start < notices.size()) {
        const size_t end = notices.find('\n', start);
        AppendLog(std::string_view(notices).substr(start, end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
}

bool CCommandPresenter::AdapterUnplugged(const _com_error& e) {
    return e.Error() == kPortGone;
}

bool CCommandPresenter::WaitForAdapter(const _com_error& unplugged) {
    AppendLog(unplugged.Description());
    AppendLog(Format("等待串口重新连接（最多 %d 秒）...", kAdapterReturnMs / 1000));
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kAdapterReturnMs);
    while (std::chrono::steady_clock::now() < until && !cancelRequested_.load()) {
        try {
            protocol_.Reopen();
            const trelkon::LineFacts facts = protocol_.LineFacts();
            AppendLog(Format("串口 %s 已重新连接，继续。", facts.device.c_str()));
            return true;
        } catch (const _com_error&) {
            // not back yet
        }
        std::this_thread::sleep_for(kAdapterPoll);
    }
    if (!cancelRequested_.load())
        AppendLog(Format("串口未在 %d 秒内重新连接。", kAdapterReturnMs / 1000));
    return false;
}

void CCommandPresenter::LogSerialDevice() {
    if (!settings_.SerialMode())
        return;
    const trelkon::LineFacts facts = protocol_.LineFacts();
    if (facts.kind != "serial" || facts.device.empty())
        return;
    AppendLog(trelkon::PortNamingText(facts.port, facts.device, facts.driver));
}
