/*
 * Reads seed trade records from text. Each line has everything from '#' removed, is split on
 * whitespace and becomes one RecordsFileEntry for a terminal address. Trade lines are built by
 * MakeTradeRecord, goods lines by MakeGoodsRecord, and raw lines are copied byte for byte from
 * hex. A trailing word "collected" marks the record as collected. Any error in a line is rethrown
 * as a std::runtime_error carrying the line number.
 */
#include "sim/records_file.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "translated.h"

namespace vktm::sim {
namespace {

// Base 0 accepts "31", "0x1F" and "037" alike. A non-number makes stoul throw, and trailing text
// fails the used check.
unsigned long Number(const std::string& s, unsigned long max) {
    size_t used = 0;
    const unsigned long v = std::stoul(s, &used, 0);
    if (used != s.size() || v > max) {
        throw std::invalid_argument(TextFormat(_("bad number %s"), s.c_str()));
    }
    return v;
}

// "12.34" yuan -> 1234 cents, without going through floating point.
int32_t Cents(const std::string& s) {
    // Traces: "-12.3" gives whole "12" and frac "3", padded to "30", which makes 1230 cents and
    // then -1230. "12." gives 1200. ".5" is refused because the whole part is empty.
    const bool negative = !s.empty() && s[0] == '-';
    const std::string body = negative ? s.substr(1) : s;
    const auto dot = body.find('.');
    const std::string whole = body.substr(0, dot);
    std::string frac = dot == std::string::npos ? "" : body.substr(dot + 1);
    if (whole.empty() || frac.size() > 2 ||
        whole.find_first_not_of("0123456789") != std::string::npos ||
        frac.find_first_not_of("0123456789") != std::string::npos) {
        throw std::invalid_argument(TextFormat(_("bad amount %s"), s.c_str()));
    }
    // More than eight whole digits is out of range anyway; checked first so the product
    // below cannot overflow.
    const auto significant = whole.find_first_not_of('0');
    // Leading zeros do not count, so "000000001" has one significant digit.
    if (significant != std::string::npos && whole.size() - significant > 8) {
        throw std::invalid_argument(TextFormat(_("amount out of range %s"), s.c_str()));
    }
    frac.resize(2, '0');
    const long long cents = std::stoll(whole) * 100 + std::stoll(frac);
    // The largest accepted amount, 99999999.99, is 9999999999 cents, well above this limit, so
    // large amounts end here.
    if (cents > 0x7FFFFFFF) {
        throw std::invalid_argument(TextFormat(_("amount out of range %s"), s.c_str()));
    }
    return static_cast<int32_t>(negative ? -cents : cents);
}

CivilTime Time(const std::string& date, const std::string& time) {
    CivilTime t;
    char tail = 0;
    // Anything after the last number is read into tail and makes sscanf return 4, so trailing text
    // is refused.
    if (std::sscanf(date.c_str(), "%d-%d-%d%c", &t.year, &t.month, &t.day, &tail) != 3 ||
        std::sscanf(time.c_str(), "%d:%d:%d%c", &t.hour, &t.minute, &t.second, &tail) != 3) {
        throw std::invalid_argument(
            TextFormat(_("bad date/time %s %s"), date.c_str(), time.c_str()));
    }
    return t;  // invalid dates are allowed on purpose: terminals do store them
}

RecordImage Raw(const std::string& hex) {
    RecordImage r{};
    if (hex.size() != kRecordSize * 2) {
        throw std::invalid_argument(_("raw record needs 54 hex digits"));
    }
    for (size_t i = 0; i < kRecordSize; ++i) {
        // Each pair of digits gets a "0x" prefix, so "A5" is read as 0xA5.
        r[i] = static_cast<uint8_t>(Number("0x" + hex.substr(2 * i, 2), 0xFF));
    }
    return r;
}

RecordsFileEntry ParseLine(std::vector<std::string> t) {
    RecordsFileEntry e;
    // "collected" is removed before the field counts are checked, so a trade line needs exactly
    // ten other words.
    if (!t.empty() && t.back() == "collected") {
        e.record.collected = true;
        t.pop_back();
    }
    if (t.size() < 2) {
        throw std::invalid_argument(_("too few fields"));
    }
    // The second word is the address for every kind of line. A trade record also stores it as its
    // terminal.
    e.address = static_cast<uint8_t>(Number(t[1], 0xFF));
    if (t[0] == "trade" && t.size() == 10) {
        TradeFields f;
        f.type = static_cast<uint8_t>(Number(t[2], 0xFF));
        f.cardNumber = static_cast<uint32_t>(Number(t[3], 0xFFFFFFFF));
        f.terminal = e.address;
        f.cardSerial = static_cast<uint32_t>(Number(t[4], 0xFFFFFFFF));
        f.amountCents = Cents(t[5]);
        f.balanceCents = Cents(t[6]);
        f.time = Time(t[7], t[8]);
        f.serial = static_cast<uint16_t>(Number(t[9], 0xFFFF));
        e.record.bytes = MakeTradeRecord(f);
        return e;
    }
    // A goods line needs at least one NUMBER:QUANTITY entry and at most kMaxGoodsEntries of them.
    // Each quantity may be at most 0xFEFF.
    if (t[0] == "goods" && t.size() >= 4 && t.size() <= 3 + kMaxGoodsEntries) {
        std::vector<GoodsEntry> goods;
        for (size_t i = 3; i < t.size(); ++i) {
            const auto colon = t[i].find(':');
            if (colon == std::string::npos) {
                throw std::invalid_argument(_("goods entry needs NUMBER:QUANTITY"));
            }
            goods.push_back({static_cast<uint8_t>(Number(t[i].substr(0, colon), 0xFF)),
                             static_cast<uint16_t>(Number(t[i].substr(colon + 1), 0xFEFF))});
        }
        e.record.bytes = MakeGoodsRecord(goods, static_cast<uint16_t>(Number(t[2], 0xFFFF)));
        return e;
    }
    if (t[0] == "raw" && t.size() == 3) {
        e.record.bytes = Raw(t[2]);
        return e;
    }
    throw std::invalid_argument(_("unknown record line"));
}

}  // namespace

std::vector<RecordsFileEntry> ParseRecords(std::istream& in) {
    std::vector<RecordsFileEntry> out;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        // With no '#', find returns npos and the whole line is kept.
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::vector<std::string> t;
        for (std::string w; words >> w;) {
            t.push_back(w);
        }
        // Blank lines and comment-only lines are skipped but still counted, so reported line
        // numbers match the file.
        if (t.empty()) {
            continue;
        }
        try {
            out.push_back(ParseLine(t));
        } catch (const std::exception& e) {
            throw std::runtime_error(TextFormat(_("records line %d: %s"), number, e.what()));
        }
    }
    return out;
}

std::vector<RecordsFileEntry> LoadRecordsFile(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        throw std::runtime_error(TextFormat(_("cannot open records file %s"), path.c_str()));
    }
    return ParseRecords(in);
}

}  // namespace vktm::sim
