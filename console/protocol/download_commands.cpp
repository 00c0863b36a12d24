// Download commands: voice files, the upgrade image and font/icon files.
#include <algorithm>
#include <cstdint>

#include "protocol_table.h"
#include "reply_reader.h"
#include "terminal_protocol.h"

namespace {

constexpr size_t kOffsetBytes = 4;
constexpr size_t kMaxBlockBytes = kOffsetBytes + 124;

}  // namespace

int CTerminalProtocol::SendRequest(BYTE function, std::initializer_list<FieldValue> values) {
    if (!Begin(function, values))
        return 0;
    return Exchange(Send::AndReceive) ? 1 : 0;
}

int CTerminalProtocol::SendBlock(BYTE function, std::span<const BYTE> block) {
    // A block carries its offset and at least one data byte; anything else is not sent.
    if (block.size() <= kOffsetBytes || block.size() > kMaxBlockBytes)
        return 0;
    int64_t offset = 0;
    for (size_t i = kOffsetBytes; i > 0; --i)
        offset = (offset << 8) | block[i - 1];
    const std::span<const BYTE> data = block.subspan(kOffsetBytes);
    for (int sends = 0; sends <= kMaxEchoRepeats; ++sends) {
        if (!SendRequest(function, {FieldValue::Number(Field::Offset, offset),
                                    FieldValue::Bytes(Field::BlockData, data)}))
            return 0;
        // The echo is the last five data bytes: the offset as sent, then a byte not used.
        // A shorter reply is no echo at all.
        ReplyReader reply(frame_);
        BYTE echo[kOffsetBytes + 1] = {};
        bool whole = true;
        for (int i = kOffsetBytes; i >= 0 && whole; --i)
            whole = reply.Byte(echo[i]);
        if (whole && std::equal(block.begin(), block.begin() + kOffsetBytes, echo))
            return 1;
        // Another offset: the terminal did not take this block, so it goes again.
    }
    return 0;
}

int CTerminalProtocol::ClearVoices() {
    return SendRequest(fn::kClearVoices);
}

int CTerminalProtocol::StartVoiceFile(std::span<const BYTE, kFileHeaderSize> header) {
    return SendRequest(fn::kVoiceStart, {FieldValue::Bytes(Field::FileHeader, header)});
}

int CTerminalProtocol::SendVoiceBlock(std::span<const BYTE> block) {
    return SendBlock(fn::kVoiceBlock, block);
}

int CTerminalProtocol::SendUpgradeBlock(std::span<const BYTE> block) {
    return SendBlock(fn::kUpgradeBlock, block);
}

int CTerminalProtocol::FinishUpgrade() {
    return SendRequest(fn::kFinishUpgrade);  // the confirmation bytes come from the table
}

int CTerminalProtocol::ClearFontIcons() {
    return SendRequest(fn::kClearFontIcons);
}

int CTerminalProtocol::StartFontIconFile(std::span<const BYTE, kFileHeaderSize> header) {
    return SendRequest(fn::kFontIconStart, {FieldValue::Bytes(Field::FileHeader, header)});
}

int CTerminalProtocol::SendFontIconBlock(std::span<const BYTE> block) {
    return SendBlock(fn::kFontIconBlock, block);
}
