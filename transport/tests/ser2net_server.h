// ser2net speaking RFC 2217 in front of a serial device (in tests the pseudo-terminal of a
// simulated line), on a free loopback port, with its configuration in a scratch folder.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

extern char** environ;

namespace ser2nettest {

class Ser2netServer {
  public:
    // `accepter` is the telnet layer: "telnet(rfc2217)", or "telnet" for a server that
    // refuses COM-PORT-OPTION.
    explicit Ser2netServer(std::string device, const std::string& accepter = "telnet(rfc2217)")
        : device_(std::move(device)), accepter_(accepter) {
        char folder[] = "/tmp/ser2net-test-XXXXXX";
        if (!mkdtemp(folder))
            throw std::runtime_error("mkdtemp");
        folder_ = folder;
        // Another process may take the free port first: ser2net then exits and a new one is
        // picked.
        for (int attempt = 0; attempt < 5 && pid_ <= 0; ++attempt) {
            port_ = FreePort();
            Start(accepter);
        }
        if (pid_ <= 0)
            throw std::runtime_error("ser2net did not start; see " + (folder_ / "log").string());
    }

    ~Ser2netServer() {
        Stop();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    Ser2netServer(const Ser2netServer&) = delete;
    Ser2netServer& operator=(const Ser2netServer&) = delete;

    uint16_t Port() const { return port_; }
    std::string Url() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }

    // A plain TCP client of the server; with kickolduser it takes the line from the one before.
    // Returns the socket (the caller closes it), -1 when it cannot connect.
    int ConnectClient() const {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(port_);
        if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0)
            return fd;
        if (fd >= 0)
            close(fd);
        return -1;
    }

    void Stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

    // After Stop: serves again on the same port, as a restarted server does.
    void StartAgain() {
        Start(accepter_);
        if (pid_ <= 0)
            throw std::runtime_error("ser2net did not start again; see " +
                                     (folder_ / "log").string());
    }

  private:
    static uint16_t FreePort() {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in self{};
        self.sin_family = AF_INET;
        self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof self;
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&self), sizeof self) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&self), &length) != 0)
            throw std::runtime_error("no free loopback port");
        close(fd);
        return ntohs(self.sin_port);
    }

    // True once a socket listens on 127.0.0.1:port (state 0A in /proc/net/tcp).
    bool Listening() const {
        char local[32];
        std::snprintf(local, sizeof local, "0100007F:%04X", port_);
        std::ifstream table("/proc/net/tcp");
        std::string line;
        while (std::getline(table, line)) {
            std::istringstream fields(line);
            std::string slot, address, remote, state;
            fields >> slot >> address >> remote >> state;
            if (address == local && state == "0A")
                return true;
        }
        return false;
    }

    void Start(const std::string& accepter) {
        const std::string config = (folder_ / "ser2net.yaml").string();
        std::ofstream(config) << "connection: &line\n"
                              << "  accepter: " << accepter << ",tcp(nodelay),127.0.0.1," << port_
                              << "\n"
                              << "  connector: serialdev," << device_ << ",19200n81,local\n"
                              << "  options:\n"
                              << "    kickolduser: true\n"
                              << "    chardelay: false\n";
        const std::string log = (folder_ / "log").string();
        const std::string pidfile = (folder_ / "pid").string();
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                         0600);
        posix_spawn_file_actions_adddup2(&files, 1, 2);
        const char* argv[] = {"ser2net",       "-n",   "-c", config.c_str(), "-P",
                              pidfile.c_str(), nullptr};
        pid_t pid = -1;
        const int failed =
            posix_spawnp(&pid, "ser2net", &files, nullptr, const_cast<char* const*>(argv), environ);
        posix_spawn_file_actions_destroy(&files);
        if (failed != 0)
            throw std::runtime_error("ser2net cannot be started (is it installed?)");
        // Ready when it listens; gone when it could not.
        for (;;) {
            if (Listening()) {
                pid_ = pid;
                return;
            }
            if (waitpid(pid, nullptr, WNOHANG) == pid)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    std::string device_;
    std::string accepter_;
    std::filesystem::path folder_;
    uint16_t port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace ser2nettest
