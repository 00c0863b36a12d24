// A terminal played by a script on a pseudo-terminal: for each step it reads an address byte
// or a whole frame from the console and writes the step's reply bytes, so a test can send
// replies no real terminal would.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

class ScriptedPty {
  public:
    struct Step {
        bool address;                // read one address byte, else one frame
        std::vector<uint8_t> reply;  // written back as they are
    };

    explicit ScriptedPty(std::vector<Step> steps) : steps_(std::move(steps)) {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[128];
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0 ||
            ptsname_r(master_, name, sizeof name) != 0)
            throw std::runtime_error("pseudo-terminal set-up failed");
        slavePath_ = name;
        // Held open in raw mode so the console's opening and closing never hangs up the pair.
        slaveHold_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        termios t{};
        if (slaveHold_ < 0 || tcgetattr(slaveHold_, &t) != 0)
            throw std::runtime_error("slave");
        cfmakeraw(&t);
        tcsetattr(slaveHold_, TCSANOW, &t);
        thread_ = std::thread([this] { Run(); });
    }
    ~ScriptedPty() {
        if (thread_.joinable())
            thread_.join();
        close(slaveHold_);
        close(master_);
    }
    ScriptedPty(const ScriptedPty&) = delete;
    ScriptedPty& operator=(const ScriptedPty&) = delete;

    const std::string& SlavePath() const { return slavePath_; }
    // What the console sent, one entry per step carried out; valid after Finish().
    const std::vector<std::vector<uint8_t>>& Received() const { return received_; }
    void Finish() {
        if (thread_.joinable())
            thread_.join();
    }

  private:
    static constexpr int kReadBoundMs = 5000;

    bool ReadExact(uint8_t* out, size_t n) {
        for (size_t got = 0; got < n;) {
            pollfd fd{master_, POLLIN, 0};
            if (poll(&fd, 1, kReadBoundMs) <= 0)
                return false;
            const ssize_t r = read(master_, out + got, n - got);
            if (r <= 0)
                return false;
            got += static_cast<size_t>(r);
        }
        return true;
    }

    void Run() {
        for (const Step& step : steps_) {
            uint8_t head[2] = {};
            std::vector<uint8_t> in;
            if (step.address) {
                if (!ReadExact(head, 1))
                    return;
                in.assign(head, head + 1);
            } else {
                if (!ReadExact(head, 2))
                    return;
                in.assign(head, head + 2);
                in.resize(2 + static_cast<size_t>(head[1]) + 1);
                if (!ReadExact(in.data() + 2, in.size() - 2))
                    return;
            }
            received_.push_back(in);
            if (write(master_, step.reply.data(), step.reply.size()) < 0)
                return;
        }
    }

    std::vector<Step> steps_;
    int master_ = -1;
    int slaveHold_ = -1;
    std::string slavePath_;
    std::vector<std::vector<uint8_t>> received_;
    std::thread thread_;
};
