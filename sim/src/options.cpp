/*
 * Turns the vktm-sim command line into an Options value and supplies the matching help text.
 * ParseOptions walks argv from left to right and takes each option's value from the argument after
 * it. Every number passes through Number, which accepts decimal, hex or octal and rejects trailing
 * text and out-of-range values. Fault specifications go through ParseFault and ParseRandom, which
 * split on colons and commas. Checks that tie several options together run only once the whole
 * line is read, so option order does not matter for them. Every error is a std::invalid_argument
 * with a translated message.
 */
#include "options.h"

#include <arpa/inet.h>

#include "baud_rates.h"
#include "translated.h"

#include <sstream>
#include <stdexcept>

namespace vktm::sim {
namespace {

// Base 0 lets stoll pick the radix from the prefix: "0x10" gives 16, "010" gives 8 and "12" gives
// 12. A string stoll cannot parse at all, or one that overflows, throws; the catch then sets used
// to 0 so the common check below reports it.
long long Number(const std::string& s, long long min, long long max, const std::string& what) {
    size_t used = 0;
    long long v = 0;
    try {
        v = std::stoll(s, &used, 0);
    } catch (const std::exception&) {
        used = 0;
    }
    // The used check rejects trailing text such as "12ms", because used stops at 2 while the size
    // is 4. The empty check covers the case where a failed parse and an empty string would both
    // leave used equal to the size.
    if (s.empty() || used != s.size() || v < min || v > max) {
        throw std::invalid_argument(TextFormat(_("%s: bad value '%s'"), what.c_str(), s.c_str()));
    }
    return v;
}

// Empty fields between separators are kept, so "a::b" gives a, "" and b. A trailing separator adds
// no empty last field, so "a:" gives only a. An empty string gives an empty vector.
std::vector<std::string> Split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::stringstream in(s);
    for (std::string part; std::getline(in, part, sep);) {
        out.push_back(part);
    }
    return out;
}

// ADDR:CMD:KIND[=ARG][:TIMES]
FaultOption ParseFault(const std::string& spec) {
    // "1:0x69:late=50:3" splits into four parts: address 1, command 0x69, kind late with argument
    // 50, and three times.
    const auto p = Split(spec, ':');
    if (p.size() < 3 || p.size() > 4) {
        throw std::invalid_argument(
            TextFormat(_("--fault: expected ADDR:CMD:KIND[=ARG][:TIMES], got '%s'"), spec.c_str()));
    }
    FaultOption f;
    // With "all" the address stays empty, and the rule then applies to every terminal.
    if (p[0] != "all") {
        f.address = static_cast<uint8_t>(Number(p[0], 0, 255, _("--fault address")));
    }
    if (p[1] == "state") {
        f.rule.command = kStatePoll;
    } else if (p[1] == "any") {
        f.rule.command = kAnyCommand;
    } else {
        f.rule.command = static_cast<int>(Number(p[1], 0, 255, _("--fault command")));
    }
    // When there is no '=', eq is npos and substr(0, npos) takes the whole part as the kind name.
    const auto eq = p[2].find('=');
    const auto kind = ParseFaultKind(p[2].substr(0, eq));
    // ParseFaultKind knows UnansweredCommand, but it is refused here; the converter's unanswered
    // fault comes only through --converter-fault or --random-faults.
    if (!kind || *kind == FaultKind::UnansweredCommand) {
        throw std::invalid_argument(
            TextFormat(_("--fault: unknown kind '%s'"), p[2].substr(0, eq).c_str()));
    }
    f.rule.fault.kind = *kind;
    // Without "=ARG" the rule's arg keeps the value FaultRule starts with.
    if (eq != std::string::npos) {
        f.rule.fault.arg =
            static_cast<int>(Number(p[2].substr(eq + 1), 0, 600000, _("--fault argument")));
    }
    // -1 stands for "every time". An explicit TIMES must lie between 1 and 2^30.
    f.rule.times =
        p.size() == 4 ? static_cast<int>(Number(p[3], 1, 1 << 30, _("--fault times"))) : -1;
    return f;
}

// RATE[:KIND,KIND...]
RandomFaults ParseRandom(const std::string& spec) {
    // Only the text before the first colon is the rate, so "0.1:silence,late" gives rate 0.1 and
    // two kinds. The empty invalid_argument thrown for trailing text, such as "0.1x", is caught
    // just below. It is replaced by the same message as a parse failure.
    RandomFaults r;
    const auto colon = spec.find(':');
    try {
        size_t used = 0;
        r.rate = std::stod(spec.substr(0, colon), &used);
        if (used != spec.substr(0, colon).size()) {
            throw std::invalid_argument("");
        }
    } catch (const std::exception&) {
        throw std::invalid_argument(
            TextFormat(_("--random-faults: bad rate in '%s'"), spec.c_str()));
    }
    if (r.rate < 0 || r.rate > 1) {
        throw std::invalid_argument(_("--random-faults: rate must lie between 0 and 1"));
    }
    // Without a kinds list, all seven answer kinds named here are used. Unlike --fault, the list
    // given after the colon may also name 'unanswered'.
    const std::string kinds = colon == std::string::npos
                                  ? "silence,late,checksum,wrong-code,wrong-echo,short,long"
                                  : spec.substr(colon + 1);
    for (const auto& name : Split(kinds, ',')) {
        const auto k = ParseFaultKind(name);
        if (!k) {
            throw std::invalid_argument(
                TextFormat(_("--random-faults: unknown kind '%s'"), name.c_str()));
        }
        r.kinds.push_back(*k);
    }
    return r;
}

}  // namespace

