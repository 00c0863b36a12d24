#include "trade_store.h"

#include <cstdio>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "runtime/datetime.h"
#include "runtime/safearray.h"

namespace cardsys {

namespace {

constexpr char kSource[] = "CardSys.TradeStore";
constexpr char kNotOpenText[] = "数据库连接未打开。";
constexpr char kDuplicateText[] = "该交易记录已入库。";
constexpr char kShortFrameText[] = "交易记录的原始数据不完整。";
constexpr char kNotWrittenText[] =
    "数据库未保存该交易记录：插入未写入任何行，也未找到已入库的同一记录。";

// A failure of our own, with the text the caller shows.
struct StoreFailure {
    HRESULT hr;
    std::string description;
};

// The component error for `hr`, with the error information the failing object installed.
_com_error TakeError(HRESULT hr) {
    IErrorInfo* info = nullptr;
    if (GetErrorInfo(0, &info) != S_OK)
        info = nullptr;
    return _com_error(hr, info);
}

// Calls a member of an outside object; a failure code is thrown as the component error. The
// thread's error slot is cleared first, so an earlier call's text never comes along.
template <class I, class M, class... Args>
HRESULT Check(I* object, M member, Args&&... args) {
    SetErrorInfo(0, nullptr);
    const HRESULT hr = (object->*member)(std::forward<Args>(args)...);
    if (FAILED(hr))
        throw TakeError(hr);
    return hr;
}

using Params = std::vector<_variant_t>;
using Row = std::vector<_variant_t>;
static_assert(sizeof(_variant_t) == sizeof(VARIANT), "parameters are passed as a VARIANT array");

const VARIANT* ParamData(const Params& params) {
    return params.empty() ? nullptr : params.data();
}

// The statement texts are constants: each is made a BSTR once per thread, not per booking.
const _bstr_t& SqlText(const char* sql) {
    thread_local std::unordered_map<const char*, _bstr_t> texts;
    auto known = texts.find(sql);
    if (known == texts.end())
        known = texts.emplace(sql, _bstr_t(sql)).first;
    return known->second;
}

// The number of rows the statement touched.
LONG Execute(IConnection* connection, const char* sql, const Params& params) {
    const _bstr_t& text = SqlText(sql);
    LONG affected = 0;
    Check(connection, &IConnection::Execute, text.get(), static_cast<ULONG>(params.size()),
          ParamData(params), &affected);
    return affected;
}

// An insert guarded by a unique key: a row under the same key, booked earlier or a moment ago by
// another session, is the refusal of a record stored already.
LONG Insert(IConnection* connection, const char* sql, const Params& params) {
    try {
        return Execute(connection, sql, params);
    } catch (const _com_error& e) {
        if (e.Error() == DB_E_INTEGRITYVIOLATION)
            throw StoreFailure{E_TRADESTORE_DUPLICATE, kDuplicateText};
        throw;
    }
}

std::vector<Row> Query(IConnection* connection, const char* sql, const Params& params) {
    ComPtr<IRecordset> recordset = ComPtr<IRecordset>::Create(CLSID_Recordset);
    const _bstr_t& text = SqlText(sql);
    Check(recordset.get(), &IRecordset::Open, text.get(), connection, adCmdText,
          static_cast<ULONG>(params.size()), ParamData(params));
    LONG fields = 0;
    Check(recordset.get(), &IRecordset::get_FieldCount, &fields);
    std::vector<Row> rows;
    for (;;) {
        VARIANT_BOOL eof = VARIANT_TRUE;
        Check(recordset.get(), &IRecordset::get_EOF, &eof);
        if (eof != VARIANT_FALSE)
            break;
        Row row;
        for (LONG i = 0; i < fields; ++i) {
            _variant_t value;
            Check(recordset.get(), &IRecordset::GetValue, _variant_t::Of(VT_I4, i),
                  value.Receive());
            row.push_back(value);
        }
        rows.push_back(std::move(row));
        Check(recordset.get(), &IRecordset::MoveNext);
    }
    recordset->Close();
    return rows;
}

// An insert that wrote no row is a record stored already only when the row under its key is
// there: a trigger or rule that drops inserts silently would otherwise have the terminal forget
// a record the database does not hold.
[[noreturn]] void RefuseUnwritten(IConnection* connection, const char* keyLookup,
                                  const Params& key) {
    if (Query(connection, keyLookup, key).empty())
        throw StoreFailure{E_TRADESTORE_NOT_WRITTEN, kNotWrittenText};
    throw StoreFailure{E_TRADESTORE_DUPLICATE, kDuplicateText};
}

// An integer column value; nothing for NULL or a value that is not a number.
std::optional<int64_t> IntegerOf(const VARIANT& value) {
    _variant_t converted;
    if (FAILED(VariantChangeType(&converted, &value, 0, VT_I8)))
        return std::nullopt;
    return converted.llVal;
}

template <class T, class M>
T Field(ITradeRecord* record, M get) {
    T value{};
    Check(record, get, &value);
    return value;
}

// The RawFrame of a record object of another make, decoded here.
std::optional<TradeRecordData> DecodedRawFrame(ITradeRecord* record) {
    _variant_t raw;
    Check(record, &ITradeRecord::get_RawFrame, raw.Receive());
    if (raw.vt != (VT_ARRAY | VT_UI1) || !raw.parray || SafeArrayGetDim(raw.parray) != 1)
        return std::nullopt;
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(raw.parray, &data)))
        return std::nullopt;
    const std::span<const uint8_t> frame(static_cast<const uint8_t*>(data),
                                         raw.parray->rgsabound[0].cElements);
    std::optional<TradeRecordData> decoded = DecodeTradeRecord(FrameData(frame));
    SafeArrayUnaccessData(raw.parray);
    return decoded;
}

