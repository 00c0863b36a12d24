// The meaning of the byte groups the link trace reports: address bytes, request and reply
// frames with their fields (protocol_table.h), a trade record's included, converter commands and
// RFC 2217 settings, and what went wrong (checksum, function code, short read, time-out or a closed
// connection, parity errors, converter silence, a setting acknowledged otherwise). Plain C++, for
// vktm and the window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Discarded: bytes the link read outside any exchange and dropped (a late reply). Echo: what
// echo auto decided for the link.
enum class TrafficDirection { Sent, Received, Control, Opened, Discarded, Echo };
enum class TrafficParity { Mark, Space, Unknown };

// One byte group as the link handled it.
struct TrafficGroup {
    TrafficDirection direction = TrafficDirection::Sent;
    TrafficParity parity = TrafficParity::Unknown;  // of a sent group
    std::vector<uint8_t> bytes;                     // what was written or read
    size_t wanted = 0;                              // asked for; more than bytes: short
    size_t parityErrors = 0;
    std::string command;  // converter command ("PPR3"), or RFC 2217 setting ("SET-PARITY MARK")
    std::optional<uint8_t> answer;
    std::string opened;    // a link that opened: device, rate and settings
    bool closed = false;   // a read that ended because the peer closed the connection
    bool setting = false;  // the command is an RFC 2217 setting
    std::optional<std::string> acknowledged;  // what the server acknowledged for it
    std::optional<bool> echoes;               // echo auto's decision for the link
    std::string why;                          // and what it went by
    // Taken while a line scan polled (expected_silence.h): an address that stays silent is
    // no fault.
    bool silenceExpected = false;
};

struct TrafficMeaning {
    std::string text;
    bool fault = false;
};

// Decodes the groups of one link in order. The link reports one received group per frame, its
// echo ahead of it; received bytes are still gathered until they make a whole frame, however a
// link split its reads. Bytes that repeat what was just sent, ahead of the reply, are the
// line's echo; once echo auto has decided that the line echoes, the first bytes back are the
// echo and any that differ from those sent are a collision.
class TrafficDecoder {
  public:
    TrafficMeaning Decode(const TrafficGroup& group);

  private:
    TrafficMeaning DecodeSent(const TrafficGroup& group);
    TrafficMeaning DecodeReceived(const TrafficGroup& group);
    TrafficMeaning DecodeReply(const std::vector<uint8_t>& frame);
    TrafficMeaning DecodeDiscarded(const TrafficGroup& group);

    std::vector<uint8_t> header_;     // received bytes that do not yet make a whole frame
    std::vector<uint8_t> lastSent_;   // whose echo may still come
    std::optional<uint8_t> request_;  // function code of the last frame sent
    bool addressSent_ = false;        // the last group sent was an address byte
    std::optional<bool> echoes_;      // what echo auto decided for the link
};

// What bytes dropped outside any exchange read as.
inline constexpr const char* kTrafficLateReply = "迟到的应答，已丢弃";
// What an address that stays silent during a scan reads as.
inline constexpr const char* kTrafficSilence = "静默：无应答";

// "读时钟" for the clock reading's code; empty for a code the console does not use.
std::string TrafficFunctionName(uint8_t code);
// "61 03 01 00 61 9C"
std::string TrafficHex(const std::vector<uint8_t>& bytes);
