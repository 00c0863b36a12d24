/*
 * Holds one simulated terminal's state and turns each request frame into a response. Handle passes
 * the frame to Dispatch, which picks a handler by function code. The handler returns an Answer
 * holding either a reply or an error code. Handle then stores that error and the function code for
 * StateFrame to report on the next poll, logs the request, and drops the reply if an error was
 * set. BeginRestart opens a restart window, and Restarting checks the clock against it.
 */
#include "sim/terminal.h"

#include "sim/error_codes.h"

namespace vktm::sim {

Terminal::Terminal(uint8_t address) {
    s_.address = address;
    // A fixed, per-address GID so two terminals on one line differ.
    s_.gid = {0x56, 0x4B, 0x54, 0x4D, 0x03, 0x00, 0x00, address};
}

// True only while a restart has begun and its end time is still ahead; if no restart ever began,
// the optional is empty and this is false.
bool Terminal::Restarting(Clock::time_point now) const {
    return s_.restartUntil && now < *s_.restartUntil;
}

void Terminal::BeginRestart(Clock::time_point until) {
    // A restart loses what lives in RAM: runs, the selection and the last error.
    s_.restartUntil = until;
    s_.restarts++;
    s_.selected = false;
    s_.errorCode = 0;
    s_.requestCode = 0;
    s_.collection = {};
    s_.recollect = {};
    s_.voices.current.reset();
    s_.fontIcons.current.reset();
    s_.upgrade.receiving = false;
}

Frame Terminal::StateFrame() const {
    // The reply carries the address, then the error and function code saved by the last Handle
    // call, and both are zero right after a restart.
    return Frame{0x61, {s_.address, s_.errorCode, s_.requestCode}};
}

Terminal::Answer Terminal::Reply(uint8_t function, std::vector<uint8_t> data) {
    Answer a;
    a.response.reply = Frame{function, std::move(data)};
    return a;
}

// An answer with no reply; Handle keeps the code so the next poll reports it.
Terminal::Answer Terminal::Refuse(uint8_t code) {
    Answer a;
    a.error = code;
    return a;
}

Response Terminal::Handle(const Frame& request, std::chrono::system_clock::time_point wallNow) {
    Answer a = Dispatch(request, wallNow);
    s_.errorCode = a.error;
    s_.requestCode = request.function;
    // Every request is logged, refused ones included, together with the error it got.
    s_.log.push_back({wallNow, request.function, request.data, a.error});
    if (a.error != error::kNone) {
        a.response.reply.reset();
    }
    return a.response;
}

Terminal::Answer Terminal::Dispatch(const Frame& f, std::chrono::system_clock::time_point wallNow) {
    switch (f.function) {
        case 0x62:
            return GetVersion(f);
        case 0x66:
            return GetDateTime(f, wallNow);
        case 0x67:
            return SetDateTime(f, wallNow);
        case 0x68:
            return ClearTrades(f);
        case 0x69:
            return ReadTrade(f);
        case 0x6A:
            return Recollect(f);
        case 0x6D:
            return SetCategory(f);
        case 0x6E:
            return GetCategory(f);
        case 0x70:
            return SetCardConfig(f);
        case 0x73:
            return GetTaskNumber(f);
        case 0x74:
            return SetTaskNumber(f);
        case 0x75:
            return ReadFlash(f);
        case 0x76:
            return SetDaySum(f);
        case 0x77:
            return GetGid(f);
        case 0x5E:
            return ClearFiles(f, s_.voices);
        case 0x5C:
            return StartFile(f, s_.voices, false);
        case 0x5D:
            return FileBlock(f, s_.voices);
        case 0x39:
            return ClearFiles(f, s_.fontIcons);
        case 0x38:
            return StartFile(f, s_.fontIcons, true);
        case 0x37:
            return FileBlock(f, s_.fontIcons);
        case 0x3B:
            return UpgradeBlock(f);
        case 0x3A:
            return FinishUpgrade(f);
        default:
            return Refuse(error::kUnknownCommand);
    }
}

void Terminal::AddTrade(TradeFields fields, std::span<const GoodsEntry> goods) {
    // The record always gets this terminal's address, whatever the caller put in the field.
    fields.terminal = s_.address;
    s_.records.push_back({MakeTradeRecord(fields), false});
    // Goods go into as many records as needed, after the trade record and with its serial;
    // MakeGoodsRecord takes at most kMaxGoodsEntries from each tail, so one entry over the limit
    // gives two records, the second holding one entry.
    for (size_t i = 0; i < goods.size(); i += kMaxGoodsEntries) {
        s_.records.push_back({MakeGoodsRecord(goods.subspan(i), fields.serial), false});
    }
}

}  // namespace vktm::sim
