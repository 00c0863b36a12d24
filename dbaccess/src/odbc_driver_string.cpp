#include "odbc_driver_string.h"

#include <string_view>

#include "connection_string.h"
#include "dbaccess/interfaces.h"

namespace dbaccess::odbc {

namespace {

// "(local)", alone or before ",port" or "\instance", is this machine's loopback address.
std::string LocalServer(const std::string& server) {
    constexpr std::string_view kLocal = "(local)";
    if (server.size() < kLocal.size() || !EqualsNoCase(server.substr(0, kLocal.size()), kLocal))
        return server;
    std::string rest = server.substr(kLocal.size());
    if (!rest.empty() && rest.front() != ',' && rest.front() != '\\')
        return server;
    return "127.0.0.1" + rest;
}

}  // namespace

// The string handed to the driver. The SQLite driver reads no braces (so no value may hold
// ';' or a brace), has no logins, and waits 100 s on a locked file unless told otherwise;
// FreeTDS needs a port: their keys are adjusted here.
std::string DriverConnectionString(std::vector<ConnectionKey> keys, DriverKind kind,
                                   const Timeouts& timeouts) {
    // Drivers take the first occurrence of a key; later ones are dropped so that every reader
    // of the string agrees.
    std::vector<ConnectionKey> unique;
    for (ConnectionKey& k : keys) {
        if (!FindKey(unique, k.key))
            unique.push_back(std::move(k));
    }
    RemoveKey(unique, "Provider");
    for (ConnectionKey& k : unique) {
        if (EqualsNoCase(k.key, "Server"))
            k.value = LocalServer(k.value);
    }
    if (kind == DriverKind::FreeTds && !FindKey(unique, "Port")) {
        // FreeTDS picks no port for a server without one unless its configuration pins a
        // protocol version; a server named without ",port" or "\\instance" listens on 1433.
        const ConnectionKey* server = FindKey(unique, "Server");
        if (server && server->value.find_first_of(",\\") == std::string::npos)
            unique.push_back({"Port", "1433"});
    }
    if (kind == DriverKind::Sqlite) {
        RemoveKey(unique, "Uid");
        RemoveKey(unique, "Pwd");
        RemoveKey(unique, "Timeout");
        RemoveKey(unique, "NoCreat");
        for (const ConnectionKey& k : unique) {
            if (k.value.find_first_of(";{}") != std::string::npos)
                throw DbError("The SQLite driver cannot take the value of '" + k.key +
                                  "': it holds ';' or a brace.",
                              E_INVALIDARG);
        }
        // The busy wait on a locked file, in milliseconds: the statement bound.
        unique.push_back({"Timeout", std::to_string(timeouts.commandSeconds * 1000)});
        // A card database is never created by connecting to it.
        unique.push_back({"NoCreat", "1"});
    }
    return BuildConnectionString(unique);
}

}  // namespace dbaccess::odbc
