/*
 * Tests the serial port in three settings: over a fake device that records every call as a string,
 * keeps the settings it was given, the bytes that went out with their parity and a clock of its
 * own; through the map from port numbers to device paths; and through a real pseudo-terminal. The
 * fake lets each test set up input chunks, refused calls, a stuck output queue or settings the
 * driver alters, then compare the recorded calls and clock against what the port must do.
 * Parameterised suites hold worked timings for the parity-change wait and the read time-outs. The
 * pseudo-terminal cases check the lock between links and reads of real bytes.
 */
#include "serial_port.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <vector>

#include "fake_serial_device.h"

namespace trelkon {
namespace {

using testing::FakeSerialDevice;
using testing::WireByte;
using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// ---- with the recording device ----

class SerialPortFake : public ::testing::Test {
  protected:
    // Configuring leaves the port at mark parity; the recorded calls are cleared so each test sees
    // only its own.
    void SetUp() override {
        ASSERT_TRUE(port.OpenPath("/dev/fake"));
        ASSERT_TRUE(port.Configure(19200, ReadTimeouts{}));
        device->calls.clear();
    }

    // Declared before the port, so it already exists when the port is built from it; the test
    // keeps its own handle to read and change the device after handing it over.
    std::shared_ptr<FakeSerialDevice> device = std::make_shared<FakeSerialDevice>();
    SerialPort port{device};
};

// Mark parity is PARENB with CMSPAR and PARODD all set. With IGNPAR and ISTRIP clear and INPCK
// with PARMRK set, a byte with a parity error arrives as FF 00 b and a data FF as FF FF, which the
// reads below must undo.
TEST_F(SerialPortFake, ConfigureSetsRawEightBitMarkParityWithoutFlowControl) {
    const termios& t = device->settings;
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CMSPAR | PARODD),
              static_cast<tcflag_t>(PARENB | CMSPAR | PARODD));
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ(t.c_cflag & (CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP | IGNPAR), 0u);
    EXPECT_EQ(t.c_iflag & (INPCK | PARMRK), static_cast<tcflag_t>(INPCK | PARMRK));
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_lflag & (ECHO | ICANON | ISIG), 0u);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B19200));
    EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B19200));
    EXPECT_TRUE(device->modem_bits & TIOCM_RTS);
    EXPECT_EQ(port.parity(), Parity::Mark);
}

// The flush is the last call even after setattr failed, so a failed configure still leaves no
// stale bytes queued.
TEST_F(SerialPortFake, RefusedSettingsFailButKeepThePortOpen) {
    EXPECT_FALSE(port.Configure(12345, ReadTimeouts{}));  // no such standard rate
    EXPECT_TRUE(port.IsOpen());
    device->fail_set_attr = true;
    EXPECT_FALSE(port.Configure(9600, ReadTimeouts{}));
    EXPECT_TRUE(port.IsOpen());
    EXPECT_EQ(device->calls.back(), "flush both");  // pending bytes go whatever the outcome
}

TEST(SerialPortDevice, PortWithoutModemLinesStillConfigures) {
    auto device = std::make_shared<FakeSerialDevice>();
    device->has_modem_lines = false;
    SerialPort port(device);
    ASSERT_TRUE(port.OpenPath("/dev/fake"));
    EXPECT_TRUE(port.Configure(9600, ReadTimeouts{}));
}

// Once open fails, every operation below returns false rather than acting on a device that is not
// open.
TEST(SerialPortDevice, UnopenablePortFailsAndEveryOperationThenFails) {
    auto device = std::make_shared<FakeSerialDevice>();
    device->fail_open = true;
    SerialPort port(device);
    EXPECT_FALSE(port.OpenPath("/dev/none"));
    EXPECT_FALSE(port.IsOpen());
    uint8_t byte = 0;
    EXPECT_FALSE(port.Configure(9600, ReadTimeouts{}));
    EXPECT_FALSE(port.SetParity(Parity::Space));
    EXPECT_FALSE(port.Write(&byte, 1));
    EXPECT_FALSE(port.ReadExact(&byte, 1));
    EXPECT_FALSE(port.Purge());
}