std::string Usage() {
    // One text per section, so that a catalogue can wrap each its own way.
    std::string text;
    text += _(R"(Usage: vktm-sim [options]
A simulated multi-drop line of fee-collection terminals for the Fee Terminal Test Console,
reached as a network serial converter (default) and/or as a pseudo-terminal.

)");
    text += _(R"(Endpoints:
  --ip A.B.C.D          converter address (default 127.0.0.2)
  --tcp-port P          converter data port (default 1001); control port is UDP 65535
  --converter-answer N  byte the converter answers PPR3/PPR4 with (default 1)
  --pty                 serve a pseudo-terminal; its path is the first line on stdout
                        (with --pty the converter runs only if --ip or --tcp-port is given)
)");
    text += _(R"(Line:
  --addr A,B,...        node addresses of the terminals (default 1)
  --baud N              pace bytes at N baud, 11 bit-times per byte (default 0: no pacing)
  --frame-gap MS        a pause this long drops a partial frame (default 20)
  --echo                every byte the console sends comes back to it first, before any
                        answer (a two-wire bus adapter whose receiver stays on)
  --only-baud N         the terminals answer only while the console's side of the
                        pseudo-terminal is set to N baud; at another rate they take nothing
                        in and stay silent (needs --pty)
  --noise-off-rate      with --only-baud: at another rate an addressed terminal's state
                        reply arrives as framing noise (FF 00 and a garbled byte each)
)");
    text += _(R"(Terminals:
  --records FILE        seed trade records (repeatable); lines:
                          trade ADDR TYPE CARD CARDSERIAL AMOUNT BALANCE YYYY-MM-DD HH:MM:SS SERIAL [collected]
                          goods ADDR SERIAL NUMBER:QUANTITY... [collected]
                          raw ADDR HEX54 [collected]
  --trades N            add N generated trades to every terminal, ending now
  --clock-offset S      terminal clocks run S seconds ahead of the host (default 0)
  --version HEX         hardware version (default 0x0300)
  --task N              task number (default: none)
  --restart-ms MS       silence after a finished upgrade (default 3000)
  --erase-ms MS         time clearing the trade records takes (default 0)
)");
    text += _(R"(Faults:
  --fault ADDR:CMD:KIND[=ARG][:TIMES]
                        ADDR a node address or 'all'; CMD a function code (0x69), 'state'
                        (the answer to an address byte) or 'any'; KIND one of silence,
                        late=MS, checksum, wrong-code=CODE, wrong-echo=ADDR, short=BYTES,
                        long=LEN, drop, lost (the request is lost: not carried out),
                        noise (the answer arrives as framing noise: FF 00 and a garbled byte on
                        the pseudo-terminal, garbage on the converter), echo-altered=BYTE
                        (with --echo: byte BYTE, default 0, of the request's echo arrives
                        changed), duplicate=MS (the answer, then again MS ms later);
                        TIMES how often (default: every time). Repeatable.
  --converter-fault unanswered[:TIMES]
                        the converter ignores parity commands (default: every one)
  --random-faults RATE[:KIND,...]
                        each answer goes wrong with probability RATE (0..1); kinds as above
                        plus 'unanswered' for converter commands ('echo-altered': each echo)
  --seed N              seed for random faults and generated trades (default 1)
)");
    text += _(R"(Other:
  --trace               print every byte on the line with a timestamp on stderr
  --help                this text
  --version             print the program name and version (without a value)
)");
    text += _(R"(Stops cleanly on SIGINT or SIGTERM.
)");
    // Sections are joined in order, and each one already ends with a newline.
    return text;
}

