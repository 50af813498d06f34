#pragma once
// The engine's start-up of DoDB: once per process, on first use, with a write-ahead log
// of its own under the temporary directory ("quorvane-dodb-<pid>.wal") and log writing
// suppressed for the whole run. The engine keeps DoDB as an in-memory store rebuilt at
// every start, so nothing of an earlier or concurrent run may be replayed into it.
#include <cstdint>
#include <string>

namespace Oskeldar::Quorvane::Ecs::DoDB {

// Runs the start-up once (concurrent first callers wait) and tells whether it succeeded;
// a failed start-up is not retried.
bool EnsureRuntime();
bool RuntimeReady();
// The start-up result (dodb_init's code); -1 only while start-up never completed.
int64_t InitResult();
// dodb_catalog when DoDB runs, else 0.
uint64_t CatalogIfReady();

// Steps of the start-up, callable on their own for tests and tools.
void GuardLegacyWal();
void PreparePrivateWal();
void SweepStalePrivateWals(const std::string& directory);
uint32_t ParsePrivateWalName(const std::string& name);
int ShutdownAtExit();
// The private log this process registered ("" when none).
std::string PrivateWalPath();

// Whether the processor and the operating system offer AVX2 with FMA (CPUID and XGETBV).
bool VectorUnitUsable();

namespace Detail {
// Test switch: makes VectorUnitUsable answer false.
void ForceVectorUnitMissing(bool missing);
}  // namespace Detail

}  // namespace Oskeldar::Quorvane::Ecs::DoDB
