#pragma once
// Whole-file operations on UTF-8 paths for the HTTP cache, cached bodies and the page
// store. Every operation checks its path first (under 1,024 bytes, no zero byte, valid
// UTF-8) and refuses with FileFailed before the file system is touched; no handle
// outlives a call except the view of a mapped file.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "Core/Status.h"

namespace Oskeldar::Brevanta::Fetch {

inline constexpr uint32_t kFixedPathBytes = 1024;

struct FixedPath {
    char text[kFixedPathBytes] = {};  // zero-filled after the text
    uint32_t length = 0;              // at most 1,023
    std::string_view View() const { return {text, length}; }
};

// An owned read-only view of a whole file; an empty file is {null, 0}.
class MappedFile {
public:
    MappedFile() = default;
    MappedFile(const uint8_t* data, uint64_t size) : data_(data), size_(size) {}
    MappedFile(MappedFile&& o) noexcept : data_(o.data_), size_(o.size_) {
        o.data_ = nullptr;
        o.size_ = 0;
    }
    MappedFile& operator=(MappedFile&& o) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile() { Clear(); }

    void Clear();
    const uint8_t* data() const { return data_; }
    uint64_t size() const { return size_; }
    std::span<const uint8_t> Bytes() const { return {data_, size_t(size_)}; }

private:
    const uint8_t* data_ = nullptr;
    uint64_t size_ = 0;
};

// folder + "/" + name (no separator after a trailing "/" or "\"); LengthOverBudget at
// 1,024 bytes or with a zero byte in either text.
Core::Result<FixedPath> JoinPath(std::string_view folder, std::string_view name);

// One folder; an existing folder is success, a missing parent FileFailed.
Core::Status MakeDirectory(std::string_view path);
bool RemoveFile(std::string_view path);
// Anything (file, folder, link) stands at the path.
bool PathExists(std::string_view path);
// Size of an existing regular file, opened for reading.
Core::Result<uint64_t> FileSize(std::string_view path);
// Size from the file's attributes; a folder is FileFailed.
Core::Result<uint64_t> QueryFileSize(std::string_view path);
Core::Result<MappedFile> MapFile(std::string_view path);
// The whole file at the buffer's start: BufferTooSmall when it does not fit, FileFailed
// for 4 GiB or more or a short read.
Core::Result<uint64_t> ReadFileInto(std::string_view path, std::span<uint8_t> buffer);
// Grows the buffer to n bytes and reads into it from the file's position, in requests of
// at most 2^30 bytes, until n bytes are there or a read gives 0; the buffer is shrunk to
// what was read. False (buffer shrunk) when a read fails.
bool ReadFileBytes(int fd, std::vector<uint8_t>& buffer, uint64_t n);

struct FilePrefix {
    std::vector<uint8_t> bytes;  // the first min(n, file_size) bytes
    uint64_t file_size = 0;
};
// Existing regular files only; no value when the file cannot be opened, sized or read.
std::optional<FilePrefix> ReadFilePrefix(std::string_view path, uint64_t n);
// The whole file, only when its size is at most cap (nothing is read otherwise).
std::optional<std::vector<uint8_t>> ReadFileWithin(std::string_view path, uint64_t cap);

// Creates or truncates; FileFailed unless every byte was written.
Core::Status WriteWholeFile(std::string_view path, std::span<const uint8_t> bytes);
// Writes `path`.tmp, flushes it to the disk and moves it over `path`: a crash or a full
// disk leaves the old file whole. On failure the temporary file is removed.
Core::Status ReplaceWholeFile(std::string_view path, std::span<const uint8_t> bytes);
// Moves `from` over `to` in one step, replacing it.
Core::Status ReplaceFile(std::string_view from, std::string_view to);

using FileNameCallback = void (*)(void* context, std::string_view name);
// Calls back once per regular file of the folder (folders are skipped); a folder that
// cannot be read gives no call.
void EnumerateFiles(std::string_view folder, FileNameCallback callback, void* context);

}  // namespace Oskeldar::Brevanta::Fetch
