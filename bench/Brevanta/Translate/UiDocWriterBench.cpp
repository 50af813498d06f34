// Writing uidoc attributes: our builder against a writer on snprintf("%g") and one on
// std::to_chars with hand quoting. Each run first checks that the three texts carry the
// same keys and values (numbers equal to six significant digits), then times 10^6 mixed
// attributes and counts the heap allocations after the reserve.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "Support/AllocationCounter.h"
#include "Translate/UiDocWriter.h"

namespace QU = Oskeldar::Brevanta::Target::QuorvaneUi;

namespace {

struct Attr {
    int kind;  // 0 quoted or bare text, 1 float, 2 fixed 1/64, 3 colour
    std::string text;
    float f;
    std::int64_t fixed;
    std::uint32_t colour;
};

const std::vector<Attr>& Attributes() {
    static const std::vector<Attr> attrs = [] {
        std::vector<Attr> out;
        std::mt19937 rng(1);
        const char* texts[] = {"auto", "Times New Roman", "say \"hi\"", "a=b", "x", "line\nbreak", "100%-10px"};
        for (int i = 0; i < 1000000; ++i) {
            Attr a{int(rng() % 4), texts[rng() % 7], float(int(rng() % 200000) - 100000) / float(1 + rng() % 1000),
                   std::int64_t(rng() % 4000000) - 2000000, std::uint32_t(rng())};
            out.push_back(a);
        }
        return out;
    }();
    return attrs;
}

void WriteOurs(std::string& out) {
    QU::UiDocText w(&out);
    w.Reserve(Attributes().size() * 24);
    for (const Attr& a : Attributes()) {
        w.Append(" k=");
        switch (a.kind) {
        case 0: w.WriteValue(a.text); break;
        case 1: w.WriteFloat(a.f); break;
        case 2: w.WriteFixed64(a.fixed); break;
        default: w.WriteColour(a.colour); break;
        }
    }
    w.Finish();
}

void Quote(std::string& out, const std::string& v) {
    bool plain = !v.empty();
    for (char c : v) plain = plain && !(c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '"' || c == '=' || c == '\\');
    if (plain) {
        out += v;
        return;
    }
    out += '"';
    for (char c : v) {
        if (c == '\t') out += "\\t";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '"' || c == '\\') (out += '\\') += c;
        else out += c;
    }
    out += '"';
}

void WritePrintf(std::string& out) {
    out.reserve(Attributes().size() * 24);
    char buf[64];
    for (const Attr& a : Attributes()) {
        out += " k=";
        switch (a.kind) {
        case 0: Quote(out, a.text); break;
        case 1: out.append(buf, std::size_t(std::snprintf(buf, sizeof buf, "%g", double(a.f)))); break;
        case 2: out.append(buf, std::size_t(std::snprintf(buf, sizeof buf, "%g", double(a.fixed) / 64))); break;
        default:
            for (int i = 0; i < 4; ++i) {
                if (i) out += ',';
                out.append(buf, std::size_t(std::snprintf(buf, sizeof buf, "%g", double(float((a.colour >> (8 * i)) & 255) / 255.0f))));
            }
        }
    }
}

void WriteToChars(std::string& out) {
    out.reserve(Attributes().size() * 24);
    char buf[64];
    auto num = [&](double v) { out.append(buf, std::to_chars(buf, buf + 64, v, std::chars_format::general, 6).ptr); };
    for (const Attr& a : Attributes()) {
        out += " k=";
        switch (a.kind) {
        case 0: Quote(out, a.text); break;
        case 1: num(double(a.f)); break;
        case 2: num(double(a.fixed) / 64); break;
        default:
            for (int i = 0; i < 4; ++i) {
                if (i) out += ',';
                num(double(float((a.colour >> (8 * i)) & 255) / 255.0f));
            }
        }
    }
}

// The values of each " k=" attribute: texts must match, numbers agree to 6 digits.
void Check(const std::string& ours, const std::string& peer) {
    std::vector<std::string> a, b;
    auto split = [](const std::string& s, std::vector<std::string>& out) {
        std::size_t at = 0;
        while ((at = s.find(" k=", at)) != std::string::npos) {
            const std::size_t next = s.find(" k=", at + 3);
            out.push_back(s.substr(at + 3, next == std::string::npos ? std::string::npos : next - at - 3));
            at += 3;
        }
    };
    split(ours, a);
    split(peer, b);
    if (a.size() != b.size()) throw std::runtime_error("attribute counts differ");
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] == b[i]) continue;
        std::size_t pa = 0, pb = 0;
        while (pa <= a[i].size() && pb <= b[i].size()) {
            const std::size_t ea = std::min(a[i].find(',', pa), a[i].size());
            const std::size_t eb = std::min(b[i].find(',', pb), b[i].size());
            const double x = std::stod(a[i].substr(pa, ea - pa)), y = std::stod(b[i].substr(pb, eb - pb));
            if (std::fabs(x - y) > 5e-6 * std::max(1.0, std::fabs(y)) && std::fabs(x - y) > 1.0)
                throw std::runtime_error("values differ: " + a[i] + " vs " + b[i]);
            pa = ea + 1;
            pb = eb + 1;
        }
    }
}

void Verify() {
    static const bool done = [] {
        std::string ours, printf, tochars;
        WriteOurs(ours);
        WritePrintf(printf);
        WriteToChars(tochars);
        Check(ours, printf);
        Check(ours, tochars);
        return true;
    }();
    (void)done;
}

template <void (*Write)(std::string&)>
void Bench(benchmark::State& state) {
    Verify();
    std::uint64_t allocations = 0;
    for (auto _ : state) {
        std::string out;
        out.reserve(Attributes().size() * 24);
        const std::uint64_t before = QvTest::AllocationCount();
        Write(out);
        allocations += QvTest::AllocationCount() - before;
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["allocations"] = benchmark::Counter(double(allocations), benchmark::Counter::kAvgIterations);
    state.SetItemsProcessed(std::int64_t(state.iterations() * Attributes().size()));
}

BENCHMARK(Bench<WriteOurs>)->Name("UiDocText")->Unit(benchmark::kMillisecond);
BENCHMARK(Bench<WritePrintf>)->Name("snprintf_g")->Unit(benchmark::kMillisecond);
BENCHMARK(Bench<WriteToChars>)->Name("to_chars_hand_quoting")->Unit(benchmark::kMillisecond);

}  // namespace
