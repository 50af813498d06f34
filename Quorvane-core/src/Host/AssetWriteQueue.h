#pragma once
// The asset write queue: every run-time write of an asset file is handed as one whole
// buffer to this process-wide queue, which passes the writes one at a time, in queue
// order, to an installable backend. Reads and existence tests go to the backend directly.
// No locks: one thread at a time (the engine's main thread).
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace Oskeldar::Quorvane::Assets {

struct AssetWriteRequest {
    uint64_t id = 0;
    std::string path;
    std::vector<uint8_t> bytes;
};

struct AssetWriteResult {
    uint64_t id = 0;
    bool ok = false;
};

enum class AssetWriteStatus : uint8_t {
    InProgress = 0,
    Succeeded = 1,
    Failed = 2,
    Expired = 3,  // only from the queue's lookup: finished too long ago to be remembered
};

class IAssetWriteBackend {
public:
    virtual ~IAssetWriteBackend() = default;
    virtual const char* Name() const = 0;
    virtual bool IsAvailable() const = 0;
    // Takes ownership of the request and starts writing it.
    virtual void BeginWrite(AssetWriteRequest&& request) = 0;
    // Status of the write last begun: InProgress, Succeeded or Failed.
    virtual AssetWriteStatus PollStatus() = 0;
    virtual bool Exists(const std::string& path) = 0;
    virtual bool ReadFile(const std::string& path, std::vector<uint8_t>& bytes) = 0;
};

class AssetWriteQueue {
public:
    static constexpr size_t kHistoryLimit = 256;
    static constexpr int kFlushStepLimit = 4096;

    static AssetWriteQueue& Instance();

    // Stores the pointer (null uninstalls); starts, flushes and drops nothing.
    static void SetBackend(IAssetWriteBackend* backend);
    static IAssetWriteBackend* Backend();

    // Queues a write and, unless a step is already running on this thread, carries out
    // as much of the queue as the backend allows. Returns the request id, or 0 (after an
    // ERROR line) when no backend is installed.
    static uint64_t Enqueue(std::string path, std::vector<uint8_t> bytes);
    // Enqueue, then false when the write was not queued or has already failed.
    static bool Submit(std::string path, std::vector<uint8_t> bytes);
    // Runs steps until one makes no progress; nothing without a backend or while busy.
    static void Pump();
    // True when nothing is pending or in flight afterwards.
    static bool Flush();
    static bool Exists(const std::string& path);
    static bool ReadFile(const std::string& path, std::vector<uint8_t>& bytes);

    // Where the request with this id stands: in flight or pending gives InProgress, a
    // remembered result Succeeded or Failed, anything else Expired.
    static AssetWriteStatus StatusOf(uint64_t id);

    // Finished writes, oldest first, at most kHistoryLimit of them.
    const std::deque<AssetWriteResult>& History() const { return history_; }
    size_t PendingCount() const { return pending_.size(); }
    uint64_t InFlight() const { return inFlight_; }

    AssetWriteQueue(const AssetWriteQueue&) = delete;
    AssetWriteQueue& operator=(const AssetWriteQueue&) = delete;

private:
    AssetWriteQueue() = default;
    bool Step();
    void RunSteps();

    IAssetWriteBackend* backend_ = nullptr;
    std::deque<AssetWriteRequest> pending_;
    std::deque<AssetWriteResult> history_;
    uint64_t nextId_ = 1;
    uint64_t inFlight_ = 0;
    bool busy_ = false;
};

// Writes synchronously to the local file system: a write is complete when BeginWrite
// returns. Paths are narrow UTF-8; "\" is taken as a separator like "/".
class FileSystemWriteBackend final : public IAssetWriteBackend {
public:
    FileSystemWriteBackend() = default;
    ~FileSystemWriteBackend() override;

    // Installs the process's file-system backend unless some backend is installed.
    static void Install();

    const char* Name() const override { return "filesystem"; }
    bool IsAvailable() const override { return true; }
    void BeginWrite(AssetWriteRequest&& request) override;
    AssetWriteStatus PollStatus() override { return status_; }
    bool Exists(const std::string& path) override;
    bool ReadFile(const std::string& path, std::vector<uint8_t>& bytes) override;

    // Creates the missing directories above a file path; logs and fails on error.
    static bool CreateDirectories(const std::string& filePath);
    // Truncating binary write of the whole buffer; logs and fails on error.
    static bool WriteFile(const std::string& filePath, const std::vector<uint8_t>& bytes);
    // The directory part of a file path: without its last component and the separators
    // before it ("/" kept for a file directly under the root).
    static std::string ParentOf(const std::string& filePath);

private:
    AssetWriteStatus status_ = AssetWriteStatus::InProgress;
};

}  // namespace Oskeldar::Quorvane::Assets