// The record decoded once, by whoever filled it (the record object answers for its RawFrame);
// nothing when its RawFrame holds no whole record.
std::optional<TradeRecordData> DecodedRecord(ITradeRecord* record) {
    ComPtr<ITradeRecordValue> value;
    if (FAILED(record->QueryInterface(ITradeRecordValue::iid,
                                      reinterpret_cast<void**>(value.Receive()))))
        return DecodedRawFrame(record);
    TradeRecordData data;
    if (Check(value.get(), &ITradeRecordValue::GetRecordValue, &data) != S_OK)
        return std::nullopt;
    return data;
}

std::string HexOf(const BYTE* bytes, size_t count) {
    std::string text;
    char pair[3];
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(pair, sizeof pair, "%02X", bytes[i]);
        text += pair;
    }
    return text;
}

// Trade times are whole seconds; rounding here keeps the stored value and the duplicate check
// equal in every dialect, whatever the column's fraction precision.
DATE WholeSecond(DATE time) {
    SYSTEMTIME fields{};
    DATE rounded = time;
    if (VariantTimeToSystemTime(time, &fields))
        SystemTimeToVariantTime(&fields, &rounded);
    return rounded;
}

std::string CardText(const char* format, ULONG card) {
    char text[96];
    std::snprintf(text, sizeof text, format, static_cast<unsigned>(card));
    return text;
}

_variant_t Long(LONG value) {
    return _variant_t::Of(VT_I4, value);
}
_variant_t Unsigned(ULONG value) {
    return _variant_t::Of(VT_UI4, value);
}
_variant_t Money(CY value) {
    return _variant_t::Of(VT_CY, value.int64);
}
_variant_t Date(DATE value) {
    return _variant_t::Of(VT_DATE, value);
}

}  // namespace

TradeStore::TradeStore(ComModule& module, IUnknown* outer) : ComObject(module, outer) {
    try {
        connection_ = ComPtr<IConnection>::Create(CLSID_Connection);
    } catch (const _com_error& e) {
        createResult_ = e.Error();
        createError_ = e.ErrorMessage();
    }
}

void* TradeStore::QueryOwnInterface(REFIID riid) {
    if (riid == ITradeStore::iid || riid == IID_IDispatch)
        return static_cast<ITradeStore*>(this);
    if (riid == ISupportErrorInfo::iid)
        return static_cast<ISupportErrorInfo*>(this);
    return nullptr;
}

HRESULT TradeStore::InterfaceSupportsErrorInfo(REFIID riid) {
    return riid == ITradeStore::iid ? S_OK : S_FALSE;
}

