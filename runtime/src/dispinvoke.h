// Late-bound calls on a described interface (used by the type info objects).
#pragma once

#include "runtime/typeinfo.h"

// IDispatch::Invoke semantics over the members of `itf`, called on `instance`.
HRESULT InvokeDescribed(const InterfaceDescription& itf, void* instance, DISPID memid, WORD flags,
                        DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep, UINT* argErr);
