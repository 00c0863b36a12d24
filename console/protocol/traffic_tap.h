// The console's end of the link trace sink (trelkon/link_trace_sink.h): the link library is
// found through the registry, as the runtime finds it, and its TrelkonSetTraceSink called.
#pragma once

#include "traffic_decode.h"
#include "trelkon/link_trace_sink.h"

// Sets the process-wide sink (null: none); the library stays loaded from then on. False when
// the library or its entry point cannot be found.
bool SetTrafficSink(TrelkonTraceSink sink, void* context);

// The event as the decoder takes it; called on the link's thread, as the sink is.
// `silenceExpected`: the link's session is inside a scan's scope (traced_sessions.h).
TrafficGroup GroupFromEvent(const TrelkonTraceEvent& event, bool silenceExpected = false);
