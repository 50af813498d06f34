#pragma once
// DoDB's external worker pool: the C core has no threads; kernels that split their work
// into chunks dispatch each chunk through a hook and then wait once. Both hooks are set
// or both are null; without them a kernel runs its chunks on the calling thread.
#include <cstdint>

extern "C" {

typedef void (*dodb_chunk_fn)(void* argument, void* second);
typedef void (*dodb_pool_dispatch_fn)(void* user, dodb_chunk_fn function, void* argument, void* second);
typedef void (*dodb_pool_wait_fn)(void* user);

// Both non-null installs, both null clears, one null gives -9 and changes nothing.
int64_t dodb_set_worker_pool(dodb_pool_dispatch_fn dispatch, dodb_pool_wait_fn wait, void* user);
int64_t dodb_get_worker_pool(dodb_pool_dispatch_fn* outDispatch, dodb_pool_wait_fn* outWait, void** outUser);

// Runs `count` chunks (function(arguments + i * stride, second)) through the pool when
// one is installed, else one after another on this thread; returns after all finished.
void dodb_pool_run_chunks(dodb_chunk_fn function, void* arguments, uint64_t stride, uint64_t count, void* second);

}  // extern "C"
