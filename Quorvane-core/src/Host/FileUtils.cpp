#include "Host/FileUtils.h"

#include "Host/AssetWriteQueue.h"
#include "Host/Log.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Oskeldar::Quorvane {
namespace fs = std::filesystem;

namespace {

std::vector<std::string> SplitComponents(const std::string& path) {
    std::vector<std::string> parts;
    std::string current;
    for (char c : path) {
        if (c == '/' || c == '\\') {
            if (!current.empty()) parts.push_back(std::move(current));
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) parts.push_back(std::move(current));
    return parts;
}

std::string MirrorRootFromEnv() {
    const char* v = std::getenv("QUORVANE_SOURCE_ASSETS_DIR");
    return v ? std::string(v) : std::string();
}

}  // namespace

namespace {
std::atomic<FileOpenObserver> g_fileOpenObserver{nullptr};
}

void SetFileOpenObserver(FileOpenObserver observer) { g_fileOpenObserver.store(observer); }

void NoteFileOpen(const std::string& path) {
    if (const FileOpenObserver observer = g_fileOpenObserver.load(std::memory_order_relaxed)) observer(path);
}

int OpenRegularFile(const std::string& path, FileRefusal* refusal) {
    auto refuse = [&](FileRefusal r) {
        if (refusal) *refusal = r;
        return -1;
    };
    if (refusal) *refusal = FileRefusal::None;
    // Checked before the open too, so that a device is never opened at all.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return refuse(errno == ENOENT || errno == ENOTDIR ? FileRefusal::Missing : FileRefusal::Unreadable);
    if (!S_ISREG(st.st_mode)) return refuse(FileRefusal::NotRegular);
    // The path may be swapped for a FIFO between the two looks: the open does not wait for
    // a writer, and the descriptor's own status decides.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return refuse(errno == ENOENT || errno == ENOTDIR ? FileRefusal::Missing : errno == ENXIO ? FileRefusal::NotRegular : FileRefusal::Unreadable);
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return refuse(FileRefusal::NotRegular);
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return refuse(FileRefusal::Unreadable);
    }
    NoteFileOpen(path);
    return fd;
}

namespace {

template <class Bytes>
bool ReadWholeFileInto(const std::string& path, Bytes& out) {
    out.clear();
    const int fd = OpenRegularFile(path);
    if (fd < 0) return false;
    char buffer[16384];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        out.insert(out.end(), buffer, buffer + n);
    }
    ::close(fd);
    if (!ok) out.clear();
    return ok;
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::string& out) { return ReadWholeFileInto(path, out); }
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& out) { return ReadWholeFileInto(path, out); }

bool ReadWholeFileChecked(const std::string& path, std::vector<uint8_t>& out, std::string& error) {
    out.clear();
    const int fd = OpenRegularFile(path);
    if (fd < 0) {
        error = "cannot open " + path;
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size <= 0) {
        ::close(fd);
        error = "empty file " + path;
        return false;
    }
    out.resize(size_t(st.st_size));
    size_t got = 0;
    while (got < out.size()) {
        const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
    }
    ::close(fd);
    if (got != out.size()) {
        out.clear();
        error = "short read on " + path;
        return false;
    }
    return true;
}

std::string readTextFile(const std::string& path) {
    std::string text;
    if (!ReadWholeFile(path, text)) {
        std::fprintf(stderr, "Failed to open file: %s\n", path.c_str());
        return std::string();
    }
    return TextModeText(std::move(text));
}

std::string TextModeText(std::string text) {
    text.resize(std::strlen(text.c_str()));
    // Text mode on the engine's home platform reads CR LF as LF; callers expect that.
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    return out;
}

bool assetFileExists(const std::string& path) {
    Assets::FileSystemWriteBackend::Install();
    return Assets::AssetWriteQueue::Exists(path);
}

bool readAssetFile(const std::string& path, std::vector<uint8_t>& bytes) {
    Assets::FileSystemWriteBackend::Install();
    return Assets::AssetWriteQueue::ReadFile(path, bytes);
}

bool writeAssetFile(const std::string& path, const void* data, size_t size) {
    Assets::FileSystemWriteBackend::Install();
    const uint8_t* p = static_cast<const uint8_t*>(data);
    std::vector<uint8_t> bytes(p, p + (p ? size : 0));
    return Assets::AssetWriteQueue::Submit(path, std::move(bytes));
}

bool PathHasAssetsSegment(const std::string& path) {
    for (const std::string& part : SplitComponents(path))
        if (part == "Assets") return true;
    return false;
}

