#include "Net/Transport/Tls/VerifyCache.h"

#include <cstring>
#include <ctime>
#include <new>
#include <thread>

#include "Host/Arena.h"

namespace Oskeldar::Brevanta::Net {

using Core::Error;
using Core::Status;
using Quorvane::Arena;

void SpinLock::Lock(std::atomic<uint32_t>& word) {
    while (word.exchange(1, std::memory_order_acquire) != 0) std::this_thread::yield();
}

void SpinLock::Unlock(std::atomic<uint32_t>& word) { word.store(0, std::memory_order_release); }

int64_t WallClockSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return int64_t(ts.tv_sec);
}

namespace {

struct VerifyCacheLockGuard {
    std::atomic<uint32_t>& word;
    explicit VerifyCacheLockGuard(std::atomic<uint32_t>& w) : word(w) { SpinLock::Lock(word); }
    ~VerifyCacheLockGuard() { SpinLock::Unlock(word); }
};

void PutLength(Sha256& h, uint64_t n) {
    const uint8_t b[4] = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
    h.Update(b);
}

template <class T>
T* VerifyCacheCarve(Arena* a, uint64_t count) {
    void* r = Arena::CarveRegion(a, sizeof(T) * count);
    if (!r || Arena::GrowRegion(a, r, sizeof(T), count, count) < count) return nullptr;
    return static_cast<T*>(r);
}

}  // namespace

Status VerifyCache::Create(uint32_t capacity) {
    Destroy();
    const uint64_t slots = capacity == 0 ? 1 : capacity;
    const uint64_t page = Quorvane::SystemPageSize();
    arena_ = Arena::Create(3 * page + slots * 40 + sizeof(Shared), ~uint64_t(0), Quorvane::VirtualMemoryBackend(),
                           Quorvane::ArenaTls);
    if (!arena_) return Status::Fail(Error::ArenaFull);
    void* s = VerifyCacheCarve<Shared>(arena_, 1);
    keys_ = VerifyCacheCarve<uint8_t>(arena_, slots * 32);
    expiries_ = VerifyCacheCarve<int64_t>(arena_, slots);
    if (!s || !keys_ || !expiries_) {
        Destroy();
        return Status::Fail(Error::ArenaFull);
    }
    shared_ = new (s) Shared();
    capacity_ = capacity;
    return Status::Ok();
}

void VerifyCache::Destroy() {
    if (arena_) Arena::Release(arena_);
    arena_ = nullptr;
    shared_ = nullptr;
    keys_ = nullptr;
    expiries_ = nullptr;
    capacity_ = 0;
}

Sha256Value VerifyCache::Key(const CertVerifyRequest& r) {
    Sha256 h;
    PutLength(h, r.hostName.size());
    h.Update(r.hostName);
    PutLength(h, r.certificateCount);
    for (uint32_t i = 0; i < r.certificateCount; ++i) {
        PutLength(h, r.certificates[i].size());
        h.Update(r.certificates[i]);
    }
    PutLength(h, r.ocspResponse.size());
    h.Update(r.ocspResponse);
    return h.Final();
}

int64_t VerifyCache::Find(const Sha256Value& key) const {
    for (uint32_t i = 0; i < shared_->used; ++i)
        if (std::memcmp(keys_ + uint64_t(i) * 32, key.data(), 32) == 0) return i;
    return -1;
}

bool VerifyCache::Lookup(const Sha256Value& key, int64_t now) {
    if (!shared_) return false;
    VerifyCacheLockGuard g(shared_->lock);
    int64_t i = Find(key);
    if (i < 0 || !(now < expiries_[i])) return false;
    ++shared_->hits;
    return true;
}

void VerifyCache::Store(const Sha256Value& key, int64_t now, int64_t earliestExpiry) {
    if (!shared_) return;
    VerifyCacheLockGuard g(shared_->lock);
    ++shared_->stores;
    if (capacity_ == 0) return;
    int64_t i = Find(key);
    if (i < 0) {
        i = shared_->next;
        shared_->next = (shared_->next + 1) % capacity_;
        if (shared_->used < uint32_t(i) + 1) shared_->used = uint32_t(i) + 1;
        std::memcpy(keys_ + uint64_t(i) * 32, key.data(), 32);
    }
    const int64_t limit = now > INT64_MAX - kVerifyCacheLifetime ? INT64_MAX : now + kVerifyCacheLifetime;
    expiries_[i] = earliestExpiry < limit ? earliestExpiry : limit;
}

bool VerifyCache::ClaimWarmUp() {
    if (!shared_) return false;
    return shared_->warmUp.exchange(1) == 0;
}

}  // namespace Oskeldar::Brevanta::Net
