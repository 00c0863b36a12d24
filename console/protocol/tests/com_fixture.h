// Tests run with the runtime initialised on their thread and the build tree's registry.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "runtime/com.h"
#include "trelkon/interfaces.h"

class ComTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr))); }
    void TearDown() override { CoUninitialize(); }
};

// A Frame holding `data` as the data of a frame with function code `function`, its cursor at
// the end of the data, as after receiving it.
inline ComPtr<IFrame> FrameWithData(const std::vector<BYTE>& data, UINT function = 0) {
    auto frame = ComPtr<IFrame>::Create(CLSID_Frame);
    frame.Call(&IFrame::InitFrame, 64);
    frame.Call(&IFrame::put_unFunction, function);
    for (BYTE b : data)
        frame.Call(&IFrame::PutData, _variant_t::Of(VT_UI1, b));
    return frame;
}

inline std::vector<BYTE> BytesOf(const VARIANT& v) {
    if (v.vt != (VT_ARRAY | VT_UI1) || !v.parray)
        return {};
    const auto* data = static_cast<const BYTE*>(v.parray->pvData);
    return {data, data + v.parray->rgsabound[0].cElements};
}
