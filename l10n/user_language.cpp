#include "user_language.h"

#include <libintl.h>

#include <clocale>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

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
    if (const std::string dir = LocaleDirBesideProgram(); !dir.empty())
        bindtextdomain(domain, dir.c_str());
    bind_textdomain_codeset(domain, "UTF-8");
    textdomain(domain);
}
