/*
 * Runs single commands against a terminal through a link session and reports each one. OpenLinkAt
 * checks the settings, then opens a serial port, an RFC 2217 server or a plain TCP address.
 * RunLinked wraps an operation between OpenLink and CloseLink. Each query or setting hands a
 * lambda to Conclude, which turns nullopt or a _com_error into a failure, writes one log line and
 * passes the lambda's values to the result sink. Input that can be checked without the link, such
 * as key text or a flash length, is refused before Conclude runs.
 */
#include "terminal_operations.h"

#include <array>
#include <bit>
#include <cmath>

#include "date_text.h"
#include "field_values.h"
#include "hex_text.h"
#include "link_fields.h"
#include "link_url.h"
#include "printf_text.h"
#include "runtime/datetime.h"

TerminalOperations::TerminalOperations(const LinkSettings& settings, LogSink& log,
                                       LinkSession& session)
    : settings_(settings), log_(log), protocol_(session) {}

TerminalOperations::~TerminalOperations() = default;

void TerminalOperations::AppendLog(std::string_view text) {
    log_.Append(text);
}

void TerminalOperations::AppendRecord(std::string_view lines) {
    log_.AppendRecord(lines);
}

// Without a progress callback the report is dropped.
void TerminalOperations::ShowProgress(int done, int total) const {
    if (progress_)
        progress_(done, total);
}

// A zero override means the baud comes from the settings.
int TerminalOperations::OpenLink() {
    return OpenLinkAt(0, settings_.LineOptionsText());
}

// Two checks run before any link call: first the settings' refusal, which is told whether the baud
// is overridden, then the line options. Each logs its reason and returns 0. Serial mode opens a
// port number, RFC 2217 mode resolves the host name first, and the remaining mode packs the
// address text as it is. Any _com_error raised in the try is logged and returns 0, and success
// returns 1.
int TerminalOperations::OpenLinkAt(int baudOverride, const std::string& lineOptions) {
    if (const std::string refusal = LinkFieldsRefusal(settings_, baudOverride > 0);
        !refusal.empty()) {
        AppendLog(refusal);
        return 0;
    }
    if (!protocol_.SetLineOptions(lineOptions)) {
        AppendLog(Format("串口设置有误：%s", lineOptions.c_str()));
        return 0;
    }
    try {
        // A positive override wins over the settings' baud text.
        const int baudSet = baudOverride > 0 ? baudOverride : DialogInt(settings_.BaudText());
        if (settings_.SerialMode()) {
            const int baud = baudSet;
            const int port = DialogInt(settings_.PortText());
            protocol_.Open(port, baud);
        } else if (settings_.Rfc2217Mode()) {
            const std::string host = settings_.IpAddressText();
            const std::string address = ResolveIpv4(host);
            if (address.empty()) {
                AppendLog(Format("无法解析 RFC 2217 服务器的地址：%s", host.c_str()));
                return 0;
            }
            // The TCP port is passed with IPPORT_RFC2217 ORed into it, while plain TCP passes the
            // port alone.
            protocol_.SetIPPort(DialogInt(settings_.TcpPortText()) | IPPORT_RFC2217);
            // The packed address goes where serial mode passes its port number.
            protocol_.Open(static_cast<LONG>(PackIpAddress(address)), baudSet);
        } else {
            const auto address = static_cast<LONG>(PackIpAddress(settings_.IpAddressText()));
            protocol_.SetIPPort(DialogInt(settings_.TcpPortText()));
            protocol_.Open(address, baudSet);
        }
        return 1;
    } catch (const _com_error& e) {
        AppendLog(e.Description());
        // Which device the number opened, unless the message already says.
        const std::string device = protocol_.LineFacts().device;
        if (device.empty() || e.Description().find(device) == std::string::npos)
            LogSerialDevice();
        return 0;
    }
}

// Errors from closing are only logged, and the caller learns nothing of them.
void TerminalOperations::CloseLink() {
    try {
        protocol_.Close();
    } catch (const _com_error& e) {
        AppendLog(e.Description());
    }
}

// The operation runs only on an open link, and the link is closed whatever the operation returned.
// Its result is passed on unchanged.
int TerminalOperations::RunLinked(const std::function<int()>& operation) {
    if (!OpenLink())
        return 0;
    const int result = operation();
    CloseLink();
    return result;
}

// With no sink set, the result is dropped.
void TerminalOperations::Report(const ResultFields& result) {
    if (results_)
        results_->Take(result);
}

