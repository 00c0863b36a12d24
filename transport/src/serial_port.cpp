#include "serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "deadline.h"
#include "open_files_limit.h"
#include "trelkon/port_holder.h"
#include "trelkon/port_permission.h"

namespace trelkon {
namespace {

using Clock = SerialDevice::Clock;

// Start bit, 8 data bits, parity bit, stop bit.
constexpr int kBitsPerByte = 11;
constexpr size_t kReadChunk = 256;

struct BaudRate {
    long bits_per_second;
    speed_t code;
};

constexpr BaudRate kBaudRates[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

bool SpeedCode(long baud, speed_t* code) {
    for (const BaudRate& rate : kBaudRates) {
        if (rate.bits_per_second == baud) {
            *code = rate.code;
            return true;
        }
    }
    return false;
}

void SetParityBits(termios* settings, Parity parity) {
    settings->c_cflag &= ~static_cast<tcflag_t>(PARODD);
    settings->c_cflag |= PARENB | CMSPAR;
    if (parity == Parity::Mark)
        settings->c_cflag |= PARODD;
}

// What the line needs the port to hold: the ninth bit (CMSPAR, PARODD), 8 data bits and the
// baud rate. A pseudo-terminal drops PARENB, so it is left out; the parity shows in the rest.
bool HoldsLineSettings(const termios& now, const termios& wanted) {
    constexpr tcflag_t kLine = CMSPAR | PARODD | CSIZE;
    return (now.c_cflag & kLine) == (wanted.c_cflag & kLine) &&
           cfgetispeed(&now) == cfgetispeed(&wanted) && cfgetospeed(&now) == cfgetospeed(&wanted);
}

// The settings compared after a refused change, PARENB left out as above.
bool SameLineSettings(const termios& a, const termios& b) {
    const auto cflags = [](const termios& t) { return t.c_cflag & ~static_cast<tcflag_t>(PARENB); };
    return cflags(a) == cflags(b) && a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag &&
           a.c_lflag == b.c_lflag && cfgetispeed(&a) == cfgetispeed(&b) &&
           cfgetospeed(&a) == cfgetospeed(&b);
}

TraceParity ToTrace(Parity parity) {
    return parity == Parity::Mark ? TraceParity::Mark : TraceParity::Space;
}

}  // namespace

SerialPort::SerialPort(std::shared_ptr<SerialDevice> device) : device_(std::move(device)) {}

SerialPort::~SerialPort() {
    Close();
}

bool SerialPort::Open(long port) {
    Close();
    open_problem_.clear();
    PortDevice device = DeviceForPort(port);
    map_problem_ = std::move(device.map_problem);
    path_ = device.path;
    // A mistyped map line would otherwise quietly open the default device instead.
    return map_problem_.empty() && !device.path.empty() && OpenPath(device.path);
}

bool SerialPort::OpenPath(const std::string& path) {
    Close();
    open_problem_.clear();
    path_ = path;
    // Non-blocking for good: every wait is a poll() with its own deadline.
    const int fd = device_->Open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == EACCES || error == EPERM)
            open_problem_ = "\r\n" + PortPermissionHint(path);
        // Another link's exclusive mark (root is let through it; the lock below stops root).
        if (error == EBUSY)
            open_problem_ = "\r\n" + PortInUseText(path);
        const std::string limit = OpenFilesLimitText(error);
        if (!limit.empty())
            open_problem_ = "\r\n" + path + "：" + limit;
        return false;
    }
    // Locked before the exclusive mark is set: a refused opener must not clear the holder's.
    if (device_->Lock(fd) != 0) {
        const bool held = errno == EWOULDBLOCK;
        device_->Close(fd);
        // Looked up after our own descriptor is gone, so only the holder is found.
        if (held)
            open_problem_ = "\r\n" + PortInUseText(path);
        return false;
    }
    if (device_->SetExclusive(fd) != 0) {
        device_->Close(fd);
        return false;
    }
    fd_ = fd;
    parity_applied_ = false;
    output_stuck_ = false;
    gone_ = false;
    marked_bytes_ = 0;
    last_write_bytes_ = 0;
    decoder_.Reset();
    return true;
}

