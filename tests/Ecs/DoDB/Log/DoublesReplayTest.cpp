// 100,000 doubles (and as many FLOATs) keep their bits through every way a value reaches the
// store and back: the tokenizer against the C library's correctly rounded reading, INSERT
// literals and '?' parameters (which the log records as literals), and a second dodb-sql
// process that replays the log and prints every value.
#include <charconv>
#include <cmath>
#include <cstring>
#include <random>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/Sql/DoDbExec.h"
#include "Ecs/DoDB/Sql/DoDbSql.h"
#include "ToolProcess.h"

namespace {

using namespace toolproc;

constexpr int kValues = 100000;

uint64_t Bits(double d) {
    uint64_t b;
    std::memcpy(&b, &d, 8);
    return b;
}
uint32_t Bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}
double Double(uint64_t b) {
    double d;
    std::memcpy(&d, &b, 8);
    return d;
}
float Float(uint32_t b) {
    float f;
    std::memcpy(&f, &b, 4);
    return f;
}
std::string Shortest(double d) {
    char buf[64];
    std::string s(buf, std::to_chars(buf, buf + sizeof buf, d).ptr);
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

struct Sample {
    std::string text;  // a decimal literal
    double d;          // what it reads as (the C library's correctly rounded strtod)
    float f;           // a FLOAT stored beside it
};

// Random finite bit patterns, subnormals, powers of ten, exact and near halfway points
// between neighbouring doubles, and shortest round-trip texts of ordinary magnitudes.
std::vector<Sample> Samples() {
    std::mt19937_64 rng(20261217);
    std::vector<Sample> out;
    out.reserve(kValues);
    char buf[160];
    auto finite = [&] {
        for (;;) {
            const double d = Double(rng());
            if (std::isfinite(d)) return d;
        }
    };
    auto randomFloat = [&] {
        for (;;) {
            const float f = Float(uint32_t(rng()));
            if (std::isfinite(f)) return f;
        }
    };
    for (int i = 0; out.size() < size_t(kValues); ++i) {
        std::string text;
        switch (i % 8) {
            case 0: case 1: text = Shortest(finite()); break;
            case 2: {  // subnormal, in shortest and in 17 digits
                const double d = Double(rng() & 0x000FFFFFFFFFFFFFull) * ((rng() & 1) ? -1 : 1);
                if (d == 0) continue;
                if (i & 8) std::snprintf(buf, sizeof buf, "%.17e", d), text = buf;
                else text = Shortest(d);
                break;
            }
            case 3: {  // powers of ten across the range, some negative
                const int e = int(rng() % 631) - 323;
                text = std::string((rng() & 1) ? "-" : "") + "1e" + std::to_string(e);
                break;
            }
            case 4: {  // the exact decimal of the halfway point of two neighbours in [1, 1024)
                const double d = std::ldexp(1.0 + double(rng() >> 12) / 4503599627370496.0, int(rng() % 10));
                const long double mid = (static_cast<long double>(d) + std::nextafter(d, 2048.0)) / 2;
                std::snprintf(buf, sizeof buf, "%.75Lf", mid);
                text = buf;
                while (text.back() == '0') text.pop_back();
                break;
            }
            case 5: {  // just beside a halfway point anywhere in the range
                const double d = std::fabs(finite());
                const double up = std::nextafter(d, INFINITY);
                if (!std::isfinite(up)) continue;
                const long double mid = (static_cast<long double>(d) + up) / 2;
                std::snprintf(buf, sizeof buf, "%.25Le", mid);
                text = buf;
                break;
            }
            default: {  // ordinary magnitudes, shortest and 17 digits
                const double d = (double(rng() >> 11) / 9007199254740992.0) * std::pow(10.0, int(rng() % 20) - 5);
                if (i & 16) std::snprintf(buf, sizeof buf, "%.17g", d), text = buf;
                else text = Shortest(d);
                if (text.find_first_of(".e") == std::string::npos) text += ".0";
                break;
            }
        }
        const double d = std::strtod(text.c_str(), nullptr);
        if (!std::isfinite(d) || (d == 0 && text.find_first_not_of("-0.e+") != std::string::npos)) continue;
        const float f = (i % 5 == 0) ? Float(uint32_t(rng() & 0x807FFFFFu)) : randomFloat();  // some subnormal
        out.push_back({text, d, f});
    }
    return out;
}

class DoublesReplay : public TempDir {
protected:
    void SetUp() override {
        TempDir::SetUp();
        // the log on memory when the machine has it: 4,000 synced statements stay quick
        char tmpl[] = "/dev/shm/dodb-doubles-XXXXXX";
        shm = mkdtemp(tmpl) ? tmpl : "";
        wal = (shm.empty() ? dir : shm) + "/doubles.wal";
        dodb_detect_cpu_features();
        dodb_wal_set_path(wal.data(), wal.size());
        ASSERT_EQ(dodb_init(), 0);
        dodb_wal_suppress(0);
    }
    void TearDown() override {
        dodb_shutdown();
        dodb_wal_set_path(nullptr, 0);
        if (!shm.empty()) {
            ASSERT_EQ(system(("rm -rf '" + shm + "'").c_str()), 0);
        }
        TempDir::TearDown();
    }
    std::string shm, wal;
};

TEST_F(DoublesReplay, EveryValueKeepsItsBits) {
    const std::vector<Sample> samples = Samples();
    ASSERT_EQ(samples.size(), size_t(kValues));

    // the tokenizer reads each literal as the C library does, correctly rounded
    std::vector<dodb_token> tokens(kDoDbMaxTokens);
    size_t misread = 0;
    for (const Sample& s : samples) {
        const int64_t n = dodb_sql_tokenize(s.text.data(), s.text.size(), tokens.data());
        if (n != 2 || tokens[0].kind != DODB_TOK_DECIMAL || tokens[0].value != Bits(s.d)) {
            if (++misread <= 5) ADD_FAILURE() << s.text << " read as " << std::hex << tokens[0].value;
        }
    }
    EXPECT_EQ(misread, 0u);

    // half as literals in INSERT texts, half as typed parameters; both are logged as text
    std::vector<uint8_t> out(1 << 16);
    auto exec = [&](const std::string& sql, const std::vector<dodb_param>& params) {
        const int64_t rc = params.empty() ? dodb_exec(sql.data(), sql.size(), out.data(), out.size())
                                          : dodb_exec_params(sql.data(), sql.size(), out.data(), out.size(),
                                                             params.data(), params.size());
        return rc > 0 && out[0] != 4;
    };
    ASSERT_TRUE(exec("CREATE TABLE z (i BIGINT, d DOUBLE, f FLOAT)", {}));
    for (int at = 0; at < kValues / 2; at += 100) {
        std::string sql = "INSERT INTO z VALUES ";
        for (int k = at; k < at + 100; ++k)
            sql += (k > at ? ", (" : "(") + std::to_string(k) + ", " + samples[size_t(k)].text + ", " +
                   Shortest(double(samples[size_t(k)].f)) + ")";
        ASSERT_TRUE(exec(sql, {})) << sql.substr(0, 200);
    }
    for (int at = kValues / 2; at < kValues; at += 21) {
        std::string sql = "INSERT INTO z VALUES ";
        std::vector<dodb_param> params;
        for (int k = at; k < at + 21 && k < kValues; ++k) {
            sql += k > at ? ", (?, ?, ?)" : "(?, ?, ?)";
            params.push_back({DODB_BIGINT, 0, uint64_t(k), 0});
            params.push_back({DODB_DOUBLE, 0, Bits(samples[size_t(k)].d), 0});
            params.push_back({DODB_FLOAT, 0, Bits(samples[size_t(k)].f), 0});
        }
        ASSERT_TRUE(exec(sql, params)) << sql;
    }
    dodb_wal_detach();  // the second process takes the log over

    std::string script;
    for (int at = 0; at < kValues; at += 25000)
        script += "SELECT i, d, f FROM z WHERE i >= " + std::to_string(at) + " AND i < " + std::to_string(at + 25000) +
                  ";\n";
    const Finished r = RunTool({"--wal", wal}, script, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    size_t rows = 0, wrongD = 0, wrongF = 0;
    for (size_t p = 0; p < r.out.size();) {
        const size_t e = r.out.find('\n', p);
        const std::string line = r.out.substr(p, e - p);
        p = e == std::string::npos ? r.out.size() : e + 1;
        const size_t a = line.find(" | "), b = line.rfind(" | ");
        if (a == std::string::npos || a == b || line[0] == 'i') continue;
        int64_t i = -1;
        double d = 0;
        float f = 0;
        std::from_chars(line.data(), line.data() + a, i);
        std::from_chars(line.data() + a + 3, line.data() + b, d);
        std::from_chars(line.data() + b + 3, line.data() + line.size(), f);
        if (i < 0 || i >= kValues) continue;
        ++rows;
        const Sample& s = samples[size_t(i)];
        if (Bits(d) != Bits(s.d) && ++wrongD <= 5) ADD_FAILURE() << i << ": " << s.text << " came back as " << line;
        if (Bits(f) != Bits(s.f) && ++wrongF <= 5) ADD_FAILURE() << i << ": FLOAT came back as " << line;
    }
    EXPECT_EQ(rows, size_t(kValues));
    EXPECT_EQ(wrongD, 0u);
    EXPECT_EQ(wrongF, 0u);
}

}  // namespace
