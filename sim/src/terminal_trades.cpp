// Trade record commands of a terminal: clearing, collection runs and re-collection.
#include "sim/error_codes.h"
#include "sim/terminal.h"

namespace vktm::sim {
namespace {

constexpr uint8_t kStartRun = 0x00;
constexpr uint8_t kNext = 0x10;
constexpr uint8_t kEndRun = 0x11;

std::optional<size_t> FirstUncollected(const std::vector<StoredRecord>& records) {
    for (size_t i = 0; i < records.size(); ++i) {
        if (!records[i].collected) {
            return i;
        }
    }
    return std::nullopt;
}

std::optional<int> BcdDay(const std::vector<uint8_t>& d, size_t pos) {
    const auto y = FromBcd(d[pos]);
    const auto m = FromBcd(d[pos + 1]);
    const auto day = FromBcd(d[pos + 2]);
    if (!y || !m || !day || *m < 1 || *m > 12 || *day < 1 || *day > 31) {
        return std::nullopt;
    }
    return *y * 10000 + *m * 100 + *day;
}

}  // namespace

Terminal::Answer Terminal::ClearTrades(const Frame& f) {
    if (f.data.size() != 2) {
        return Refuse(error::kBadLength);
    }
    if (f.data[0] != 0xAA || f.data[1] != 0x55) {
        return Refuse(error::kBadConfirm);
    }
    s_.records.clear();
    s_.collection = {};
    s_.recollect = {};
    Answer a = Reply(f.function);
    a.response.delay = s_.eraseDelay;
    return a;
}

Terminal::Answer Terminal::SendRecord(uint8_t noneCode, std::optional<size_t> index) {
    if (!index || *index >= s_.records.size()) {
        return Reply(noneCode, {0x01});
    }
    const RecordImage& r = s_.records[*index].bytes;
    return Reply(0x69, std::vector<uint8_t>(r.begin(), r.end()));
}

// A run hands out the uncollected records one at a time. 0x10 acknowledges the record sent
// last, whether or not its reply arrived, and asks for the next; 0x00 starts over from the
// oldest uncollected record without acknowledging; 0x11 ends the run, leaving the record
// sent last uncollected.
Terminal::Answer Terminal::ReadTrade(const Frame& f) {
    if (f.data.size() != 1) {
        return Refuse(error::kBadLength);
    }
    auto& run = s_.collection;
    switch (f.data[0]) {
        case kStartRun:
            break;
        case kNext:
            if (run.pending && *run.pending < s_.records.size()) {
                s_.records[*run.pending].collected = true;
            }
            break;
        case kEndRun:
            run.pending.reset();
            return Reply(f.function);
        default:
            return Refuse(error::kBadValue);
    }
    run.pending = FirstUncollected(s_.records);
    return SendRecord(0xE9, run.pending);
}

// Re-collection sends every record of a day range, collected or not, and changes nothing.
// Six date bytes start a run, 0x10 asks for the next record, 0x11 ends the run.
Terminal::Answer Terminal::Recollect(const Frame& f) {
    auto& run = s_.recollect;
    if (f.data.size() == 6) {
        const auto from = BcdDay(f.data, 0);
        const auto to = BcdDay(f.data, 3);
        if (!from || !to) {
            return Refuse(error::kBadValue);
        }
        run = {};
        run.active = true;
        for (size_t i = 0; i < s_.records.size(); ++i) {
            const auto day = RecordDay(s_.records, i);
            if (day && *day >= *from && *day <= *to) {
                run.matches.push_back(i);
            }
        }
    } else if (f.data.size() != 1) {
        return Refuse(error::kBadLength);
    } else if (f.data[0] == kEndRun) {
        run = {};
        return Reply(f.function);
    } else if (f.data[0] != kNext) {
        return Refuse(error::kBadValue);
    }
    if (!run.active || run.next >= run.matches.size()) {
        return SendRecord(0xEA, std::nullopt);
    }
    return SendRecord(0xEA, run.matches[run.next++]);
}

}  // namespace vktm::sim
