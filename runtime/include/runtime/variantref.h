// By-reference VARIANTs (VT_BYREF | type): the value field holds a pointer to the caller's own
// storage of that type, which the VARIANT does not own (VariantClear leaves it alone).
#pragma once

#include <cstring>

#include "runtime/variant.h"

inline void* VariantRef(const VARIANT& v) {
    void* p = nullptr;
    std::memcpy(&p, &v.llVal, sizeof p);
    return p;
}

// Makes `v` refer to `target`, a value of `type` (VT_VARIANT: another VARIANT).
inline void VariantSetRef(VARIANT& v, VARTYPE type, void* target) {
    VariantInit(&v);
    v.vt = static_cast<VARTYPE>(VT_BYREF | type);
    std::memcpy(&v.llVal, &target, sizeof target);
}
