// The link's receive path: the bytes a terminal line delivers (kernel parity marks included),
// in chunks of any size, read into a frame buffer of any capacity.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <memory>

#include "com_frame.h"
#include "fake_serial_device.h"
#include "frame_fixture.h"

namespace {

// The link over the recording device, living on the stack like the test frame.
class FuzzLink final : public trelkon::ComFrameImpl {
  public:
    explicit FuzzLink(std::shared_ptr<trelkon::SerialDevice> device)
        : ComFrameImpl(std::move(device)) {}

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IComFrame::iid) {
            *ppv = static_cast<IComFrame*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    auto device = std::make_shared<trelkon::testing::FakeSerialDevice>();
    FuzzLink link(device);
    link.put_lReadIntervalTimeout(in.ConsumeIntegralInRange<LONG>(0, 50));
    link.put_lReadTotalTimeoutMultiplier(in.ConsumeIntegralInRange<LONG>(0, 20));
    link.put_lReadTotalTimeoutConstant(in.ConsumeIntegralInRange<LONG>(0, 3000));
    if (FAILED(link.OpenComm()))
        return 0;
    const bool exchange = in.ConsumeBool();
    TestFrame frame;
    frame.InitFrame(in.ConsumeIntegralInRange<INT>(0, 80));
    frame.put_unFunction(in.ConsumeIntegral<uint8_t>());
    // Each chunk is what one read() of the port returns.
    while (in.remaining_bytes() > 0) {
        const size_t n = in.ConsumeIntegralInRange<size_t>(1, 16);
        device->incoming.push_back(in.ConsumeBytes<uint8_t>(n));
    }
    for (int i = 0; i < 4; ++i) {
        VARIANT_BOOL ok = VARIANT_FALSE;
        if (exchange)
            link.SendAndReceive(&frame, &ok);
        else
            link.ReceiveFrame(&frame, &ok);
        if (ok == VARIANT_TRUE) {
            LONG length = 0;
            frame.get_lDataLen(&length);
            if (length < 0 || length + LONG{FRAME_EXCEPT_DATA_LEN} > frame.capacity())
                __builtin_trap();  // a frame reported whole must lie inside its buffer
        }
    }
    return 0;
}
