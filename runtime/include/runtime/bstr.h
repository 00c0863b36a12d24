// BSTR: length-prefixed UTF-16 strings, and UTF-8 conversion.
#pragma once

#include <string>
#include <string_view>

#include "runtime/types.h"

// A BSTR points at the first character; the byte length (uint32) sits just before it and a
// terminating 0 follows the last character. A null BSTR is the empty string.
VKRT_API BSTR SysAllocString(const OLECHAR* text);
VKRT_API BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
VKRT_API void SysFreeString(BSTR text);
VKRT_API UINT SysStringLen(BSTR text);
VKRT_API UINT SysStringByteLen(BSTR text);

// UTF-8 <-> UTF-16. Invalid UTF-8 sequences become U+FFFD; lone surrogates become U+FFFD.
VKRT_API std::u16string Utf16FromUtf8(std::string_view utf8);
VKRT_API std::string Utf8FromUtf16(std::u16string_view utf16);
VKRT_API BSTR BstrFromUtf8(std::string_view utf8);
VKRT_API std::string Utf8FromBstr(BSTR text);  // null gives ""
