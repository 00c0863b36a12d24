// A line check: which device and driver, whether the port holds the ninth bit, whether the line
// echoes, at which common rate the terminals answer and what noise arrives when a reply is due.
// The check decides the echo itself (auto), whatever the settings say, and keeps their RS-485
// way.
#include "line_check.h"

#include <algorithm>

#include "command_presenter.h"
#include "expected_silence.h"
#include "field_values.h"
#include "line_scan.h"
#include "printf_text.h"
#include "trelkon/line_options.h"
#include "trelkon/serial_ports.h"

namespace {

// Each silent address costs this much at a rate where nobody answers: long enough for a
// state reply at the slowest rate tried, short enough to try six rates in seconds.
int PollWaitMs(long baud) {
    return std::max(60, static_cast<int>(2 * PollWireMs(static_cast<int>(baud))) + 40);
}

std::string JoinNumbers(const std::vector<long>& numbers, const char* separator) {
    std::string text;
    for (const long n : numbers)
        text += (text.empty() ? "" : separator) + std::to_string(n);
    return text;
}

std::string TerminalsText(const std::vector<int>& addresses) {
    std::vector<long> numbers(addresses.begin(), addresses.end());
    if (addresses.size() > 8)
        return AddressListText(addresses);
    return JoinNumbers(numbers, "、");
}

// The adapter's own description, when the port listing knows it.
std::string AdapterText(const std::string& device) {
    for (const trelkon::SerialPortInfo& port : trelkon::ListSerialPorts()) {
        if (port.path == device || (!port.stablePath.empty() && port.stablePath == device))
            return port.description;
    }
    return {};
}

}  // namespace

int CCommandPresenter::CheckLine(const LineCheckPlan& plan) {
    std::string optionsText = settings_.LineOptionsText();
    trelkon::LineOptions options =
        trelkon::ParseLineOptions(optionsText).value_or(trelkon::LineOptions{});
    options.echo = trelkon::EchoMode::Auto;
    optionsText = trelkon::FormatLineOptions(options);

    // A converter sets its serial side itself: one pass at whatever rate it has.
    const std::vector<long> rates =
        settings_.SerialMode() || settings_.Rfc2217Mode()
            ? plan.rates
            : std::vector<long>{static_cast<long>(DialogInt(settings_.BaudText()))};

    ResultFields result{"line-check", {}};
    std::vector<long> silentRates;
    std::vector<int> answered;
    long answeredAt = 0;
    size_t noise = 0;
    trelkon::EchoState echo = trelkon::EchoState::Unknown;
    trelkon::LineFacts facts;
    bool opened = false;
    bool described = false;
    // One step per address at each rate; the bar jumps to its end when a rate answers.
    const int steps = static_cast<int>(rates.size() * plan.addresses.size());
    int step = 0;
    const auto progress = [&](int done) {
        if (progress_)
            progress_(done, steps);
    };
    progress(0);

    for (const long baud : rates) {
        if (cancelRequested_.load())
            break;
        if (!OpenLinkAt(static_cast<int>(baud), optionsText)) {
            facts = protocol_.LineFacts();
            if (!facts.parityHeld) {
                AppendLog(
                    Format("串口 %s 在 %ld 波特率下不能保持 MARK/SPACE 校验：该驱动或转换器"
                           "不支持 9 位寻址，请换用能设置 MARK/SPACE 校验的串口。",
                           facts.device.c_str(), baud));
                continue;  // another rate may still work
            }
            break;  // the port cannot be opened: the log says why
        }
        opened = true;
        facts = protocol_.LineFacts();
        if (!described) {
            described = true;
            if (facts.kind == "serial") {
                std::string line = trelkon::PortNamingText(facts.port, facts.device, facts.driver);
                const std::string adapter = AdapterText(facts.device);
                if (!adapter.empty() && adapter != facts.driver)
                    line += "，" + adapter;
                AppendLog(line + "。");
                AppendLog("串口能保持 MARK/SPACE 校验（地址字节与数据帧的第 9 位）。");
            } else if (facts.kind == "converter") {
                AppendLog(Format("串口服务器 %s：波特率与校验由服务器设定，只检测应答与回显。",
                                 facts.device.c_str()));
            } else {
                AppendLog(Format("RFC 2217 服务器 %s。", facts.device.c_str()));
            }
        }
        std::vector<int> here;
        for (const int address : plan.addresses) {
            if (cancelRequested_.load())
                break;
            try {
                const ExpectedSilence silence(
                    protocol_.Session());  // the check looks for whoever answers
                if (protocol_.GetState(address, nullptr, PollWaitMs(baud)))
                    here.push_back(address);
            } catch (const _com_error& e) {
                AppendLog(e.Description());
                break;
            }
            protocol_.TakeLineNotices();  // a collision here is noise, counted below
            progress(++step);
        }
        facts = protocol_.LineFacts();
        if (facts.echo != trelkon::EchoState::Unknown)
            echo = facts.echo;
        CloseLink();
        if (!here.empty()) {
            progress(steps);
            answered = std::move(here);
            answeredAt = baud;
            break;
        }
        silentRates.push_back(baud);
        noise += facts.noiseBytes;
        if (facts.gone)
            break;
    }

    if (!opened) {
        result.Add("usable", false);
        Report(result);
        return 0;
    }
    if (echo == trelkon::EchoState::Yes)
        AppendLog("线路有回显：请用 --echo on（窗口：回显）。");
    else if (echo == trelkon::EchoState::No)
        AppendLog("线路无回显。");
    else
        AppendLog("未能判断线路是否有回显。");

    const bool oneRate = rates.size() == 1;
    if (!answered.empty()) {
        std::string line =
            Format("终端 %s 在 %ld 波特率下应答", TerminalsText(answered).c_str(), answeredAt);
        if (oneRate)
            line = Format("终端 %s 应答", TerminalsText(answered).c_str());
        if (!silentRates.empty())
            line += "（" + JoinNumbers(silentRates, "、") + " 无应答）";
        AppendLog(line + "。");
    } else {
        AppendLog(Format("地址 %s 的终端在 %s 波特率下均无应答：请检查终端地址、电源与接线。",
                         AddressListText(plan.addresses).c_str(),
                         JoinNumbers(silentRates, "、").c_str()));
    }
    if (noise > 0) {
        AppendLog(Format("应答时刻收到乱码 %zu 字节：波特率不对或 A/B 线接反。", noise));
    }
    const bool usable = !answered.empty();
    result.Add("device", facts.device)
        .Add("driver", facts.driver)
        .Add("echo", std::string(trelkon::EchoStateName(echo)))
        .Add("rate", static_cast<int64_t>(answeredAt))
        .Add("answered", AddressListText(answered))
        .Add("silent_rates", JoinNumbers(silentRates, ","))
        .Add("noise_bytes", static_cast<int64_t>(noise))
        .Add("usable", usable);
    Report(result);
    return usable ? 1 : 0;
}
