// The root interface of every component object, and interface identity.
#pragma once

#include "runtime/guid.h"
#include "runtime/types.h"

// Every interface declares `static constexpr IID iid`; uuidof<I>() reads it.
template <class I>
constexpr const IID& uuidof() {
    return I::iid;
}

struct IUnknown {
    static constexpr IID iid = MakeGuid("00000000-0000-0000-C000-000000000046");
    virtual HRESULT QueryInterface(REFIID riid, void** ppv) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

  protected:
    ~IUnknown() = default;
};

inline constexpr IID IID_IUnknown = IUnknown::iid;
