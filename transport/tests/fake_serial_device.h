// A serial device that records what a port does: every call in order, and each byte written
// with the parity the device had when it went out. Time passes only when the port sleeps or
// waits in poll() with nothing to read.
#pragma once

#include <poll.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <deque>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "serial_device.h"

namespace trelkon::testing {

// One byte as it left the device, tagged with the name Parity() returned at the moment Write took
// it. The defaulted == lets tests compare a whole wire with EXPECT_EQ.
struct WireByte {
    uint8_t byte;
    std::string parity;  // "mark", "space" or "none"
    bool operator==(const WireByte&) const = default;
};

// gtest prints a WireByte with this in failure messages. The byte goes out in hex and the stream
// is switched back to decimal, so later output is unaffected: {0x01, "space"} prints as "1 space".
inline void PrintTo(const WireByte& b, std::ostream* os) {
    *os << std::hex << int{b.byte} << std::dec << " " << b.parity;
}

class FakeSerialDevice : public SerialDevice {
  public:
    // Open hands out this fixed descriptor, and every other method ignores its descriptor
    // argument.
    static constexpr int kFd = 7;

    // A log of names in call order: "open", "lock", "close", "shared", "exclusive", "setattr
    // <parity>", "rs485", "flush" or "flush both", "write <n>" and "sleep <n>us". Reads, polls,
    // GetAttr, modem-line changes and queue queries are not logged.
    std::vector<std::string> calls;
    std::vector<WireByte> wire;
    // Read takes bytes from the front chunk, and Flush empties the whole queue.
    std::deque<std::vector<uint8_t>> incoming;  // one chunk per read
    // GetAttr returns these settings and a successful SetAttr replaces them.
    termios settings{};
    int modem_bits = 0;
    bool fail_open = false;
    int open_errno = ENOENT;  // what a failed open reports
    bool locked_elsewhere = false;
    bool fail_set_attr = false;
    bool has_modem_lines = true;
    bool has_rs485 = true;
    bool rs485_dropped = false;  // takes the call, keeps the mode off
    // The mode the last SetRs485 accepted, with flags zeroed when rs485_dropped is set. GetRs485
    // returns it.
    serial_rs485 rs485{};
    // Each successful Set/ClearModemBits call records one entry at the fake time, whichever bits
    // it was given.
    struct RtsChange {
        bool raised;
        Clock::time_point at;
    };
    std::vector<RtsChange> rts_changes;
    // What the driver quietly changes in the settings it accepts (a missing feature).
    std::function<void(termios&)> driver_alters;
    // Bytes the driver reports still queued for output; above 0 the queue never moves.
    int output_queued = 0;
    // The fake clock starts one hour past its epoch. Only Poll (when it times out) and SleepFor
    // move it forward.
    Clock::time_point now = Clock::time_point(std::chrono::hours(1));

    // The settings start with canonical input, echo, signals, CR/NL translation, XON flow control,
    // 7-bit characters and hardware flow control. A link that leaves any of these on shows it
    // through GetAttr.
    FakeSerialDevice() {
        settings.c_iflag = ICRNL | IXON;
        settings.c_oflag = OPOST | ONLCR;
        settings.c_lflag = ECHO | ICANON | ISIG | IEXTEN;
        settings.c_cflag = CS7 | CRTSCTS;
    }

    // Reports mark or space only when both PARENB and CMSPAR are set, and PARODD picks mark.
    // PARENB|CMSPAR|PARODD gives "mark", while PARENB alone gives "none", as do the constructor's
    // settings.
    std::string Parity() const {
        const tcflag_t c = settings.c_cflag;
        if ((c & PARENB) && (c & CMSPAR))
            return (c & PARODD) ? "mark" : "space";
        return "none";
    }

