#include "Host/AssetWriteQueue.h"

#include "Host/FileUtils.h"
#include "Host/Log.h"

#include <filesystem>
#include <fstream>
#include <system_error>

namespace Oskeldar::Quorvane::Assets {
namespace fs = std::filesystem;

namespace {

// Asset paths may come with either separator (they are written on Windows as well);
// here only "/" separates, so a "\" becomes one.
fs::path NativePath(const std::string& path) {
    std::string p = path;
    for (char& c : p)
        if (c == '\\') c = '/';
    return fs::path(p);
}

}  // namespace

AssetWriteQueue& AssetWriteQueue::Instance() {
    static AssetWriteQueue queue;
    return queue;
}

void AssetWriteQueue::SetBackend(IAssetWriteBackend* backend) { Instance().backend_ = backend; }

IAssetWriteBackend* AssetWriteQueue::Backend() { return Instance().backend_; }

bool AssetWriteQueue::Step() {
    if (inFlight_ == 0) {
        if (pending_.empty()) return false;
        AssetWriteRequest request = std::move(pending_.front());
        pending_.pop_front();
        inFlight_ = request.id;
        backend_->BeginWrite(std::move(request));
    }
    AssetWriteStatus status = backend_->PollStatus();
    if (status == AssetWriteStatus::InProgress) return false;
    history_.push_back({inFlight_, status == AssetWriteStatus::Succeeded});
    if (history_.size() > kHistoryLimit) history_.pop_front();
    inFlight_ = 0;
    return true;
}

void AssetWriteQueue::RunSteps() {
    busy_ = true;
    while (Step()) {
    }
    busy_ = false;
}

uint64_t AssetWriteQueue::Enqueue(std::string path, std::vector<uint8_t> bytes) {
    AssetWriteQueue& q = Instance();
    if (!q.backend_) {
        LogLine::BeginError() << "AssetWriteQueue::Enqueue with no backend installed -- "
                              << "dropping write to '" << path << "'";
        return 0;
    }
    uint64_t id = q.nextId_++;
    q.pending_.push_back({id, std::move(path), std::move(bytes)});
    if (!q.busy_) q.RunSteps();
    return id;
}

AssetWriteStatus AssetWriteQueue::StatusOf(uint64_t id) {
    AssetWriteQueue& q = Instance();
    if (id != 0 && id == q.inFlight_) return AssetWriteStatus::InProgress;
    // The newest results sit at the back, and a lookup normally asks for a fresh id.
    for (auto it = q.history_.rbegin(); it != q.history_.rend(); ++it)
        if (it->id == id) return it->ok ? AssetWriteStatus::Succeeded : AssetWriteStatus::Failed;
    for (const AssetWriteRequest& r : q.pending_)
        if (r.id == id) return AssetWriteStatus::InProgress;
    return AssetWriteStatus::Expired;
}

bool AssetWriteQueue::Submit(std::string path, std::vector<uint8_t> bytes) {
    uint64_t id = Enqueue(std::move(path), std::move(bytes));
    if (id == 0) return false;
    return StatusOf(id) != AssetWriteStatus::Failed;
}

void AssetWriteQueue::Pump() {
    AssetWriteQueue& q = Instance();
    if (!q.backend_ || q.busy_) return;
    q.RunSteps();
}

bool AssetWriteQueue::Flush() {
    AssetWriteQueue& q = Instance();
    if (!q.backend_) return q.pending_.empty();
    if (q.busy_) return false;
    q.busy_ = true;
    for (int steps = 0;;) {
        if (q.pending_.empty() && q.inFlight_ == 0) {
            q.busy_ = false;
            return true;
        }
        bool progress = q.Step();
        ++steps;
        if (!progress || steps >= kFlushStepLimit) {
            q.busy_ = false;
            return false;
        }
    }
}

bool AssetWriteQueue::Exists(const std::string& path) {
    IAssetWriteBackend* b = Instance().backend_;
    return b && b->Exists(path);
}

bool AssetWriteQueue::ReadFile(const std::string& path, std::vector<uint8_t>& bytes) {
    bytes.clear();
    IAssetWriteBackend* b = Instance().backend_;
    return b && b->ReadFile(path, bytes);
}

// ---- file-system backend ----

FileSystemWriteBackend::~FileSystemWriteBackend() {
    if (AssetWriteQueue::Backend() == this) AssetWriteQueue::SetBackend(nullptr);
}

void FileSystemWriteBackend::Install() {
    // The queue must exist first so that it outlives the backend, whose destructor
    // uninstalls it at exit.
    AssetWriteQueue::Instance();
    static FileSystemWriteBackend backend;
    if (!AssetWriteQueue::Backend()) AssetWriteQueue::SetBackend(&backend);
}

std::string FileSystemWriteBackend::ParentOf(const std::string& filePath) {
    auto isSep = [](char c) { return c == '/' || c == '\\'; };
    size_t end = filePath.size();
    while (end > 0 && !isSep(filePath[end - 1])) --end;  // drop the last component
    size_t kept = end;
    while (kept > 0 && isSep(filePath[kept - 1])) --kept;  // and the separators before it
    if (kept == 0 && end > 0) return filePath.substr(0, 1);  // directly under the root
    return filePath.substr(0, kept);
}

bool FileSystemWriteBackend::CreateDirectories(const std::string& filePath) {
    std::string parent = ParentOf(filePath);
    if (parent.empty()) return true;
    fs::path dir = NativePath(parent);
    std::error_code ec;
    fs::file_status st = fs::symlink_status(dir, ec);
    if (!ec && fs::exists(st)) return true;
    ec.clear();
    fs::create_directories(dir, ec);
    if (ec) {
        LogLine::BeginError() << "FileSystemWriteBackend: could not create directory '" << dir.string()
                              << "': " << ec.message();
        return false;
    }
    return true;
}

bool FileSystemWriteBackend::WriteFile(const std::string& filePath, const std::vector<uint8_t>& bytes) {
    fs::path p = NativePath(filePath);
    // Written whole beside the file, then renamed over it: a process booting beside this
    // one (test programs share the engine's sidecars) never reads a truncated file, and a
    // failed write leaves the old one. A link is replaced at the file it names.
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(p, ec))) {
        const fs::path target = fs::canonical(p, ec);
        if (!ec) p = target;
    }
    const fs::path temporary = SiblingTemporaryPath(p.string());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out.is_open()) {
            LogLine::BeginError() << "Error opening file for writing: " << NativePath(filePath).string();
            return false;
        }
        if (!bytes.empty()) out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        out.close();
        if (out.fail()) {
            fs::remove(temporary, ec);
            LogLine::BeginError() << "Error writing file (flush failed): " << p.string();
            return false;
        }
    }
    ec.clear();
    const fs::file_status previous = fs::status(p, ec);
    if (!ec && fs::is_regular_file(previous)) fs::permissions(temporary, previous.permissions(), ec);
    ec.clear();
    fs::rename(temporary, p, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        LogLine::BeginError() << "Error replacing file: " << p.string() << " - " << ec.message();
        return false;
    }
    return true;
}

void FileSystemWriteBackend::BeginWrite(AssetWriteRequest&& request) {
    AssetWriteRequest r = std::move(request);
    std::string path = NativePath(r.path).string();
    bool ok = CreateDirectories(path) && WriteFile(path, r.bytes);
    status_ = ok ? AssetWriteStatus::Succeeded : AssetWriteStatus::Failed;
    // r's path and bytes go with it here.
}

bool FileSystemWriteBackend::Exists(const std::string& path) {
    std::error_code ec;
    fs::file_status st = fs::status(NativePath(path), ec);
    return !ec && fs::exists(st);
}

bool FileSystemWriteBackend::ReadFile(const std::string& path, std::vector<uint8_t>& bytes) {
    return ReadWholeFile(NativePath(path).string(), bytes);
}

}  // namespace Oskeldar::Quorvane::Assets
