/*
 * Describes the card-system type library to the runtime: three dispatch interfaces and three
 * classes, each class naming its default interface. Each interface member binds a method pointer
 * to a dispatch id, a name, an invoke kind, a help string and parameter names. A macro expands
 * each property of the two record interfaces into a get and a put member that share one id, while
 * the store interface lists its methods one by one. TypeLibrary assembles everything once into a
 * function-local static and returns a reference to it, so every caller sees the same description.
 */
#include "type_library.h"

#include "cardsys/interfaces.h"
#include "runtime/typemember.h"

namespace cardsys {

namespace {

// A get/put pair sharing one dispatch id; VT_EMPTY takes the type the signature gives.
#define CARDSYS_PROPERTY(I, id, Name, vt)                                                     \
    Member<&I::get_##Name>(id, #Name, INVOKE_PROPERTYGET, "property " #Name, {{"pVal", vt}}), \
        Member<&I::put_##Name>(id, #Name, INVOKE_PROPERTYPUT, "property " #Name, {{"newVal", vt}})

// Ids run from 1 to 14 in declaration order, and the record tests look each name up and expect
// exactly these ids, so reordering or renumbering changes what callers by name reach. CardNumber
// and CardSerial are unsigned four-byte values; Amount and Balance are currency.
InterfaceDescription TradeRecordInterface() {
    return {ITradeRecord::iid,
            "ITradeRecord",
            "ITradeRecord Interface",
            {
                CARDSYS_PROPERTY(ITradeRecord, 1, RecordId, VT_I4),
                CARDSYS_PROPERTY(ITradeRecord, 2, CardNumber, VT_UI4),
                CARDSYS_PROPERTY(ITradeRecord, 3, Amount, VT_CY),
                CARDSYS_PROPERTY(ITradeRecord, 4, EquipmentNumber, VT_I4),
                CARDSYS_PROPERTY(ITradeRecord, 5, TradeTime, VT_DATE),
                CARDSYS_PROPERTY(ITradeRecord, 6, SerialNumber, VT_I4),
                CARDSYS_PROPERTY(ITradeRecord, 7, TradeType, VT_I4),
                CARDSYS_PROPERTY(ITradeRecord, 8, OperatorNumber, VT_I4),
                CARDSYS_PROPERTY(ITradeRecord, 9, Balance, VT_CY),
                CARDSYS_PROPERTY(ITradeRecord, 10, RecordStatus, VT_I4),
                CARDSYS_PROPERTY(ITradeRecord, 11, RawFrame, VT_VARIANT),
                CARDSYS_PROPERTY(ITradeRecord, 12, TerminalNumber, VT_I4),
                CARDSYS_PROPERTY(ITradeRecord, 13, ErrorText, VT_BSTR),
                CARDSYS_PROPERTY(ITradeRecord, 14, CardSerial, VT_UI4),
            }};
}

// Ids run from 1 to 11 in order. The Reserved properties are still exposed and keep their ids, and
// AuxFlag is the only boolean.
InterfaceDescription CategoryInfoInterface() {
    return {ICategoryInfo::iid,
            "ICategoryInfo",
            "ICategoryInfo Interface",
            {
                CARDSYS_PROPERTY(ICategoryInfo, 1, CategoryNumber, VT_I4),
                CARDSYS_PROPERTY(ICategoryInfo, 2, CategoryName, VT_BSTR),
                CARDSYS_PROPERTY(ICategoryInfo, 3, DailyLimitAmount, VT_CY),
                CARDSYS_PROPERTY(ICategoryInfo, 4, Reserved1, VT_I4),
                CARDSYS_PROPERTY(ICategoryInfo, 5, BaseMoney, VT_CY),
                CARDSYS_PROPERTY(ICategoryInfo, 6, AuxByte, VT_I4),
                CARDSYS_PROPERTY(ICategoryInfo, 7, DailyLimitCount, VT_I4),
                CARDSYS_PROPERTY(ICategoryInfo, 8, Reserved2, VT_I4),
                CARDSYS_PROPERTY(ICategoryInfo, 9, Reserved3, VT_I4),
                CARDSYS_PROPERTY(ICategoryInfo, 10, AuxAmount, VT_CY),
                CARDSYS_PROPERTY(ICategoryInfo, 11, AuxFlag, VT_BOOL),
            }};
}

#undef CARDSYS_PROPERTY

// SaveRecord must keep id 1, which the by-name store test checks. BeginTrans marks its level
// parameter with Retval; CommitTrans and RollbackTrans take no parameters.
InterfaceDescription TradeStoreInterface() {
    return {
        ITradeStore::iid,
        "ITradeStore",
        "ITradeStore Interface",
        {
            Member<&ITradeStore::SaveRecord>(1, "SaveRecord", INVOKE_FUNC, "method SaveRecord",
                                             {"record"}),
            Member<&ITradeStore::get_Connection>(2, "Connection", INVOKE_PROPERTYGET,
                                                 "property Connection", {"connection"}),
            Member<&ITradeStore::BeginTrans>(3, "BeginTrans", INVOKE_FUNC, "method BeginTrans",
                                             {Retval("level")}),
            Member<&ITradeStore::CommitTrans>(4, "CommitTrans", INVOKE_FUNC, "method CommitTrans"),
            Member<&ITradeStore::RollbackTrans>(5, "RollbackTrans", INVOKE_FUNC,
                                                "method RollbackTrans"),
        }};
}

}  // namespace

const TypeLibDescription& TypeLibrary() {
    // A function-local static is initialised on the first call only, and C++ makes that
    // initialisation thread-safe. The three interface descriptions are built then and never
    // rebuilt. The two numbers after the description are the library's major and minor numbers.
    static const TypeLibDescription library{
        LIBID_CARDSYSLib,
        "CARDSYSLib",
        "CardSys 1.0 Type Library",
        1,
        0,
        {},
        {TradeRecordInterface(), CategoryInfoInterface(), TradeStoreInterface()},
        {
            {CLSID_TradeRecord, "TradeRecord", "TradeRecord Class", ITradeRecord::iid},
            {CLSID_CategoryInfo, "CategoryInfo", "CategoryInfo Class", ICategoryInfo::iid},
            {CLSID_TradeStore, "TradeStore", "TradeStore Class", ITradeStore::iid},
        }};
    return library;
}

}  // namespace cardsys