void SerialPort::Close() {
    if (fd_ < 0)
        return;
    // The exclusive mark outlives the descriptor on some drivers (pseudo-terminals above all):
    // without clearing it, the next open by a non-root user fails.
    device_->ClearExclusive(fd_);
    device_->Close(fd_);
    fd_ = -1;
    baud_ = 0;
    parity_applied_ = false;
    rts_toggle_ = false;
}

bool SerialPort::SetRs485(const Rs485Mode& mode) {
    if (!IsOpen())
        return false;
    serial_rs485 wanted{};
    wanted.flags =
        SER_RS485_ENABLED | (mode.rtsOnSend ? SER_RS485_RTS_ON_SEND : SER_RS485_RTS_AFTER_SEND);
    wanted.delay_rts_before_send = mode.delayBeforeMs;
    wanted.delay_rts_after_send = mode.delayAfterMs;
    if (device_->SetRs485(fd_, &wanted) != 0)
        return false;
    // Drivers clamp or drop what they cannot do: the mode must be on as asked.
    serial_rs485 now{};
    if (device_->GetRs485(fd_, &now) != 0)
        return false;
    constexpr uint32_t kWay = SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND | SER_RS485_RTS_AFTER_SEND;
    return (now.flags & kWay) == (wanted.flags & kWay);
}

bool SerialPort::SetRtsToggle(bool on) {
    if (!IsOpen())
        return false;
    rts_toggle_ = false;
    if (!on)
        return device_->SetModemBits(fd_, TIOCM_RTS) == 0;
    // The transceiver listens while RTS is low.
    if (device_->ClearModemBits(fd_, TIOCM_RTS) != 0)
        return false;
    rts_toggle_ = true;
    return true;
}

bool SerialPort::Configure(long baud, const ReadTimeouts& timeouts) {
    if (!IsOpen())
        return false;
    timeouts_ = timeouts;
    bool ok = false;
    speed_t speed = B0;
    termios settings{};
    if (SpeedCode(baud, &speed) && device_->GetAttr(fd_, &settings) == 0) {
        // Raw bytes both ways; parity errors are marked in the input (and decoded by the
        // reader) rather than replaced by 0, so every byte reaches the caller unchanged.
        settings.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | IGNPAR | ISTRIP | INLCR |
                                                   IGNCR | ICRNL | IXON | IXOFF | IXANY);
        settings.c_iflag |= INPCK | PARMRK;
        settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
        settings.c_lflag &=
            ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN | ECHOE | ECHOK);
        settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | CRTSCTS);
        settings.c_cflag |= CS8 | CLOCAL | CREAD;
        SetParityBits(&settings, Parity::Mark);
        settings.c_cc[VMIN] = 1;
        settings.c_cc[VTIME] = 0;
        ok = cfsetispeed(&settings, speed) == 0 && cfsetospeed(&settings, speed) == 0 &&
             SetAttr(settings);
    }
    parity_ = Parity::Mark;
    parity_applied_ = ok;
    if (ok) {
        baud_ = baud;
        // A pseudo-terminal has no modem lines; there is no RTS to hold.
        if (device_->SetModemBits(fd_, TIOCM_RTS) != 0 && errno != ENOTTY && errno != EINVAL) {
            ok = false;
        }
    }
    Purge();
    return ok;
}

bool SerialPort::SetParity(Parity parity) {
    if (!IsOpen())
        return false;
    output_stuck_ = false;
    if (parity_applied_ && parity == parity_)
        return true;
    // tcdrain has no deadline: a queue held by an adapter's stuck flow-control lines would
    // block it for good. Nothing was asked of the driver then, so the parity stays as it was.
    if (!WaitOutputSent(WriteDeadline(last_write_bytes_))) {
        output_stuck_ = true;
        return false;
    }
    parity_ = parity;
    parity_applied_ = false;
    WaitForWireTime();
    return ApplyParity(parity);
}

