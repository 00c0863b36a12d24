// A process-wide receiver of the link trace, for a console that shows the traffic itself.
// The link library stays free of its callers: the console loads the library it already uses
// through the registry, looks up TrelkonSetTraceSink with dlsym and hands in a C callback.
// Every byte group and converter command of every link then reaches the sink, with or without
// VKTM_LINK_TRACE. The sink runs on the link's thread while the link waits, so it must be
// quick (copy and queue); it may not call into the link.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum TrelkonTraceKind {
    TRELKON_TRACE_SENT = 0,
    TRELKON_TRACE_RECEIVED = 1,
    TRELKON_TRACE_CONTROL = 2,
    TRELKON_TRACE_OPENED = 3,  // a link opened: its text names the device, rate and settings
    // An RFC 2217 serial setting: command names it with the value asked for, reply with the
    // value the server acknowledged ("SET-PARITY MARK"), or is null when none came.
    TRELKON_TRACE_SETTING = 4,
    // Bytes that arrived outside any exchange (a late reply, a stray frame, a duplicate) and
    // were read and dropped before the next request went out.
    TRELKON_TRACE_DISCARDED = 5,
    // Echo auto decided for the link whether the line echoes: command is "yes" or "no", reply
    // the reason.
    TRELKON_TRACE_ECHO = 6
};
enum TrelkonTraceParity {
    TRELKON_PARITY_MARK = 0,
    TRELKON_PARITY_SPACE = 1,
    TRELKON_PARITY_UNKNOWN = 2
};

struct TrelkonTraceEvent {
    const void* link;      // the same value for every event of one link object
    double seconds;        // the trace's time stamp: seconds since the first link object
    int kind;              // TrelkonTraceKind
    int parity;            // TrelkonTraceParity, for a sent group
    const uint8_t* bytes;  // the bytes written or read
    size_t count;
    size_t wanted;         // bytes asked for; more than count: a short write or read
    size_t parity_errors;  // of a received group
    const char* command;   // a converter command or a setting (not terminated), or null
    size_t command_length;
    int answer;         // the converter's answer byte, -1 for none
    const char* text;   // the trace line after its time stamp
    int closed;         // a received group: the read ended because the peer closed the connection
    const char* reply;  // a setting's acknowledgement (not terminated), or null
    size_t reply_length;
};

typedef void (*TrelkonTraceSink)(const struct TrelkonTraceEvent* event, void* context);

// Replaces the sink (null: none). Once it returns, the old sink is not running nor called.
typedef void (*TrelkonSetTraceSinkFn)(TrelkonTraceSink sink, void* context);
#define TRELKON_SET_TRACE_SINK "TrelkonSetTraceSink"

#ifdef __cplusplus
}
#endif
