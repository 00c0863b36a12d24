// Files for the download flows: base names, start headers, and the part of a file to send.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/types.h"

constexpr size_t kHeaderSize = 24;
constexpr size_t kVoiceNameBytes = 24;     // the whole header
constexpr size_t kFontIconNameBytes = 20;  // the last four bytes carry the length
constexpr size_t kBlockData = 124;

using FileHeader = std::array<BYTE, kHeaderSize>;

// The file name after the last path separator ('/' or '\'), without its extension.
std::string FileBaseName(std::string_view path);

// A name in GBK, the terminal's text encoding; none when it holds a character GBK has no code
// for (or is not UTF-8). Lengths in the header are GBK bytes.
std::optional<std::string> ToGbk(std::string_view utf8);

// The GBK name zero-padded; empty when it does not fit the name bytes (it is never cut).
std::optional<FileHeader> VoiceHeader(std::string_view name);
// The GBK name zero-padded, then the length little-endian in bytes 20 to 23.
std::optional<FileHeader> FontIconHeader(std::string_view name, uint32_t length);

// The bytes of a file that go to the terminal, or why none can go.
struct FilePart {
    enum class Fault {
        None,
        Unreadable,  // cannot be opened or read
        BadLength,   // its header points outside the file, or it is too long to send
    };
    Fault fault = Fault::None;
    std::vector<BYTE> file;  // the whole file
    size_t begin = 0;        // first byte to send
    size_t length = 0;       // bytes to send

    std::span<const BYTE> Data() const { return std::span(file).subspan(begin, length); }
};

// Largest file the flows take: offsets travel in 32 bits, and far less fits a terminal.
constexpr size_t kMaxFileBytes = size_t{64} << 20;

// A WAV file: its 44-byte header and the data length the header gives at byte 40.
FilePart VoicePart(const std::string& path);
// A font or icon file: whole for "Dis_" and "Pri_" names, otherwise a bitmap sent from the
// pixel data offset its header gives at byte 10.
FilePart FontIconPart(const std::string& path, bool whole);
// An upgrade image: the whole file (an empty one is BadLength: a block carries data).
FilePart UpgradePart(const std::string& path);

uint32_t ReadLE32(std::span<const BYTE> bytes, size_t at);
void PutLE32(BYTE* at, uint32_t value);
