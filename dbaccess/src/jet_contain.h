// How far a Jet file and the process that reads it may go, and the line a user sees when a
// read is stopped. libmdb trusts the file it reads, so it only ever runs in that process.
#pragma once

#include <sys/resource.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace dbaccess::jet {

// Operation logs are about 128 KB; a file far above that is not one.
inline constexpr std::size_t kMaxFileBytes = std::size_t{64} << 20;

// The reader process: memory, processor time and the wall-clock time we wait for it. A good
// log reads in milliseconds; these only stop a reader that has gone astray.
inline constexpr rlim_t kReaderAddressSpace = rlim_t{1} << 30;
inline constexpr rlim_t kReaderCpuSeconds = 10;
inline constexpr std::chrono::milliseconds kReaderDeadline{20'000};

// What the reader may send back. The whole result is held in memory until the import has read
// every row, so the bounds keep that memory modest.
inline constexpr std::size_t kMaxReplyBytes = std::size_t{128} << 20;
inline constexpr std::size_t kMaxRows = 200'000;
inline constexpr std::size_t kMaxCells = 2'000'000;
inline constexpr std::size_t kMaxColumns = 255;  // Jet's own limit per table
inline constexpr std::size_t kMaxFieldBytes = std::size_t{1} << 20;

// The descriptors the reader gets: the file as checked, and its socket to us.
inline constexpr int kReaderFileFd = 3;
inline constexpr int kReaderSocketFd = 4;

// "The log is damaged" with the reason, as one sentence.
inline std::string Damaged(std::string_view reason) {
    return "操作日志文件已损坏，无法读取（" + std::string(reason) + "）。";
}
// The reader itself could not run; the file may well be good.
inline std::string ReaderUnavailable(std::string_view reason) {
    return "无法读取操作日志文件（" + std::string(reason) + "）。";
}

}  // namespace dbaccess::jet
