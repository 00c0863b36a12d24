// vktm-jet-reader: reads one selection from a Jet file for the console, which starts it with
// limits (jet_reader.cpp). The file is open as descriptor 3, already checked; the request comes
// on descriptor 4 and the reply goes back on it. argv[1] is the file's name for messages.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "backend.h"
#include "jet_contain.h"
#include "jet_file.h"
#include "jet_wire.h"

namespace {

using dbaccess::jet::kReaderFileFd;
using dbaccess::jet::kReaderSocketFd;

// The console bounds the request far below this.
constexpr std::size_t kMaxRequestBytes = std::size_t{32} << 20;

bool ReadRequest(std::vector<unsigned char>& request) {
    unsigned char buffer[16 * 1024];
    for (;;) {
        ssize_t n = ::read(kReaderSocketFd, buffer, sizeof buffer);
        if (n == 0)
            return true;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (request.size() + static_cast<std::size_t>(n) > kMaxRequestBytes)
            return false;
        request.insert(request.end(), buffer, buffer + n);
    }
}

void WriteAll(std::span<const unsigned char> bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(kReaderSocketFd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ::_exit(3);  // the console has gone; nobody to tell
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    std::vector<unsigned char> request;
    if (!ReadRequest(request))
        return 4;
    dbaccess::jet::ReplyWriter out(WriteAll);
    try {
        struct stat st {};
        if (::fstat(kReaderFileFd, &st) != 0)
            return 5;
        auto selection = dbaccess::jet::DecodeSelection(request);
        dbaccess::jet::JetFile file("/proc/self/fd/" + std::to_string(kReaderFileFd), argv[1],
                                    static_cast<std::size_t>(st.st_size));
        file.Select(selection, out);
    } catch (const std::bad_alloc&) {
        out.Error(dbaccess::jet::Damaged("读取进程超出内存限制"));
    } catch (const std::exception& e) {
        out.Error(e.what());
    }
    // Without the exit handlers: libmdb's leaks are no news, and the reply is already out.
    ::_exit(0);
}
