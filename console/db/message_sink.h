// Where the database flows show their message boxes: the window shows a box, vktm prints a
// line. Kept apart from the log box because a message box is an answer the operator must see.
#pragma once

#include <string_view>

enum class MessageIcon { Information, Exclamation };

class MessageSink {
  public:
    virtual ~MessageSink() = default;
    virtual void Show(std::string_view text, MessageIcon icon) = 0;
};
