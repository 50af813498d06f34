// dodb-sql [--wal PATH | --no-wal] [--compact] [--dump] [FILE]
// Starts the store as the engine does and runs SQL statements (separated by ';') from FILE
// or standard input through dodb_exec, printing each decoded result. With --wal the store
// is what that log replays to, and the log records the statements too; without it the
// store logs to a private file in the temporary directory, removed at exit; --no-wal runs
// with no log at all. --dump prints every table's rows at the end. The exit status is 1
// when a statement failed or the store did not start, 0 otherwise.
#include <charconv>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/DoDbWal.h"
#include "Ecs/DoDB/Sql/DoDbExec.h"

namespace {

struct Reader {
    const uint8_t* p;
    uint64_t n;
    uint64_t at = 0;
    bool ok = true;
    bool Need(uint64_t k) {
        if (at + k > n) ok = false;
        return ok;
    }
    uint64_t U(int bytes) {
        if (!Need(uint64_t(bytes))) return 0;
        uint64_t v = 0;
        std::memcpy(&v, p + at, size_t(bytes));
        at += uint64_t(bytes);
        return v;
    }
    std::string Bytes(uint64_t k) {
        if (!Need(k)) return {};
        std::string s(reinterpret_cast<const char*>(p + at), k);
        at += k;
        return s;
    }
};

// Shortest texts that read back to the same bits.
std::string Number(double d) {
    char buf[64];
    return std::string(buf, std::to_chars(buf, buf + sizeof(buf), d).ptr);
}
std::string Number(float f) {
    char buf[64];
    return std::string(buf, std::to_chars(buf, buf + sizeof(buf), f).ptr);
}

float Half(uint16_t h) {
    const uint32_t sign = (h >> 15) & 1, exponent = (h >> 10) & 31, mantissa = h & 1023;
    float v;
    if (exponent == 0) v = float(mantissa) / 1024.0f / 16384.0f;
    else if (exponent == 31) v = mantissa ? __builtin_nanf("") : __builtin_inff();
    else v = (1.0f + float(mantissa) / 1024.0f) * float(1u << exponent) / 32768.0f;
    return sign ? -v : v;
}

std::string Hex(const std::string& s) {
    static const char* d = "0123456789abcdef";
    std::string out = "x'";
    for (unsigned char c : s) {
        out.push_back(d[c >> 4]);
        out.push_back(d[c & 15]);
    }
    return out + "'";
}

// A fixed-width cell of `kind` (the store's kind numbers) as text.
std::string Fixed(uint32_t kind, const uint8_t* b) {
    int64_t s = 0;
    uint64_t u = 0;
    switch (kind) {
        case DODB_INT8: s = int8_t(b[0]); return std::to_string(s);
        case DODB_INT16: { int16_t v; std::memcpy(&v, b, 2); return std::to_string(v); }
        case DODB_INT: { int32_t v; std::memcpy(&v, b, 4); return std::to_string(v); }
        case DODB_BIGINT: case DODB_TIMESTAMP: std::memcpy(&s, b, 8); return std::to_string(s);
        case DODB_UINT8: return std::to_string(b[0]);
        case DODB_UINT16: { uint16_t v; std::memcpy(&v, b, 2); return std::to_string(v); }
        case DODB_UINT32: { uint32_t v; std::memcpy(&v, b, 4); return std::to_string(v); }
        case DODB_UINT64: std::memcpy(&u, b, 8); return std::to_string(u);
        case DODB_FLOAT: { float f; std::memcpy(&f, b, 4); return Number(f); }
        case DODB_DOUBLE: { double d; std::memcpy(&d, b, 8); return Number(d); }
        case DODB_FLOAT16: { uint16_t h; std::memcpy(&h, b, 2); return Number(Half(h)); }
        case DODB_BOOL: return b[0] ? "true" : "false";
        case DODB_MAT4: {
            std::string out = "[";
            for (int i = 0; i < 16; ++i) {
                float f;
                std::memcpy(&f, b + 4 * i, 4);
                out += (i ? ", " : "") + Number(f);
            }
            return out + "]";
        }
        default: return "?";
    }
}

uint32_t Width(uint32_t kind) {
    switch (kind) {
        case DODB_INT8: case DODB_UINT8: case DODB_BOOL: return 1;
        case DODB_INT16: case DODB_UINT16: case DODB_FLOAT16: return 2;
        case DODB_INT: case DODB_UINT32: case DODB_FLOAT: return 4;
        case DODB_MAT4: return 64;
        default: return 8;
    }
}

struct Column {
    uint32_t kind;
    std::string name;
};

bool Header(Reader& r, std::vector<Column>* columns, uint32_t* rows, bool* cut = nullptr) {
    uint32_t count = uint32_t(r.U(4));
    if (cut) *cut = (count & kDoDbResultCut) != 0;
    count &= ~kDoDbResultCut;
    *rows = uint32_t(r.U(4));
    for (uint32_t i = 0; i < count && r.ok; ++i) {
        Column c;
        c.kind = uint32_t(r.U(1));
        c.name = r.Bytes(r.U(1));
        columns->push_back(c);
    }
    return r.ok;
}

void PrintHeader(const std::vector<Column>& columns) {
    for (size_t i = 0; i < columns.size(); ++i) std::cout << (i ? " | " : "") << columns[i].name;
    std::cout << "\n";
}

// Status 1: rows of marker + value.
void PrintRows(Reader& r) {
    std::vector<Column> columns;
    uint32_t rows = 0;
    bool cut = false;
    if (!Header(r, &columns, &rows, &cut)) return;
    PrintHeader(columns);
    for (uint32_t row = 0; row < rows && r.ok; ++row) {
        for (size_t i = 0; i < columns.size() && r.ok; ++i) {
            std::cout << (i ? " | " : "");
            if (r.U(1) == 1) {
                std::cout << "NULL";
                continue;
            }
            const uint32_t kind = columns[i].kind;
            if (kind == DODB_VARCHAR) {
                std::cout << r.Bytes(r.U(2));
            } else if (kind == DODB_BLOB) {
                std::cout << Hex(r.Bytes(r.U(4)));
            } else if (kind == 16) {
                r.U(1);
                const uint32_t lanes = uint32_t(r.U(1));
                const uint32_t mask = uint32_t(r.U(4));
                std::cout << "(";
                for (uint32_t l = 0; l < lanes && r.ok; ++l) {
                    const std::string b = r.Bytes(4);
                    std::cout << (l ? ", " : "")
                              << ((mask >> l) & 1 ? Fixed(DODB_FLOAT, reinterpret_cast<const uint8_t*>(b.data())) : "NULL");
                }
                std::cout << ")";
            } else {
                const std::string b = r.Bytes(Width(kind));
                if (r.ok) std::cout << Fixed(kind, reinterpret_cast<const uint8_t*>(b.data()));
            }
        }
        std::cout << "\n";
    }
    if (!r.ok) std::cout << "(result cut short)\n";
    else if (cut) std::cout << "(cut at " << rows << " rows)\n";
}

// Statuses 6 and 7: one block per column (validity, then values), aligned from byte 0.
void PrintColumns(Reader& r) {
    std::vector<Column> columns;
    uint32_t rows = 0;
    bool cut = false;
    if (!Header(r, &columns, &rows, &cut)) return;
    PrintHeader(columns);
    std::vector<std::vector<std::string>> cells(rows, std::vector<std::string>(columns.size()));
    for (size_t c = 0; c < columns.size() && r.ok; ++c) {
        const std::string valid = r.Bytes((rows + 7) / 8);
        auto present = [&](uint32_t row) { return (uint8_t(valid[row / 8]) >> (row % 8)) & 1; };
        const uint32_t kind = columns[c].kind;
        if (kind == DODB_VARCHAR || kind == DODB_BLOB) {
            r.at = (r.at + 3) & ~uint64_t(3);
            std::vector<uint32_t> offsets(rows + 1);
            for (auto& o : offsets) o = uint32_t(r.U(4));
            const std::string bytes = r.Bytes(rows ? offsets[rows] : 0);
            for (uint32_t row = 0; row < rows && r.ok; ++row) {
                if (offsets[row + 1] < offsets[row] || offsets[row + 1] > bytes.size()) r.ok = false;
                else if (!present(row)) cells[row][c] = "NULL";
                else {
                    const std::string s = bytes.substr(offsets[row], offsets[row + 1] - offsets[row]);
                    cells[row][c] = kind == DODB_BLOB ? Hex(s) : s;
                }
            }
            continue;
        }
        const uint32_t width = Width(kind);
        if (kind != DODB_BOOL) {
            const uint64_t align = kind == DODB_MAT4 ? 16 : width;
            r.at = (r.at + align - 1) / align * align;
        }
        const std::string bytes = r.Bytes(uint64_t(rows) * width);
        for (uint32_t row = 0; row < rows && r.ok; ++row)
            cells[row][c] = present(row) ? Fixed(kind, reinterpret_cast<const uint8_t*>(bytes.data()) + row * width)
                                         : "NULL";
    }
    if (!r.ok) {
        std::cout << "(malformed result)\n";
        return;
    }
    for (const auto& row : cells) {
        for (size_t i = 0; i < row.size(); ++i) std::cout << (i ? " | " : "") << row[i];
        std::cout << "\n";
    }
    if (cut) std::cout << "(cut at " << rows << " rows)\n";
}

// Errors: the code, its name, and the message or the code's text.
void Print(const std::vector<uint8_t>& out, int64_t rc) {
    if (rc <= 0) {
        const char* name = dodb_status_name(rc);
        const char* text = dodb_status_text(rc);
        std::cout << "error " << rc << " " << (name ? name : "(no such code)");
        uint16_t n = 0;
        if (rc == DODB_E_FAILED && out[0] == 4) std::memcpy(&n, out.data() + 1, 2);
        if (n) std::cout << ": " << std::string(reinterpret_cast<const char*>(out.data() + 3), n);
        else if (text) std::cout << ": " << text;
        std::cout << "\n";
        return;
    }
    Reader r{out.data(), uint64_t(rc)};
    switch (r.U(1)) {
        case 1: PrintRows(r); break;
        case 2: {
            std::cout << "changed " << r.U(8);
            if (rc >= 17) std::cout << ", identity " << int64_t(r.U(8));
            std::cout << "\n";
            break;
        }
        case 3: std::cout << "done\n"; break;
        case 5: std::cout << "transaction " << r.U(8) << "\n"; break;
        case 6: {
            r.at = 24;  // the plan's own header; the row-set header follows
            std::cout << "plan\n";
            PrintColumns(r);
            break;
        }
        case 7: PrintColumns(r); break;
        default: std::cout << "status " << int(out[0]) << "\n"; break;
    }
}

// Splits at ';' outside quotes; "--" starts a comment to the end of the line.
std::vector<std::string> Statements(const std::string& text) {
    std::vector<std::string> out;
    std::string current;
    char quote = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quote) {
            current.push_back(c);
            if (c == quote) quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
            current.push_back(c);
        } else if (c == '-' && i + 1 < text.size() && text[i + 1] == '-') {
            while (i < text.size() && text[i] != '\n') ++i;
            current.push_back('\n');
        } else if (c == ';') {
            out.push_back(current);
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    out.push_back(current);
    std::vector<std::string> kept;
    for (auto& s : out)
        if (s.find_first_not_of(" \t\r\n") != std::string::npos) kept.push_back(s.substr(s.find_first_not_of(" \t\r\n")));
    return kept;
}

}  // namespace

