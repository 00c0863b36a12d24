// The description of the calling thread's last error object, as the components set it.
#pragma once

#include <string>

#include "runtime/com.h"

inline std::string LastDescription() {
    IErrorInfo* info = nullptr;
    if (GetErrorInfo(0, &info) != S_OK || !info)
        return {};
    BSTR text = nullptr;
    info->GetDescription(&text);
    std::string description = Utf8FromBstr(text);
    SysFreeString(text);
    info->Release();
    return description;
}
