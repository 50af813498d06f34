#pragma once
// A folder under /tmp that lasts the process's run, removed with everything in it at exit;
// its root is empty when it could not be made.
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace QvTest {

struct ProcessFolder {
    std::filesystem::path root;
    explicit ProcessFolder(const char* prefix) {
        std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
        if (::mkdtemp(pattern.data())) root = pattern;
    }
    ~ProcessFolder() {
        std::error_code ec;
        if (!root.empty()) std::filesystem::remove_all(root, ec);
    }
    ProcessFolder(const ProcessFolder&) = delete;
    ProcessFolder& operator=(const ProcessFolder&) = delete;
};

}  // namespace QvTest
