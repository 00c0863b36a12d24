// A line check: which device and driver, whether the port holds the ninth bit, whether the line
// echoes, at which common rate the terminals answer and what noise arrives when a reply is due.
// The check decides the echo itself (auto), whatever the settings say, and keeps their RS-485
// way. A poll another sender spoilt is made again; a check stopped midway says how far it got.
#include "line_check.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "address_list.h"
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

// Another sender spoils one poll, not the line: the address is polled again before its
// silence counts.
constexpr int kCollisionRetries = 2;
constexpr std::string_view kCollision = "线路冲突";

// The collision lines of the link's notices; the other notices are the check's own business.
std::vector<std::string> Collisions(const std::string& notices) {
    std::vector<std::string> found;
    size_t start = 0;
    while (start < notices.size()) {
        const size_t end = std::min(notices.find('\n', start), notices.size());
        const std::string line = notices.substr(start, end - start);
        if (line.compare(0, kCollision.size(), kCollision) == 0)
            found.push_back(line);
        start = end + 1;
    }
    return found;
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

// How far an interrupted check got: the addresses polled at the rate it was trying (0: the
// link's own rate) and the rates it had finished.
std::string InterruptedText(const std::vector<int>& addresses, size_t checked, long rate,
                            const std::vector<long>& silentRates) {
    std::string text = "线路检测已中断：";
    const std::string at = rate > 0 ? Format("在 %ld 波特率下", rate) : std::string();
    if (checked == 0) {
        text += "尚未" + at + "检测任何地址";
    } else {
        const std::vector<int> done(addresses.begin(),
                                    addresses.begin() + static_cast<std::ptrdiff_t>(checked));
        text += at +
                Format("已检测地址 %s，共 %zu 个", AddressListText(done).c_str(), addresses.size());
    }
    if (!silentRates.empty())
        text += "（" + JoinNumbers(silentRates, "、") + " 无应答）";
    return text + "。";
}

// Whether the line echoes, and what to set when the echo setting does not suit it: the echo
// is found at every link's start unless the setting names it.
std::string EchoAdvice(trelkon::EchoState echo, trelkon::EchoMode set, bool inWindow) {
    using trelkon::EchoMode;
    if (echo == trelkon::EchoState::Yes) {
        if (set == EchoMode::Off)
            return inWindow ? "线路有回显：请在“串口设置…”中把回显设为自动或开。"
                            : "线路有回显：请用 --echo auto 或 --echo on，不要用 --echo off。";
        return inWindow ? Format("线路有回显（串口设置中的回显“%s”能处理）。",
                                 set == EchoMode::On ? "开" : "自动")
                        : Format("线路有回显（--echo %s 能处理）。", trelkon::EchoModeName(set));
    }
    if (echo == trelkon::EchoState::No) {
        if (set == EchoMode::On)
            return inWindow ? "线路无回显：请在“串口设置…”中把回显设为自动或关。"
                            : "线路无回显：请用 --echo auto 或 --echo off，不要用 --echo on。";
        return "线路无回显。";
    }
    return "未能判断线路是否有回显。";
}

}  // namespace

