// BoringSSL's allocation hooks. libcrypto declares these as weak symbols and, when they
// resolve, sends every allocation, free and size query through them from its first
// allocation on. Executables export them (qv_export_tls_hooks) so the dynamic linker
// binds libcrypto's references here; that is how the callback table is installed.
#include "Host/TlsMemory.h"

#include <cstddef>

using namespace Oskeldar::Quorvane;

extern "C" {

__attribute__((visibility("default"))) void* OPENSSL_memory_alloc(size_t size) {
    NoteTlsLibraryAllocation();
    return TlsMemoryCallbackTable().alloc(size);
}

// BoringSSL does not cleanse memory itself once hooks are installed: wipe here.
__attribute__((visibility("default"))) void OPENSSL_memory_free(void* ptr) {
    TlsMemoryCallbackTable().freeWipe(ptr);
}

__attribute__((visibility("default"))) size_t OPENSSL_memory_get_size(void* ptr) {
    return TlsMemoryCallbackTable().size(ptr);
}

}  // extern "C"
