#pragma once
// A writer of baseline images for tests and fuzz seeds: the engine only reads the format.
// The field helpers let a test lay down a malformed image field by field; WriteImage lays
// down a whole set the way the replication peer would.
#include <cstdint>
#include <string>
#include <vector>

#include "Sync/SnapshotTableSet.h"

namespace synctest {

struct ImageBytes {
    std::vector<uint8_t> bytes;

    ImageBytes& Raw(const std::string& s) {
        bytes.insert(bytes.end(), s.begin(), s.end());
        return *this;
    }
    ImageBytes& Raw(const std::vector<uint8_t>& b) {
        bytes.insert(bytes.end(), b.begin(), b.end());
        return *this;
    }
    ImageBytes& U8(uint8_t v) {
        bytes.push_back(v);
        return *this;
    }
    ImageBytes& U32(uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(v >> (8 * i)));
        return *this;
    }
    ImageBytes& U64(uint64_t v) {
        for (int i = 0; i < 8; ++i) bytes.push_back(uint8_t(v >> (8 * i)));
        return *this;
    }
    ImageBytes& Name(const std::string& s) { return U32(uint32_t(s.size())).Raw(s); }
    ImageBytes& Magic() { return Raw(std::string("DODBTSS\x01", 8)); }
    ImageBytes& Header(uint32_t tables, uint64_t a = 0, uint64_t b = 0, uint32_t version = 1) {
        return Magic().U32(version).U32(tables).U64(a).U64(b);
    }
    ImageBytes& Table(const std::string& name, uint64_t rows, uint32_t columns, uint64_t stamp = 0) {
        return Name(name).U64(rows).U64(stamp).U32(columns);
    }
    // A column's fields up to and including payload_len; the payload follows by Raw.
    ImageBytes& ColumnHead(const std::string& name, uint32_t colType, uint32_t elemSize, uint64_t payloadLen,
                           uint32_t compound = 0, uint32_t lanes = 0, int kind = -1) {
        Name(name).U32(colType).U32(elemSize).U32(compound).U32(lanes);
        U8(uint8_t(kind >= 0 ? kind : (colType == 12 ? 1 : 0)));
        return U64(payloadLen);
    }
    // A UINT32 column of `rows` cells counting up from 0.
    ImageBytes& Uint32Column(const std::string& name, uint32_t rows) {
        ColumnHead(name, 6, 4, uint64_t(rows) * 4);
        for (uint32_t r = 0; r < rows; ++r) U32(r);
        return *this;
    }
};

inline std::vector<uint8_t> BlobPayload(const std::vector<Oskeldar::Quorvane::Net::BlobEntry>& entries) {
    ImageBytes p;
    p.U32(uint32_t(entries.size()));
    for (const auto& e : entries) p.U32(e.row).U32(uint32_t(e.bytes.size())).Raw(e.bytes);
    return p.bytes;
}

inline std::vector<uint8_t> WriteImage(const Oskeldar::Quorvane::Net::SnapshotTableSet& set) {
    ImageBytes out;
    out.Header(uint32_t(set.tables.size()), set.stamp_a, set.stamp_b);
    for (const auto& t : set.tables) {
        out.Table(t.name, t.rows, uint32_t(t.columns.size()), t.stamp);
        for (const auto& c : t.columns) {
            const std::vector<uint8_t> payload = c.kind == 1 ? BlobPayload(c.entries) : c.payload;
            out.ColumnHead(c.name, c.col_type, c.elem_size, payload.size(), c.compound_id, c.lane_count, c.kind);
            out.Raw(payload);
        }
    }
    return out.bytes;
}

}  // namespace synctest
