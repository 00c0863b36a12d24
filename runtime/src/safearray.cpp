// One-dimensional SAFEARRAYs: creation, locking, element access and copying.
#include "runtime/safearray.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "runtime/variant.h"

namespace {

// Size of one element, 0 for a type the runtime does not store in arrays.
ULONG ElementSize(VARTYPE vt) {
    // The size returned here becomes cbElements and drives every offset and copy in this file;
    // SafeArrayCreate refuses any type that falls through to 0.
    switch (vt) {
        case VT_I1:
        case VT_UI1:
            return 1;
        case VT_I2:
        case VT_UI2:
        case VT_BOOL:
            return 2;
        case VT_I4:
        case VT_UI4:
        case VT_INT:
        case VT_UINT:
        case VT_R4:
            return 4;
        case VT_R8:
        case VT_CY:
        case VT_DATE:
            return 8;
        // A BSTR element is the string pointer itself, and the array owns the string it points to:
        // ClearElements frees it and SafeArrayPutElement replaces it.
        case VT_BSTR:
            return sizeof(BSTR);
        case VT_VARIANT:
            return sizeof(VARIANT);
        default:
            return 0;
    }
}

// No bounds check is made here; callers pass an offset from Offset or a loop index below
// cElements. The product is computed in size_t, so for VT_R8 offset 3 gives byte 24 without
// wrapping a ULONG.
void* ElementAt(SAFEARRAY* psa, ULONG offset) {
    return static_cast<char*>(psa->pvData) + static_cast<size_t>(offset) * psa->cbElements;
}

// Offset of the element at *index from the lower bound, or DISP_E_BADINDEX.
HRESULT Offset(const SAFEARRAY* psa, const LONG* index, ULONG* offset) {
    // The subtraction is done in 64 bits so that extreme LONG indices and bounds cannot overflow.
    // For example, lLbound -5 and index 2 give rel 7, which is valid only if cElements is at least
    // 8.
    const int64_t rel = static_cast<int64_t>(*index) - psa->rgsabound[0].lLbound;
    if (rel < 0 || rel >= static_cast<int64_t>(psa->rgsabound[0].cElements)) {
        return DISP_E_BADINDEX;
    }
    *offset = static_cast<ULONG>(rel);
    return S_OK;
}

// Only BSTR and VARIANT arrays own resources; elements of plain types need no release, so the loop
// does nothing for them. SafeArrayDestroy calls this before it frees pvData.
void ClearElements(SAFEARRAY* psa) {
    const ULONG count = psa->rgsabound[0].cElements;
    for (ULONG i = 0; i < count; ++i) {
        if (psa->vt == VT_BSTR) {
            BSTR* slot = static_cast<BSTR*>(ElementAt(psa, i));
            SysFreeString(*slot);
            *slot = nullptr;
        } else if (psa->vt == VT_VARIANT) {
            VariantClear(static_cast<VARIANT*>(ElementAt(psa, i)));
        }
    }
}

}  // namespace

// Only a single dimension of a supported element type is built; anything else returns null rather
// than an error code.
SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* bounds) {
    const ULONG size = ElementSize(vt);
    if (size == 0 || cDims != 1 || !bounds)
        return nullptr;
    const ULONG count = bounds->cElements;
    // The upper bound must itself be a LONG.
    if (count > 0 &&
        static_cast<int64_t>(bounds->lLbound) + count - 1 > std::numeric_limits<LONG>::max()) {
        return nullptr;
    }
    // This guards count * size against overflow before calloc multiplies them.
    if (count > std::numeric_limits<size_t>::max() / size)
        return nullptr;
    // calloc zeroes the header, so cLocks and fFeatures start at 0. It also zeroes the data below,
    // so BSTR slots start null and VARIANT slots start all-zero.
    auto* psa = static_cast<SAFEARRAY*>(std::calloc(1, sizeof(SAFEARRAY)));
    if (!psa)
        return nullptr;
    // At least one element's worth, so pvData is never null even for an empty array.
    psa->pvData = std::calloc(count > 0 ? count : 1, size);
    if (!psa->pvData) {
        std::free(psa);
        return nullptr;
    }
    psa->cDims = 1;
    psa->cbElements = size;
    psa->vt = vt;
    psa->rgsabound[0] = *bounds;
    return psa;
}

