/*
 * Runs a separate reader program over a file that is already open and collects its answer through
 * a socket. RunReader forks a child whose standard streams are /dev/null and which gets the file
 * and its socket end at fixed descriptor numbers, under resource limits. It then sends the request
 * and reads the reply in one poll loop, bounded by a deadline and a reply size, and a Child guard
 * kills and reaps the reader on every early exit. ReaderProgram looks for the program next to the
 * module that holds this code.
 */
#include "jet_reader.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <utility>

#include "backend.h"

namespace dbaccess::jet {
namespace {

constexpr const char* kProgramName = "vktm-jet-reader";
// Sources are copied to 10 or above before the child's dup2 calls onto 0 to 4, so no dup2
// overwrites a source still to be copied: if the socket sat at 3 and the file at 4, dup2 onto 3
// would lose the socket first.
constexpr int kHighFd = 10;  // above every number the child is given

// The sanitizer reserves terabytes of address space up front; it cannot run under RLIMIT_AS.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&&) = delete;
    ~Fd() { Close(); }
    int get() const { return fd_; }
    void Close() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_;
};

[[noreturn]] void Unavailable(const char* what) {
    throw DbError(
        ReaderUnavailable(std::string("无法启动读取进程：") + what + "：" + std::strerror(errno)));
}

Fd High(int fd) {
    // The high copies are close-on-exec; dup2 clears that flag on its target, so only descriptors
    // 0 to 4 cross the exec.
    Fd high(::fcntl(fd, F_DUPFD_CLOEXEC, kHighFd));
    if (high.get() < 0)
        Unavailable("dup");
    return high;
}

// Kills (with any process it started) and reaps the reader unless it was reaped already.
class Child {
  public:
    explicit Child(pid_t pid) : pid_(pid) {}
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (pid_ > 0) {
            Kill();
            Reap(0);
        }
    }
    // The group signal reaches anything the reader started; the direct one also covers a child
    // killed before it ran setpgid.
    void Kill() const {
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
    }
    // The exit status once the reader has ended, polling until `deadline`; nothing after it.
    std::optional<int> WaitUntil(std::chrono::steady_clock::time_point deadline) {
        for (;;) {
            if (auto status = Reap(WNOHANG))
                return status;
            if (std::chrono::steady_clock::now() >= deadline)
                return std::nullopt;
            // Polls every 2 ms, because waitpid itself takes no timeout.
            timespec pause{0, 2'000'000};
            ::nanosleep(&pause, nullptr);
        }
    }

  private:
    std::optional<int> Reap(int flags) {
        int status = 0;
        pid_t got;
        do {
            got = ::waitpid(pid_, &status, flags);
        } while (got < 0 && errno == EINTR);
        if (got == 0)
            return std::nullopt;
        // Marking the child as gone keeps ~Child from signalling a pid that may since have been
        // reused.
        pid_ = -1;
        // ECHILD: someone else reaped it; its status is lost.
        return got < 0 ? W_EXITCODE(255, 0) : status;
    }
    pid_t pid_;
};

}  // namespace

std::string ReaderProgram() {
    namespace fs = std::filesystem;
    Dl_info info{};
    link_map* map = nullptr;
    fs::path self;
    // dladdr1 with RTLD_DL_LINKMAP gives the loaded object that holds this function, so a shared
    // library finds its own directory; when that entry has an empty name, /proc/self/exe is used
    // instead.
    if (::dladdr1(reinterpret_cast<void*>(&ReaderProgram), &info, reinterpret_cast<void**>(&map),
                  RTLD_DL_LINKMAP) &&
        map && map->l_name && *map->l_name)
        self = map->l_name;
    else {
        std::error_code ec;
        self = fs::read_symlink("/proc/self/exe", ec);
    }
    const fs::path dir = self.parent_path();
    const fs::path beside = dir / kProgramName;
    for (const auto& candidate : {beside, dir / ".." / "lib" / kProgramName})
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate.lexically_normal().string();
    // When neither candidate is executable, the path beside the module is returned, and
    // RunReader's access check then reports it as not found.
    return beside.string();
}

