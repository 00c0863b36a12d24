/*
 * Reads download files into memory and works out which span of each one goes to the terminal. It
 * refuses files that cannot be read, that change while they are read, or whose header points past
 * their end. ReadFile does the common read and size checks; VoicePart, FontIconPart and
 * UpgradePart then narrow the span by file kind, and Refused clears it. Name headers are built
 * from GBK text, and the little-endian helpers read and write 32-bit fields.
 */
#include "download_file.h"

#include <iconv.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>

namespace {

// A WAV header is 44 bytes and holds its data length at byte 40; a bitmap header holds its pixel
// data offset at byte 10.
constexpr size_t kWavHeader = 44;
constexpr size_t kWavDataLengthAt = 40;
constexpr size_t kBitmapPixelOffsetAt = 10;

// The fault starts as Unreadable so that every early return reports it; only a full read of a
// regular file clears it, and then the length is the whole file.
FilePart ReadFile(const std::string& path) {
    FilePart part;
    part.fault = FilePart::Fault::Unreadable;
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
    struct stat st {};
    if (!f || fstat(fileno(f.get()), &st) != 0 || !S_ISREG(st.st_mode))
        return part;
    if (static_cast<uintmax_t>(st.st_size) > kMaxFileBytes) {
        part.fault = FilePart::Fault::BadLength;
        return part;
    }
    part.file.resize(static_cast<size_t>(st.st_size));
    // A file that changes size while it is read is refused rather than sent half.
    const bool whole = part.file.empty() || std::fread(part.file.data(), 1, part.file.size(),
                                                       f.get()) == part.file.size();
    // A byte that is still readable after st_size bytes means the file grew after fstat.
    if (!whole || std::fgetc(f.get()) != EOF) {
        part.file.clear();
        return part;
    }
    part.fault = FilePart::Fault::None;
    part.length = part.file.size();
    return part;
}

// Empties the span so that Data() is empty for a refused part; the file bytes themselves stay.
FilePart Refused(FilePart part, FilePart::Fault fault) {
    part.fault = fault;
    part.begin = part.length = 0;
    return part;
}

// A name that is too long gives nothing; a shorter one is copied from the front and the rest stays
// zero, so with the 20-byte limit bytes 20 to 23 are left free for FontIconHeader.
std::optional<FileHeader> NameHeader(std::string_view name, size_t nameBytes) {
    if (name.size() > nameBytes)
        return std::nullopt;
    FileHeader header{};
    std::copy(name.begin(), name.end(), header.begin());
    return header;
}

}  // namespace

std::string FileBaseName(std::string_view path) {
    const auto slash = path.find_last_of("/\\");
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot != std::string_view::npos)
        name = name.substr(0, dot);
    return std::string(name);
}

std::optional<std::string> ToGbk(std::string_view utf8) {
    const iconv_t cd = iconv_open("GBK", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    // A character takes at least one byte in UTF-8 and at most two in GBK.
    std::string gbk(utf8.size() * 2, '\0');
    char* in = const_cast<char*>(utf8.data());
    size_t inLeft = utf8.size();
    char* out = gbk.data();
    size_t outLeft = gbk.size();
    const bool whole = iconv(cd, &in, &inLeft, &out, &outLeft) != static_cast<size_t>(-1);
    iconv_close(cd);
    if (!whole)
        return std::nullopt;
    gbk.resize(gbk.size() - outLeft);
    return gbk;
}

std::optional<FileHeader> VoiceHeader(std::string_view name) {
    return NameHeader(name, kVoiceNameBytes);
}

std::optional<FileHeader> FontIconHeader(std::string_view name, uint32_t length) {
    auto header = NameHeader(name, kFontIconNameBytes);
    if (header)
        PutLE32(header->data() + kFontIconNameBytes, length);
    return header;
}

FilePart VoicePart(const std::string& path) {
    FilePart part = ReadFile(path);
    if (part.fault != FilePart::Fault::None)
        return part;
    if (part.file.size() < kWavHeader)
        return Refused(std::move(part), FilePart::Fault::BadLength);
    // For a 1000-byte data length the part is the first 1044 bytes; any bytes after that are not
    // sent.
    const size_t length = ReadLE32(part.file, kWavDataLengthAt) + size_t{kWavHeader};
    if (length > part.file.size())
        return Refused(std::move(part), FilePart::Fault::BadLength);
    part.length = length;
    return part;
}

FilePart FontIconPart(const std::string& path, bool whole) {
    FilePart part = ReadFile(path);
    if (part.fault != FilePart::Fault::None || whole)
        return part;
    if (part.file.size() < kBitmapPixelOffsetAt + 4)
        return Refused(std::move(part), FilePart::Fault::BadLength);
    const size_t pixels = ReadLE32(part.file, kBitmapPixelOffsetAt);
    if (pixels > part.file.size())
        return Refused(std::move(part), FilePart::Fault::BadLength);
    part.begin = pixels;
    // Sends from the pixel offset to the end of the file; an offset equal to the file size leaves
    // an empty span.
    part.length = part.file.size() - pixels;
    return part;
}

FilePart UpgradePart(const std::string& path) {
    FilePart part = ReadFile(path);
    if (part.fault == FilePart::Fault::None && part.file.empty())
        return Refused(std::move(part), FilePart::Fault::BadLength);
    return part;
}

uint32_t ReadLE32(std::span<const BYTE> bytes, size_t at) {
    return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
           static_cast<uint32_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

void PutLE32(BYTE* at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<BYTE>(value >> (8 * i));
}
