/*
 * Builds the connection strings that the console passes to ODBC and to Jet. Any value that could
 * otherwise be read as more than one key is braced. It also checks the manager and port texts
 * before a lookup uses them.
 */
#include "db_params.h"

#include <limits>

#include "field_reader.h"

std::string ConnectionValue(const std::string& value) {
    // A value counts as plain when it has no ';', '{' or '}' and no blank or tab at either end; an
    // empty value stays as it is. Example: "p;w" becomes "{p;w}" and "a}b" becomes "{a}}b}", and
    // ConnectionStringValue reads both back as the original text.
    const bool plain = value.find_first_of(";{}") == std::string::npos &&
                       (value.empty() || (value.front() != ' ' && value.back() != ' ' &&
                                          value.front() != '\t' && value.back() != '\t'));
    if (plain)
        return value;
    std::string braced = "{";
    for (char c : value) {
        braced += c;
        if (c == '}')
            braced += '}';  // a closing brace inside braces is doubled
    }
    return braced + "}";
}

std::string SqlServerConnectionString(const DbParams& p) {
    return std::string("Driver={") + kSqlServerDriver + "};Server=" + ConnectionValue(p.server) +
           ";Uid=" + ConnectionValue(p.user) + ";Pwd=" + ConnectionValue(p.password) +
           ";Database=" + ConnectionValue(p.database);
}

std::string MissingDriverText() {
    return std::string("未找到数据库驱动 ") + kSqlServerDriver + "：请安装 tdsodbc。";
}

std::string JetConnectionString(const std::string& path, const std::string& password) {
    return "Provider=Microsoft.Jet.OLEDB.4.0;\t\t\tData Source=" + ConnectionValue(path) +
           ";Jet OLEDB:Database Password=" + ConnectionValue(password);
}

std::string DbParamsRefusal(const DbParams& params, bool withPort) {
    FieldReader fields;
    // The manager number only has to be a whole int, of either sign. The port is checked only when
    // asked for, and must then be 1 to 255.
    fields.Int("管理机编号", params.manager, std::numeric_limits<int>::min(),
               std::numeric_limits<int>::max());
    if (withPort)
        fields.Int("设备串口号", params.port, 1, 255);
    return fields.Refusal();
}
