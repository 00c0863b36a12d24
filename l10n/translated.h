// A program's own messages in the user's language: _("text") is the text from the program's
// catalogue (user_language.h), N_("text") marks a text of a table that is translated where it
// is used. In the C locale, or without a catalogue, the English text stands.
#pragma once

#include <libintl.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#define _(text) gettext(text)
#define N_(text) text

// printf into a string, for translated formats: a catalogue's text may take the arguments in
// its own order (%2$s before %1$s).
__attribute__((format(printf, 1, 2))) inline std::string TextFormat(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int size = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(size > 0 ? static_cast<size_t>(size) : 0, '\0');
    if (size > 0)
        std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    return text;
}
