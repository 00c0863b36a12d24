// Trade-record decoding over a Frame holding any bytes: filled as the link receives a reply
// (the frame checksum made to match, so the decoder sees it), or data put the way the
// error-trade import builds frames. The components come from the fuzz tree's build registry;
// their class factories are looked up once, since a lookup reads the registry file.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "trelkon/frame_checksum.h"
#include "runtime/classfactory.h"
#include "runtime/com.h"
#include "runtime/safearray.h"
#include "terminal_protocol.h"

namespace {

struct Components {
    CTerminalProtocol* protocol = nullptr;
    IClassFactory* frames = nullptr;
    IClassFactory* records = nullptr;
};

const Components& Get() {
    static const Components components = [] {
        Components c;
        if (FAILED(CoInitialize(nullptr)) ||
            FAILED(CoGetClassObject(CLSID_Frame, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                    reinterpret_cast<void**>(&c.frames))) ||
            FAILED(CoGetClassObject(CLSID_TradeRecord, CLSCTX_INPROC_SERVER, nullptr,
                                    IID_IClassFactory, reinterpret_cast<void**>(&c.records))))
            std::abort();
        c.protocol = new CTerminalProtocol();
        return c;
    }();
    return components;
}

template <class I>
ComPtr<I> Create(IClassFactory* factory) {
    ComPtr<I> object;
    if (FAILED(
            factory->CreateInstance(nullptr, I::iid, reinterpret_cast<void**>(object.Receive()))))
        std::abort();
    return object;
}

void Receive(const ComPtr<IFrame>& frame, std::vector<BYTE> bytes) {
    VARIANT buffer;
    VariantInit(&buffer);
    frame.Call(&IFrame::GetReceiveBuf, &buffer);
    const size_t capacity = buffer.parray->rgsabound[0].cElements;
    if (bytes.size() >= FRAME_EXCEPT_DATA_LEN) {
        const size_t end = size_t{bytes[FARME_LEN_POS]} + 2;
        if (end < bytes.size())
            bytes[end] = trelkon::FrameChecksum(bytes.data(), end);
    }
    BYTE* data = nullptr;
    SafeArrayAccessData(buffer.parray, reinterpret_cast<void**>(&data));
    for (size_t i = 0; i < bytes.size() && i < capacity; ++i)
        data[i] = bytes[i];
    SafeArrayUnaccessData(buffer.parray);
    VARIANT_BOOL ok = VARIANT_FALSE;
    frame.Call(&IFrame::CheckFrame, &ok);
}

}  // namespace

// Before the fuzzer starts, so that the component libraries' coverage counts from the start.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Get();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Components& components = Get();
    FuzzedDataProvider in(data, size);
    auto frame = Create<IFrame>(components.frames);
    frame.Call(&IFrame::InitFrame, 64);
    if (in.ConsumeBool()) {
        Receive(frame, in.ConsumeRemainingBytes<BYTE>());
    } else {
        frame.Call(&IFrame::put_unFunction, in.ConsumeIntegral<UINT>() & 0xFF);
        for (BYTE b : in.ConsumeRemainingBytes<BYTE>())
            frame.Call(&IFrame::PutData, _variant_t::Of(VT_UI1, b));
    }
    auto record = Create<ITradeRecord>(components.records);
    components.protocol->DecodeTradeRecord(record.get(), frame.get());
    return 0;
}
