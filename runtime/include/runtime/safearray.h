// One-dimensional SAFEARRAYs (the only kind the system moves).
#pragma once

#include "runtime/types.h"

struct SAFEARRAYBOUND {
    ULONG cElements;
    LONG lLbound;
};

struct SAFEARRAY {
    USHORT cDims;  // always 1
    USHORT fFeatures;
    ULONG cbElements;  // size of one element in bytes
    ULONG cLocks;
    void* pvData;
    VARTYPE vt;  // element type
    SAFEARRAYBOUND rgsabound[1];
};

// Element types supported: VT_I1, VT_UI1, VT_I2, VT_UI2, VT_I4, VT_UI4, VT_INT, VT_UINT,
// VT_R4, VT_R8, VT_BOOL, VT_CY, VT_DATE, VT_BSTR, VT_VARIANT. Data is zero-filled.
// Returns nullptr for an unsupported type, cDims != 1, or lack of memory.
VKRT_API SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* bounds);
VKRT_API SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements);
// Frees elements (BSTRs, VARIANTs) and the array. DISP_E_ARRAYISLOCKED while locked.
VKRT_API HRESULT SafeArrayDestroy(SAFEARRAY* psa);
VKRT_API HRESULT SafeArrayLock(SAFEARRAY* psa);
VKRT_API HRESULT SafeArrayUnlock(SAFEARRAY* psa);  // E_UNEXPECTED when not locked
VKRT_API HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData);  // locks
VKRT_API HRESULT SafeArrayUnaccessData(SAFEARRAY* psa);                // unlocks
VKRT_API HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound);
VKRT_API HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound);
VKRT_API UINT SafeArrayGetDim(SAFEARRAY* psa);
VKRT_API UINT SafeArrayGetElemsize(SAFEARRAY* psa);
VKRT_API HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt);
// Element access by index (copies; BSTR and VARIANT elements are deep-copied).
VKRT_API HRESULT SafeArrayGetElement(SAFEARRAY* psa, LONG* rgIndices, void* pv);
VKRT_API HRESULT SafeArrayPutElement(SAFEARRAY* psa, LONG* rgIndices, void* pv);
VKRT_API HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut);
