// Personnel-category limits and the card configuration.
#include "codec.h"
#include "protocol_table.h"
#include "reply_reader.h"
#include "terminal_protocol.h"

int CTerminalProtocol::SetCategory(ICategoryInfo* info) {
    if (!info)
        _com_issue_error(E_POINTER);
    ComPtr<ICategoryInfo> category(info);
    VARIANT_BOOL auxFlag = VARIANT_FALSE;
    CY baseMoney{}, limitAmount{}, auxAmount{};
    LONG limitCount = 0, auxByte = 0, number = 0;
    category.Call(&ICategoryInfo::get_AuxFlag, &auxFlag);
    category.Call(&ICategoryInfo::get_BaseMoney, &baseMoney);
    category.Call(&ICategoryInfo::get_DailyLimitAmount, &limitAmount);
    category.Call(&ICategoryInfo::get_DailyLimitCount, &limitCount);
    category.Call(&ICategoryInfo::get_AuxByte, &auxByte);
    category.Call(&ICategoryInfo::get_AuxAmount, &auxAmount);
    category.Call(&ICategoryInfo::get_CategoryNumber, &number);
    const auto baseCents = CentsFromCurrency(baseMoney);
    const auto limitCents = CentsFromCurrency(limitAmount);
    const auto auxCents = CentsFromCurrency(auxAmount);
    if (!baseCents || !limitCents || !auxCents)
        return 0;  // would not fit the wire

    Begin(kSetCategoryTimeout, fn::kSetCategory);
    PutByte(auxFlag ? 0x00 : 0x80);
    PutLong(static_cast<ULONG>(*baseCents));
    PutLong(static_cast<ULONG>(*limitCents));
    PutByte(static_cast<BYTE>(limitCount));
    PutByte(static_cast<BYTE>(auxByte));
    for (int i = 0; i < 6; ++i)
        PutByte(0xFF);
    PutLong(static_cast<ULONG>(*auxCents));
    PutByte(static_cast<BYTE>(number));
    return Exchange(Send::AndReceive) ? 1 : 0;
}

int CTerminalProtocol::GetCategory(LONG number, ICategoryInfo* info) {
    if (!info)
        _com_issue_error(E_POINTER);
    ComPtr<ICategoryInfo> category(info);
    Begin(kCommandTimeout, fn::kGetCategory);
    PutByte(static_cast<BYTE>(number));
    if (!Exchange(Send::AndReceive))
        return 0;

    // The trailing 20 bytes mirror request bytes 1 to 20 of SetCategory.
    ReplyReader reply(frame_);
    BYTE auxByte = 0, limitCount = 0;
    ULONG limitCents = 0, baseCents = 0;
    if (!reply.Skip(4 + 6) || !reply.Byte(auxByte) || !reply.Byte(limitCount) ||
        !reply.Long(limitCents) || !reply.Long(baseCents))
        return 0;
    category.Call(&ICategoryInfo::put_AuxByte, static_cast<LONG>(auxByte));
    category.Call(&ICategoryInfo::put_DailyLimitCount, static_cast<LONG>(limitCount));
    category.Call(&ICategoryInfo::put_DailyLimitAmount,
                  CurrencyFromCents(static_cast<LONG>(limitCents)));
    category.Call(&ICategoryInfo::put_BaseMoney, CurrencyFromCents(static_cast<LONG>(baseCents)));
    return 1;
}

int CTerminalProtocol::SetCardConfig(std::span<const BYTE, 6> key, LONG basicSector,
                                     LONG consumeSector) {
    Begin(kCommandTimeout, fn::kCardConfig);
    PutByte(static_cast<BYTE>(basicSector));
    PutByte(static_cast<BYTE>(consumeSector));
    // The terminal takes the key twice in a row.
    for (int copy = 0; copy < 2; ++copy) {
        for (BYTE b : key)
            PutByte(b);
    }
    return Exchange(Send::AndReceive) ? 1 : 0;
}