// A device another link holds: busy at open (its exclusive mark stops all but root) or its
// lock taken. The refused opener gives its descriptor back and never touches the holder's
// exclusive mark.
struct HeldCase {
    // Each case differs only in whether open itself fails with EBUSY or open succeeds and the lock
    // is then found taken.
    const char* name;
    bool busy_at_open;
    // Every call the device should have recorded, in order, including the close that follows the
    // refusal.
    std::vector<std::string> calls;
};

void PrintTo(const HeldCase& c, std::ostream* out) {
    *out << c.name;
}

class HeldDevice : public ::testing::TestWithParam<HeldCase> {};

// The message is the same for both cases, and Close afterwards adds no call, since the refused
// open already gave the descriptor back.
TEST_P(HeldDevice, IsRefusedAsInUse) {
    const HeldCase& c = GetParam();
    auto device = std::make_shared<FakeSerialDevice>();
    device->fail_open = c.busy_at_open;
    device->open_errno = EBUSY;
    device->locked_elsewhere = true;
    SerialPort port(device);
    EXPECT_FALSE(port.OpenPath("/dev/fake"));
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(port.open_problem(), "\r\n串口 /dev/fake 正被另一个程序使用。");
    port.Close();
    EXPECT_EQ(device->calls, c.calls);
}

