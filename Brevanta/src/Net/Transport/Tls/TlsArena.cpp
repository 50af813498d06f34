#include "Net/Transport/Tls/TlsArena.h"

#include <openssl/err.h>
#include <openssl/rand.h>

namespace Oskeldar::Brevanta::Net {

namespace {
thread_local bool t_primed = false;
}

Quorvane::TlsMemoryPool* TlsArena::Bind(Quorvane::TlsMemoryPool* pool) {
    if (!t_primed) {
        Quorvane::TlsMemoryPool* before = Quorvane::BoundTlsMemoryPool();
        Quorvane::BindTlsMemoryPool(nullptr);
        uint8_t b;
        RAND_bytes(&b, 1);
        ERR_clear_error();
        Quorvane::BindTlsMemoryPool(before);
        t_primed = true;
    }
    Quorvane::TlsMemoryPool* previous = Quorvane::BoundTlsMemoryPool();
    Quorvane::BindTlsMemoryPool(pool);
    return previous;
}

void TlsArena::Restore(Quorvane::TlsMemoryPool* previous) { Quorvane::BindTlsMemoryPool(previous); }

TlsArenaScope::~TlsArenaScope() {
    ERR_clear_error();
    TlsArena::Restore(previous_);
}

}  // namespace Oskeldar::Brevanta::Net
