/*
 * Connects the link library's trace events to the console's decoder. SetTrafficSink looks up the
 * library's sink setter and hands it the callback. GroupFromEvent copies each event into a
 * TrafficGroup, choosing a direction from its kind and copying only the fields that kind carries.
 */
#include "traffic_tap.h"

#include <string_view>

#include "link_library_entry.h"

bool SetTrafficSink(TrelkonTraceSink sink, void* context) {
    // The sink must outlive any unloading of unused libraries: the library stays loaded.
    static const auto set =
        reinterpret_cast<TrelkonSetTraceSinkFn>(LinkLibraryEntry(TRELKON_SET_TRACE_SINK));
    // The lookup sits in a function-local static and runs only once, so if it failed, every later
    // call returns false without looking again.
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
        case TRELKON_TRACE_DISCARDED:
            g.direction = TrafficDirection::Discarded;
            break;
        case TRELKON_TRACE_ECHO:
            g.direction = TrafficDirection::Echo;
            g.echoes =
                event.command && std::string_view(event.command, event.command_length) == "yes";
            if (event.reply)
                g.why.assign(event.reply, event.reply_length);
            // Returns early because an echo decision carries no bytes, parity or command to copy.
            return g;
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
    // A negative answer means none, which leaves the optional empty so that Decode reports the
    // converter as not answering.
    if (event.answer >= 0)
        g.answer = static_cast<uint8_t>(event.answer);
    g.silenceExpected = silenceExpected;
    return g;
}
