// Binds a port number to a device for this process alone, ahead of VKTM_COM<N> and the rest of
// the rule in trelkon/port_resolution.h. The table lives in the link library, which a console
// that creates the link by class identifier does not link: it loads the library it already
// uses through the registry and looks up TrelkonBindPortForProcess with dlsym, as it does the
// trace sink (trelkon/link_trace_sink.h).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Port `port` opens `path` in this process from now on; a null or empty path removes the
// binding. From any thread; a link resolves its number when it opens. 0 for a number no port
// has (below 1 or above 255), 1 otherwise.
typedef int (*TrelkonBindPortForProcessFn)(int port, const char* path);
#define TRELKON_BIND_PORT_FOR_PROCESS "TrelkonBindPortForProcess"

#ifdef __cplusplus
}
#endif