// With busy_at_open only "open" is recorded; when locked, the descriptor is closed right after the
// failed lock, and no call ever clears the exclusive mark.
INSTANTIATE_TEST_SUITE_P(Cases, HeldDevice,
                         ::testing::Values(HeldCase{"ExclusiveMark", true, {"open"}},
                                           HeldCase{"Locked", false, {"open", "lock", "close"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The device records each byte with the parity in force when it was written, so a parity switch
// that took effect late would show up on the wrong bytes.
TEST_F(SerialPortFake, AddressGoesOutWithMarkAndFrameWithSpace) {
    const uint8_t address = 0xFF;
    const Bytes frame = {0x01, 0x00, 0xEA};
    ASSERT_TRUE(port.SetParity(Parity::Mark));
    ASSERT_TRUE(port.Write(&address, 1));
    ASSERT_TRUE(port.SetParity(Parity::Space));
    ASSERT_TRUE(port.Write(frame.data(), frame.size()));
    ASSERT_TRUE(port.SetParity(Parity::Mark));
    ASSERT_TRUE(port.Write(&address, 1));
    const std::vector<WireByte> expected = {
        {0xFF, "mark"}, {0x01, "space"}, {0x00, "space"}, {0xEA, "space"}, {0xFF, "mark"}};
    EXPECT_EQ(device->wire, expected);
}

// Both queues are flushed before writing, so the 0x55 left from earlier cannot later be read as
// the reply to this byte.
TEST_F(SerialPortFake, WriteDiscardsPendingBytesFirst) {
    device->incoming.push_back({0x55});
    const uint8_t byte = 0x10;
    ASSERT_TRUE(port.Write(&byte, 1));
    EXPECT_EQ(device->calls, (std::vector<std::string>{"flush both", "write 1"}));
    EXPECT_TRUE(device->incoming.empty());
}

// After Configure the parity is already mark, so asking for mark again makes no call at all, not
// even the wait.
TEST_F(SerialPortFake, UnchangedParityLeavesThePortAlone) {
    const uint8_t byte = 0x10;
    ASSERT_TRUE(port.Write(&byte, 1));
    device->calls.clear();
    EXPECT_TRUE(port.SetParity(Parity::Mark));
    EXPECT_TRUE(device->calls.empty());
}

// parity() reports the parity asked for even when setattr refused it, yet a second request for
// that same parity is not skipped as unchanged: it reaches setattr again.
TEST_F(SerialPortFake, RefusedParityChangeFailsAndIsTriedAgain) {
    device->fail_set_attr = true;
    EXPECT_FALSE(port.SetParity(Parity::Space));
    EXPECT_EQ(port.parity(), Parity::Space);  // the parity asked for
    device->fail_set_attr = false;
    device->calls.clear();
    EXPECT_TRUE(port.SetParity(Parity::Space));
    EXPECT_EQ(device->calls.back(), "setattr space");
}

// A parity change waits what is left of 11 bit-times per byte of the last write, counted from
// when that write was handed over, and only then switches.
struct MarginCase {
    // Rate, bytes last written, and how far the device clock is moved on after that write; the
    // expected wait is the recorded call.
    long baud;
    size_t bytes;
    int ms_after_write;
    std::string sleep;  // empty: no wait left
};

std::ostream& operator<<(std::ostream& out, const MarginCase& c) {
    return out << c.bytes << " bytes at " << c.baud << " baud, " << c.ms_after_write << " ms later";
}

class ParityMargin : public ::testing::TestWithParam<MarginCase> {};

// The clock is advanced by hand after the write, so the wait left is 11 bit-times per byte less
// the time already passed.
TEST_P(ParityMargin, WaitThenSwitch) {
    const MarginCase& c = GetParam();
    auto device = std::make_shared<FakeSerialDevice>();
    SerialPort port(device);
    ASSERT_TRUE(port.OpenPath("/dev/fake"));
    ASSERT_TRUE(port.Configure(c.baud, ReadTimeouts{}));
    const Bytes bytes(c.bytes, 0x42);
    ASSERT_TRUE(port.Write(bytes.data(), bytes.size()));
    device->now += std::chrono::milliseconds(c.ms_after_write);
    device->calls.clear();
    ASSERT_TRUE(port.SetParity(Parity::Space));
    std::vector<std::string> expected;
    if (!c.sleep.empty())
        expected.push_back(c.sleep);
    expected.push_back("setattr space");
    EXPECT_EQ(device->calls, expected);
}

// Worked: 11/9600 s is 1145.8 µs, so 1146 µs; 33/1200 s is 27.5 ms, less 10 ms leaves 17.5 ms;
// 693/19200 s is 36.094 ms, less 20 ms leaves 16.094 ms; 33/19200 s is 1.7 ms, under the 5 ms
// already passed, so there is no sleep.
INSTANTIATE_TEST_SUITE_P(Cases, ParityMargin,
                         ::testing::Values(MarginCase{9600, 1, 0, "sleep 1146us"},
                                           MarginCase{1200, 3, 10, "sleep 17500us"},
                                           MarginCase{19200, 63, 20, "sleep 16094us"},
                                           MarginCase{19200, 3, 5, ""}));

// The ten bytes were already waited for by the first switch; the second switch finds no write
// since then and goes straight to setattr.
TEST_F(SerialPortFake, MarginCountsOnlyBytesSinceTheLastChange) {
    const Bytes bytes(10, 0x42);
    ASSERT_TRUE(port.Write(bytes.data(), bytes.size()));
    ASSERT_TRUE(port.SetParity(Parity::Space));  // waits for the 10 bytes
    device->calls.clear();
    ASSERT_TRUE(port.SetParity(Parity::Mark));  // nothing written since
    EXPECT_EQ(device->calls, (std::vector<std::string>{"setattr mark"}));
}

// Once the output queue is empty only the last write can still be in the UART: frames that left
// the wire long ago add nothing to the wait, however many went out at the same parity.
TEST_F(SerialPortFake, ParityChangeWaitsAtMostTheLastWritesWireTime) {
    // Each silent read lets 60 ms pass, more than the 36.094 ms one 63-byte frame needs, so the
    // first switch waits nothing. The second loop writes 200 frames with no time passing, and the
    // wait is still bounded by a single frame.
    const Bytes frame(63, 0x42);
    Bytes reply(3);
    ASSERT_TRUE(port.SetParity(Parity::Space));
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(port.Write(frame.data(), frame.size()));
        EXPECT_FALSE(port.ReadExact(reply.data(), reply.size()));  // silent: 60 ms pass
    }
    auto before = device->now;
    ASSERT_TRUE(port.SetParity(Parity::Mark));
    EXPECT_EQ(device->now - before, SerialDevice::Clock::duration::zero());
    ASSERT_TRUE(port.SetParity(Parity::Space));
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(port.Write(frame.data(), frame.size()));
    before = device->now;
    ASSERT_TRUE(port.SetParity(Parity::Mark));
    EXPECT_LE(device->now - before, 36094us);  // 63 bytes x 11 bits at 19200 baud
}

// The driver accepts a change (tcsetattr returns 0) but quietly leaves out part of it.
struct DriverCase {
    // alters changes what the driver keeps after a setattr that reports success; accepted is
    // whether the port should then report success.
    const char* name;
    void (*alters)(termios&);
    bool accepted;
};

void PrintTo(const DriverCase& c, std::ostream* out) {
    *out << c.name;
}

class DriverSettings : public ::testing::TestWithParam<DriverCase> {};

// The outcome follows the settings the device holds after the change, not the zero tcsetattr
// returned.
TEST_P(DriverSettings, WhatTheDriverHoldsDecides) {
    const DriverCase& c = GetParam();
    auto device = std::make_shared<FakeSerialDevice>();
    SerialPort port(device);
    ASSERT_TRUE(port.OpenPath("/dev/fake"));
    device->driver_alters = c.alters;
    EXPECT_EQ(port.Configure(19200, ReadTimeouts{}), c.accepted);
    device->driver_alters = nullptr;
    // A clean configure first, so the two parity changes start from settings the port accepts.
    ASSERT_TRUE(port.Configure(19200, ReadTimeouts{}));
    device->driver_alters = c.alters;
    // Both directions are checked, since a flipped PARODD would turn space into mark and mark into
    // space.
    EXPECT_EQ(port.SetParity(Parity::Space), c.accepted);
    EXPECT_EQ(port.SetParity(Parity::Mark), c.accepted);
}

// Without CMSPAR, PARODD gives ordinary odd or even parity; the last case is accepted because
// CMSPAR and PARODD still show the parity.
INSTANTIATE_TEST_SUITE_P(
    Cases, DriverSettings,
    ::testing::Values(
        DriverCase{"NoMarkSpaceParity", [](termios& t) { t.c_cflag &= ~tcflag_t{CMSPAR}; }, false},
        DriverCase{"ParitySenseFlipped", [](termios& t) { t.c_cflag ^= tcflag_t{PARODD}; }, false},
        DriverCase{"SevenDataBits",
                   [](termios& t) { t.c_cflag = (t.c_cflag & ~tcflag_t{CSIZE}) | CS7; }, false},
        DriverCase{"OtherBaudRate",
                   [](termios& t) {
                       cfsetispeed(&t, B9600);
                       cfsetospeed(&t, B9600);
                   },
                   false},
        // A pseudo-terminal drops PARENB; the parity still shows in CMSPAR and PARODD.
        DriverCase{"PseudoTerminalDropsParityEnable",
                   [](termios& t) { t.c_cflag &= ~tcflag_t{PARENB}; }, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A queue the adapter never sends (its flow-control lines stuck) ends the parity change at the
// write time-out instead of blocking it for good; the parity stays as it was.
TEST_F(SerialPortFake, StuckOutputEndsTheParityChangeAtTheWriteTimeOut) {
    const Bytes frame(3, 0x42);
    // Five bytes stay queued for ever, so the write fails and the wait before the parity change
    // can never see an empty queue.
    device->output_queued = 5;
    EXPECT_FALSE(port.Write(frame.data(), frame.size()));
    const auto before = device->now;
    EXPECT_FALSE(port.SetParity(Parity::Space));
    EXPECT_LE(device->now - before, 130ms);  // 3 bytes x 10 ms + 100 ms
    // The device's parity is still mark after the failed change; it moves to space once the queue
    // is empty.
    EXPECT_EQ(device->Parity(), "mark");
    device->output_queued = 0;
    EXPECT_TRUE(port.SetParity(Parity::Space));
    EXPECT_EQ(device->Parity(), "space");
}

// Bytes with a parity error arrive marked FF 00 b, a data byte FF as FF FF; the reader passes
// every byte on unchanged, also when a mark is split between reads.
struct MarkedInput {
    // Each chunk is handed over by a separate read of the device; data is what ReadExact must
    // yield from all of them together.
    std::vector<Bytes> chunks;
    Bytes data;
};

std::ostream& operator<<(std::ostream& out, const MarkedInput& c) {
    for (const Bytes& chunk : c.chunks)
        out << ::testing::PrintToString(chunk);
    return out;
}

class MarkedInputRead : public ::testing::TestWithParam<MarkedInput> {};

TEST_P(MarkedInputRead, YieldsTheBytesUnchanged) {
    auto device = std::make_shared<FakeSerialDevice>();
    SerialPort port(device);
    ASSERT_TRUE(port.OpenPath("/dev/fake"));
    ASSERT_TRUE(port.Configure(19200, ReadTimeouts{0, 0, 1000}));
    for (const Bytes& chunk : GetParam().chunks)
        device->incoming.push_back(chunk);
    Bytes got(GetParam().data.size());
    ASSERT_TRUE(port.ReadExact(got.data(), got.size()));
    EXPECT_EQ(got, GetParam().data);
}

// Worked: FF FF 00 is a data FF then 00; FF 00 41 42 is 41, received with a parity error, then 42;
// FF 00 00 is a 00; split FF / 00 / 41 / FF / FF still gives 41 then FF.
INSTANTIATE_TEST_SUITE_P(Cases, MarkedInputRead,
                         ::testing::Values(MarkedInput{{{0x61, 0x03, 0x01}}, {0x61, 0x03, 0x01}},
                                           MarkedInput{{{0xFF, 0xFF, 0x00}}, {0xFF, 0x00}},
                                           MarkedInput{{{0xFF, 0x00, 0x41, 0x42}}, {0x41, 0x42}},
                                           MarkedInput{{{0xFF, 0x00, 0x00}}, {0x00}},  // a break
                                           MarkedInput{{{0xFF}, {0x00}, {0x41}, {0xFF}, {0xFF}},
                                                       {0x41, 0xFF}}));

// One chunk holds five bytes, but the first read takes three and leaves the other two for the
// second.
TEST_F(SerialPortFake, ReadTakesNoByteBeyondTheOnesAskedFor) {
    device->incoming.push_back({0x61, 0x02, 0x05, 0x06, 0xAA});
    Bytes head(3), tail(2);
    ASSERT_TRUE(port.ReadExact(head.data(), 3));
    ASSERT_TRUE(port.ReadExact(tail.data(), 2));
    EXPECT_EQ(head, (Bytes{0x61, 0x02, 0x05}));
    EXPECT_EQ(tail, (Bytes{0x06, 0xAA}));
}

// The total time-out is multiplier x n + constant; with both 0 a read is still bounded.
struct TotalCase {
    // The three read time-outs in ms and the byte count; expected_ms is how far the device clock
    // moves before the read fails.
    ReadTimeouts timeouts;
    size_t n;
    long expected_ms;
};

std::ostream& operator<<(std::ostream& out, const TotalCase& c) {
    return out << c.timeouts.interval << "/" << c.timeouts.multiplier << "/" << c.timeouts.constant
               << " ms, " << c.n << " bytes";
}

class TotalTimeout : public ::testing::TestWithParam<TotalCase> {};

TEST_P(TotalTimeout, SilentLineFailsAtTheTotal) {
    const TotalCase& c = GetParam();
    auto device = std::make_shared<FakeSerialDevice>();
    SerialPort port(device);
    ASSERT_TRUE(port.OpenPath("/dev/fake"));
    ASSERT_TRUE(port.Configure(19200, c.timeouts));
    const auto start = device->now;
    Bytes buffer(c.n);
    EXPECT_FALSE(port.ReadExact(buffer.data(), c.n));
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(device->now - start).count(),
              c.expected_ms);
}

// Worked: 2 x 3 + 3000 = 3006 and 15 x 3 + 15 = 60; all three zero stops at kUnboundedReadCapMs
// rather than waiting for ever; kNoWaitInterval with zero total returns at once.
INSTANTIATE_TEST_SUITE_P(Cases, TotalTimeout,
                         ::testing::Values(TotalCase{{0, 2, 3000}, 3, 3006},
                                           TotalCase{{0, 15, 15}, 3, 60},
                                           TotalCase{{0, 0, 0}, 3, SerialPort::kUnboundedReadCapMs},
                                           TotalCase{{SerialPort::kNoWaitInterval, 0, 0}, 3, 0},
                                           // Both at their maximum: return at once, else at
                                           // the constant.
                                           TotalCase{{0xFFFFFFFF, 0xFFFFFFFF, 100}, 3, 100}));

// The failed read takes no time, and the two bytes it found are not given back: the next read of
// three returns only the three bytes pushed afterwards.
TEST_F(SerialPortFake, ReturnAtOnceTimeOutsTakeWhatHasArrived) {
    port.SetTimeouts(ReadTimeouts{0xFFFFFFFF, 0xFFFFFFFF, 5000});
    device->incoming.push_back({0x61, 0x03});
    const auto before = device->now;
    Bytes got(3);
    EXPECT_FALSE(port.ReadExact(got.data(), got.size()));
    EXPECT_EQ(device->now - before, SerialDevice::Clock::duration::zero());
    device->incoming.push_back({0x61});
    device->incoming.push_back({0x00, 0x9E});
    ASSERT_TRUE(port.ReadExact(got.data(), got.size()));
    EXPECT_EQ(got, (Bytes{0x61, 0x00, 0x9E}));
}

// ---- device map ----

class ScopedEnv {
  public:
    // Keeps the old value, if there was one, so the destructor restores it or unsets the variable;
    // name_ keeps only the pointer, so the name must outlive the object, as the literals below do.
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = getenv(name))
            old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

// With the map variable empty, port n maps to /dev/ttyS(n-1); 0 and negative numbers give an empty
// path.
TEST(DevicePath, DefaultIsTheZeroBasedSerialDevice) {
    ScopedEnv map("VKTM_SERIAL_MAP", "");
    EXPECT_EQ(SerialPort::DevicePathForPort(1), "/dev/ttyS0");
    EXPECT_EQ(SerialPort::DevicePathForPort(4), "/dev/ttyS3");
    EXPECT_EQ(SerialPort::DevicePathForPort(0), "");
    EXPECT_EQ(SerialPort::DevicePathForPort(-3), "");
}

TEST(DevicePath, VariableBeatsMapFileWhichBeatsDefault) {
    char name[] = "/tmp/serialmapXXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    // Worked: text after # is dropped, spaces around number and path are trimmed, "bad line" is
    // skipped, the first entry for 2 wins over /dev/ignored, and an entry for 0 is allowed.
    std::ofstream(name) << "# adapters\n 2 = /dev/ttyUSB0 \n3=/dev/ttyUSB1 # bench\n"
                           "bad line\n2=/dev/ignored\n0=/dev/ttyACM0\n";
    ScopedEnv map("VKTM_SERIAL_MAP", name);
    ScopedEnv com3("VKTM_COM3", "/dev/ttyAMA0");
    EXPECT_EQ(SerialPort::DevicePathForPort(2), "/dev/ttyUSB0");
    // VKTM_COM3 beats the map file's 3=/dev/ttyUSB1; port 5 has no entry and falls back to
    // /dev/ttyS4.
    EXPECT_EQ(SerialPort::DevicePathForPort(3), "/dev/ttyAMA0");
    EXPECT_EQ(SerialPort::DevicePathForPort(0), "/dev/ttyACM0");
    EXPECT_EQ(SerialPort::DevicePathForPort(5), "/dev/ttyS4");
    unlink(name);
    EXPECT_EQ(SerialPort::DevicePathForPort(2), "/dev/ttyS1");  // missing map file
}

// Open by number looks the path up through the same map, so VKTM_COM77 points it at a path that
// cannot be opened.
TEST(DevicePath, OpenByNumberUsesTheMap) {
    ScopedEnv com("VKTM_COM77", "/nonexistent/tty");
    SerialPort port;
    EXPECT_FALSE(port.Open(77));
    EXPECT_FALSE(port.IsOpen());
}

// ---- through a real pseudo-terminal ----

class SerialPortPty : public ::testing::Test {
  protected:
    // The slave end is closed at once so that the port opens it again by name, as it would a real
    // device; the master stays open to feed bytes in.
    void SetUp() override {
        char name[128];
        int slave = -1;
        ASSERT_EQ(openpty(&master_, &slave, name, nullptr, nullptr), 0);
        close(slave);
        path_ = name;
        ASSERT_TRUE(port.OpenPath(name));
        ASSERT_TRUE(port.Configure(19200, ReadTimeouts{0, 2, 3000}));
    }
    void TearDown() override {
        if (master_ >= 0)
            close(master_);
    }

    void MasterWrite(const Bytes& bytes) {
        ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    static double Seconds(std::chrono::steady_clock::time_point since) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
    }

    int master_ = -1;
    std::string path_;
    SerialPort port;
};

// Starts at 0xFF and steps down by 5 with wrap-around, e.g. index 52 gives 255 - 260, which wraps
// to 0xFB.
Bytes AllByteValues(size_t n) {
    Bytes bytes(n);
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<uint8_t>(0xFF - i * 5);
    return bytes;
}

// A pseudo-terminal keeps its settings between openings and refuses a change that only asks
// for PARENB again; reopening and switching back and forth must still work.
TEST_F(SerialPortPty, ParityChangesAndReopeningKeepWorking) {
    // Two rounds, so the second opening meets the settings the first round left on the
    // pseudo-terminal.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(port.SetParity(Parity::Space)) << round;
        ASSERT_TRUE(port.SetParity(Parity::Mark)) << round;
        port.Close();
        ASSERT_TRUE(port.OpenPath(path_)) << round;  // the exclusive mark went with the close
        ASSERT_TRUE(port.Configure(19200, ReadTimeouts{0, 2, 3000})) << round;
    }
}

// flock belongs to the open file description, so a second link in this process is refused
// like another program, and the holder found is this process.
TEST_F(SerialPortPty, SecondLinkIsRefusedUntilTheFirstCloses) {
    // The holder is this very test, named by its short program name cut to the 15 characters the
    // kernel keeps for a process name.
    const std::string name = std::string(program_invocation_short_name).substr(0, 15);
    SerialPort second;
    EXPECT_FALSE(second.OpenPath(path_));
    EXPECT_FALSE(second.IsOpen());
    EXPECT_EQ(second.open_problem(), "\r\n串口 " + path_ + " 正被另一个程序使用（进程 " +
                                         std::to_string(getpid()) + " " + name + "）。");
    port.Close();
    ASSERT_TRUE(second.OpenPath(path_));
    EXPECT_EQ(second.open_problem(), "");
    // After the first link closed, the second holds the lock, so the first is now refused in its
    // turn.
    EXPECT_FALSE(port.OpenPath(path_));  // the lock went over to the second link
}

// Byte 1 is the length 60 and bytes 5 and 6 are 00 FF, so the body holds the bytes a mark is made
// of; reading 3 then 60 must give them back unchanged.
TEST_F(SerialPortPty, LongestReplyIsReadInFull) {
    Bytes reply = AllByteValues(63);
    reply[1] = 60;
    reply[5] = 0x00;
    reply[6] = 0xFF;
    MasterWrite(reply);
    Bytes got(63);
    ASSERT_TRUE(port.ReadExact(got.data(), 3));
    ASSERT_TRUE(port.ReadExact(got.data() + 3, 60));
    EXPECT_EQ(got, reply);
}

// Two of three bytes arrive and the third never does, so the 50 ms gap after the second byte, not
// the 20 s total, ends the read.
TEST_F(SerialPortPty, GapBetweenBytesEndsTheReadAtTheInterval) {
    port.SetTimeouts(ReadTimeouts{50, 0, 20000});
    MasterWrite({0x61, 0x03});
    const auto start = std::chrono::steady_clock::now();
    Bytes got(3);
    EXPECT_FALSE(port.ReadExact(got.data(), 3));
    EXPECT_LT(Seconds(start), 10.0);  // far below the 20 s total
}

// The first read takes both bytes, so under no-wait time-outs nothing is left and the one-byte
// read fails at once.
TEST_F(SerialPortPty, NoWaitReadTakesOnlyWhatHasArrived) {
    port.SetTimeouts(ReadTimeouts{0, 0, 3000});
    MasterWrite({0x11, 0x22});
    Bytes got(2);
    ASSERT_TRUE(port.ReadExact(got.data(), 2));  // both are there now
    port.SetTimeouts(ReadTimeouts{SerialPort::kNoWaitInterval, 0, 0});
    EXPECT_FALSE(port.ReadExact(got.data(), 1));
}

}  // namespace
}  // namespace trelkon
