/*
 * Gives each test a folder of its own and deletes it when the object goes out of scope, with two
 * helpers to damage or inspect files in it byte by byte.
 */
#pragma once
// A fresh folder under /tmp per test, removed with everything in it afterwards.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace Oskeldar::Brevanta::Fetch::Testing {

class TempFolder {
public:
    TempFolder() {
        // A writable array, because mkdtemp replaces the X's in place.
        char pattern[] = "/tmp/brcache-XXXXXX";
        if (::mkdtemp(pattern)) path_ = pattern;
    }
    ~TempFolder() {
        // With an error code remove_all reports failure without throwing out of the destructor; an
        // empty path means no folder was made.
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

}  // namespace Oskeldar::Brevanta::Fetch::Testing
