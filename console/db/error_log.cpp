/*
 * Appends entries to ErrorLog.txt under two locks: a process-wide mutex orders this program's
 * threads, and an exclusive flock on the open file orders other processes. WriteEntry first
 * records the description as LastError. It then resolves the path, creates the folder, writes the
 * header into an empty file and adds the entry with one write at the end. Any failure to open,
 * stat, seek or write is reported through the sink set by SetAlertSink, or on standard error when
 * no sink is set.
 */
#include "error_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <system_error>

#include "last_error.h"

namespace fs = std::filesystem;

namespace {

constexpr char kHeader[] =
    ";此文件为系统自动产生的错误日志，它记录了系统在运行过程中产生的错误，以备分析错误原因。"
    "\r\n\r\n";
constexpr char kOpenFailed[] = "创建或打开日志文件失败！";

// Atomic, so SetAlertSink may run on another thread while an entry is being written. The stored
// sink is dereferenced for as long as it stays set.
std::atomic<MessageSink*> g_alert{nullptr};

std::mutex& LogLock() {
    // The mutex is never destroyed at exit, so a WriteEntry called from another static object's
    // destructor still has a live mutex to lock.
    static auto* lock = new std::mutex;  // never destroyed
    return *lock;
}

std::string LocalTimeText() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r writes into the caller's struct rather than a shared static buffer.
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

bool WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    // write may accept fewer bytes than asked, so the loop resumes at done. It retries on EINTR
    // and gives up on any other error or on a zero return.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

void Alert() {
    if (MessageSink* sink = g_alert.load())
        sink->Show(kOpenFailed, MessageIcon::Exclamation);
    else
        std::fprintf(stderr, "%s\n", kOpenFailed);
}

// Holds the file open and locked against other processes for one entry.
class LockedFile {
  public:
    explicit LockedFile(const fs::path& path)
        : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
        if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~LockedFile() {
        if (fd_ >= 0)
            ::close(fd_);  // also releases the lock
    }
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;

    int fd() const { return fd_; }

  private:
    int fd_;
};

}  // namespace

namespace ErrorLog {

fs::path FilePath() {
    // An empty VKTM_ERROR_LOG counts as unset.
    if (const char* set = std::getenv("VKTM_ERROR_LOG"); set && *set)
        return set;
    std::error_code ec;
    const fs::path program = fs::read_symlink("/proc/self/exe", ec);
    // An installed program's folder (/usr/bin) is root's to write, but no place for a log.
    const bool installed = program.native().rfind("/usr/", 0) == 0;
    // A failed readlink leaves ec set, and the path then falls through to the state folder.
    if (!ec && !installed && ::access(program.parent_path().c_str(), W_OK) == 0)
        return program.parent_path() / "ErrorLog.txt";
    fs::path state;
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg)
        state = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home)
        state = fs::path(home) / ".local" / "state";
    else
        state = fs::temp_directory_path();
    return state / "vktm" / "ErrorLog.txt";
}

bool WriteEntry(const std::string& function, const std::string& description,
                const std::optional<std::string>& rawData, int level) {
    std::lock_guard guard(LogLock());
    LastError::Set(description, level);
    const fs::path path = FilePath();
    std::error_code ec;
    // Errors here are ignored: if the folder is still missing, the open below fails and raises the
    // alert.
    fs::create_directories(path.parent_path(), ec);
    LockedFile file(path);
    if (file.fd() < 0) {
        Alert();
        return false;
    }
    struct stat st {};
    if (::fstat(file.fd(), &st) != 0) {
        Alert();
        return false;
    }
    std::string text;
    // The header is written only when the locked file is empty. Because the flock is held, this
    // size check and the append act as one step for other processes.
    if (st.st_size == 0)
        text = kHeader;
    text += ";函数名：" + function + "\r\n描述：" + description + "\r\n原始数据：" +
            rawData.value_or("(null)") + "\r\n记录时间：" + LocalTimeText() + "\r\n\r\n";
    // One write at the end under the lock: an entry is never split by another writer.
    if (::lseek(file.fd(), 0, SEEK_END) < 0 || !WriteAll(file.fd(), text)) {
        Alert();
        return false;
    }
    return true;
}

void SetAlertSink(MessageSink* sink) {
    g_alert.store(sink);
}

}  // namespace ErrorLog
