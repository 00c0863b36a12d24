/*
 * Turns database failure codes into Chinese lines for the operator. Reason maps the known connect
 * codes to a phrase. ConnectFailureLine wraps that phrase with the server and database read back
 * out of the connection string. WithReason puts the lock line before the driver's text, but only
 * for DB_E_LOCKED. ConnectionStringValue walks the ';'-separated key=value pairs, undoes the
 * bracing that ConnectionValue adds, and compares keys without regard to ASCII case.
 */
#include "db_failure_text.h"

#include <cctype>

#include "dbaccess/interfaces.h"

namespace {

// Returns null for any code not listed here, and ConnectFailureLine then returns none, leaving the
// caller to show the driver's own text.
const char* Reason(HRESULT hr) {
    switch (hr) {
        case DB_E_CONNECTREFUSED:
            return "拒绝连接（服务器未运行，或地址、端口不对）";
        case DB_E_CONNECTTIMEOUT:
            return "无应答（超时）";
        case DB_E_LOGINFAILED:
            return "登录失败（用户名或密码不对）";
        case DB_E_NODATABASE:
            return "数据库不存在";
        case DB_E_NOHOST:
            return "找不到此服务器名称";
        case DB_E_LOCKED:
            return "数据库文件被其他程序锁定";
        case DB_E_CANNOTCONNECT:
            return "连接失败";
        default:
            return nullptr;
    }
}

// Matches keys without regard to ASCII case, so "server" finds "Server". The cast to unsigned char
// keeps tolower defined for bytes above 0x7F.
bool SameKey(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> ConnectFailureLine(HRESULT hr, const std::string& connectionString) {
    const char* reason = Reason(hr);
    if (!reason)
        return std::nullopt;
    // Example: with "Server=(local);Database=tm300" and DB_E_LOGINFAILED this gives 无法连接数据库服务器
    // (local)（数据库 tm300）：登录失败（用户名或密码不对）。
    return "无法连接数据库服务器 " + ConnectionStringValue(connectionString, "Server") +
           "（数据库 " + ConnectionStringValue(connectionString, "Database") + "）：" + reason +
           "。";
}

std::string LockedFileLine() {
    return "数据库文件被其他程序锁定，几秒内未释放：请关闭正在使用它的程序后再试。";
}

std::string WithReason(HRESULT hr, const std::string& driverText) {
    return hr == DB_E_LOCKED ? LockedFileLine() + "\n" + driverText : driverText;
}

std::string ConnectionStringValue(const std::string& text, const std::string& key) {
    size_t at = 0;
    while (at < text.size()) {
        const size_t equals = text.find('=', at);
        if (equals == std::string::npos)
            break;
        // Key names lose leading and trailing blanks and tabs, so " Server " still matches
        // "Server".
        std::string name = text.substr(at, equals - at);
        while (!name.empty() && (name.front() == ' ' || name.front() == '\t'))
            name.erase(0, 1);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
            name.pop_back();
        std::string value;
        size_t next = equals + 1;
        // A braced value runs to the first lone '}'. A "}}" inside it adds one '}' and skips the
        // second brace, so "Pwd={a}}b}" yields "a}b". Anything between the closing brace and the
        // next ';' is dropped.
        if (next < text.size() && text[next] == '{') {
            for (++next; next < text.size(); ++next) {
                if (text[next] == '}') {
                    if (next + 1 < text.size() && text[next + 1] == '}') {
                        value += '}';
                        ++next;
                        continue;
                    }
                    ++next;
                    break;
                }
                value += text[next];
            }
            next = text.find(';', next);
        } else {
            // An unbraced value runs to the next ';' or to the end of the text, with any blanks
            // around it kept.
            const size_t end = text.find(';', next);
            value = text.substr(next, end == std::string::npos ? std::string::npos : end - next);
            next = end;
        }
        if (SameKey(name, key))
            return value;
        // When no ';' follows, the scan ends after this pair. A trailing piece with no '=' also
        // ends it, at the break above.
        at = next == std::string::npos ? text.size() : next + 1;
    }
    return {};
}