int main(int argc, char** argv) {
    std::string wal, file;
    bool compact = false, dump = false, noWal = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--wal" && i + 1 < argc) wal = argv[++i];
        else if (a == "--no-wal") noWal = true;
        else if (a == "--compact") compact = true;
        else if (a == "--dump") dump = true;
        else if (a == "--help" || a == "-h") {
            std::cout << "usage: dodb-sql [--wal PATH | --no-wal] [--compact] [--dump] [FILE]\n";
            return 0;
        } else if (!a.empty() && a[0] == '-') {
            std::cerr << "dodb-sql: unknown option " << a << "\n";
            return 2;
        } else {
            file = a;
        }
    }
    if (noWal && !wal.empty()) {
        std::cerr << "dodb-sql: --wal and --no-wal exclude each other\n";
        return 2;
    }
    // The store starts as the engine starts it: on a log of its own unless one is named.
    std::string privateWal;
    if (wal.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        privateWal = std::string(tmp && *tmp ? tmp : "/tmp") + "/dodb-sql-" + std::to_string(getpid()) + ".wal";
        unlink(privateWal.c_str());
    }
    const std::string& path = wal.empty() ? privateWal : wal;
    dodb_detect_cpu_features();
    dodb_wal_set_path(path.data(), path.size());
    const int64_t started = dodb_init();
    if (started < 0) {
        if (started == DODB_E_LOG_IN_USE)
            std::cerr << "dodb-sql: the log " << path << " is in use by process " << dodb_wal_lock_holder() << "\n";
        else
            std::cerr << "dodb-sql: the store did not start from " << path << " (" << started << " "
                      << dodb_status_name(started) << ")\n";
        return 1;
    }
    dodb_wal_suppress(0);
    if (noWal) {
        dodb_wal_detach();
        unlink(privateWal.c_str());
        privateWal.clear();
    }
    if (!wal.empty()) {
        std::cout << "-- replayed " << dodb_last_replay_count() << " record(s) from " << wal << "\n";
        if (dodb_last_replay_damaged_at() >= 0)
            std::cout << "-- damaged record at offset " << dodb_last_replay_damaged_at() << "; the rest was kept in "
                      << dodb_last_replay_damaged_path() << "\n";
        std::cout << std::flush;
    }

    std::stringstream text;
    if (file.empty()) {
        text << std::cin.rdbuf();
    } else {
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            std::cerr << "dodb-sql: cannot read " << file << "\n";
            dodb_shutdown();
            if (!privateWal.empty()) unlink(privateWal.c_str());
            return 2;
        }
        text << in.rdbuf();
    }
    bool failed = false;
    std::vector<uint8_t> out(64u << 20);
    for (const std::string& s : Statements(text.str())) {
        std::cout << "> " << s.substr(0, s.find_last_not_of(" \t\r\n") + 1) << "\n";
        const int64_t rc = dodb_exec_flags(s.data(), s.size(), out.data(), out.size(), compact ? 1 : 0);
        if (rc <= 0) failed = true;
        Print(out, rc);
    }
    if (dump) {
        dodb_catalogue* catalogue = dodb_catalogue_get();
        for (uint32_t slot = 0; slot < kDoDbMaxTables; ++slot) {
            const dodb_table* t = catalogue->slots[slot];
            if (!t) continue;
            const std::string name(t->name, strnlen(t->name, 64));
            std::string q = "SELECT * FROM \"";
            for (char c : name) q += c == '"' ? std::string("\"\"") : std::string(1, c);
            q += "\"";
            std::cout << "== " << name << "\n";
            Print(out, dodb_exec_unlogged(q.data(), q.size(), out.data(), out.size()));
        }
    }
    dodb_shutdown();
    if (!privateWal.empty()) unlink(privateWal.c_str());
    return failed ? 1 : 0;
}
