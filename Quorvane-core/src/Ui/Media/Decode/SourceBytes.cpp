#include "Ui/Media/Decode/SourceBytes.h"

#include "Host/FileUtils.h"
#include "Ui/Media/Decode/AvifContainer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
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

namespace {

// A mapped file that shrinks under the reader faults it (SIGBUS) on the lost pages. The
// owner can always chmod and truncate, root ignores the mode and any writer can truncate,
// so permission bits prove nothing: only a memfd sealed against shrinking, or a file on a
// read-only mount, cannot lose bytes while it is mapped.
bool NothingCanTruncate(int fd) {
    int seals = ::fcntl(fd, F_GET_SEALS);
    if (seals >= 0 && (seals & F_SEAL_SHRINK)) return true;
    struct statvfs vfs;
    return ::fstatvfs(fd, &vfs) == 0 && (vfs.f_flag & ST_RDONLY);
}

void* MapDescriptor(int fd, uint64_t byteCount) {
    struct stat st;
    if (byteCount == 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_size) < byteCount) return nullptr;
    if (!NothingCanTruncate(fd)) return nullptr;
    void* p = ::mmap(nullptr, byteCount, PROT_READ, MAP_PRIVATE, fd, 0);
    return p == MAP_FAILED ? nullptr : p;
}

// Reads exactly byteCount bytes from the descriptor; a file that shrank meanwhile fails.
bool ReadDescriptor(int fd, const std::string& path, uint64_t byteCount, std::vector<uint8_t>& out, std::string& failure) {
    out.assign(size_t(byteCount), 0);
    uint64_t got = 0;
    while (got < byteCount) {
        ssize_t n = ::pread(fd, out.data() + got, size_t(std::min<uint64_t>(byteCount - got, 1u << 30)), off_t(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            failure = "'" + path + "' cannot be read: " + std::strerror(errno);
            return false;
        }
        if (n == 0) {
            failure = "'" + path + "' ended before its reported size";
            return false;
        }
        got += uint64_t(n);
    }
    return true;
}

struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

bool SourceBytes::Open(const std::string& path, uint64_t budget, std::string& failure) {
    Close();
    // One descriptor for the size, the map and the read, so that a file swapped or
    // resized between them cannot disagree with itself.
    // A FIFO, socket, device or folder is no file here: refused before any read can wait.
    FileRefusal refusal = FileRefusal::None;
    Descriptor d{OpenRegularFile(path, &refusal)};
    struct stat st;
    if (d.fd < 0 || ::fstat(d.fd, &st) != 0) {
        if (refusal == FileRefusal::Missing || refusal == FileRefusal::NotRegular) failure = "no file at '" + path + "'";
        else failure = "'" + path + "' cannot be opened";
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
    if (void* view = MapDescriptor(d.fd, size)) {
        view_ = view;
        data_ = static_cast<const uint8_t*>(view);
        size_ = size;
        return true;
    }
    if (!ReadDescriptor(d.fd, path, size, buffer_, failure)) {
        std::vector<uint8_t>().swap(buffer_);
        return false;
    }
    data_ = buffer_.data();
    size_ = buffer_.size();
    return true;
}

void* MapFileReadOnly(const std::string& path, uint64_t byteCount) {
    Descriptor d{OpenRegularFile(path)};
    return d.fd < 0 ? nullptr : MapDescriptor(d.fd, byteCount);
}

bool ReadFileWhole(const std::string& path, uint64_t byteCount, std::vector<uint8_t>& out, std::string& failure) {
    FileRefusal refusal = FileRefusal::None;
    Descriptor d{OpenRegularFile(path, &refusal)};
    if (d.fd < 0) {
        failure = refusal == FileRefusal::Unreadable ? "'" + path + "' cannot be opened" : "no file at '" + path + "'";
        return false;
    }
    return ReadDescriptor(d.fd, path, byteCount, out, failure);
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
        // The same brand rule as the container reader, over the bytes of ftyp present.
        uint64_t boxSize = uint64_t(d[0]) << 24 | uint64_t(d[1]) << 16 | uint64_t(d[2]) << 8 | d[3];
        uint64_t payload = boxSize == 0 ? size - 8 : boxSize >= 8 ? boxSize - 8 : 4;
        if (payload > size - 8) payload = size - 8;
        if (AvifBrandsAccepted(d + 8, payload)) return 6;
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
