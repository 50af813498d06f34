#include "Ui/Media/Decode/SourceBytes.h"

#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Oskeldar::Quorvane::Ui {

SourceBytes::~SourceBytes() { Close(); }

void SourceBytes::Close() {
    if (view_) ::munmap(view_, size_);
    view_ = nullptr;
    data_ = nullptr;
    size_ = 0;
    std::vector<uint8_t>().swap(buffer_);
}

bool SourceBytes::Open(const std::string& path, uint64_t budget, std::string& failure) {
    Close();
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        failure = "no file at '" + path + "'";
        return false;
    }
    uint64_t size = uint64_t(st.st_size);
    if (budget < size) {
        failure = FormatOverBudgetMessage(path, size, budget);
        return false;
    }
    if (size == 0) {
        failure = "'" + path + "' is empty";
        return false;
    }
    if (void* view = MapFileReadOnly(path, size)) {
        view_ = view;
        data_ = static_cast<const uint8_t*>(view);
        size_ = size;
        return true;
    }
    if (!ReadFileWhole(path, size, buffer_, failure)) {
        std::vector<uint8_t>().swap(buffer_);
        return false;
    }
    data_ = buffer_.data();
    size_ = buffer_.size();
    return true;
}

void* MapFileReadOnly(const std::string& path, uint64_t byteCount) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    void* view = nullptr;
    // Only files nobody may write are mapped (no write permission bits, or not writable
    // by us); the size comes from the open descriptor, so the view never outruns it.
    const bool writableByUs = ::access(path.c_str(), W_OK) == 0;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && uint64_t(st.st_size) >= byteCount && byteCount > 0) {
        bool anyWriteBit = (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
        if (!anyWriteBit || !writableByUs) {
            void* p = ::mmap(nullptr, byteCount, PROT_READ, MAP_PRIVATE, fd, 0);
            if (p != MAP_FAILED) view = p;
        }
    }
    ::close(fd);
    return view;
}

bool ReadFileWhole(const std::string& path, uint64_t byteCount, std::vector<uint8_t>& out, std::string& failure) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        failure = "'" + path + "' cannot be opened";
        return false;
    }
    out.assign(size_t(byteCount), 0);
    in.read(reinterpret_cast<char*>(out.data()), std::streamsize(byteCount));
    if (uint64_t(in.gcount()) != byteCount) {
        failure = "'" + path + "' ended before its reported size";
        return false;
    }
    return true;
}

std::string FormatOverBudgetMessage(const std::string& path, uint64_t size, uint64_t budget) {
    return "'" + path + "' is " + std::to_string(size) + " bytes, over the " + std::to_string(budget) +
           "-byte UI image budget";
}

uint8_t SniffImageFormat(const uint8_t* d, uint64_t size) {
    if (!d) return 0;
    struct Sig {
        uint8_t format;
        const char* bytes;
        size_t length;
    };
    static const Sig kSigs[] = {
        {1, "\x89PNG\r\n\x1a\n", 8}, {2, "\xFF\xD8\xFF", 3}, {3, "GIF87a", 6}, {3, "GIF89a", 6}, {4, "BM", 2},
    };
    for (const Sig& s : kSigs)
        if (size >= s.length && std::memcmp(d, s.bytes, s.length) == 0) return s.format;
    if (size >= 12 && std::memcmp(d, "RIFF", 4) == 0 && std::memcmp(d + 8, "WEBP", 4) == 0) return 5;
    if (size >= 12 && std::memcmp(d + 4, "ftyp", 4) == 0) {
        for (const char* brand : {"avif", "avis", "mif1", "miaf"})
            if (std::memcmp(d + 8, brand, 4) == 0) return 6;
    }
    return 0;
}

const char* ImageFormatName(uint8_t format) {
    static const char* kNames[] = {"unknown", "png", "jpeg", "gif", "bmp", "webp", "avif"};
    return format <= 6 ? kNames[format] : "unknown";
}

namespace UiDoc {
bool CheckImageBudget(uint64_t width, uint64_t height, std::string& failure) {
    if (width != 0 && height != 0) {
        if (width <= 8192 && height <= 8192 && width * height <= 16777216) return true;
        failure = "the image is " + std::to_string(width) + "x" + std::to_string(height) +
                  ", over the UI budget of 8192 px a side and 16777216 pixels";
        return false;
    }
    failure = "the image has no pixels";
    return false;
}
}  // namespace UiDoc

}  // namespace Oskeldar::Quorvane::Ui
