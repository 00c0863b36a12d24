// The language of a program's own messages, chosen by the locale as any Debian tool's is
// (LANGUAGE, LC_ALL, LC_MESSAGES, LANG); English is the source text.
#pragma once

#include <string>

// Takes the locale from the environment, all but LC_NUMERIC: numbers are read and written as
// in C whatever the user's locale, since the arguments' parsers and the JSON and CSV outputs
// depend on it. `domain`'s catalogue comes from the locale folder beside the program (share/
// locale from its bin/, in the build tree as under the install prefix), in UTF-8 as the log
// lines are.
void UseUserLanguage(const char* domain);

// For a program that speaks one language whatever the locale (the window, whose own texts are
// Chinese): `domain`'s messages and the C library's in `language` ("zh_CN"), with
// `language`'s catalogue found as UseUserLanguage finds it. Numbers, dates and the rest of the
// locale stay as they are. It sets LANGUAGE, which the program's children inherit.
void UseLanguage(const char* domain, const char* language);

// The locale folder beside the running program; empty when its path cannot be read (the C
// library's own folder is then used).
std::string LocaleDirBesideProgram();
