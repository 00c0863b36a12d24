// Tests that reach the link library as the console does: registered in a registry of their
// own, created by class identifier through the runtime.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "runtime/com.h"
#include "trelkon/interfaces.h"

class ComponentTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("trelkon-test-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        setenv("VKTM_REGISTRY", (dir_ / "classes.reg").c_str(), 1);
        ASSERT_EQ(Tool("", TRELKON_PATH), 0);
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    }
    void TearDown() override {
        CoUninitialize();
        unsetenv("VKTM_REGISTRY");
        std::filesystem::remove_all(dir_);
    }

    // Runs the registration tool as a user would.
    static int Tool(const std::string& flags, const std::string& library) {
        const std::string command =
            std::string(VKREGSVR_PATH) + " -s " + flags + " '" + library + "'";
        return WEXITSTATUS(std::system(command.c_str()));
    }

    std::filesystem::path dir_;
};

// The error information the last failing call left on this thread.
struct ThreadError {
    std::string source;
    std::string description;
    static ThreadError Take() {
        ThreadError e;
        IErrorInfo* info = nullptr;
        if (GetErrorInfo(0, &info) == S_OK && info) {
            _bstr_t source, description;
            info->GetSource(source.Receive());
            info->GetDescription(description.Receive());
            e.source = source.utf8();
            e.description = description.utf8();
            info->Release();
        }
        return e;
    }
};
