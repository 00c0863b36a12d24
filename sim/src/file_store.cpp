/*
 * Looks up stored files by name, and appends or overwrites blocks of file data while refusing any
 * write that would leave a hole or pass a length limit.
 */
#include "sim/file_store.h"

#include <algorithm>

namespace vktm::sim {

const StoredFile* FileArea::Find(const std::string& name) const {
    const auto it = std::find_if(files.begin(), files.end(),
                                 [&](const StoredFile& f) { return f.name == name; });
    // Returns the first match, as a pointer into files that is only good while that vector is
    // unchanged.
    return it == files.end() ? nullptr : &*it;
}

BlockVerdict WriteBlock(std::vector<uint8_t>& data, uint32_t offset, std::span<const uint8_t> bytes,
                        std::optional<uint32_t> limit) {
    // Writing exactly at the end appends, while starting past it is a Gap. With size 10, offset 10
    // is taken and offset 11 is not.
    if (offset > data.size()) {
        return BlockVerdict::Gap;
    }
    // Widened to 64 bits so that offset plus size cannot wrap around before the limit check.
    const uint64_t end = static_cast<uint64_t>(offset) + bytes.size();
    // Checked before any resize, so a refused block leaves data untouched.
    if (limit && end > *limit) {
        return BlockVerdict::BeyondLength;
    }
    if (end > data.size()) {
        data.resize(static_cast<size_t>(end));
    }
    std::copy(bytes.begin(), bytes.end(), data.begin() + offset);
    return BlockVerdict::Taken;
}

}  // namespace vktm::sim
