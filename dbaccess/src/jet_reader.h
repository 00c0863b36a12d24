// The process that reads Jet files for us: started with limits, given the checked file and the
// request, read with a deadline and a size bound, and always reaped.
#pragma once

#include <sys/resource.h>

#include <chrono>
#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "jet_contain.h"

namespace dbaccess::jet {

struct ReaderLimits {
    std::chrono::milliseconds deadline = kReaderDeadline;
    std::size_t replyBytes = kMaxReplyBytes;
    rlim_t addressSpace = kReaderAddressSpace;  // not applied in AddressSanitizer builds
    rlim_t cpuSeconds = kReaderCpuSeconds;
};

// The reader program installed beside this library, or beside the library folder of a program
// that links the reading code itself (tests, fuzz targets).
std::string ReaderProgram();

// Runs `argv` (argv[0] the program) with `file` as its kReaderFileFd and a socket to us as its
// kReaderSocketFd; sends `request`, then collects everything it writes until it exits. Returns
// that when it exited with status 0; throws DbError naming the reason otherwise (a signal, a
// limit, the deadline, a reply over the bound), having killed it where needed.
std::vector<unsigned char> RunReader(const std::vector<std::string>& argv, int file,
                                     std::span<const unsigned char> request,
                                     const ReaderLimits& limits = {});

}  // namespace dbaccess::jet