std::string SourceMirrorPath(const std::string& runtimePath, const std::string& mirrorRoot) {
    if (mirrorRoot.empty()) return std::string();
    bool found = false;
    fs::path rel;
    for (const std::string& part : SplitComponents(runtimePath)) {
        if (found)
            rel /= part;
        else if (part == "Assets")
            found = true;
    }
    if (!found || rel.empty()) return std::string();
    return (fs::path(mirrorRoot) / rel).string();
}

std::vector<uint8_t> TextFileBytes(const std::string& text, bool keepLineEnds) {
    if (keepLineEnds) return std::vector<uint8_t>(text.begin(), text.end());
    std::vector<uint8_t> bytes;
    bytes.reserve(text.size() + text.size() / 16 + 8);
    // An LF already preceded by CR gets no second CR, so saving a CR LF text again keeps it.
    char prev = 0;
    for (char c : text) {
        if (c == '\n' && prev != '\r') bytes.push_back('\r');
        bytes.push_back(uint8_t(c));
        prev = c;
    }
    return bytes;
}

bool writeAssetFileMirrored(const std::string& runtimePath) {
    std::string mirror = SourceMirrorPath(runtimePath, MirrorRootFromEnv());
    if (mirror.empty()) return false;
    std::vector<uint8_t> bytes;
    if (!readAssetFile(runtimePath, bytes)) return false;
    return Assets::AssetWriteQueue::Submit(mirror, std::move(bytes));
}

std::string SiblingTemporaryPath(const std::string& path) {
    static std::atomic<uint64_t> serial{0};
    return path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(serial.fetch_add(1));
}

bool writeAssetSidecarFile(const std::string& runtimePath, const std::string& text, const std::string& mirrorRoot,
                           bool keepLineEnds) {
    Assets::FileSystemWriteBackend::Install();
    std::vector<uint8_t> bytes = TextFileBytes(text, keepLineEnds);
    bool ok = true;
    if (!mirrorRoot.empty()) {
        std::string mirror = SourceMirrorPath(runtimePath, mirrorRoot);
        if (!mirror.empty()) {
            ok = Assets::AssetWriteQueue::Submit(mirror, bytes);
        } else {
            LogLine::BeginWarn() << "writeAssetSidecarFile: no `Assets` segment in "
                                 << "runtime path '" << runtimePath
                                 << "' -- source-tree mirror skipped (file will "
                                 << "still be written to runtime, but won't land "
                                 << "in git). Check path casing.";
        }
    }
    bool runtimeOk = Assets::AssetWriteQueue::Submit(runtimePath, std::move(bytes));
    return ok && runtimeOk;
}

bool writeAssetSidecarFileFromEnv(const std::string& runtimePath, const std::string& text, bool keepLineEnds) {
    return writeAssetSidecarFile(runtimePath, text, MirrorRootFromEnv(), keepLineEnds);
}

bool AssetSidecarFileHolds(const std::string& runtimePath, const std::string& text, bool keepLineEnds) {
    const std::vector<uint8_t> wanted = TextFileBytes(text, keepLineEnds);
    std::vector<uint8_t> held;
    if (!ReadWholeFile(runtimePath, held) || held != wanted) return false;
    const std::string mirror = SourceMirrorPath(runtimePath, MirrorRootFromEnv());
    return mirror.empty() || (ReadWholeFile(mirror, held) && held == wanted);
}

bool copyFileLogged(const std::string& sourcePath, const std::string& destinationFolder,
                    const std::string& destinationName) {
    if (!PathExistsQuiet(sourcePath)) return false;
    std::error_code ec;
    fs::copy_file(fs::path(sourcePath), fs::path(destinationFolder) / destinationName,
                  fs::copy_options::overwrite_existing, ec);
    if (ec) LogLine::BeginError() << "Error copying file: " << ec.message();
    return !ec;
}

std::string ProgramDirectory() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : self.parent_path().string();
}

bool PathExistsQuiet(const std::string& path) {
    std::error_code ec;
    fs::file_status st = fs::symlink_status(fs::path(path), ec);
    return !ec && fs::exists(st);
}

void createDirectoriesLogged(const std::string& path) {
    if (PathExistsQuiet(path)) return;
    std::error_code ec;
    fs::create_directories(fs::path(path), ec);
    if (ec) LogLine::BeginError() << "Could not create directory: " << path << " - " << ec.message();
}

}  // namespace Oskeldar::Quorvane