// SAFEARRAYBOUND lists the element count first, then the lower bound.
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements) {
    SAFEARRAYBOUND bound{cElements, lLbound};
    return SafeArrayCreate(vt, 1, &bound);
}

// A null array counts as success. A locked array is refused and left untouched.
HRESULT SafeArrayDestroy(SAFEARRAY* psa) {
    if (!psa)
        return S_OK;
    if (psa->cLocks > 0)
        return DISP_E_ARRAYISLOCKED;
    ClearElements(psa);
    std::free(psa->pvData);
    std::free(psa);
    return S_OK;
}

// Locks nest as a counter; a counter that is already at its maximum is refused instead of
// wrapping.
HRESULT SafeArrayLock(SAFEARRAY* psa) {
    if (!psa)
        return E_INVALIDARG;
    if (psa->cLocks == std::numeric_limits<ULONG>::max())
        return E_UNEXPECTED;
    ++psa->cLocks;
    return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* psa) {
    if (!psa)
        return E_INVALIDARG;
    if (psa->cLocks == 0)
        return E_UNEXPECTED;
    --psa->cLocks;
    return S_OK;
}

// Access takes a lock, so SafeArrayDestroy refuses the array until a matching
// SafeArrayUnaccessData.
HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData) {
    if (!psa || !ppvData)
        return E_INVALIDARG;
    HRESULT hr = SafeArrayLock(psa);
    if (FAILED(hr))
        return hr;
    *ppvData = psa->pvData;
    return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa) {
    return SafeArrayUnlock(psa);
}

// Only dimension 1 exists; any other index is reported as a bad index.
HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound) {
    if (!psa || !plLbound)
        return E_INVALIDARG;
    if (nDim != 1)
        return DISP_E_BADINDEX;
    *plLbound = psa->rgsabound[0].lLbound;
    return S_OK;
}

// For example, lLbound 1 with 3 elements gives 3, and lLbound 1 with 0 elements gives 0.
HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound) {
    if (!psa || !plUbound)
        return E_INVALIDARG;
    if (nDim != 1)
        return DISP_E_BADINDEX;
    // An empty array has an upper bound one below its lower bound.
    *plUbound = static_cast<LONG>(static_cast<int64_t>(psa->rgsabound[0].lLbound) +
                                  psa->rgsabound[0].cElements - 1);
    return S_OK;
}

// Both size queries answer 0 for a null array.
UINT SafeArrayGetDim(SAFEARRAY* psa) {
    return psa ? psa->cDims : 0;
}

UINT SafeArrayGetElemsize(SAFEARRAY* psa) {
    return psa ? psa->cbElements : 0;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt) {
    if (!psa || !pvt)
        return E_INVALIDARG;
    *pvt = psa->vt;
    return S_OK;
}

// For BSTR and VARIANT arrays the caller receives its own copy and must free it; a null BSTR slot
// yields null.
HRESULT SafeArrayGetElement(SAFEARRAY* psa, LONG* rgIndices, void* pv) {
    if (!psa || !rgIndices || !pv)
        return E_INVALIDARG;
    ULONG offset = 0;
    HRESULT hr = Offset(psa, rgIndices, &offset);
    if (FAILED(hr))
        return hr;
    const void* element = ElementAt(psa, offset);
    if (psa->vt == VT_BSTR) {
        BSTR source = *static_cast<const BSTR*>(element);
        BSTR copy = nullptr;
        if (source) {
            copy = SysAllocStringLen(source, SysStringLen(source));
            if (!copy)
                return E_OUTOFMEMORY;
        }
        *static_cast<BSTR*>(pv) = copy;
    } else if (psa->vt == VT_VARIANT) {
        // The caller's variant is an out parameter; what it held is not ours to free.
        auto* out = static_cast<VARIANT*>(pv);
        VariantInit(out);
        return VariantCopy(out, static_cast<const VARIANT*>(element));
    } else {
        // Plain types are copied as raw bytes of cbElements each.
        std::memcpy(pv, element, psa->cbElements);
    }
    return S_OK;
}

