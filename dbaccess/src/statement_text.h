// The UTF-8 text of the statements a connection is given, converted once: the flows run the
// same few statements thousands of times, and the conversion showed in their profile.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "runtime/bstr.h"

namespace dbaccess {

class StatementTexts {
  public:
    const std::string& Of(BSTR text) {
        const std::u16string_view wide(reinterpret_cast<const char16_t*>(text ? text : u""),
                                       text ? SysStringLen(text) : 0);
        for (const Known& k : known_) {
            if (k.wide == wide)
                return k.utf8;
        }
        if (known_.size() == kKept)
            known_.erase(known_.begin());
        known_.push_back({std::u16string(wide), Utf8FromBstr(text)});
        return known_.back().utf8;
    }

  private:
    static constexpr size_t kKept = 8;
    struct Known {
        std::u16string wide;
        std::string utf8;
    };
    std::vector<Known> known_;
};

}  // namespace dbaccess
