/*
 * Implements the recordset component. Open runs a source on a connection's active backend and
 * keeps the whole result, then a 0-based current-row index walks it. EOF, MoveNext and GetValue
 * all compare that index with the row count, so the position one past the last row is the end.
 * Close and every new Open drop the result and reset the index. Errors are reported with this
 * component's source and interface, and calls that can throw go through Guarded.
 */
#include <span>

#include "components.h"
#include "connection_string.h"
#include "runtime/comptr.h"
#include "runtime/variantref.h"

namespace dbaccess {

namespace {

constexpr char kSource[] = "VkDb.Recordset";

HRESULT Fail(HRESULT hr, std::string_view description) {
    return ReportError(hr, kSource, description, IRecordset::iid);
}

HRESULT Closed() {
    return Fail(E_FAIL, "The recordset is closed.");
}

}  // namespace

HRESULT Recordset::Open(BSTR source, IConnection* connection, LONG commandType, ULONG paramCount,
                        const VARIANT* params) {
    // The earlier result is dropped before any check, so an Open that fails leaves the recordset
    // closed.
    result_.reset();
    row_ = 0;
    return Guarded(kSource, IRecordset::iid, [&] {
        if (!connection)
            return Fail(E_POINTER, "No connection was given to run the source on.");
        if (paramCount && !params)
            return Fail(E_POINTER, "The source's parameters are missing.");
        if (commandType != adCmdText && commandType != adCmdTable &&
            commandType != adCmdStoredProc && commandType != adCmdUnknown)
            return Fail(E_INVALIDARG, "The command type " + std::to_string(commandType) +
                                          " is not one of text, table or stored procedure.");
        // Only a connection that answers for IBackendOwner can be used; any other IConnection is
        // refused here.
        ComPtr<IBackendOwner> owner = ComPtr<IConnection>(connection).As<IBackendOwner>();
        if (!owner)
            return Fail(E_INVALIDARG, "The connection was not made by this library.");
        Backend* backend = owner->ActiveBackend();
        if (!backend)
            return Fail(E_FAIL, "The connection is closed.");
        // Guarded turns an exception from Query into an HRESULT, and result_ is set only when
        // Query returns.
        result_ = backend->Query(Utf8FromBstr(source), commandType, std::span(params, paramCount));
        return S_OK;
    });
}

HRESULT Recordset::Close() {
    result_.reset();
    row_ = 0;
    return S_OK;
}

HRESULT Recordset::get_State(LONG* state) {
    if (!state)
        return Fail(E_POINTER, "The pointer for the result is missing.");
    *state = result_ ? adStateOpen : adStateClosed;
    return S_OK;
}

HRESULT Recordset::get_EOF(VARIANT_BOOL* eof) {
    if (!eof)
        return Fail(E_POINTER, "The pointer for the result is missing.");
    if (!result_)
        return Closed();
    *eof = row_ >= result_->rows.size() ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT Recordset::MoveNext() {
    if (!result_)
        return Closed();
    // At the end MoveNext fails instead of moving, so row_ never goes past the row count.
    if (row_ >= result_->rows.size())
        return Fail(E_FAIL, "The recordset is at its end: there is no next row.");
    ++row_;
    return S_OK;
}

HRESULT Recordset::get_FieldCount(LONG* count) {
    if (!count)
        return Fail(E_POINTER, "The pointer for the result is missing.");
    if (!result_)
        return Closed();
    *count = static_cast<LONG>(result_->names.size());
    return S_OK;
}

HRESULT Recordset::get_FieldName(LONG index, BSTR* name) {
    if (!name)
        return Fail(E_POINTER, "The pointer for the result is missing.");
    *name = nullptr;
    if (!result_)
        return Closed();
    if (index < 0 || static_cast<size_t>(index) >= result_->names.size())
        return Fail(DISP_E_BADINDEX, "There is no field at index " + std::to_string(index) +
                                         "; the result has " +
                                         std::to_string(result_->names.size()) + " fields.");
    *name = BstrFromUtf8(result_->names[static_cast<size_t>(index)]);
    return S_OK;
}

HRESULT Recordset::GetValue(VARIANT index, VARIANT* value) {
    if (!value)
        return Fail(E_POINTER, "The pointer for the result is missing.");
    // The value is initialised first, so that every failure below leaves it empty.
    VariantInit(value);
    if (!result_)
        return Closed();
    return Guarded(kSource, IRecordset::iid, [&] {
        // Late-bound callers pass a reference to their own variant.
        const VARIANT* key = &index;
        if (key->vt == (VT_BYREF | VT_VARIANT) && VariantRef(*key))
            key = static_cast<const VARIANT*>(VariantRef(*key));
        size_t field = 0;
        if (key->vt == VT_BSTR) {
            std::string name = Utf8FromBstr(key->bstrVal);
            const auto& names = result_->names;
            // Names match without regard to case and the first match wins: with fields "ID" and
            // "id", asking for "id" gives field 0.
            auto it = std::find_if(names.begin(), names.end(),
                                   [&](const std::string& n) { return EqualsNoCase(n, name); });
            if (it == names.end())
                return Fail(DISP_E_BADINDEX, "The result has no field named '" + name + "'.");
            field = static_cast<size_t>(it - names.begin());
        } else {
            _variant_t number;
            // Booleans and empty variants are refused before conversion, because VariantChangeType
            // would turn them into a number such as -1 or 0 and quietly pick a field.
            if (key->vt == VT_BOOL || key->vt == VT_EMPTY || key->vt == VT_NULL ||
                FAILED(VariantChangeType(&number, key, 0, VT_I4)))
                return Fail(DISP_E_TYPEMISMATCH,
                            "A field is named by its name or by its 0-based number.");
            if (number.lVal < 0 || static_cast<size_t>(number.lVal) >= result_->names.size())
                return Fail(DISP_E_BADINDEX, "There is no field at index " +
                                                 std::to_string(number.lVal) + "; the result has " +
                                                 std::to_string(result_->names.size()) +
                                                 " fields.");
            field = static_cast<size_t>(number.lVal);
        }
        // The field is checked before the row, so a bad field name or index is reported even when
        // the rows are used up.
        if (row_ >= result_->rows.size())
            return Fail(E_FAIL, "There is no current row: the recordset is at its end.");
        // VariantCopy gives the caller its own copy, which it must clear.
        return VariantCopy(value, &result_->rows[row_][field]);
    });
}

HRESULT Recordset::InterfaceSupportsErrorInfo(REFIID riid) {
    // Only IRecordset reports rich error information.
    return riid == IRecordset::iid ? S_OK : S_FALSE;
}

}  // namespace dbaccess
