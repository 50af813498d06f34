#pragma once
// The counting ancestor filter: two of 4,096 counters per ancestor key hash, so a selector
// whose required ancestor keys have a zero counter cannot match. The cascade scratch holds
// one; the document view keeps it in step with the ancestors of the element matched.
#include <cstdint>

#include "Css/StyleRecords.h"

namespace Oskeldar::Brevanta::Css {

struct AncestorFilter {
    uint32_t counters[4096];

    static uint32_t Add(AncestorFilter& f, uint32_t hash) {
        const uint32_t a = (hash >> 8) & 4095, b = hash >> 20;
        ++f.counters[a];
        ++f.counters[b];
        return a;
    }
    static void Remove(AncestorFilter& f, uint32_t hash) {
        --f.counters[(hash >> 8) & 4095];
        --f.counters[hash >> 20];
    }
    static bool MayMatch(const AncestorFilter& f, const AncestorHashes& h) {
        for (uint32_t x : h.hash)
            if (x && (!f.counters[(x >> 8) & 4095] || !f.counters[x >> 20])) return false;
        return true;
    }
};

}  // namespace Oskeldar::Brevanta::Css
