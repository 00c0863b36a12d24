// Personnel-category limits and the card configuration.
#include "codec.h"
#include "protocol_table.h"
#include "reply_reader.h"
#include "terminal_protocol.h"

// Raises E_POINTER for a null info. All seven properties are read first, and the three money
// amounts are turned into cents. If any amount does not fit 32 bits, the method returns 0 before
// anything is sent.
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

    using V = FieldValue;
    // The flag is inverted on the wire: true sends 0x00 and false sends 0x80.
    if (!Begin(fn::kSetCategory,
               {V::Number(Field::AuxFlag, auxFlag ? 0x00 : 0x80),
                V::Number(Field::BaseMoney, *baseCents), V::Number(Field::DailyLimit, *limitCents),
                V::Number(Field::LimitCount, limitCount), V::Number(Field::AuxByte, auxByte),
                V::Number(Field::AuxAmount, *auxCents), V::Number(Field::Category, number)}))
        return 0;
    // Returns 1 only when the request was encoded and the exchange succeeded.
    return Exchange(Send::AndReceive) ? 1 : 0;
}

// Sends only the category number. From the reply, four properties are set and the other properties
// of info stay as they were.
int CTerminalProtocol::GetCategory(LONG number, ICategoryInfo* info) {
    if (!info)
        _com_issue_error(E_POINTER);
    ComPtr<ICategoryInfo> category(info);
    if (!Begin(fn::kGetCategory, {FieldValue::Number(Field::Category, number)}) ||
        !Exchange(Send::AndReceive))
        return 0;

    // The trailing 20 bytes mirror request bytes 1 to 20 of SetCategory.
    ReplyReader reply(frame_);
    BYTE auxByte = 0, limitCount = 0;
    ULONG limitCents = 0, baseCents = 0;
    // The 10 leading bytes are skipped. Every read finishes before any property is put, so a short
    // reply returns 0 and leaves info untouched.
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

// Sends both sector numbers and the six key bytes. It returns 0 when the table cannot encode them.
int CTerminalProtocol::SetCardConfig(std::span<const BYTE, 6> key, LONG basicSector,
                                     LONG consumeSector) {
    // The table puts the key in twice: the terminal takes it twice in a row.
    if (!Begin(fn::kCardConfig, {FieldValue::Number(Field::BasicSector, basicSector),
                                 FieldValue::Number(Field::ConsumeSector, consumeSector),
                                 FieldValue::Bytes(Field::Key, key)}))
        return 0;
    return Exchange(Send::AndReceive) ? 1 : 0;
}
