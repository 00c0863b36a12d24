#include "user_language.h"

#include <langinfo.h>
#include <libintl.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

void UseCatalogue(const char* domain) {
    if (const std::string dir = LocaleDirBesideProgram(); !dir.empty())
        bindtextdomain(domain, dir.c_str());
    bind_textdomain_codeset(domain, "UTF-8");
    textdomain(domain);
}

}  // namespace

std::string LocaleDirBesideProgram() {
    std::error_code ec;
    const fs::path program = fs::read_symlink("/proc/self/exe", ec);
    if (ec || program.empty())
        return {};
    return (program.parent_path() / VKTM_LOCALE_FROM_BIN).lexically_normal().string();
}

void UseUserLanguage(const char* domain) {
    std::setlocale(LC_ALL, "");
    std::setlocale(LC_NUMERIC, "C");
    UseCatalogue(domain);
}

void UseLanguage(const char* domain, const char* language) {
    // gettext takes LANGUAGE before the locale's language, but not while messages are in C
    // or POSIX: those stand for the untranslated texts. Set first, since setlocale() is what
    // makes gettext forget the texts it looked up.
    setenv("LANGUAGE", language, 1);
    const std::string own = std::string(language) + ".UTF-8";
    if (!std::setlocale(LC_MESSAGES, own.c_str()))
        std::setlocale(LC_MESSAGES, "C.UTF-8");
    // The C library's own messages (strerror) come in the character set of LC_CTYPE: in
    // ASCII a Chinese one would be question marks.
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0)
        std::setlocale(LC_CTYPE, "C.UTF-8");
    UseCatalogue(domain);
}
