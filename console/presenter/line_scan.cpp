// A line scan: every address of a range is polled with a short wait, each terminal that
// answers is read (version, GID, clock), and the silent addresses are polled once more with
// the full wait so that a slow terminal is not missed.
#include "line_scan.h"

#include <chrono>
#include <vector>

#include "address_list.h"
#include "date_text.h"
#include "expected_silence.h"
#include "field_values.h"
#include "printf_text.h"

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

std::vector<int> AddressRange(int from, int to) {
    std::vector<int> addresses;
    for (int a = from; a <= to; ++a)
        addresses.push_back(a);
    return addresses;
}

bool LineScan::ScanAddress(int address, int waitMs, double& turnaroundMs) {
    TerminalError error;
    const auto start = Clock::now();
    bool answered = false;
    {
        const ExpectedSilence silence(
            ops_.Protocol().Session());  // most addresses of a range have no terminal
        answered = ops_.Protocol().GetState(address, &error, waitMs);
    }
    if (!answered)
        return false;
    turnaroundMs = MsSince(start) - PollWireMs(DialogInt(ops_.Settings().BaudText()));
    ResultFields r = StateResult(address, error);
    r.kind = "terminal";
    std::string line = Format("设备地址 %d：错误码：0x%02X\t请求码：0x%02X", address,
                              error.errorCode, error.requestCode);
    USHORT version = 0;
    if (ops_.Protocol().GetVersion(version)) {
        line += Format("\t版本号：0x%04X", version);
        r.Add("version", Format("0x%04X", version));
    } else {
        line += "\t版本号：读取失败";
        r.Add("version", "");
    }
    std::array<ULONG, 2> gid{};
    if (ops_.Protocol().GetGID(gid)) {
        line += "\tGID：" + GidText(gid);
        r.Add("gid", GidText(gid));
    } else {
        line += "\tGID：读取失败";
        r.Add("gid", "");
    }
    DATE date = 0;
    ClockReading clock;
    if (ops_.Protocol().GetDateTime(date, &clock) && clock.valid) {
        line += "\t时钟：" + DateText(date);
        r.Add("clock", IsoDateText(date));
    } else {
        line += "\t时钟：读取失败";
        r.Add("clock", "");
    }
    ops_.AppendLog(line);
    ops_.Report(r);
    return true;
}

void LineScan::Reselect(LONG selected) {
    if (selected < 0)
        return;  // none to come back to; the scan's last poll has selected one
    try {
        if (ops_.Protocol().GetState(selected))
            ops_.AppendLog(Format("已重新选中扫描前的设备 %d。", selected));
        else
            ops_.AppendLog(Format("扫描前的设备 %d 未应答：发命令前请先读取设备状态。", selected));
    } catch (const _com_error& e) {
        ops_.LogLinkError(e);
    }
}

int LineScan::Run(const ScanPlan& plan) {
    // The scan's polls select other terminals; the next command must reach this one again.
    const LONG selected = ops_.Protocol().SelectedAddress();
    const int baud = DialogInt(ops_.Settings().BaudText());
    const int fullWait = plan.waitMs > 0 ? plan.waitMs : FullScanWaitMs(baud);
    // The converter's reads never wait less, so a poll there may already have had the full
    // wait.
    const int linkFloor = ops_.Settings().SerialMode() ? 0 : kConverterReceiveMs;
    const int count = static_cast<int>(plan.addresses.size());
    const auto start = Clock::now();
    int answered = 0;
    double slowest = 0;
    std::vector<int> silent;
    const auto progress = [&](int done) { ops_.ShowProgress(done, 2 * count); };
    try {
        progress(0);
        for (size_t i = 0; i < plan.addresses.size(); ++i) {
            const int address = plan.addresses[i];
            if (ops_.CancelRequested())
                throw Stop{};
            double turnaround = 0;
            const int wait = QuickScanWaitMs(baud, slowest, fullWait);
            if (ScanAddress(address, wait, turnaround)) {
                ++answered;
                slowest = std::max(slowest, turnaround);
            } else if (std::max(wait, linkFloor) < fullWait) {
                silent.push_back(address);  // it may answer given the full wait
            }
            progress(static_cast<int>(i) + 1);
        }
        for (size_t i = 0; i < silent.size(); ++i) {
            if (ops_.CancelRequested())
                throw Stop{};
            double turnaround = 0;
            if (ScanAddress(silent[i], fullWait, turnaround))
                ++answered;
            progress(count + static_cast<int>((i + 1) * count / silent.size()));
        }
        progress(2 * count);
        const std::string summary = Format("扫描设备地址 %s：%d 个地址中 %d 个应答，用时 %.1f 秒。",
                                           AddressListText(plan.addresses).c_str(), count, answered,
                                           MsSince(start) / 1000.0);
        Reselect(selected);
        ops_.AppendLog(summary);
        return 1;
    } catch (const Stop&) {
        Reselect(selected);
        ops_.AppendLog(kCancelled);
        return 0;
    } catch (const _com_error& e) {
        ops_.LogLinkError(e);
        return 0;
    }
}
