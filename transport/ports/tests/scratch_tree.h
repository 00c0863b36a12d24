// A folder of the test's own under /tmp, with helpers to lay out files and links in it;
// removed with everything in it at the end.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

class ScratchTree {
  public:
    ScratchTree() {
        char name[] = "/tmp/vktm-ports-XXXXXX";
        EXPECT_NE(mkdtemp(name), nullptr);
        root_ = std::filesystem::canonical(name).string();
    }
    ~ScratchTree() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    ScratchTree(const ScratchTree&) = delete;
    ScratchTree& operator=(const ScratchTree&) = delete;

    const std::string& Root() const { return root_; }
    std::string operator/(const std::string& relative) const { return root_ + "/" + relative; }

    // A file with `text`, its folders made as needed.
    void File(const std::string& relative, const std::string& text = {}) const {
        const std::filesystem::path path = *this / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }
    void Folder(const std::string& relative) const {
        std::filesystem::create_directories(*this / relative);
    }
    // A link at `relative` pointing at `target` (as written: relative to the link's folder).
    void Link(const std::string& relative, const std::string& target) const {
        const std::filesystem::path path = *this / relative;
        std::filesystem::create_directories(path.parent_path());
        std::filesystem::create_symlink(target, path);
    }
    std::string Read(const std::string& relative) const {
        std::ifstream in(*this / relative);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

  private:
    std::string root_;
};
