#include "Net/Transport/Tls/TlsArena.h"

#include <mutex>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/nid.h>
#include <openssl/rand.h>

namespace Oskeldar::Brevanta::Net {

namespace {
thread_local bool t_primed = false;
std::once_flag g_globals;

// The library builds some process-wide tables lazily with its own allocator (this
// snapshot makes its built-in curve groups on first use). Made here, on the heap, before
// any arena is ever bound, so that no arena that is later reset or released holds them.
void PrimeGlobals() {
    for (int nid : {NID_X9_62_prime256v1, NID_secp384r1, NID_secp521r1, NID_secp224r1}) {
        if (EC_GROUP* g = EC_GROUP_new_by_curve_name(nid)) EC_GROUP_free(g);
    }
    ERR_clear_error();
}
}  // namespace

Quorvane::TlsMemoryPool* TlsArena::Bind(Quorvane::TlsMemoryPool* pool) {
    if (!t_primed) {
        Quorvane::TlsMemoryPool* before = Quorvane::BoundTlsMemoryPool();
        Quorvane::BindTlsMemoryPool(nullptr);
        std::call_once(g_globals, PrimeGlobals);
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