HRESULT TradeStore::ReportNoConnection() const {
    return ReportError(createResult_, kSource, createError_, ITradeStore::iid);
}

IConnection* TradeStore::OpenConnection() const {
    LONG state = adStateClosed;
    Check(connection_.get(), &IConnection::get_State, &state);
    if (state != adStateOpen)
        throw StoreFailure{E_TRADESTORE_NOT_OPEN, kNotOpenText};
    return connection_.get();
}

template <class M, class... Args>
HRESULT TradeStore::Forward(M member, Args... args) {
    if (!connection_)
        return ReportNoConnection();
    SetErrorInfo(0, nullptr);
    const HRESULT hr = (connection_.get()->*member)(args...);
    if (FAILED(hr))
        return ReportError(hr, kSource, TakeError(hr).ErrorMessage(), ITradeStore::iid);
    return hr;
}

HRESULT TradeStore::get_Connection(IUnknown** connection) {
    if (!connection)
        return E_POINTER;
    *connection = nullptr;
    if (!connection_)
        return ReportNoConnection();
    return connection_->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(connection));
}

HRESULT TradeStore::BeginTrans(LONG* level) {
    if (!connection_)
        return ReportNoConnection();
    try {
        OpenConnection();
    } catch (const StoreFailure& failure) {
        return ReportError(failure.hr, kSource, failure.description, ITradeStore::iid);
    } catch (const _com_error& e) {
        return ReportError(e.Error(), kSource, e.ErrorMessage(), ITradeStore::iid);
    }
    return Forward(&IConnection::BeginTrans, level);
}

HRESULT TradeStore::CommitTrans() {
    return Forward(&IConnection::CommitTrans);
}

HRESULT TradeStore::RollbackTrans() {
    return Forward(&IConnection::RollbackTrans);
}

HRESULT TradeStore::SaveRecord(ITradeRecord* record) {
    if (!connection_)
        return ReportNoConnection();
    try {
        if (!record)
            throw _com_error(E_POINTER);
        if (Field<LONG>(record, &ITradeRecord::get_TradeType) == kGoodsTradeType)
            SaveGoods(record);
        else
            SaveTrade(record);
        return S_OK;
    } catch (const StoreFailure& failure) {
        return ReportError(failure.hr, kSource, failure.description, ITradeStore::iid);
    } catch (const _com_error& e) {
        return ReportError(e.Error(), kSource, e.ErrorMessage(), ITradeStore::iid);
    } catch (const std::bad_alloc&) {
        return ReportError(E_OUTOFMEMORY, kSource, _com_error(E_OUTOFMEMORY).ErrorMessage(),
                           ITradeStore::iid);
    }
}

// One TradeGoods row per goods entry of the record.
void TradeStore::SaveGoods(ITradeRecord* record) {
    IConnection* connection = OpenConnection();
    const std::optional<TradeRecordData> decoded = DecodedRecord(record);
    if (!decoded)
        throw StoreFailure{E_TRADESTORE_BAD_FRAME, kShortFrameText};
    const std::vector<TradeGoodsEntry>& entries = decoded->goods;
    if (entries.empty())
        return;

    const LONG serial = Field<LONG>(record, &ITradeRecord::get_SerialNumber);
    const LONG terminal = Field<LONG>(record, &ITradeRecord::get_TerminalNumber);
    const LONG equipment = Field<LONG>(record, &ITradeRecord::get_EquipmentNumber);
    const _variant_t raw = _variant_t::Text(HexOf(decoded->bytes.data(), decoded->bytes.size()));

    // The first entry decides: the caller's transaction holds the record whole or not at all.
    for (size_t k = 0; k < entries.size(); ++k) {
        // Hundredths to currency's ten-thousandths keeps the quantity exact.
        const CY quantity{static_cast<int64_t>(entries[k].quantity) * 100};
        const LONG entry = static_cast<LONG>(k + 1);
        const LONG booked = Insert(
            connection,
            "INSERT INTO TradeGoods (TERMINALNO, EQUIPMENTNO, STREAMNUM, GOODSNO, QUANTITY, "
            "RAWDATA, REFERDATE, ENTRYNO) SELECT ?, ?, ?, ?, ?, ?, CURRENT_TIMESTAMP, ? WHERE NOT "
            "EXISTS (SELECT 1 FROM TradeGoods WHERE TERMINALNO = ? AND STREAMNUM = ? AND RAWDATA "
            "= ? AND ENTRYNO = ?)",
            {Long(terminal), Long(equipment), Long(serial), Long(entries[k].number),
             Money(quantity), raw, Long(entry), Long(terminal), Long(serial), raw, Long(entry)});
        if (booked == 0)
            RefuseUnwritten(connection,
                            "SELECT 1 FROM TradeGoods WHERE TERMINALNO = ? AND STREAMNUM = ? AND "
                            "RAWDATA = ? AND ENTRYNO = ?",
                            {Long(terminal), Long(serial), raw, Long(entry)});
    }
}

