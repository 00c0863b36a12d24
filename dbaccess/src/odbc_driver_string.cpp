#include "odbc_driver_string.h"

#include <algorithm>
#include <cstdlib>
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

// FreeTDS takes a Server key as a bare host (it reads no freetds.conf for it) and then knows
// no port: "host,port" becomes Server and Port, TDSPORT is left to win, and otherwise a
// server named without "\\instance" listens on 1433.
void FreeTdsPort(std::vector<ConnectionKey>& keys) {
    if (FindKey(keys, "Port"))
        return;
    const ConnectionKey* found = FindKey(keys, "Server");
    if (!found)
        return;
    std::string server = found->value;
    const size_t comma = server.rfind(',');
    std::string port;
    if (comma != std::string::npos) {
        port = server.substr(comma + 1);
        server.resize(comma);
    } else if (server.find('\\') != std::string::npos || std::getenv("TDSPORT")) {
        return;
    } else {
        port = "1433";
    }
    for (ConnectionKey& k : keys) {
        if (EqualsNoCase(k.key, "Server"))
            k.value = server;
    }
    keys.push_back({"Port", port});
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
    if (kind == DriverKind::FreeTds)
        FreeTdsPort(unique);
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
        // The busy wait on a locked file, in milliseconds. The driver waits it at connect and
        // again in a statement; a writer's transaction is over within it, a file that another
        // program keeps open is said after a few seconds rather than after the statement bound.
        const long busyMs = std::min(timeouts.commandSeconds * 1000, kSqliteBusyMs);
        unique.push_back({"Timeout", std::to_string(busyMs)});
        // A card database is never created by connecting to it.
        unique.push_back({"NoCreat", "1"});
    }
    return BuildConnectionString(unique);
}

}  // namespace dbaccess::odbc
