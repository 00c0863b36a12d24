/*
 * Implements CategoryInfo's property pairs. Every numeric, currency and flag property goes through
 * GetValue and PutValue, which store the value unchanged and hand it back, so a put of -1 reads
 * back as -1, with no range check. Only a null out pointer fails, with E_POINTER. The name is the
 * one property held as a _bstr_t: it is copied in on put and handed out as a new BSTR on get.
 */
#include "category_info.h"

#include "property.h"

namespace cardsys {

// Like every pair below, the get returns exactly what the last put stored, or the field's start
// value from the header when nothing was put.
HRESULT CategoryInfo::get_CategoryNumber(LONG* pVal) {
    return GetValue(categoryNumber_, pVal);
}
HRESULT CategoryInfo::put_CategoryNumber(LONG newVal) {
    return PutValue(categoryNumber_, newVal);
}
HRESULT CategoryInfo::get_DailyLimitAmount(CY* pVal) {
    return GetValue(dailyLimitAmount_, pVal);
}
HRESULT CategoryInfo::put_DailyLimitAmount(CY newVal) {
    return PutValue(dailyLimitAmount_, newVal);
}
HRESULT CategoryInfo::get_Reserved1(LONG* pVal) {
    return GetValue(reserved1_, pVal);
}
HRESULT CategoryInfo::put_Reserved1(LONG newVal) {
    return PutValue(reserved1_, newVal);
}
HRESULT CategoryInfo::get_BaseMoney(CY* pVal) {
    return GetValue(baseMoney_, pVal);
}
HRESULT CategoryInfo::put_BaseMoney(CY newVal) {
    return PutValue(baseMoney_, newVal);
}
HRESULT CategoryInfo::get_AuxByte(LONG* pVal) {
    return GetValue(auxByte_, pVal);
}
HRESULT CategoryInfo::put_AuxByte(LONG newVal) {
    return PutValue(auxByte_, newVal);
}
HRESULT CategoryInfo::get_DailyLimitCount(LONG* pVal) {
    return GetValue(dailyLimitCount_, pVal);
}
HRESULT CategoryInfo::put_DailyLimitCount(LONG newVal) {
    return PutValue(dailyLimitCount_, newVal);
}
HRESULT CategoryInfo::get_Reserved2(LONG* pVal) {
    return GetValue(reserved2_, pVal);
}
HRESULT CategoryInfo::put_Reserved2(LONG newVal) {
    return PutValue(reserved2_, newVal);
}
HRESULT CategoryInfo::get_Reserved3(LONG* pVal) {
    return GetValue(reserved3_, pVal);
}
HRESULT CategoryInfo::put_Reserved3(LONG newVal) {
    return PutValue(reserved3_, newVal);
}
HRESULT CategoryInfo::get_AuxAmount(CY* pVal) {
    return GetValue(auxAmount_, pVal);
}
HRESULT CategoryInfo::put_AuxAmount(CY newVal) {
    return PutValue(auxAmount_, newVal);
}
HRESULT CategoryInfo::get_AuxFlag(VARIANT_BOOL* pVal) {
    return GetValue(auxFlag_, pVal);
}
HRESULT CategoryInfo::put_AuxFlag(VARIANT_BOOL newVal) {
    return PutValue(auxFlag_, newVal);
}

// A fresh BSTR is made from the stored name on each call, with its length taken from the _bstr_t,
// so the caller frees it and later puts do not change it.
HRESULT CategoryInfo::get_CategoryName(BSTR* pVal) {
    if (!pVal)
        return E_POINTER;
    *pVal = SysAllocStringLen(categoryName_.get(), categoryName_.length());
    return S_OK;
}

// The true argument makes the _bstr_t copy newVal, so the caller keeps and frees its own string.
HRESULT CategoryInfo::put_CategoryName(BSTR newVal) {
    categoryName_ = _bstr_t(newVal, true);
    return S_OK;
}

}  // namespace cardsys
