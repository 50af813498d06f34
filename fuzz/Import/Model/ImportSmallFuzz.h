#pragma once
// Writes one fuzz input to a file of its own for the readers that take a path.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

inline const std::string& FuzzInputPath(const char* name) {
    static const std::string path = [name] {
        char dir[] = "/tmp/import-fuzz-XXXXXX";
        if (!::mkdtemp(dir)) std::abort();
        return std::string(dir) + "/" + name;
    }();
    return path;
}

inline void WriteFuzzInput(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
}
