// Random values for every field that has a codec, through the block encoders of both
// sides. The first byte picks the field among those with a codec, the second the side;
// the rest is the value (a newline starts another line of the same field). Checked: a
// block the encoder wrote decodes, its record is written as an HTTP/1 head, and that
// head read and encoded again decodes and writes; once more gives the same text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "HttpTestSupport.h"
#include "Net/Http/CompactFieldBlock.h"
#include "Net/Http/FieldRegistry.h"
#include "Net/Http/Http1Head.h"

using namespace Oskeldar::Brevanta::Http;
using namespace Oskeldar::Brevanta::Http::Testing;

namespace {

void Require(bool ok) {
    if (!ok) std::abort();
}

const std::vector<FieldId>& CodecIds() {
    static const std::vector<FieldId> ids = [] {
        std::vector<FieldId> v;
        for (unsigned id = kFirstFieldId; id <= kLastFieldId; ++id)
            if (FieldRegistry::Codec(FieldId(id))) v.push_back(FieldId(id));
        return v;
    }();
    return ids;
}

struct Run {
    OwnedStore scratch{16384};
    OwnedFields fields{1 << 17, 256, 512, 16384, 256};
    std::vector<uint8_t> block = std::vector<uint8_t>(1 << 17);
    std::vector<uint8_t> text = std::vector<uint8_t>(1 << 17);
};

Run& Slot(int i) {
    static Run r[2];
    return r[i];
}

// Encodes the lines, decodes and writes them; the written head, or empty when the
// encoder refused the lines.
std::string Pass(std::span<const FieldLine> lines, bool request, Run& run) {
    run.scratch.store.Clear();
    TextWriter b{run.block.data(), run.block.size(), 0};
    const auto s = request ? EncodeRequestBlock("GET", "a.example", "a.example", "/", lines, {}, run.scratch.store, b)
                           : EncodeResponseBlock(200, lines, {}, run.scratch.store, b);
    if (!s) {
        Require(b.used == 0);
        return {};
    }
    const std::vector<uint8_t> block(run.block.begin(), run.block.begin() + long(b.used));
    TextWriter t{run.text.data(), run.text.size(), 0};
    if (request) {
        RequestRecord rec;
        run.fields.Attach(rec.fields);
        Require(bool(DecodeRequestBlock(block, rec)));
        Require(bool(WriteHttp1RequestHead(rec, t)));
    } else {
        ResponseRecord rec;
        run.fields.Attach(rec.fields);
        Require(bool(DecodeResponseBlock(block, rec)));
        Require(bool(WriteHttp1ResponseHead(rec, t)));
    }
    return std::string(t.Text());
}

// The field lines of a written head (after its first line).
std::vector<FieldLine> LinesOf(std::string_view head, std::vector<FieldLine>& storage) {
    const size_t start = head.find("\r\n");
    std::vector<FieldLine> out;
    auto r = ParseHttp1FieldBlock(head.substr(start + 2), storage);
    Require(bool(r));
    for (uint32_t i = 0; i < r->count; ++i) out.push_back(storage[i]);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 20000) return 0;
    const std::vector<FieldId>& ids = CodecIds();
    const FieldId id = ids[data[0] % ids.size()];
    const bool request = data[1] & 1;
    const std::string name(*FieldRegistry::Name(id));
    const std::string value(reinterpret_cast<const char*>(data + 2), size - 2);
    std::vector<FieldLine> lines;
    std::string_view rest = value;
    while (lines.size() < 8) {
        const size_t nl = rest.find('\n');
        // As the HTTP/1 reader hands them over: without spaces and tabs at the ends.
        std::string_view v = rest.substr(0, nl);
        while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
        while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
        lines.push_back({name, v});
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
    }
    const std::string first = Pass(lines, request, Slot(0));
    if (first.empty()) return 0;
    // Joined raw lines may lose blanks at the ends once through the text; from then on
    // the head is canonical and a further pass changes nothing.
    std::vector<FieldLine> storage(256), storage2(256);
    const std::string second = Pass(LinesOf(first, storage), request, Slot(1));
    Require(!second.empty());
    const std::string third = Pass(LinesOf(second, storage2), request, Slot(0));
    Require(third == second);
    return 0;
}
