// A local serial port driving the terminals' line: raw 8-bit bytes with mark or space parity
// as the ninth bit, reads bounded by a total and an interval time-out, writes by a total.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "link_parity.h"
#include "link_trace.h"
#include "parity_mark_decoder.h"
#include "serial_device.h"
#include "trelkon/line_options.h"

namespace trelkon {

// Read time-outs in milliseconds. A read of n bytes fails when multiplier x n + constant have
// passed (no total limit when both are 0), or when interval passes between two bytes
// (0: no interval limit). interval = 0xFFFFFFFF with the other two 0 takes only what has
// already arrived; interval and multiplier both 0xFFFFFFFF with 0 < constant < 0xFFFFFFFF
// return as soon as any byte has arrived (with what has come), or after constant.
struct ReadTimeouts {
    uint32_t interval = 0;
    uint32_t multiplier = 15;
    uint32_t constant = 15;
};

class SerialPort {
  public:
    // Write time-outs: a write of n bytes may take 10 ms per byte plus 100 ms.
    static constexpr uint32_t kWriteMultiplierMs = 10;
    static constexpr uint32_t kWriteConstantMs = 100;
    // Bound of a read that has no total time-out: the longest read the console asks for.
    static constexpr uint32_t kUnboundedReadCapMs = 60000;
    static constexpr uint32_t kNoWaitInterval = 0xFFFFFFFF;
    static constexpr uint32_t kMaxTimeout = 0xFFFFFFFF;

    explicit SerialPort(std::shared_ptr<SerialDevice> device = PosixSerialDevice());
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // The device of port number n (trelkon/port_resolution.h). In order of precedence:
    //   1. the environment variable VKTM_COM<n>, e.g. VKTM_COM1=/dev/ttyUSB0;
    //   2. a line "n=/dev/..." in the file named by VKTM_SERIAL_MAP ('#' starts a comment;
    //      the first line for n counts; a missing file is skipped);
    //   3. the user's binding of n (trelkon/port_bindings.h);
    //   4. /dev/ttyS<n-1> for n >= 1; no device (empty) for other numbers.
    static std::string DevicePathForPort(long n);

    // Opens port n for exclusive use (closing what was open), holding the device's lock until
    // Close(). False if it cannot be opened, if another link holds it, or if the VKTM_SERIAL_MAP
    // file has a line that is not "n=DEVICE" (see map_problem()).
    bool Open(long port);
    // That line as the last Open(port) found it, named with its number; empty when there was
    // none (or no file).
    const std::string& map_problem() const { return map_problem_; }
    // After a failed open: a second line (after CR LF) when the user may not open the device
    // (EACCES or EPERM), naming the group to join, or when another link holds it, naming the
    // process where it can be seen; empty otherwise.
    const std::string& open_problem() const { return open_problem_; }
    bool OpenPath(const std::string& path);
    // The device path of the last open, tried or done.
    const std::string& path() const { return path_; }
    bool IsOpen() const { return fd_ >= 0; }
    void Close();

    // Raw 8-bit bytes, 1 stop bit, mark parity checked on input, no flow control, RTS on, the
    // given read time-outs. Unsupported baud rates fail, and so do settings the driver does not
    // hold when read back. Input and output are discarded whatever the outcome; on failure the
    // port stays open.
    bool Configure(long baud, const ReadTimeouts& timeouts);
    void SetTimeouts(const ReadTimeouts& timeouts) { timeouts_ = timeouts; }

    // The driver's RS-485 mode (after Configure). False when the driver refuses it or does
    // not hold it when read back; nothing is sent then.
    bool SetRs485(const Rs485Mode& mode);
    // RTS low while idle, raised around each write until its last bit has left. False when
    // the port has no RTS line to drive.
    bool SetRtsToggle(bool on);
    const ReadTimeouts& timeouts() const { return timeouts_; }

    // Switches the ninth bit of the bytes written from now on. A change waits until the bytes
    // written before it have left the wire. False if the driver refuses the change or does not
    // hold it when read back, or if the output queue does not empty within the last write's
    // time-out (then output_stuck() is true and nothing was changed).
    bool SetParity(Parity parity);
    bool output_stuck() const { return output_stuck_; }
    // The parity last asked for, even when the driver refused it. A pseudo-terminal drops
    // PARENB from its settings, so this is never read back from the port.
    Parity parity() const { return parity_; }

    // Discards everything pending in both directions.
    bool Purge();
    // Discards pending input and output, then writes all n bytes and waits until the driver
    // has passed them on, within the write time-outs. False on a short or failed write.
    bool Write(const uint8_t* bytes, size_t n);
    // Reads exactly n bytes within the read time-outs. False when fewer arrive.
    bool ReadExact(uint8_t* bytes, size_t n) { return ReadUpTo(bytes, n) == n; }
    // Reads up to n bytes within the read time-outs; how many arrived.
    size_t ReadUpTo(uint8_t* bytes, size_t n);
    // The device went away while open: a hang-up or an I/O error (an unplugged adapter).
    bool gone() const { return gone_; }
    // Bytes that arrived with a parity or framing error since the port was opened.
    size_t marked_bytes() const { return marked_bytes_; }
    // Bytes received so far, those a purge discarded included; only grows.
    size_t received_bytes() const { return received_bytes_; }

    void SetTrace(LinkTrace trace) { trace_ = trace; }
    LinkTrace& trace() { return trace_; }

  private:
    struct PortDevice {
        std::string path;
        std::string map_problem;
    };
    static PortDevice DeviceForPort(long n);

    bool ApplyParity(Parity parity);
    bool WriteBytes(const uint8_t* bytes, size_t n);
    bool SetAttr(const termios& wanted);
    void WaitForWireTime();
    bool WaitOutputSent(SerialDevice::Clock::time_point deadline);
    SerialDevice::Clock::duration WireTime(size_t bytes) const;
    SerialDevice::Clock::time_point WriteDeadline(size_t bytes) const;

    std::shared_ptr<SerialDevice> device_;
    int fd_ = -1;
    long baud_ = 0;
    ReadTimeouts timeouts_;
    Parity parity_ = Parity::Mark;
    bool parity_applied_ = false;  // parity_ is what the port has
    bool output_stuck_ = false;
    bool rts_toggle_ = false;
    std::string path_;
    bool gone_ = false;
    size_t marked_bytes_ = 0;
    size_t received_bytes_ = 0;
    std::string map_problem_;
    std::string open_problem_;
    size_t last_write_bytes_ = 0;
    SerialDevice::Clock::time_point last_write_handed_over_{};
    ParityMarkDecoder decoder_;
    LinkTrace trace_ = LinkTrace::FromEnvironment();
};

}  // namespace trelkon
