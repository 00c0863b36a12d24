// Download commands of a terminal: voice files, font/icon files and the upgrade image.
#include <algorithm>

#include "sim/error_codes.h"
#include "sim/terminal.h"

namespace vktm::sim {
namespace {

constexpr uint32_t kStorageLimit = 16u << 20;  // no file or image grows beyond this

// Reads four bytes from pos as a little-endian value; the caller must have checked that they
// exist.
uint32_t GetLE(const std::vector<uint8_t>& d, size_t pos) {
    return static_cast<uint32_t>(d[pos]) | static_cast<uint32_t>(d[pos + 1]) << 8 |
           static_cast<uint32_t>(d[pos + 2]) << 16 | static_cast<uint32_t>(d[pos + 3]) << 24;
}

// A block is four offset bytes followed by at least one and at most kMaxBlockData data bytes.
bool BlockLengthOk(const Frame& f) {
    return f.data.size() >= 5 && f.data.size() <= 4 + kMaxBlockData;
}

// The echo: the block's four offset bytes as received, then a status byte.
std::vector<uint8_t> Echo(const Frame& f) {
    return {f.data[0], f.data[1], f.data[2], f.data[3], 0x00};
}

// Every verdict except Taken from WriteBlock becomes kBadBlock.
uint8_t VerdictError(BlockVerdict v) {
    return v == BlockVerdict::Taken ? error::kNone : error::kBadBlock;
}

}  // namespace

// Takes no data, and empties the area of all its files and of the current-file selection.
Terminal::Answer Terminal::ClearFiles(const Frame& f, FileArea& area) {
    if (!f.data.empty()) {
        return Refuse(error::kBadLength);
    }
    area = {};
    return Reply(f.function);
}

// The header must be exactly kFileHeaderSize bytes and is stored whole. The name runs up to the
// first zero inside the name field, or fills the field if there is none. When announcesLength is
// set, the name field is 20 bytes and a little-endian length follows at byte 20; a length above 16
// MiB is refused. The new or replaced file becomes the one later blocks write to.
Terminal::Answer Terminal::StartFile(const Frame& f, FileArea& area, bool announcesLength) {
    if (f.data.size() != kFileHeaderSize) {
        return Refuse(error::kBadLength);
    }
    StoredFile file;
    std::copy(f.data.begin(), f.data.end(), file.header.begin());
    // Font/icon headers keep their last four bytes for the length.
    const size_t nameBytes = announcesLength ? 20 : kFileHeaderSize;
    const auto nameEnd =
        std::find(f.data.begin(), f.data.begin() + static_cast<long>(nameBytes), 0);
    file.name.assign(f.data.begin(), nameEnd);
    if (announcesLength) {
        const uint32_t length = GetLE(f.data, 20);
        if (length > kStorageLimit) {
            return Refuse(error::kBadValue);
        }
        file.declaredLength = length;
    }
    // A file sent again under the same name replaces the old one.
    auto it = std::find_if(area.files.begin(), area.files.end(),
                           [&](const StoredFile& s) { return s.name == file.name; });
    if (it == area.files.end()) {
        area.files.push_back(std::move(file));
        // The appended file is last, so its index is the size minus one.
        area.current = area.files.size() - 1;
    } else {
        *it = std::move(file);
        area.current = static_cast<size_t>(it - area.files.begin());
    }
    return Reply(f.function);
}

Terminal::Answer Terminal::FileBlock(const Frame& f, FileArea& area) {
    if (!BlockLengthOk(f)) {
        return Refuse(error::kBadLength);
    }
    // Blocks need a file started in this area; after a clear or a restart there is no current
    // file.
    if (!area.current || *area.current >= area.files.size()) {
        return Refuse(error::kNoFile);
    }
    StoredFile& file = area.files[*area.current];
    const uint32_t offset = GetLE(f.data, 0);
    const std::span<const uint8_t> bytes(f.data.data() + 4, f.data.size() - 4);
    // A file with a declared length is bounded by that length, and any other file by the 16 MiB
    // storage limit.
    const auto limit =
        file.declaredLength ? file.declaredLength : std::optional<uint32_t>(kStorageLimit);
    const uint8_t err = VerdictError(WriteBlock(file.data, offset, bytes, limit));
    if (err != error::kNone) {
        return Refuse(err);
    }
    // Accepted block offsets are kept in arrival order, repeats included.
    file.blockOffsets.push_back(offset);
    return Reply(f.function, Echo(f));
}

// The upgrade has no start command: a block at offset 0 opens a new image.
Terminal::Answer Terminal::UpgradeBlock(const Frame& f) {
    if (!BlockLengthOk(f)) {
        return Refuse(error::kBadLength);
    }
    auto& up = s_.upgrade;
    const uint32_t offset = GetLE(f.data, 0);
    // Offset 0 always starts over and throws away any image still in progress.
    if (offset == 0) {
        up.receiving = true;
        up.image.clear();
        up.blockOffsets.clear();
    } else if (!up.receiving) {
        return Refuse(error::kNoFile);
    }
    const std::span<const uint8_t> bytes(f.data.data() + 4, f.data.size() - 4);
    const uint8_t err = VerdictError(WriteBlock(up.image, offset, bytes, kStorageLimit));
    if (err != error::kNone) {
        return Refuse(err);
    }
    up.blockOffsets.push_back(offset);
    return Reply(f.function, Echo(f));
}

Terminal::Answer Terminal::FinishUpgrade(const Frame& f) {
    if (f.data.size() != 4) {
        return Refuse(error::kBadLength);
    }
    // The four data bytes must match this fixed confirmation sequence exactly.
    if (f.data != std::vector<uint8_t>{0xAA, 0x55, 0xBB, 0x44}) {
        return Refuse(error::kBadConfirm);
    }
    auto& up = s_.upgrade;
    if (!up.receiving || up.image.empty()) {
        return Refuse(error::kNoFile);
    }
    // The received image is copied into installed and receiving ends, so a second finish without a
    // new offset-0 block is refused with kNoFile.
    up.installed = up.image;
    up.installs++;
    up.receiving = false;
    Answer a = Reply(f.function);
    a.response.restartAfter = true;
    return a;
}

}  // namespace vktm::sim
