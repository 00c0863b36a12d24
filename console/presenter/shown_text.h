// Text from outside (a lines file, an error-trade file, a file name) on its way to a person or
// to a reader of the output: controls shown rather than obeyed, bytes that are not UTF-8
// replaced.
#pragma once

#include <string>
#include <string_view>

// `text` with each maximal run of bytes that cannot begin a UTF-8 character replaced by one
// U+FFFD, the practice Unicode recommends.
std::string ValidUtf8(std::string_view text);

// `text` for a terminal or the log: each control character (C0 but tab and line feed, which
// lay the log out, DEL, C1) and each byte that is not UTF-8 as \xHH per byte, so that a crafted
// name cannot move the cursor, retitle the window or hide text.
std::string ShownText(std::string_view text);