bool SerialPort::ApplyParity(Parity parity) {
    termios settings{};
    if (device_->GetAttr(fd_, &settings) != 0)
        return false;
    SetParityBits(&settings, parity);
    // The data bits and rate are asked for again, so a driver that has lost them is found.
    settings.c_cflag = (settings.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | CS8;
    speed_t speed = B0;
    if (baud_ > 0 && SpeedCode(baud_, &speed) &&
        (cfsetispeed(&settings, speed) != 0 || cfsetospeed(&settings, speed) != 0)) {
        return false;
    }
    if (!SetAttr(settings))
        return false;
    parity_applied_ = true;
    return true;
}

// tcsetattr succeeds when any part of a change took effect (a driver without CMSPAR keeps
// plain even/odd parity), and reports EINVAL on a pseudo-terminal when PARENB is asked for
// and nothing else changes although the rest has taken effect: what the port now holds
// decides.
bool SerialPort::SetAttr(const termios& wanted) {
    const bool set = device_->SetAttr(fd_, &wanted) == 0;
    if (!set && errno != EINVAL)
        return false;
    termios now{};
    if (device_->GetAttr(fd_, &now) != 0)
        return false;
    return set ? HoldsLineSettings(now, wanted) : SameLineSettings(now, wanted);
}

Clock::duration SerialPort::WireTime(size_t bytes) const {
    if (baud_ <= 0)
        return Clock::duration::zero();
    const int64_t bits = static_cast<int64_t>(bytes) * kBitsPerByte;
    const int64_t micros = (bits * 1000000 + baud_ - 1) / baud_;  // rounded up
    return std::chrono::duration_cast<Clock::duration>(std::chrono::microseconds(micros));
}

Clock::time_point SerialPort::WriteDeadline(size_t bytes) const {
    return AddMs(device_->Now(), uint64_t{kWriteMultiplierMs} * bytes + kWriteConstantMs);
}

// Some USB adapters report the output drained while their own buffer still sends. Once the
// queue is empty only the last write can be left there, so its wire time, counted from when
// it was handed over, must also have passed; earlier writes left the wire before it.
void SerialPort::WaitForWireTime() {
    if (last_write_bytes_ == 0)
        return;
    const Clock::time_point until = last_write_handed_over_ + WireTime(last_write_bytes_);
    const Clock::time_point now = device_->Now();
    if (until > now)
        device_->SleepFor(until - now);
}

bool SerialPort::Purge() {
    if (!IsOpen())
        return false;
    // What is discarded is counted first: noise on the line shows in no reply.
    int pending = 0;
    if (device_->InputQueued(fd_, &pending) == 0 && pending > 0) {
        uint8_t raw[kReadChunk];
        uint8_t data[kReadChunk];
        const ssize_t r =
            device_->Read(fd_, raw, std::min(sizeof raw, static_cast<size_t>(pending)));
        if (r > 0)
            received_bytes_ += decoder_.Decode(raw, static_cast<size_t>(r), data);
    }
    decoder_.Reset();
    return device_->Flush(fd_, TCIOFLUSH) == 0;
}

bool SerialPort::Write(const uint8_t* bytes, size_t n) {
    if (!IsOpen())
        return false;
    Purge();
    if (!rts_toggle_)
        return WriteBytes(bytes, n);
    if (device_->SetModemBits(fd_, TIOCM_RTS) != 0)
        return false;
    const bool written = WriteBytes(bytes, n);
    // RTS may drop only when the last stop bit has left, or the transceiver cuts it off.
    WaitForWireTime();
    device_->ClearModemBits(fd_, TIOCM_RTS);
    return written;
}

bool SerialPort::WriteBytes(const uint8_t* bytes, size_t n) {
    const Clock::time_point deadline = WriteDeadline(n);
    size_t done = 0;
    while (done < n) {
        const ssize_t written = device_->Write(fd_, bytes + done, n - done);
        if (written > 0) {
            done += static_cast<size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && errno != EAGAIN) {
            gone_ = errno == EIO || errno == ENXIO || errno == ENODEV;
            break;
        }
        const int wait = RemainingMs(device_->Now(), deadline);
        if (wait == 0)
            break;
        short revents = 0;
        if (device_->Poll(fd_, POLLOUT, wait, &revents) < 0 && errno != EINTR)
            break;
        if (revents & (POLLERR | POLLHUP | POLLNVAL)) {
            gone_ = true;
            break;
        }
    }
    if (done > 0) {
        last_write_handed_over_ = device_->Now();
        last_write_bytes_ = done;
    }
    trace_.Sent(ToTrace(parity_), bytes, done, n);
    return done == n && WaitOutputSent(deadline);
}

// A write is complete when the driver has passed its bytes on; otherwise the purge of the
// next write would discard the tail of this one.
bool SerialPort::WaitOutputSent(Clock::time_point deadline) {
    for (;;) {
        int queued = 0;
        if (device_->OutputQueued(fd_, &queued) != 0 || queued <= 0)
            return true;
        const Clock::time_point now = device_->Now();
        if (now >= deadline)
            return false;
        const Clock::duration pause = std::clamp<Clock::duration>(
            WireTime(static_cast<size_t>(queued)), std::chrono::milliseconds(1), deadline - now);
        device_->SleepFor(pause);
    }
}

size_t SerialPort::ReadUpTo(uint8_t* bytes, size_t n) {
    if (!IsOpen())
        return 0;
    const Clock::time_point start = device_->Now();
    const ReadTimeouts t = timeouts_;
    uint64_t total_ms = uint64_t{t.multiplier} * n + t.constant;
    const bool no_wait = t.interval == kNoWaitInterval && t.multiplier == 0 && t.constant == 0;
    // The platform's "return at once" case: the first bytes end the read, or the constant.
    const bool at_once = t.interval == kMaxTimeout && t.multiplier == kMaxTimeout &&
                         t.constant > 0 && t.constant < kMaxTimeout;
    if (at_once)
        total_ms = t.constant;
    if (!no_wait && t.multiplier == 0 && t.constant == 0)
        total_ms = kUnboundedReadCapMs;
    const Clock::time_point deadline = no_wait ? start : AddMs(start, total_ms);
    const bool use_interval = t.interval != 0 && !no_wait && !at_once;

    const size_t errors_before = decoder_.errors();
    size_t got = 0;
    Clock::time_point last_byte{};
    uint8_t raw[kReadChunk];
    while (got < n) {
        Clock::time_point until = deadline;
        if (use_interval && got > 0)
            until = std::min(deadline, AddMs(last_byte, t.interval));
        if (at_once && got > 0)
            until = last_byte;  // only what is there already
        const Clock::time_point now = device_->Now();
        short revents = 0;
        const int ready = device_->Poll(fd_, POLLIN, RemainingMs(now, until), &revents);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // A hang-up comes with POLLIN on some drivers: the read below tells.
        if ((revents & (POLLHUP | POLLERR | POLLNVAL)) && !(revents & POLLIN)) {
            gone_ = true;
            break;
        }
        if (ready == 0) {
            if (device_->Now() >= until)
                break;
            continue;
        }
        // One raw byte gives at most one data byte: never take more than this read needs.
        const ssize_t r = device_->Read(fd_, raw, std::min(sizeof raw, n - got));
        if (r > 0) {
            got += decoder_.Decode(raw, static_cast<size_t>(r), bytes + got);
            last_byte = device_->Now();
            continue;
        }
        if (r < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        gone_ = true;  // end of file or an error: the device is gone
        break;
    }
    marked_bytes_ += decoder_.errors() - errors_before;
    received_bytes_ += got;
    trace_.Received(bytes, got, n, decoder_.errors() - errors_before);
    return got;
}

}  // namespace trelkon