// Single-valued options can be repeated, and the last one wins. --records and --fault add to their
// lists instead.
Options ParseOptions(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // value() advances i past the argument it returns, so the loop's own ++i lands on the next
        // option. At the end of argv it throws an error naming the option that lacks a value.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                throw std::invalid_argument(TextFormat(_("%s needs a value"), arg.c_str()));
            }
            return argv[++i];
        };
        if (arg == "--help" || arg == "-h") {
            o.help = true;
        } else if (arg == "--ip") {
            // inet_pton only checks that the text is a dotted IPv4 address; the text itself is
            // stored as given.
            o.ip = value();
            in_addr a{};
            if (inet_pton(AF_INET, o.ip.c_str(), &a) != 1) {
                throw std::invalid_argument(TextFormat(_("--ip: bad address '%s'"), o.ip.c_str()));
            }
            // converterAsked makes Converter() true even when --pty is also given.
            o.converterAsked = true;
        } else if (arg == "--tcp-port") {
            o.tcpPort = static_cast<uint16_t>(Number(value(), 1, 65535, arg));
            o.converterAsked = true;
        } else if (arg == "--converter-answer") {
            o.converterAnswer = static_cast<uint8_t>(Number(value(), 0, 255, arg));
        } else if (arg == "--pty") {
            o.pty = true;
        } else if (arg == "--addr") {
            // The default list {1} is cleared first, so --addr replaces the defaults. A second
            // --addr replaces the first.
            o.addresses.clear();
            for (const auto& a : Split(value(), ',')) {
                o.addresses.push_back(static_cast<uint8_t>(Number(a, 0, 255, arg)));
            }
        } else if (arg == "--baud") {
            // 0 turns pacing off. Any other rate sets how long a byte takes on the line.
            o.baud = static_cast<int>(Number(value(), 0, 10'000'000, arg));
        } else if (arg == "--frame-gap") {
            o.frameGapMs = static_cast<int>(Number(value(), 1, 60000, arg));
        } else if (arg == "--echo") {
            o.echo = true;
        } else if (arg == "--only-baud") {
            const std::string v = value();
            o.onlyBaud = static_cast<int>(Number(v, 1, 4'000'000, arg));
            // The range check alone lets through rates such as 1234. SpeedCode also requires a
            // rate that termios can express, such as 9600.
            if (!SpeedCode(o.onlyBaud)) {
                throw std::invalid_argument(
                    TextFormat(_("%s: no serial port runs at %s baud"), arg.c_str(), v.c_str()));
            }
        } else if (arg == "--noise-off-rate") {
            o.noiseOffRate = true;
        } else if (arg == "--records") {
            o.recordFiles.push_back(value());
        } else if (arg == "--trades") {
            o.sampleTrades = static_cast<int>(Number(value(), 0, 100000, arg));
        } else if (arg == "--clock-offset") {
            // The range of ±3e9 seconds is wider than 32 bits, which is why Number works in long
            // long.
            o.clockOffset =
                static_cast<long>(Number(value(), -3'000'000'000LL, 3'000'000'000LL, arg));
        } else if (arg == "--version" && (i + 1 >= argc || argv[i + 1][0] == '-')) {
            // Without a value it asks for the program's own version.
            o.programVersion = true;
        } else if (arg == "--version") {
            const std::string v = value();
            // The value is always read as hex: "300" becomes "0x300", which is 0x0300, while
            // "0x0300" is kept as it is.
            o.version =
                static_cast<uint16_t>(Number(v.rfind("0x", 0) == 0 ? v : "0x" + v, 0, 0xFFFF, arg));
        } else if (arg == "--task") {
            o.task = static_cast<uint32_t>(Number(value(), 0, 0xFFFFFFFFLL, arg));
        } else if (arg == "--restart-ms") {
            o.restartMs = static_cast<int>(Number(value(), 0, 600000, arg));
        } else if (arg == "--erase-ms") {
            o.eraseMs = static_cast<int>(Number(value(), 0, 600000, arg));
        } else if (arg == "--fault") {
            o.faults.push_back(ParseFault(value()));
        } else if (arg == "--converter-fault") {
            // "unanswered:5" gives 5. A bare "unanswered" gives -1, meaning every parity command.
            const auto p = Split(value(), ':');
            if (p.empty() || p[0] != "unanswered" || p.size() > 2) {
                throw std::invalid_argument(_("--converter-fault: expected unanswered[:TIMES]"));
            }
            o.converterUnanswered =
                p.size() == 2 ? static_cast<int>(Number(p[1], 1, 1 << 30, arg)) : -1;
        } else if (arg == "--random-faults") {
            o.random = ParseRandom(value());
        } else if (arg == "--seed") {
            // The upper bound is the largest long long, because Number cannot return anything
            // larger.
            o.seed = static_cast<uint64_t>(Number(value(), 0, 0x7FFFFFFFFFFFFFFFLL, arg));
        } else if (arg == "--trace") {
            o.trace = true;
        } else {
            throw std::invalid_argument(TextFormat(_("unknown option '%s'"), arg.c_str()));
        }
    }
    // These checks run after the loop, so "--only-baud 9600 --pty" passes just as well as the
    // reverse order.
    if (o.onlyBaud != 0 && !o.pty) {
        throw std::invalid_argument(
            _("--only-baud needs --pty: only a pseudo-terminal shows the console's rate"));
    }
    if (o.noiseOffRate && o.onlyBaud == 0) {
        throw std::invalid_argument(_("--noise-off-rate needs --only-baud"));
    }
    // Only --fault rules are checked. A random-faults list naming echo-altered is not tied to
    // --echo here.
    for (const auto& f : o.faults) {
        if (f.rule.fault.kind == FaultKind::EchoAltered && !o.echo) {
            throw std::invalid_argument(_("--fault: echo-altered needs --echo"));
        }
    }
    return o;
}

}  // namespace vktm::sim