// Exactly one log line follows each command: its own line on success, the failure text when it
// returns nullopt, and on a _com_error either the failure text or an empty line, as `after`
// chooses. In both failing paths the notices come after the failure's cause. Values are reported
// only on success and only when their kind is set, after the line. Returns 1 for success and 0
// otherwise.
int TerminalOperations::Conclude(std::string_view failure, AfterError after,
                                 const std::function<std::optional<CommandResult>()>& command) {
    std::optional<CommandResult> done;
    std::string line;
    try {
        done = command();
        if (done) {
            line = done->line;
        } else {
            LogLineNotices();
            line = failure;
        }
    } catch (const _com_error& e) {
        // The link's error names the link and takes the notice of how it ended; the rest follow.
        LogLinkError(e);
        LogLineNotices();
        done.reset();
        line = after == AfterError::FailureLine ? std::string(failure) : std::string();
    }
    AppendLog(line);
    if (done && !done->values.kind.empty())
        Report(done->values);
    return done ? 1 : 0;
}

// Codes become hex text: an error code of 5 reads "0x05".
ResultFields StateResult(LONG address, const TerminalError& error) {
    return ResultFields{"state", {}}
        .Add("addr", static_cast<int64_t>(address))
        .Add("error_code", Format("0x%02X", error.errorCode))
        .Add("request_code", Format("0x%02X", error.requestCode));
}

namespace {

// One 64-bit value, the first word its low half.
uint64_t GidValue(const std::array<ULONG, 2>& gid) {
    // With words 0x11223344 and 0x55667788 the value is 0x5566778811223344.
    return gid[0] | static_cast<uint64_t>(gid[1]) << 32;
}

}  // namespace

// Shown in little-endian byte order.
std::string GidText(const std::array<ULONG, 2>& gid) {
    // The lowest byte comes first, so the value above reads "44 33 22 11 88 77 66 55". Eight bytes
    // always leave a trailing blank to drop.
    const uint64_t value = GidValue(gid);
    std::array<BYTE, 8> bytes{};
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<BYTE>(value >> (8 * i));
    std::string text = HexText(bytes);
    text.pop_back();
    return text;
}

// FailureLine keeps the failure text, which names the address, even when the link raises.
int TerminalOperations::QueryState(LONG address) {
    const int polled = Conclude(Format("取得设备状态失败！设备地址为 %d 。", address),
                                AfterError::FailureLine, [&]() -> std::optional<CommandResult> {
                                    CommandResult done;
                                    TerminalError error;
                                    if (!protocol_.GetState(address, &error))
                                        return std::nullopt;
                                    done.line = Format("错误码：0x%02X\t请求码：0x%02X",
                                                       error.errorCode, error.requestCode);
                                    done.values = StateResult(address, error);
                                    return done;
                                });
    // Nothing on screen would otherwise say which device was asked.
    if (!polled)
        LogSerialDevice();
    return polled;
}

// Version 0x0102 is shown as "0x0102" in both the line and the value.
int TerminalOperations::QueryVersion() {
    return Conclude(
        "取得设备版本号失败！。", AfterError::FailureLine, [&]() -> std::optional<CommandResult> {
            CommandResult done;
            USHORT version = 0;
            if (!protocol_.GetVersion(version))
                return std::nullopt;
            done.line = Format("设备版本号为：0x%04X", version);
            done.values = ResultFields{"version", {}}.Add("version", Format("0x%04X", version));
            return done;
        });
}

// An invalid clock still counts as success: the line shows the six bytes as received, and the
// result has an empty clock beside them.
int TerminalOperations::QueryDateTime() {
    return Conclude("读取设备日期时间失败！", AfterError::EmptyLine,
                    [&]() -> std::optional<CommandResult> {
                        CommandResult done;
                        DATE date = 0;
                        ClockReading clock;
                        if (!protocol_.GetDateTime(date, &clock))
                            return std::nullopt;
                        if (!clock.valid) {
                            // No date to show: the values as sent tell the operator what is wrong.
                            const auto& b = clock.bytes;
                            done.line = Format("设备日期时间无效：%02X %02X %02X %02X %02X %02X",
                                               b[0], b[1], b[2], b[3], b[4], b[5]);
                            // HexText gives "XX " per byte, so the first 17 characters are six
                            // pairs with no trailing blank.
                            done.values = ResultFields{"clock", {}}
                                              .Add("clock", "")
                                              .Add("clock_bytes", HexText(b).substr(0, 17));
                            return done;
                        }
                        done.line = "设备日期时间：" + DateText(date);
                        done.values = ResultFields{"clock", {}}.Add("clock", IsoDateText(date));
                        return done;
                    });
}

int TerminalOperations::ApplyDateTime(DATE date) {
    return Conclude("设置设备日期失败！", AfterError::EmptyLine,
                    [&]() -> std::optional<CommandResult> {
                        CommandResult done;
                        if (!protocol_.SetDateTime(date))
                            return std::nullopt;
                        done.line = "设置设备日期成功！";
                        return done;
                    });
}

// The PC's local time is taken when the command runs, which Conclude does at once.
int TerminalOperations::SyncClockWithPc() {
    return Conclude("设备时钟与计算机时钟同步失败！", AfterError::EmptyLine,
                    [&]() -> std::optional<CommandResult> {
                        CommandResult done;
                        if (!protocol_.SetDateTime(CurrentLocalDate()))
                            return std::nullopt;
                        done.line = "设备时钟与计算机时钟同步成功。";
                        return done;
                    });
}

