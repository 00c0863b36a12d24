/*
 * Chooses the backend from the parsed connection string. The Jet provider name opens the Data
 * Source file with its database password, and any other string goes to ODBC. For ODBC, a non-empty
 * user or password argument replaces the string's Uid or Pwd key.
 */
#include "components.h"
#include "connection_string.h"

namespace dbaccess {

std::unique_ptr<Backend> OpenBackend(const std::string& connectionString, const std::string& user,
                                     const std::string& password, const Timeouts& timeouts) {
    std::vector<ConnectionKey> keys = ParseConnectionString(connectionString);
    const ConnectionKey* provider = FindKey(keys, "Provider");
    if (provider && EqualsNoCase(provider->value, "Microsoft.Jet.OLEDB.4.0")) {
        const ConnectionKey* file = FindKey(keys, "Data Source");
        if (!file || file->value.empty())
            throw DbError("The connection string names no Data Source file.", E_INVALIDARG);
        const ConnectionKey* filePassword = FindKey(keys, "Jet OLEDB:Database Password");
        return OpenJet(file->value, filePassword ? filePassword->value : std::string());
    }
    // Empty arguments leave whatever Uid and Pwd the string itself carries.
    if (!user.empty()) {
        RemoveKey(keys, "Uid");
        keys.push_back({"Uid", user});
    }
    if (!password.empty()) {
        RemoveKey(keys, "Pwd");
        keys.push_back({"Pwd", password});
    }
    return OpenOdbc(keys, timeouts);
}

}  // namespace dbaccess