int LineCheck::Run(const LineCheckPlan& plan) {
    std::string optionsText = ops_.Settings().LineOptionsText();
    trelkon::LineOptions options =
        trelkon::ParseLineOptions(optionsText).value_or(trelkon::LineOptions{});
    const trelkon::EchoMode echoSet = options.echo;  // what the advice is about
    options.echo = trelkon::EchoMode::Auto;
    optionsText = trelkon::FormatLineOptions(options);

    // A converter sets its serial side itself: one pass at whatever rate it has.
    const std::vector<long> rates =
        ops_.Settings().SerialMode() || ops_.Settings().Rfc2217Mode()
            ? plan.rates
            : std::vector<long>{static_cast<long>(DialogInt(ops_.Settings().BaudText()))};

    ResultFields result{"line-check", {}};
    std::vector<long> silentRates;
    std::vector<int> answered;
    long answeredAt = 0;
    size_t noise = 0;
    trelkon::EchoState echo = trelkon::EchoState::Unknown;
    trelkon::LineFacts facts;
    bool opened = false;
    bool described = false;
    bool interrupted = false;
    long lastRate = 0;
    size_t checked = 0;  // addresses polled at lastRate

    // One address at one rate; a poll spoilt by a collision is named and made again.
    const auto poll = [&](int address, long baud) {
        for (int attempt = 0;; ++attempt) {
            bool answered = false;
            {
                const ExpectedSilence silence(
                    ops_.Protocol().Session());  // the check looks for whoever answers
                answered = ops_.Protocol().GetState(address, nullptr, PollWaitMs(baud));
            }
            const std::vector<std::string> collisions =
                Collisions(ops_.Protocol().TakeLineNotices());
            if (answered || collisions.empty())
                return answered;
            const bool again = attempt < kCollisionRetries && !ops_.CancelRequested();
            ops_.AppendLog(collisions.back() +
                           (again ? Format("：地址 %d 再检测一次。", address)
                                  : Format("：地址 %d 检测 %d 次均受干扰，按无应答计。", address,
                                           attempt + 1)));
            if (!again)
                return false;
        }
    };
    // One step per address at each rate; the bar jumps to its end when a rate answers.
    const int steps = static_cast<int>(rates.size() * plan.addresses.size());
    int step = 0;
    const auto progress = [&](int done) { ops_.ShowProgress(done, steps); };
    progress(0);

    for (const long baud : rates) {
        if (ops_.CancelRequested()) {
            interrupted = true;
            lastRate = baud;
            checked = 0;
            break;
        }
        if (!ops_.OpenLinkAt(static_cast<int>(baud), optionsText)) {
            facts = ops_.Protocol().LineFacts();
            if (!facts.parityHeld) {
                ops_.AppendLog(
                    Format("串口 %s 在 %ld 波特率下不能保持 MARK/SPACE 校验：该驱动或转换器"
                           "不支持 9 位寻址，请换用能设置 MARK/SPACE 校验的串口。",
                           facts.device.c_str(), baud));
                continue;  // another rate may still work
            }
            break;  // the port cannot be opened: the log says why
        }
        opened = true;
        facts = ops_.Protocol().LineFacts();
        if (!described) {
            described = true;
            if (facts.kind == "serial") {
                std::string line = ops_.SerialDeviceText(facts);
                const std::string adapter = AdapterText(facts.device);
                if (!adapter.empty() && adapter != facts.driver)
                    line += "，" + adapter;
                ops_.AppendLog(line + "。");
                ops_.AppendLog("串口能保持 MARK/SPACE 校验（地址字节与数据帧的第 9 位）。");
            } else if (facts.kind == "converter") {
                ops_.AppendLog(Format("串口服务器 %s：波特率与校验由服务器设定，只检测应答与回显。",
                                      facts.device.c_str()));
            } else {
                ops_.AppendLog(Format("RFC 2217 服务器 %s。", facts.device.c_str()));
            }
        }
        std::vector<int> here;
        lastRate = baud;
        checked = 0;
        for (const int address : plan.addresses) {
            if (ops_.CancelRequested()) {
                interrupted = true;
                break;
            }
            try {
                if (poll(address, baud))
                    here.push_back(address);
            } catch (const _com_error& e) {
                ops_.AppendLog(e.Description());
                break;
            }
            ++checked;
            progress(++step);
        }
        facts = ops_.Protocol().LineFacts();
        if (facts.echo != trelkon::EchoState::Unknown)
            echo = facts.echo;
        ops_.CloseLink();
        if (!here.empty()) {
            progress(steps);
            answered = std::move(here);
            answeredAt = baud;
            break;
        }
        if (interrupted)
            break;  // not every address was polled: the rate is not known silent
        silentRates.push_back(baud);
        noise += facts.noiseBytes;
        if (facts.gone)
            break;
    }

    const bool oneRate = rates.size() == 1;
    const std::string interruptedText =
        InterruptedText(plan.addresses, checked, oneRate ? 0 : lastRate,
                        answered.empty() ? silentRates : std::vector<long>{});
    if (!opened) {
        if (interrupted)
            ops_.AppendLog(interruptedText);
        result.Add("usable", false).Add("interrupted", interrupted);
        ops_.Report(result);
        return 0;
    }
    ops_.AppendLog(EchoAdvice(echo, echoSet, plan.inWindow));

    if (!answered.empty()) {
        std::string line =
            Format("终端 %s 在 %ld 波特率下应答", TerminalsText(answered).c_str(), answeredAt);
        if (oneRate)
            line = Format("终端 %s 应答", TerminalsText(answered).c_str());
        // Garbled bytes at the rates passed over are what a wrong rate gives, not a fault.
        if (!silentRates.empty())
            line += "（" + JoinNumbers(silentRates, "、") + " 无应答" +
                    (noise > 0 ? Format("，只收到乱码 %zu 字节", noise) : std::string()) + "）";
        ops_.AppendLog(line + "。");
    } else if (!interrupted) {
        ops_.AppendLog(Format("地址 %s 的终端在 %s 波特率下均无应答：请检查终端地址、电源与接线。",
                              AddressListText(plan.addresses).c_str(),
                              JoinNumbers(silentRates, "、").c_str()));
    }
    if (interrupted)
        ops_.AppendLog(interruptedText);
    if (noise > 0 && answered.empty() && !interrupted) {
        ops_.AppendLog(Format("应答时刻收到乱码 %zu 字节：波特率不对或 A/B 线接反。", noise));
    }
    const bool usable = !answered.empty();
    result.Add("device", facts.device)
        .Add("driver", facts.driver)
        .Add("echo", std::string(trelkon::EchoStateName(echo)))
        .Add("rate", static_cast<int64_t>(answeredAt))
        .Add("answered", AddressListText(answered))
        .Add("silent_rates", JoinNumbers(silentRates, ","))
        .Add("noise_bytes", static_cast<int64_t>(noise))
        .Add("usable", usable)
        .Add("interrupted", interrupted);
    ops_.Report(result);
    return usable ? 1 : 0;
}
