// CategoryInfo: the settings of one personnel category, a plain holder of its fields.
#pragma once

#include "cardsys/interfaces.h"
#include "dual_object.h"

namespace cardsys {

class CategoryInfo final : public DualObject<ICategoryInfo> {
  public:
    using DualObject::DualObject;

    HRESULT get_CategoryNumber(LONG* pVal) override;
    HRESULT put_CategoryNumber(LONG newVal) override;
    HRESULT get_CategoryName(BSTR* pVal) override;
    HRESULT put_CategoryName(BSTR newVal) override;
    HRESULT get_DailyLimitAmount(CY* pVal) override;
    HRESULT put_DailyLimitAmount(CY newVal) override;
    HRESULT get_Reserved1(LONG* pVal) override;
    HRESULT put_Reserved1(LONG newVal) override;
    HRESULT get_BaseMoney(CY* pVal) override;
    HRESULT put_BaseMoney(CY newVal) override;
    HRESULT get_AuxByte(LONG* pVal) override;
    HRESULT put_AuxByte(LONG newVal) override;
    HRESULT get_DailyLimitCount(LONG* pVal) override;
    HRESULT put_DailyLimitCount(LONG newVal) override;
    HRESULT get_Reserved2(LONG* pVal) override;
    HRESULT put_Reserved2(LONG newVal) override;
    HRESULT get_Reserved3(LONG* pVal) override;
    HRESULT put_Reserved3(LONG newVal) override;
    HRESULT get_AuxAmount(CY* pVal) override;
    HRESULT put_AuxAmount(CY newVal) override;
    HRESULT get_AuxFlag(VARIANT_BOOL* pVal) override;
    HRESULT put_AuxFlag(VARIANT_BOOL newVal) override;

  private:
    LONG categoryNumber_ = 0;
    _bstr_t categoryName_;
    CY dailyLimitAmount_{0};
    LONG reserved1_ = 0;
    CY baseMoney_{0};
    // The console sends these three without ever setting them: start values that make a
    // plain category (first request byte 0x00, further byte and amount zero).
    LONG auxByte_ = 0;
    LONG dailyLimitCount_ = 0;
    LONG reserved2_ = 0;
    LONG reserved3_ = 0;
    CY auxAmount_{0};
    VARIANT_BOOL auxFlag_ = VARIANT_TRUE;
};

}  // namespace cardsys
