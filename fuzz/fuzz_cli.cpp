// The command line and batch parsers of vktm. The first byte picks the parser; a usage error
// is the expected answer to bad input, anything else thrown is a finding.
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "batch_lines.h"
#include "cli_options.h"

namespace {

// Arguments are separated by NUL bytes, as the kernel hands them over.
void ParseArguments(const std::string& text) {
    // The program name fills argv[0], so the first NUL-separated word becomes argv[1]; for
    // example, "a\0b" gives {"vktm", "a", "b"}.
    std::vector<std::string> words{"vktm"};
    std::string word;
    for (char c : text) {
        if (c == '\0') {
            words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    // The last word is pushed even when empty, so empty text gives one empty argument and a
    // trailing NUL gives a trailing empty one.
    words.push_back(word);
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    // A null entry ends argv, as the argv handed to main ends.
    argv.push_back(nullptr);
    const CliOptions o = ParseCommandLine(static_cast<int>(words.size()), argv.data());
    // An address the parser accepts must lie in 0..255; anything else traps.
    if (o.addr && (*o.addr < 0 || *o.addr > 255))
        __builtin_trap();
}

void ReadFromDescriptor(const std::string& text) {
    // One memory file serves every run, so it is emptied before each write and rewound so the
    // reader starts at offset 0.
    static const int fd = memfd_create("batch", 0);
    if (fd < 0 || ftruncate(fd, 0) != 0 ||
        pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()) ||
        lseek(fd, 0, SEEK_SET) != 0)
        std::abort();
    // Reading the batch back must give exactly the bytes written.
    if (ReadBatchText(fd, "batch") != text)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    // The first byte modulo 7 picks the parser; for example, byte 13 gives 6, the descriptor read.
    const uint8_t mode = data[0] % 7;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    // Only UsageError is caught, so any other exception escapes to the fuzzer.
    try {
        switch (mode) {
            case 0: {
                std::istringstream in(text);
                for (const BatchLine& line : ReadBatch(in)) {
                    // Each returned line must hold words and a number from 1 up.
                    if (line.words.empty() || line.number < 1)
                        __builtin_trap();
                }
                break;
            }
            case 1:
                ParseArguments(text);
                break;
            case 2:
                IntArgument(text, "N");
                break;
            case 3: {
                // With bounds 0 and 255 passed, a returned value outside them traps.
                const int value = IntArgument(text, "ADDR", 0, 255);
                if (value < 0 || value > 255)
                    __builtin_trap();
                break;
            }
            case 4: {
                const double yuan = YuanArgument(text, "YUAN");
                if (!std::isfinite(yuan) || yuan < 0 || yuan > 21474836.47)
                    __builtin_trap();
                break;
            }
            case 5:
                if (!std::isfinite(DateArgument(text, "FROM")))
                    __builtin_trap();
                break;
            default:
                ReadFromDescriptor(text);
                break;
        }
    } catch (const UsageError&) {
    }
    return 0;
}
