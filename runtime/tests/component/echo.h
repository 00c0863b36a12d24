// The test component's class and interface, as its callers see them.
#pragma once

#include "runtime/unknown.h"

inline constexpr CLSID CLSID_Echo = MakeGuid("CAD7C71D-3775-4626-90FA-D2F2F110BD84");
inline constexpr char kEchoProgId[] = "VkTest.Echo.1";
inline constexpr char kEchoIndependentProgId[] = "VkTest.Echo";
inline constexpr char kEchoErrorText[] = "测试错误。";
inline constexpr HRESULT E_ECHO_FAILED = MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x258);

struct IEcho : IUnknown {
    static constexpr IID iid = MakeGuid("7D9C2179-14DD-436B-A020-73F25C73F66E");
    // Copies `text` into a new BSTR.
    virtual HRESULT Echo(BSTR text, BSTR* result) = 0;
    // Fails with E_ECHO_FAILED and installs error information (source kEchoProgId,
    // description kEchoErrorText).
    virtual HRESULT Fail() = 0;
};