// One TradeList row for the card's valid account (the lowest NUM), unless the record is stored
// already. The account balance stays as it is: the card is the purse, and the row records its
// balance after the trade. The account lookup and the insert are one statement, and the trade
// key's unique index is the duplicate check, also against another console booking the same
// trade at the same moment; so a booking costs one round trip, and only a refusal asks why.
void TradeStore::SaveTrade(ITradeRecord* record) {
    IConnection* connection = OpenConnection();
    const ULONG card = Field<ULONG>(record, &ITradeRecord::get_CardNumber);
    const LONG equipment = Field<LONG>(record, &ITradeRecord::get_EquipmentNumber);
    const LONG serial = Field<LONG>(record, &ITradeRecord::get_SerialNumber);
    const DATE time = WholeSecond(Field<DATE>(record, &ITradeRecord::get_TradeTime));
    const ULONG cardSerial = Field<ULONG>(record, &ITradeRecord::get_CardSerial);
    // CARDTIMES is a signed int: a serial beyond it is kept in CARDSERIAL alone.
    const LONG cardTimes = cardSerial <= 0x7FFFFFFFu ? static_cast<LONG>(cardSerial) : 0;

    const LONG terminal = Field<LONG>(record, &ITradeRecord::get_TerminalNumber);

    const LONG booked = Insert(
        connection,
        "INSERT INTO TradeList (ACCOUNTNO, CARDNO, TRADESUM, EQUIPMENTNO, DATETIME, STREAMNUM, "
        "TRADETYPE, OPERATOR, LEFTSUM, REFERDATE, CARDTIMES, CARDSERIAL, TERMINALNO) "
        "SELECT MIN(NUM), ?, ?, ?, ?, ?, ?, ?, ?, CURRENT_TIMESTAMP, ?, ?, ? FROM AccountInfo "
        "WHERE CARDNO = ? AND DESTROY = 0 HAVING COUNT(*) > 0",
        {Unsigned(card), Money(Field<CY>(record, &ITradeRecord::get_Amount)), Long(equipment),
         Date(time), Long(serial), Long(Field<LONG>(record, &ITradeRecord::get_TradeType)),
         Long(Field<LONG>(record, &ITradeRecord::get_OperatorNumber)),
         Money(Field<CY>(record, &ITradeRecord::get_Balance)), Long(cardTimes),
         Unsigned(cardSerial), Long(terminal), Unsigned(card)});
    if (booked > 0)
        return;

    const std::vector<Row> accounts =
        Query(connection, "SELECT DESTROY FROM AccountInfo WHERE CARDNO = ?", {Unsigned(card)});
    if (accounts.empty())
        throw StoreFailure{E_TRADESTORE_UNKNOWN_CARD, CardText("卡号 %u 未开户。", card)};
    bool valid = false;
    for (const Row& row : accounts)
        valid = valid || IntegerOf(row[0]) == 0;
    if (!valid)
        throw StoreFailure{E_TRADESTORE_NO_ACCOUNT, CardText("卡号 %u 没有有效账户。", card)};
    RefuseUnwritten(
        connection,
        "SELECT 1 FROM TradeList WHERE CARDNO = ? AND CARDSERIAL = ? AND DATETIME = ? "
        "AND TERMINALNO = ? AND STREAMNUM = ?",
        {Unsigned(card), Unsigned(cardSerial), Date(time), Long(terminal), Long(serial)});
}

}  // namespace cardsys