int TerminalOperations::ClearTradeArea() {
    return Conclude("清空交易记录失败！", AfterError::EmptyLine,
                    [&]() -> std::optional<CommandResult> {
                        CommandResult done;
                        if (!protocol_.ClearTrades())
                            return std::nullopt;
                        done.line = "清空交易记录成功。";
                        return done;
                    });
}

// The key text must give exactly six bytes. "A1 B2 C3 D4 E5 F6" passes, while five pairs, or any
// character that is neither a hex digit nor a blank, is refused before the link is used.
int TerminalOperations::ApplyCardKey(std::string_view keyText, int basicSector, int consumeSector) {
    const auto key = ParseHexKey(keyText);
    if (!key || key->size() != 6) {
        AppendLog("密钥填写有误！");
        return 0;
    }
    return Conclude("设置密钥失败！", AfterError::EmptyLine, [&]() -> std::optional<CommandResult> {
        CommandResult done;
        if (!protocol_.SetCardConfig(std::span<const BYTE, 6>(key->data(), 6), basicSector,
                                     consumeSector))
            return std::nullopt;
        done.line = "设置密钥成功。";
        return done;
    });
}

int TerminalOperations::QueryTaskNumber() {
    return Conclude(
        "读取任务号失败！", AfterError::EmptyLine, [&]() -> std::optional<CommandResult> {
            CommandResult done;
            LONG task = 0;
            if (!protocol_.GetTaskNumber(task))
                return std::nullopt;
            done.line = Format("任务号：%d", task);
            done.values = ResultFields{"task", {}}.Add("task", static_cast<int64_t>(task));
            return done;
        });
}

// A negative task number wraps when it is cast to ULONG.
int TerminalOperations::ApplyTaskNumber(int task) {
    return Conclude("设置任务号失败！", AfterError::EmptyLine,
                    [&]() -> std::optional<CommandResult> {
                        CommandResult done;
                        if (!protocol_.SetTaskNumber(static_cast<ULONG>(task)))
                            return std::nullopt;
                        done.line = "设置任务号成功。";
                        return done;
                    });
}

// The line shows the GID as hex and also, through bit_cast, the same 64 bits read as a DATE. The
// value keeps only the hex, without its trailing blank.
int TerminalOperations::QueryGID() {
    return Conclude("读取GID失败！", AfterError::EmptyLine, [&]() -> std::optional<CommandResult> {
        CommandResult done;
        std::array<ULONG, 2> gid{};
        if (!protocol_.GetGID(gid))
            return std::nullopt;
        // The log keeps the hex text's trailing space before the tab.
        done.line = Format("设备GID：%s \t%s", GidText(gid).c_str(),
                           DateText(std::bit_cast<double>(GidValue(gid))).c_str());
        done.values = ResultFields{"gid", {}}.Add("gid", GidText(gid));
        return done;
    });
}

// The amount arrives in yuan and is turned into CY by CurrencyFromYuan.
int TerminalOperations::ApplyDaySum(double yuan) {
    return Conclude("设置设备日消费统计金额失败！", AfterError::EmptyLine,
                    [&]() -> std::optional<CommandResult> {
                        CommandResult done;
                        if (!protocol_.SetDaySum(CurrencyFromYuan(yuan)))
                            return std::nullopt;
                        done.line = "设置设备日消费统计金额成功。";
                        return done;
                    });
}

// The length is checked to lie in 1..kMaxFlashRead before the link is used, because the buffer
// holds kMaxFlashRead bytes. The address is cast to USHORT, which keeps its low 16 bits.
int TerminalOperations::QueryFlash(int sector, int address, int length) {
    if (length > kMaxFlashRead) {
        AppendLog(Format("读取长度不能超过 %d 字节。", kMaxFlashRead));
        return 0;
    }
    // A read of no bytes would answer with nothing and look like success.
    if (length < 1) {
        AppendLog(Format("读取长度超出范围（1–%d）：%d", kMaxFlashRead, length));
        return 0;
    }
    return Conclude(
        "读取 FLASH 数据失败！", AfterError::EmptyLine, [&]() -> std::optional<CommandResult> {
            CommandResult done;
            std::array<BYTE, kMaxFlashRead> bytes{};
            if (!protocol_.ReadFlash(sector, static_cast<USHORT>(address),
                                     static_cast<BYTE>(length), bytes))
                return std::nullopt;
            // Only the first `length` bytes are shown. A length of 3 gives "0A 0B 0C " here and
            // "0A 0B 0C" in the value. Because length is at least 1, the line is never empty when
            // its last character is cut.
            done.line = HexText(std::span<const BYTE>(bytes.data(), static_cast<size_t>(length)));
            done.values =
                ResultFields{"flash", {}}.Add("data", done.line.substr(0, done.line.size() - 1));
            return done;
        });
}
