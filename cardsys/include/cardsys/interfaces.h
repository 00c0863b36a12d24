// Interfaces and identities of the record component. Callers include this header only and
// create the classes through the runtime by class identifier; they never link the library.
#pragma once

#include "cardsys/trade_record_layout.h"
#include "runtime/dispatch.h"

inline constexpr GUID LIBID_CARDSYSLib = MakeGuid("1F3AD120-7D8B-40A5-9F52-064903AB12D1");
inline constexpr CLSID CLSID_TradeRecord = MakeGuid("B6638614-6394-479A-852A-F2F3794712B9");
inline constexpr CLSID CLSID_CategoryInfo = MakeGuid("ABDF934A-0F31-4B62-9638-9349991B56A1");
inline constexpr CLSID CLSID_TradeStore = MakeGuid("DB5A2AB3-C46C-47E0-BCF2-A40B6B99694E");

// One decoded trade. The property order is part of the interface.
struct ITradeRecord : IDispatch {
    static constexpr IID iid = MakeGuid("39648EE3-30AA-412A-95AD-68A337C6AEEB");
    virtual HRESULT get_RecordId(LONG* pVal) = 0;
    virtual HRESULT put_RecordId(LONG newVal) = 0;
    virtual HRESULT get_CardNumber(ULONG* pVal) = 0;
    virtual HRESULT put_CardNumber(ULONG newVal) = 0;
    virtual HRESULT get_Amount(CY* pVal) = 0;
    virtual HRESULT put_Amount(CY newVal) = 0;
    virtual HRESULT get_EquipmentNumber(LONG* pVal) = 0;
    virtual HRESULT put_EquipmentNumber(LONG newVal) = 0;
    virtual HRESULT get_TradeTime(DATE* pVal) = 0;
    virtual HRESULT put_TradeTime(DATE newVal) = 0;
    virtual HRESULT get_SerialNumber(LONG* pVal) = 0;
    virtual HRESULT put_SerialNumber(LONG newVal) = 0;
    virtual HRESULT get_TradeType(LONG* pVal) = 0;
    virtual HRESULT put_TradeType(LONG newVal) = 0;
    virtual HRESULT get_OperatorNumber(LONG* pVal) = 0;
    virtual HRESULT put_OperatorNumber(LONG newVal) = 0;
    virtual HRESULT get_Balance(CY* pVal) = 0;
    virtual HRESULT put_Balance(CY newVal) = 0;
    virtual HRESULT get_RecordStatus(LONG* pVal) = 0;
    virtual HRESULT put_RecordStatus(LONG newVal) = 0;
    // A byte array (VT_ARRAY | VT_UI1); get hands out a copy.
    virtual HRESULT get_RawFrame(VARIANT* pVal) = 0;
    virtual HRESULT put_RawFrame(VARIANT newVal) = 0;
    virtual HRESULT get_TerminalNumber(LONG* pVal) = 0;
    virtual HRESULT put_TerminalNumber(LONG newVal) = 0;
    virtual HRESULT get_ErrorText(BSTR* pVal) = 0;
    virtual HRESULT put_ErrorText(BSTR newVal) = 0;
    virtual HRESULT get_CardSerial(ULONG* pVal) = 0;
    virtual HRESULT put_CardSerial(ULONG newVal) = 0;
};

// The decoded record behind a TradeRecord, for C++ callers in this process (the console and
// TradeStore): the record is decoded once and its goods entries travel with it, where the
// properties above have no place for them. Not part of the type library.
struct ITradeRecordValue : IUnknown {
    static constexpr IID iid = MakeGuid("5E0C7A43-2B6D-4F1E-9A3B-7C85D21F6E04");
    // Keeps a copy of `value`, the decoding of the RawFrame put last.
    virtual HRESULT PutRecordValue(const cardsys::TradeRecordData& value) = 0;
    // The value put since the last RawFrame, else the decoding of RawFrame; S_FALSE and an
    // empty value when RawFrame holds no whole record.
    virtual HRESULT GetRecordValue(cardsys::TradeRecordData* value) = 0;
};

// The settings of one personnel category. The property order is part of the interface.
struct ICategoryInfo : IDispatch {
    static constexpr IID iid = MakeGuid("FD5657C6-A750-40B3-BD68-28480E7FB552");
    virtual HRESULT get_CategoryNumber(LONG* pVal) = 0;
    virtual HRESULT put_CategoryNumber(LONG newVal) = 0;
    virtual HRESULT get_CategoryName(BSTR* pVal) = 0;
    virtual HRESULT put_CategoryName(BSTR newVal) = 0;
    virtual HRESULT get_DailyLimitAmount(CY* pVal) = 0;
    virtual HRESULT put_DailyLimitAmount(CY newVal) = 0;
    virtual HRESULT get_Reserved1(LONG* pVal) = 0;
    virtual HRESULT put_Reserved1(LONG newVal) = 0;
    virtual HRESULT get_BaseMoney(CY* pVal) = 0;
    virtual HRESULT put_BaseMoney(CY newVal) = 0;
    virtual HRESULT get_AuxByte(LONG* pVal) = 0;
    virtual HRESULT put_AuxByte(LONG newVal) = 0;
    virtual HRESULT get_DailyLimitCount(LONG* pVal) = 0;
    virtual HRESULT put_DailyLimitCount(LONG newVal) = 0;
    virtual HRESULT get_Reserved2(LONG* pVal) = 0;
    virtual HRESULT put_Reserved2(LONG newVal) = 0;
    virtual HRESULT get_Reserved3(LONG* pVal) = 0;
    virtual HRESULT put_Reserved3(LONG newVal) = 0;
    virtual HRESULT get_AuxAmount(CY* pVal) = 0;
    virtual HRESULT put_AuxAmount(CY newVal) = 0;
    virtual HRESULT get_AuxFlag(VARIANT_BOOL* pVal) = 0;
    virtual HRESULT put_AuxFlag(VARIANT_BOOL newVal) = 0;
};

// Books trade records into the card-system database, one per transaction, on the connection
// it hands out (an object of the database library's Connection class, which the caller opens).
// The operation order is part of the interface.
struct ITradeStore : IDispatch {
    static constexpr IID iid = MakeGuid("A1F61D8B-F286-4112-8370-7EB759E40415");
    // Fails with a description (unknown card, no account, already stored, database error).
    virtual HRESULT SaveRecord(ITradeRecord* record) = 0;
    virtual HRESULT get_Connection(IUnknown** connection) = 0;
    virtual HRESULT BeginTrans(LONG* level) = 0;
    virtual HRESULT CommitTrans() = 0;
    virtual HRESULT RollbackTrans() = 0;
};
