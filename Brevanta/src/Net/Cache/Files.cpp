#include "Net/Cache/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Net/Http/StructuredFields.h"

namespace Oskeldar::Brevanta::Fetch {

using Core::Error;
using Core::Fail;
using Core::Result;
using Core::Status;

namespace {

// The zero-terminated form of a path, refused when it could not be a path at all: the
// same refusal the wide-character conversion gives on the desktop build.
struct CPath {
    char text[kFixedPathBytes];
};

bool ToCPath(std::string_view path, CPath& out) {
    if (path.empty() || path.size() >= kFixedPathBytes) return false;
    if (path.find('\0') != std::string_view::npos) return false;
    if (!Http::IsValidUtf8(path)) return false;
    std::memcpy(out.text, path.data(), path.size());
    out.text[path.size()] = 0;
    return true;
}

int OpenRead(const CPath& p) { return ::open(p.text, O_RDONLY | O_CLOEXEC); }

Result<uint64_t> RegularSize(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return Fail(Error::FileFailed);
    return uint64_t(st.st_size);
}

}  // namespace

MappedFile& MappedFile::operator=(MappedFile&& o) noexcept {
    if (this != &o) {
        Clear();
        data_ = o.data_;
        size_ = o.size_;
        o.data_ = nullptr;
        o.size_ = 0;
    }
    return *this;
}

void MappedFile::Clear() {
    if (data_) ::munmap(const_cast<uint8_t*>(data_), size_);
    data_ = nullptr;
    size_ = 0;
}

Result<FixedPath> JoinPath(std::string_view folder, std::string_view name) {
    const bool separator = !folder.empty() && folder.back() != '/' && folder.back() != '\\';
    const uint64_t length = uint64_t(folder.size()) + (separator ? 1 : 0) + name.size();
    if (length >= kFixedPathBytes || folder.find('\0') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos)
        return Fail(Error::LengthOverBudget);
    FixedPath p;
    if (!folder.empty()) std::memcpy(p.text, folder.data(), folder.size());
    if (separator) p.text[folder.size()] = '/';
    if (!name.empty()) std::memcpy(p.text + folder.size() + (separator ? 1 : 0), name.data(), name.size());
    p.length = uint32_t(length);
    return p;
}

Status MakeDirectory(std::string_view path) {
    CPath p;
    if (!ToCPath(path, p)) return Status::Fail(Error::FileFailed);
    if (::mkdir(p.text, 0755) == 0) return Status::Ok();
    struct stat st;
    if (errno == EEXIST && ::stat(p.text, &st) == 0 && S_ISDIR(st.st_mode)) return Status::Ok();
    return Status::Fail(Error::FileFailed);
}

bool RemoveFile(std::string_view path) {
    CPath p;
    return ToCPath(path, p) && ::unlink(p.text) == 0;
}

bool PathExists(std::string_view path) {
    CPath p;
    struct stat st;
    return ToCPath(path, p) && ::lstat(p.text, &st) == 0;
}

Result<uint64_t> FileSize(std::string_view path) {
    CPath p;
    if (!ToCPath(path, p)) return Fail(Error::FileFailed);
    const int fd = OpenRead(p);
    if (fd < 0) return Fail(Error::FileFailed);
    Result<uint64_t> size = RegularSize(fd);
    ::close(fd);
    return size;
}

Result<uint64_t> QueryFileSize(std::string_view path) {
    CPath p;
    struct stat st;
    if (!ToCPath(path, p) || ::stat(p.text, &st) != 0 || S_ISDIR(st.st_mode)) return Fail(Error::FileFailed);
    return uint64_t(st.st_size);
}

Result<MappedFile> MapFile(std::string_view path) {
    CPath p;
    if (!ToCPath(path, p)) return Fail(Error::FileFailed);
    const int fd = OpenRead(p);
    if (fd < 0) return Fail(Error::FileFailed);
    Result<uint64_t> size = RegularSize(fd);
    if (!size) {
        ::close(fd);
        return Fail(size.error());
    }
    // mmap refuses a length of 0; an empty file is an empty view.
    if (*size == 0) {
        ::close(fd);
        return MappedFile{};
    }
    void* view = ::mmap(nullptr, size_t(*size), PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (view == MAP_FAILED) return Fail(Error::FileFailed);
    return MappedFile(static_cast<const uint8_t*>(view), *size);
}

Result<uint64_t> ReadFileInto(std::string_view path, std::span<uint8_t> buffer) {
    CPath p;
    if (!ToCPath(path, p)) return Fail(Error::FileFailed);
    const int fd = OpenRead(p);
    if (fd < 0) return Fail(Error::FileFailed);
    Result<uint64_t> size = RegularSize(fd);
    if (!size || *size > buffer.size() || *size > UINT32_MAX) {
        ::close(fd);
        if (size && *size > buffer.size()) return Fail(Error::BufferTooSmall);
        return Fail(Error::FileFailed);
    }
    uint64_t done = 0;
    while (done < *size) {
        const ssize_t n = ::read(fd, buffer.data() + done, size_t(*size - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += uint64_t(n);
    }
    ::close(fd);
    if (done != *size) return Fail(Error::FileFailed);
    return done;
}

bool ReadFileBytes(int fd, std::vector<uint8_t>& buffer, uint64_t n) {
    constexpr uint64_t kMaxRequest = uint64_t(1) << 30;
    buffer.resize(size_t(n));
    uint64_t done = 0;
    bool ok = true;
    while (done < n) {
        const ssize_t got = ::read(fd, buffer.data() + done, size_t(std::min(n - done, kMaxRequest)));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) ok = false;
        if (got <= 0) break;
        done += uint64_t(got);
    }
    buffer.resize(size_t(done));
    return ok;
}

std::optional<FilePrefix> ReadFilePrefix(std::string_view path, uint64_t n) {
    CPath p;
    if (!ToCPath(path, p)) return std::nullopt;
    const int fd = OpenRead(p);
    if (fd < 0) return std::nullopt;
    std::optional<FilePrefix> out;
    if (Result<uint64_t> size = RegularSize(fd)) {
        FilePrefix prefix;
        prefix.file_size = *size;
        if (ReadFileBytes(fd, prefix.bytes, std::min(n, *size))) out = std::move(prefix);
    }
    ::close(fd);
    return out;
}

std::optional<std::vector<uint8_t>> ReadFileWithin(std::string_view path, uint64_t cap) {
    CPath p;
    if (!ToCPath(path, p)) return std::nullopt;
    const int fd = OpenRead(p);
    if (fd < 0) return std::nullopt;
    std::optional<std::vector<uint8_t>> out;
    Result<uint64_t> size = RegularSize(fd);
    if (size && *size <= cap) {
        std::vector<uint8_t> bytes;
        if (ReadFileBytes(fd, bytes, *size)) out = std::move(bytes);
    }
    ::close(fd);
    return out;
}

namespace {

// Every byte written and the close succeeded (a full disk may only show at the close).
bool WriteAllTo(const char* path, std::span<const uint8_t> bytes, bool sync) {
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    uint64_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += uint64_t(n);
    }
    const bool synced = !sync || ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    return done == bytes.size() && synced && closed;
}

}  // namespace

Status WriteWholeFile(std::string_view path, std::span<const uint8_t> bytes) {
    CPath p;
    if (bytes.size() > UINT32_MAX || !ToCPath(path, p)) return Status::Fail(Error::FileFailed);
    return WriteAllTo(p.text, bytes, false) ? Status::Ok() : Status::Fail(Error::FileFailed);
}

Status ReplaceWholeFile(std::string_view path, std::span<const uint8_t> bytes) {
    CPath p;
    if (bytes.size() > UINT32_MAX || !ToCPath(path, p) || path.size() + 5 > sizeof p.text)
        return Status::Fail(Error::FileFailed);
    char tmp[sizeof p.text];
    std::memcpy(tmp, p.text, path.size());
    std::memcpy(tmp + path.size(), ".tmp", 5);
    if (!WriteAllTo(tmp, bytes, true) || ::rename(tmp, p.text) != 0) {
        ::unlink(tmp);
        return Status::Fail(Error::FileFailed);
    }
    return Status::Ok();
}

Status ReplaceFile(std::string_view from, std::string_view to) {
    CPath a, b;
    if (!ToCPath(from, a) || !ToCPath(to, b)) return Status::Fail(Error::FileFailed);
    return ::rename(a.text, b.text) == 0 ? Status::Ok() : Status::Fail(Error::FileFailed);
}

void EnumerateFiles(std::string_view folder, FileNameCallback callback, void* context) {
    CPath p;
    if (!ToCPath(folder, p)) return;
    DIR* dir = ::opendir(p.text);
    if (!dir) return;
    const int dfd = ::dirfd(dir);
    while (dirent* e = ::readdir(dir)) {
        const size_t n = std::strlen(e->d_name);
        if (n == 0 || n >= kFixedPathBytes || !Http::IsValidUtf8(std::string_view(e->d_name, n))) continue;
        bool regular = e->d_type == DT_REG;
        if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
            struct stat st;
            regular = ::fstatat(dfd, e->d_name, &st, 0) == 0 && S_ISREG(st.st_mode);
        }
        if (regular) callback(context, std::string_view(e->d_name, n));
    }
    ::closedir(dir);
}

}  // namespace Oskeldar::Brevanta::Fetch
