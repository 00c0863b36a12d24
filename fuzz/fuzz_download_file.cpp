// The download files (WAV and bitmap headers), the name headers and the hex key. The first
// byte picks the reader; files are read from a file in memory, as the flows read them.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "download_file.h"
#include "hex_text.h"

namespace {

const std::string& FilePath(int fd) {
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    return path;
}

int MemoryFile() {
    static const int fd = memfd_create("download", 0);
    if (fd < 0)
        std::abort();
    return fd;
}

volatile unsigned seen;  // keeps the reads of the part

// A part that can go must lie inside its file; every byte of it is read.
void CheckPart(const FilePart& part) {
    if (part.fault != FilePart::Fault::None)
        return;
    if (part.begin > part.file.size() || part.length > part.file.size() - part.begin)
        __builtin_trap();
    unsigned sum = 0;
    for (BYTE b : part.Data())
        sum += b;
    seen = sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const uint8_t mode = data[0] % 6;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (mode) {
        case 0:
        case 1:
        case 2:
        case 3: {
            const int fd = MemoryFile();
            if (ftruncate(fd, 0) != 0 || pwrite(fd, text.data(), text.size(), 0) < 0)
                std::abort();
            const std::string& path = FilePath(fd);
            CheckPart(mode == 0   ? VoicePart(path)
                      : mode == 1 ? FontIconPart(path, false)
                      : mode == 2 ? FontIconPart(path, true)
                                  : UpgradePart(path));
            break;
        }
        case 4: {
            const std::string name = FileBaseName(text);
            VoiceHeader(name);
            FontIconHeader(name, static_cast<uint32_t>(size));
            break;
        }
        default:
            if (auto key = ParseHexKey(text); key && key->size() > text.size() / 2)
                __builtin_trap();  // two digits per byte at least
            break;
    }
    return 0;
}
