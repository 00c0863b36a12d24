// Dates with four-digit years: the tests' own locale (VKTM_TEST_LOCPATH), whose date and time
// read "2024-01-15 10:20:30", for the life of the object.
#pragma once

#include <gtest/gtest.h>
#include <locale.h>
#include <stdlib.h>

#include <optional>
#include <string>

namespace testsupport {

class TestLocale {
  public:
    TestLocale() {
        Set("LOCPATH", VKTM_TEST_LOCPATH);
        Set("LC_ALL", nullptr);
        Set("LC_TIME", "en_DK.UTF-8");
        // Without it dates would fall back to C's two-digit years: fail here, not further on.
        locale_t loc = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
        EXPECT_NE(loc, static_cast<locale_t>(0)) << "no locale in " << VKTM_TEST_LOCPATH;
        if (loc)
            freelocale(loc);
    }
    TestLocale(const TestLocale&) = delete;
    TestLocale& operator=(const TestLocale&) = delete;
    ~TestLocale() {
        for (int i = kCount - 1; i >= 0; --i) {
            if (saved_[i].value)
                setenv(saved_[i].name, saved_[i].value->c_str(), 1);
            else
                unsetenv(saved_[i].name);
        }
    }

  private:
    void Set(const char* name, const char* value) {
        const char* old = getenv(name);
        saved_[count_++] = {name, old ? std::optional<std::string>(old) : std::nullopt};
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }

    static constexpr int kCount = 3;
    struct Saved {
        const char* name = nullptr;
        std::optional<std::string> value;
    };
    Saved saved_[kCount];
    int count_ = 0;
};

}  // namespace testsupport