    int Open(const char*, int) override {
        calls.push_back("open");
        if (fail_open) {
            errno = open_errno;
            return -1;
        }
        return kFd;
    }
    int Lock(int) override {
        calls.push_back("lock");
        if (locked_elsewhere) {
            errno = EWOULDBLOCK;
            return -1;
        }
        return 0;
    }
    int Close(int) override {
        calls.push_back("close");
        return 0;
    }
    int ClearExclusive(int) override {
        calls.push_back("shared");
        return 0;
    }
    int SetExclusive(int) override {
        calls.push_back("exclusive");
        return 0;
    }
    int GetAttr(int, termios* out) override {
        *out = settings;
        return 0;
    }
    // A failure leaves the settings untouched and logs nothing. On success, driver_alters runs
    // before Parity() is logged, so the log shows the parity the driver kept rather than the one
    // requested.
    int SetAttr(int, const termios* in) override {
        if (fail_set_attr) {
            errno = EINVAL;
            return -1;
        }
        settings = *in;
        if (driver_alters)
            driver_alters(settings);
        calls.push_back("setattr " + Parity());
        return 0;
    }
    int SetModemBits(int, int bits) override {
        if (!has_modem_lines) {
            errno = ENOTTY;
            return -1;
        }
        // Only the bits passed are raised; bits already set stay set.
        modem_bits |= bits;
        rts_changes.push_back({true, now});
        return 0;
    }
    int ClearModemBits(int, int bits) override {
        if (!has_modem_lines) {
            errno = ENOTTY;
            return -1;
        }
        modem_bits &= ~bits;
        rts_changes.push_back({false, now});
        return 0;
    }
    int SetRs485(int, const serial_rs485* mode) override {
        if (!has_rs485) {
            errno = ENOTTY;
            return -1;
        }
        rs485 = *mode;
        if (rs485_dropped)
            rs485.flags = 0;
        calls.push_back("rs485");
        return 0;
    }
    int GetRs485(int, serial_rs485* mode) override {
        if (!has_rs485) {
            errno = ENOTTY;
            return -1;
        }
        *mode = rs485;
        return 0;
    }
    // Always reports zero, whatever incoming holds.
    int InputQueued(int, int* count) override {
        *count = 0;
        return 0;
    }
    // Empties incoming whichever queue is named. Only TCIOFLUSH is logged as "flush both".
    int Flush(int, int queue) override {
        calls.push_back(queue == TCIOFLUSH ? "flush both" : "flush");
        incoming.clear();
        return 0;
    }
    // Reports output_queued unchanged, so a wait for the queue to drain ends only when the test
    // resets the value or the caller gives up.
    int OutputQueued(int, int* count) override {
        *count = output_queued;
        return 0;
    }
    // Accepts all n bytes and tags each one with the current parity, so a parity change between
    // two writes shows on the wire.
    ssize_t Write(int, const void* bytes, size_t n) override {
        calls.push_back("write " + std::to_string(n));
        for (size_t i = 0; i < n; ++i) {
            wire.push_back({static_cast<const uint8_t*>(bytes)[i], Parity()});
        }
        return static_cast<ssize_t>(n);
    }
    // Returns bytes from at most one chunk per call. With the chunk {1,2,3} and n = 2, it returns
    // 2 and leaves {3}; the next call returns 1 and pops the chunk.
    ssize_t Read(int, void* bytes, size_t n) override {
        if (incoming.empty()) {
            errno = EAGAIN;
            return -1;
        }
        std::vector<uint8_t>& chunk = incoming.front();
        const size_t take = std::min(n, chunk.size());
        std::copy_n(chunk.begin(), take, static_cast<uint8_t*>(bytes));
        chunk.erase(chunk.begin(), chunk.begin() + static_cast<long>(take));
        if (chunk.empty())
            incoming.pop_front();
        return static_cast<ssize_t>(take);
    }
    // Ready at once when POLLOUT is asked for or data is queued. Otherwise the clock moves by the
    // whole time-out and 0 is returned: with no data and 200 ms, now advances 200 ms.
    int Poll(int, short events, int timeout_ms, short* revents) override {
        *revents = 0;
        if ((events & POLLOUT) || !incoming.empty()) {
            *revents = static_cast<short>(events & (POLLOUT | POLLIN));
            return 1;
        }
        now += std::chrono::milliseconds(timeout_ms);
        return 0;
    }
    Clock::time_point Now() override { return now; }
    // Logs the duration in whole microseconds, so 2 ms appears as "sleep 2000us", then advances
    // the fake clock by it.
    void SleepFor(Clock::duration d) override {
        calls.push_back(
            "sleep " +
            std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(d).count()) +
            "us");
        now += d;
    }
};

}  // namespace trelkon::testing
