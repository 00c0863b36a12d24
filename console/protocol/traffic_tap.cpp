#include "traffic_tap.h"

#include <dlfcn.h>

#include <string_view>

#include "runtime/guid.h"
#include "runtime/registry.h"
#include "trelkon/interfaces.h"

namespace {

TrelkonSetTraceSinkFn FindEntry() {
    const auto path = RegistryGetValue("HKEY_CLASSES_ROOT\\CLSID\\" + GuidToString(CLSID_ComFrame) +
                                       "\\InprocServer32");
    if (!path || path->empty())
        return nullptr;
    // Never closed: the sink must outlive any unloading of unused libraries.
    void* handle = ::dlopen(path->c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return nullptr;
    return reinterpret_cast<TrelkonSetTraceSinkFn>(::dlsym(handle, TRELKON_SET_TRACE_SINK));
}

}  // namespace

bool SetTrafficSink(TrelkonTraceSink sink, void* context) {
    static const TrelkonSetTraceSinkFn set = FindEntry();
    if (!set)
        return false;
    set(sink, context);
    return true;
}

TrafficGroup GroupFromEvent(const TrelkonTraceEvent& event, bool silenceExpected) {
    TrafficGroup g;
    switch (event.kind) {
        case TRELKON_TRACE_SENT:
            g.direction = TrafficDirection::Sent;
            break;
        case TRELKON_TRACE_RECEIVED:
            g.direction = TrafficDirection::Received;
            break;
        case TRELKON_TRACE_OPENED:
            g.direction = TrafficDirection::Opened;
            // The trace line is "OPEN <what>".
            if (event.text && std::string_view(event.text).starts_with("OPEN "))
                g.opened = event.text + 5;
            break;
        case TRELKON_TRACE_SETTING:
            g.direction = TrafficDirection::Control;
            g.setting = true;
            if (event.reply)
                g.acknowledged.emplace(event.reply, event.reply_length);
            break;
        default:
            g.direction = TrafficDirection::Control;
            break;
    }
    g.parity = event.parity == TRELKON_PARITY_MARK    ? TrafficParity::Mark
               : event.parity == TRELKON_PARITY_SPACE ? TrafficParity::Space
                                                      : TrafficParity::Unknown;
    if (event.bytes)
        g.bytes.assign(event.bytes, event.bytes + event.count);
    g.wanted = event.wanted;
    g.parityErrors = event.parity_errors;
    g.closed = event.closed != 0;
    if (event.command)
        g.command.assign(event.command, event.command_length);
    if (event.answer >= 0)
        g.answer = static_cast<uint8_t>(event.answer);
    g.silenceExpected = silenceExpected;
    return g;
}
