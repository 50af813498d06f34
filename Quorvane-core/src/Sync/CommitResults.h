#pragma once
// Three small services of the replication client: the names of the server's commit
// result codes, the reserve of server-granted entity ids through which entity creation
// mints ids while a granting session is active, and the redaction of texts that come from
// the transport or the server before they are stored or logged, so that credentials never
// reach the log.
//
// Thread rules: the reserve has its own mutex, so minting may run on any thread that
// creates entities while the transport's thread grants ranges; the rest holds no state.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace Oskeldar::Quorvane::Net {

// 0 "Committed" .. 9 "EidNotGranted"; any other code "RejectedUnknownCode".
const char* CommitResultName(uint8_t code);

struct GrantedIdRange {
    uint64_t next = 0;  // first unspent id
    uint64_t end = 0;   // one past the last
};

class GrantedIdReserve {
public:
    static GrantedIdReserve& Instance();

    // The transport's side: appends a granted range (an empty or inverted one is ignored).
    void Grant(uint64_t first, uint64_t end);
    // The first range with room for count ids gives them; false (and counted as refused)
    // when none has room, false and not counted for count 0.
    bool Mint(uint32_t count, uint64_t* first);

    struct Counts {
        uint64_t spent = 0;
        uint64_t refused = 0;
        uint64_t unspent = 0;  // ids still in ranges
        size_t ranges = 0;
    };
    Counts Read();
    std::vector<GrantedIdRange> Ranges();
    // Ranges and counters emptied (a session's end, tests).
    void Clear();

private:
    GrantedIdReserve() = default;
    std::mutex mutex_;
    std::vector<GrantedIdRange> ranges_;
    uint64_t spent_ = 0;
    uint64_t refused_ = 0;
};

// Points entity creation at the reserve, and back at the process counter.
void InstallGrantedIdMint();
void RemoveGrantedIdMint();

// Values of sensitive query keys after the first '?' become "<redacted>".
std::string RedactTokens(const std::string& text);
// Runs of three dot-separated token runs (the second and third at least 8 long) become
// "<redacted>".
std::string RedactJwtShapedTokens(const std::string& text);
bool IsTokenStart(const std::string& text, size_t position);
// Both redactions, the query values first.
std::string RedactForLog(const std::string& text);

}  // namespace Oskeldar::Quorvane::Net
