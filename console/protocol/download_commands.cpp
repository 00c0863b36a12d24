// Download commands: voice files, the upgrade image and font/icon files.
#include <algorithm>

#include "protocol_table.h"
#include "reply_reader.h"
#include "terminal_protocol.h"

namespace {

constexpr size_t kOffsetBytes = 4;
constexpr size_t kMaxBlockBytes = kOffsetBytes + 124;

}  // namespace

int CTerminalProtocol::SendRequest(LONG timeout, BYTE function, std::span<const BYTE> data) {
    Begin(timeout, function);
    for (BYTE b : data)
        PutByte(b);
    return Exchange(Send::AndReceive) ? 1 : 0;
}

int CTerminalProtocol::SendBlock(LONG timeout, BYTE function, std::span<const BYTE> block) {
    // A block carries its offset and at least one data byte; anything else is not sent.
    if (block.size() <= kOffsetBytes || block.size() > kMaxBlockBytes)
        return 0;
    for (int sends = 0; sends <= kMaxEchoRepeats; ++sends) {
        if (!SendRequest(timeout, function, block))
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
    return SendRequest(kClearVoicesTimeout, fn::kClearVoices, {});
}

int CTerminalProtocol::StartVoiceFile(std::span<const BYTE, kFileHeaderSize> header) {
    return SendRequest(kStartVoiceTimeout, fn::kVoiceStart, header);
}

int CTerminalProtocol::SendVoiceBlock(std::span<const BYTE> block) {
    return SendBlock(kVoiceBlockTimeout, fn::kVoiceBlock, block);
}

int CTerminalProtocol::SendUpgradeBlock(std::span<const BYTE> block) {
    return SendBlock(kUpgradeTimeout, fn::kUpgradeBlock, block);
}

int CTerminalProtocol::FinishUpgrade() {
    static constexpr BYTE kConfirm[] = {0xAA, 0x55, 0xBB, 0x44};
    return SendRequest(kUpgradeTimeout, fn::kFinishUpgrade, kConfirm);
}

int CTerminalProtocol::ClearFontIcons() {
    return SendRequest(kClearFontIconsTimeout, fn::kClearFontIcons, {});
}

int CTerminalProtocol::StartFontIconFile(std::span<const BYTE, kFileHeaderSize> header) {
    return SendRequest(kStartFontIconTimeout, fn::kFontIconStart, header);
}

int CTerminalProtocol::SendFontIconBlock(std::span<const BYTE> block) {
    return SendBlock(kFontIconBlockTimeout, fn::kFontIconBlock, block);
}