std::vector<unsigned char> RunReader(const std::vector<std::string>& argv, int file,
                                     std::span<const unsigned char> request,
                                     const ReaderLimits& limits) {
    if (argv.empty() || ::access(argv[0].c_str(), X_OK) != 0)
        throw DbError(ReaderUnavailable("找不到读取程序 " + (argv.empty() ? "" : argv[0])));
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        Unavailable("socketpair");
    Fd ours(pair[0]);
    // High makes a copy of the socket end, so the original pair[1] is closed right after.
    Fd theirs(High(pair[1]));
    ::close(pair[1]);
    Fd checked(High(file));
    Fd devnull(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (devnull.get() < 0)
        Unavailable("/dev/null");
    // devnull closes at the end of the function; the child uses only this high copy.
    Fd null(High(devnull.get()));

    // Everything the child uses is made before fork: between fork and exec it may only make
    // async-signal-safe calls.
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const rlimit as{limits.addressSpace, limits.addressSpace};
    // The reader gets SIGXCPU at the soft CPU limit and SIGKILL at the hard one a second later;
    // SIGXCPU is reported separately below.
    const rlimit cpu{limits.cpuSeconds, limits.cpuSeconds + 1};
    // A zero file-size limit stops the reader from writing files, and a zero core limit keeps a
    // crash from leaving a core file.
    const rlimit none{0, 0};
    sigset_t unblocked;
    // The child inherits the parent's signal mask through fork and exec, so the mask is cleared
    // just before exec.
    sigemptyset(&unblocked);

    pid_t pid = ::fork();
    if (pid < 0)
        Unavailable("fork");
    if (pid == 0) {
        ::setpgid(0, 0);  // so that a kill reaches whatever it starts
        if (::dup2(null.get(), 0) < 0 || ::dup2(null.get(), 1) < 0 || ::dup2(null.get(), 2) < 0 ||
            ::dup2(checked.get(), kReaderFileFd) < 0 || ::dup2(theirs.get(), kReaderSocketFd) < 0)
            ::_exit(127);
        ::close_range(kReaderSocketFd + 1, ~0U, 0);
        // Any failure here exits with 127, which the parent reports as an abnormal exit status.
        if ((!kAddressSanitizer && ::setrlimit(RLIMIT_AS, &as) != 0) ||
            ::setrlimit(RLIMIT_CPU, &cpu) != 0 || ::setrlimit(RLIMIT_FSIZE, &none) != 0 ||
            ::setrlimit(RLIMIT_CORE, &none) != 0)
            ::_exit(127);
        ::sigprocmask(SIG_SETMASK, &unblocked, nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    // The guard is created right after fork, so any throw below kills and reaps the reader.
    Child child(pid);
    // Dropping the parent's copy of the reader's socket end lets recv see end-of-file once the
    // reader has closed its own.
    theirs.Close();
    checked.Close();
    null.Close();

    const auto deadline = std::chrono::steady_clock::now() + limits.deadline;
    std::size_t sent = 0;
    bool writing = true;
    // With nothing to send, the write side is shut at once so the reader sees the end of its
    // input.
    if (request.empty()) {
        ::shutdown(ours.get(), SHUT_WR);
        writing = false;
    }
    std::vector<unsigned char> reply;
    for (bool eof = false; !eof;) {
        // Rounded up, so a fraction of a millisecond left still waits instead of spinning on a
        // zero timeout.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline -
                                                                 std::chrono::steady_clock::now());
        if (left.count() <= 0)
            throw DbError(Damaged("读取超时"));  // ~Child kills it
        pollfd p{ours.get(), static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0};
        int n = ::poll(&p, 1, static_cast<int>(left.count()));
        if (n < 0 && errno != EINTR)
            Unavailable("poll");
        // A poll timeout or EINTR goes back to the deadline check at the top of the loop.
        if (n <= 0)
            continue;
        if (writing && (p.revents & (POLLOUT | POLLERR | POLLHUP))) {
            // MSG_NOSIGNAL turns a closed reader into EPIPE instead of SIGPIPE for this process,
            // and MSG_DONTWAIT keeps a partial send from blocking.
            ssize_t w = ::send(ours.get(), request.data() + sent, request.size() - sent,
                               MSG_NOSIGNAL | MSG_DONTWAIT);
            if (w > 0)
                sent += static_cast<std::size_t>(w);
            // A reader that stops listening says why by how it ends.
            if (sent == request.size() || (w < 0 && errno != EAGAIN && errno != EINTR)) {
                ::shutdown(ours.get(), SHUT_WR);
                writing = false;
            }
        }
        if (p.revents & (POLLIN | POLLERR | POLLHUP)) {
            unsigned char buffer[64 * 1024];
            ssize_t r = ::recv(ours.get(), buffer, sizeof buffer, MSG_DONTWAIT);
            if (r > 0) {
                // reply.size() never exceeds limits.replyBytes, so the subtraction cannot wrap;
                // with a limit of 100 and 90 bytes held, a 20-byte chunk is refused.
                if (static_cast<std::size_t>(r) > limits.replyBytes - reply.size())
                    throw DbError(Damaged("读取结果过大"));
                reply.insert(reply.end(), buffer, buffer + r);
            } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
                // A zero read means the reader closed its end; any error other than EAGAIN or
                // EINTR also ends the loop.
                eof = true;
            }
        }
    }
    // Reading ends when the socket closes, which need not be when the reader exits, so the wait
    // uses the same deadline.
    auto status = child.WaitUntil(deadline);
    if (!status)
        throw DbError(Damaged("读取超时"));
    // A signal ends the reader by force; SIGXCPU gets its own message, and any other signal is
    // reported by number.
    if (WIFSIGNALED(*status)) {
        if (WTERMSIG(*status) == SIGXCPU)
            throw DbError(Damaged("读取进程超出处理时间限制"));
        throw DbError(Damaged("读取进程异常终止：信号 " + std::to_string(WTERMSIG(*status))));
    }
    // A status lost to ECHILD appears here as exit status 255.
    if (WEXITSTATUS(*status) != 0)
        throw DbError(Damaged("读取进程异常退出：状态 " + std::to_string(WEXITSTATUS(*status))));
    return reply;
}

}  // namespace dbaccess::jet