// For BSTR arrays pv is the string itself; for every other type it points to the value.
HRESULT SafeArrayPutElement(SAFEARRAY* psa, LONG* rgIndices, void* pv) {
    if (!psa || !rgIndices)
        return E_INVALIDARG;
    ULONG offset = 0;
    HRESULT hr = Offset(psa, rgIndices, &offset);
    if (FAILED(hr))
        return hr;
    void* element = ElementAt(psa, offset);
    if (psa->vt == VT_BSTR) {
        // pv is the BSTR itself; null stores the empty string.
        auto source = static_cast<BSTR>(pv);
        BSTR copy = nullptr;
        if (source) {
            // The copy is made before the old string is freed, so an allocation failure leaves the
            // slot unchanged.
            copy = SysAllocStringLen(source, SysStringLen(source));
            if (!copy)
                return E_OUTOFMEMORY;
        }
        BSTR* slot = static_cast<BSTR*>(element);
        SysFreeString(*slot);
        *slot = copy;
    } else if (psa->vt == VT_VARIANT) {
        if (!pv)
            return E_INVALIDARG;
        return VariantCopy(static_cast<VARIANT*>(element), static_cast<const VARIANT*>(pv));
    } else {
        if (!pv)
            return E_INVALIDARG;
        // This copies exactly cbElements bytes from pv into the slot.
        std::memcpy(element, pv, psa->cbElements);
    }
    return S_OK;
}

// The output is cleared first, so every failure path leaves *ppsaOut null.
HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut) {
    if (!ppsaOut)
        return E_INVALIDARG;
    *ppsaOut = nullptr;
    if (!psa)
        return E_INVALIDARG;
    // The copy gets the same type and bounds. Its storage is zeroed and unlocked, so
    // SafeArrayDestroy can clean up a partly filled copy.
    SAFEARRAY* copy = SafeArrayCreate(psa->vt, 1, psa->rgsabound);
    if (!copy)
        return E_OUTOFMEMORY;
    const ULONG count = psa->rgsabound[0].cElements;
    if (psa->vt != VT_BSTR && psa->vt != VT_VARIANT) {
        // Plain types copy in one block of count * cbElements bytes.
        std::memcpy(copy->pvData, psa->pvData, static_cast<size_t>(count) * psa->cbElements);
    } else {
        for (ULONG i = 0; i < count; ++i) {
            HRESULT hr = S_OK;
            if (psa->vt == VT_BSTR) {
                BSTR source = *static_cast<BSTR*>(ElementAt(psa, i));
                if (source) {
                    BSTR dup = SysAllocStringLen(source, SysStringLen(source));
                    *static_cast<BSTR*>(ElementAt(copy, i)) = dup;
                    if (!dup)
                        hr = E_OUTOFMEMORY;
                }
            } else {
                hr = VariantCopy(static_cast<VARIANT*>(ElementAt(copy, i)),
                                 static_cast<const VARIANT*>(ElementAt(psa, i)));
            }
            if (FAILED(hr)) {
                // This frees the elements copied so far; slots not yet reached are still zero.
                SafeArrayDestroy(copy);
                return hr;
            }
        }
    }
    // fFeatures is carried over, but the lock count is not, so the new array starts unlocked.
    copy->fFeatures = psa->fFeatures;
    *ppsaOut = copy;
    return S_OK;
}
