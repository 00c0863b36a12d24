#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vktm::sim {

constexpr size_t kFileHeaderSize = 24;
constexpr size_t kMaxBlockData = 124;

// A voice or font/icon file as the terminal received it.
struct StoredFile {
    std::array<uint8_t, kFileHeaderSize> header{};
    std::string name;                        // header name bytes up to the first zero
    std::optional<uint32_t> declaredLength;  // font/icon files announce their length
    std::vector<uint8_t> data;
    std::vector<uint32_t> blockOffsets;  // every block taken, repeats included, in order
};

// Voice storage or font/icon storage: the files and the one being received.
struct FileArea {
    std::vector<StoredFile> files;
    std::optional<size_t> current;

    const StoredFile* Find(const std::string& name) const;
};

// The upgrade image: received block by block, installed by the finish command.
struct UpgradeArea {
    bool receiving = false;  // a block at offset 0 opened an image
    std::vector<uint8_t> image;
    std::vector<uint32_t> blockOffsets;
    std::vector<uint8_t> installed;  // the image taken by the last finish command
    int installs = 0;
};

enum class BlockVerdict { Taken, Gap, BeyondLength };

// Writes a block at `offset`. A block may repeat or overwrite what came before (a lost echo
// makes the console send it again) but may not leave a hole or pass `limit`.
BlockVerdict WriteBlock(std::vector<uint8_t>& data, uint32_t offset, std::span<const uint8_t> bytes,
                        std::optional<uint32_t> limit);

}  // namespace vktm::sim
