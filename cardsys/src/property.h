// Get and put of a plain stored property.
#pragma once

#include "runtime/types.h"

namespace cardsys {

template <class T>
HRESULT GetValue(const T& field, T* out) {
    if (!out)
        return E_POINTER;
    *out = field;
    return S_OK;
}

template <class T>
HRESULT PutValue(T& field, const T& value) {
    field = value;
    return S_OK;
}

}  // namespace cardsys
