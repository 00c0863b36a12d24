// The console's one class for talking to a fee-collection terminal: one operation per
// terminal command, each returning 1 or 0 with its data in out parameters. Failing calls into
// the link components raise _com_error.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "cardsys/interfaces.h"
#include "link_session.h"
#include "protocol_table.h"
#include "runtime/comptr.h"
#include "trelkon/interfaces.h"
#include "trelkon/line_facts.h"

// The terminal's report of why it refused the last command.
struct TerminalError {
    BYTE errorCode = 0;
    BYTE requestCode = 0;  // function code of the request the error belongs to
};

// The terminal's clock as it sent it: year, month, day, hour, minute, second in BCD, and
// whether they form a date (the out date is set only then).
struct ClockReading {
    std::array<BYTE, 6> bytes{};
    bool valid = false;
};

class CTerminalProtocol {
  public:
    // Works on a line's session, which must outlive it.
    explicit CTerminalProtocol(LinkSession& session);
    // Works on a session of its own, a line nothing else drives; raises _com_error when the
    // link components cannot be created.
    CTerminalProtocol();
    virtual ~CTerminalProtocol();
    CTerminalProtocol(const CTerminalProtocol&) = delete;
    CTerminalProtocol& operator=(const CTerminalProtocol&) = delete;

    // `port` is a serial port number or an IPv4 address (first octet most significant).
    int Open(LONG port, LONG baud);
    void Close();
    // Closes the link and opens it again with the values of the last Open (the converter's
    // connect is bounded by its connect time-out); raises _com_error when it cannot open.
    int Reopen();
    // True when the converter link flag is down (meaningful in converter mode only).
    bool ConverterLinkDown();
    int SetIPPort(LONG port);
    // What sits between the PC and the bus, as a trelkon/line_options.h text, for the next
    // Open; false when the link refuses the text.
    bool SetLineOptions(const std::string& text);
    // What the link knows of the line now: the device opened, echo, noise, an unplugged
    // adapter.
    trelkon::LineFacts LineFacts() const;
    // Lines the link noted for the log since the last call (a collision on the bus).
    std::string TakeLineNotices();

    // Selects the terminal at `address` (-1: the last polled one) and reads its state,
    // waiting up to `timeout` ms for the reply (a line scan waits less).
    int GetState(LONG address, TerminalError* error = nullptr, LONG timeout = kStateTimeout);
    // The address the last state poll of the session selected, which commands go to; -1 before
    // the first.
    LONG SelectedAddress() const;
    LinkSession& Session() const { return session_; }

    int GetVersion(USHORT& version);
    int GetDateTime(DATE& date, ClockReading* reading = nullptr);
    int SetDateTime(DATE date);
    int ClearTrades();
    int GetTaskNumber(LONG& task);
    int SetTaskNumber(ULONG task);
    // Fills the first `length` bytes of `buffer`; 0 without sending when it is smaller.
    int ReadFlash(LONG sector, USHORT address, BYTE length, std::span<BYTE> buffer);
    int SetDaySum(CY amount);
    int GetGID(std::array<ULONG, 2>& gid);

    int ReadTrade(ITradeRecord* record, int& noRecord);
    int EndReadTrade();
    int Recollect(DATE start, DATE end, ITradeRecord* record, int& noRecord);
    int EndRecollect();
    // Decodes the 27-byte record reply at the end of `frame`'s data.
    int DecodeTradeRecord(ITradeRecord* record, IFrame* frame);

    int SetCategory(ICategoryInfo* info);
    int GetCategory(LONG number, ICategoryInfo* info);
    int SetCardConfig(std::span<const BYTE, 6> key, LONG basicSector, LONG consumeSector);

    // Read time-out of each command, in milliseconds, as the protocol table gives it.
    static constexpr LONG kStateTimeout = FunctionTimeout(fn::kState);
    static constexpr LONG kCommandTimeout = kCommandTimeoutMs;
    static constexpr LONG kClearTradesTimeout = FunctionTimeout(fn::kClearTrades);
    static constexpr LONG kSetCategoryTimeout = FunctionTimeout(fn::kSetCategory);
    static constexpr LONG kClearVoicesTimeout = FunctionTimeout(fn::kClearVoices);
    static constexpr LONG kStartVoiceTimeout = FunctionTimeout(fn::kVoiceStart);
    static constexpr LONG kVoiceBlockTimeout = FunctionTimeout(fn::kVoiceBlock);
    static constexpr LONG kUpgradeTimeout = FunctionTimeout(fn::kUpgradeBlock);
    static constexpr LONG kClearFontIconsTimeout = FunctionTimeout(fn::kClearFontIcons);
    static constexpr LONG kStartFontIconTimeout = FunctionTimeout(fn::kFontIconStart);
    static constexpr LONG kFontIconBlockTimeout = FunctionTimeout(fn::kFontIconBlock);

  private:
    enum class Send { AndReceive, ThenReceive };

    enum class Timeout { OfFunction, Kept };

    // Puts the request of `function` holding `values` (protocol_table.h) into the frame and
    // sets the read time-out of the function's table entry, or keeps the last command's;
    // false, with nothing set, when the table's layouts do not take the values.
    bool Begin(BYTE function, std::span<const FieldValue> values = {},
               Timeout timeout = Timeout::OfFunction);
    bool Begin(BYTE function, std::initializer_list<FieldValue> values,
               Timeout timeout = Timeout::OfFunction) {
        return Begin(function, std::span<const FieldValue>(values.begin(), values.size()), timeout);
    }
    // Sends the request and receives its reply; true when the link reports a whole reply
    // (for Send::AndReceive one carrying the request's own code). Sets replyFunction_.
    bool Exchange(Send kind);
    // Receives a reply for which `answers` holds, passing over one frame for which it does not;
    // true when a whole frame came (the last one read), with replyFunction_ set.
    bool ReceiveAnswer(const std::function<bool(UINT)>& answers);
    // Handles the reply to a trade request: a record (clears `startFlag`), or `noneCode`
    // with 1 for no more records.
    int TakeRecord(ITradeRecord* record, int& noRecord, BYTE noneCode,
                   std::atomic<bool>& startFlag);

    std::unique_ptr<LinkSession> ownSession_;
    LinkSession& session_;
    const ComPtr<IFrame>& frame_;
    const ComPtr<IComFrame>& link_;
    UINT replyFunction_ = 0;
    LONG ipPort_ = 0;
    LONG openPort_ = 0;
    LONG openBaud_ = 0;

    // Downloads. A header is a file's 24-byte start record; a block is its offset (4 bytes,
    // little-endian) and 1 to 124 data bytes, taken when the terminal echoes the offset.
  public:
    static constexpr size_t kFileHeaderSize = FindFunction(fn::kVoiceStart)->request[0].minLength;
    // Times a block goes again when the terminal echoes another offset, before it counts as
    // failed: a terminal that never echoes the right offset must not hold the console.
    static constexpr int kMaxEchoRepeats = 8;

    int ClearVoices();
    int StartVoiceFile(std::span<const BYTE, kFileHeaderSize> header);
    int SendVoiceBlock(std::span<const BYTE> block);
    int SendUpgradeBlock(std::span<const BYTE> block);
    int FinishUpgrade();
    int ClearFontIcons();
    int StartFontIconFile(std::span<const BYTE, kFileHeaderSize> header);
    int SendFontIconBlock(std::span<const BYTE> block);

  private:
    // Sends the request of `function` holding `values` and receives its own reply.
    int SendRequest(BYTE function, std::initializer_list<FieldValue> values = {});
    int SendBlock(BYTE function, std::span<const BYTE> block);
};
