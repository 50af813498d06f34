/*
 * Writes emitter and reverb-zone rows into DoDB and reads them back, either copied into records or
 * as raw column pointers. The inserts pack the addresses of their values into a cell list in
 * column order and hand it to InsertRow. The readers look the table up by name on each call and
 * reach its columns through View, taking a null pointer as a missing column. They keep nothing
 * between calls; the one piece of shared state is the flag that holds the binding error to a
 * single log line.
 */
#include "Audio/AudioTables.h"

#include <atomic>
#include <cstring>

#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Ecs/EntityRows.h"
#include "Host/Log.h"

namespace Oskeldar::Quorvane::Audio {
namespace {

std::atomic<bool> g_bindingErrorLogged{false};

// T has to match the column's stored type: the cast from the untyped data pointer is unchecked, so
// reading bus_id as uint32_t would run four rows together.
template <typename T>
T* View(const Ecs::DoDB::TableHandle& table, const char* name, bool write) {
    const Ecs::DoDB::ColumnView v =
        write ? table.GetColumnForWriteLen(name, std::strlen(name)) : table.GetColumnLen(name, std::strlen(name));
    return static_cast<T*>(v.data);
}

}  // namespace

int64_t AudioSystem::InsertEmitterRow(uint64_t entity, const EmitterRowValues& v) {
    if (entity == 0) return -1;
    // New rows start with voice 0 and occlusion 0; BindEmitterColumns later hands out these two
    // columns as writable.
    const uint32_t voice = 0;
    const float occl = 0.0f;
    // Cells go by position, not by name, so a swapped pair would land in the wrong columns without
    // a compile error.
    const void* cells[18] = {&entity,      &v.position[0], &v.position[1], &v.position[2], &v.velocity[0], &v.velocity[1],
                             &v.velocity[2], &v.clipId,    &v.gain,        &v.pitch,       &v.attMin,      &v.attMax,
                             &v.priority,  &v.bus,         &v.aflags,      &voice,         &occl,          &v.tags};
    return Ecs::DoDB::InsertRow("AudioEmitter", cells);
}

int64_t AudioSystem::InsertReverbZoneRow(uint64_t entity, const ReverbZoneRowValues& v) {
    if (entity == 0) return -1;
    const void* cells[9] = {&entity, &v.position[0], &v.position[1], &v.position[2], &v.zoneRadius,
                            &v.rt60, &v.wet,         &v.predelayMs,  &v.tags};
    return Ecs::DoDB::InsertRow("AudioReverbZone", cells);
}

uint32_t AudioSystem::ReadReverbZones(std::vector<ReverbZoneRecord>& out) {
    out.clear();
    const Ecs::DoDB::TableHandle table = Ecs::DoDB::TableHandle::FromName("AudioReverbZone");
    if (!table.Found()) return 0;
    const uint64_t rows = table.RowCount();
    if (rows == 0) return 0;
    const float* px = View<const float>(table, "pos_0", false);
    const float* py = View<const float>(table, "pos_1", false);
    const float* pz = View<const float>(table, "pos_2", false);
    const float* radius = View<const float>(table, "zone_radius", false);
    const float* rt60 = View<const float>(table, "rt60", false);
    const float* wet = View<const float>(table, "wet", false);
    const float* predelay = View<const float>(table, "predelay_ms", false);
    const uint64_t* entity = View<const uint64_t>(table, "entity_id", false);
    // Checked before any row is copied, so out stays empty when a column is missing rather than
    // holding half-filled zones.
    if (!px || !py || !pz || !radius || !rt60 || !wet || !predelay || !entity) return 0;
    out.reserve(rows);
    for (uint64_t i = 0; i < rows; ++i)
        out.push_back({{px[i], py[i], pz[i]}, radius[i], rt60[i], wet[i], predelay[i], entity[i]});
    return uint32_t(out.size());
}

bool AudioSystem::BindEmitterColumns(EmitterColumns& out) {
    out = EmitterColumns{};
    const Ecs::DoDB::TableHandle table = Ecs::DoDB::TableHandle::FromName("AudioEmitter");
    if (!table.Found()) return false;
    // Built in a local so that a failed bind never leaves out with a mix of valid and null
    // columns.
    EmitterColumns c;
    c.count = table.RowCount();
    const char* posNames[3] = {"pos_0", "pos_1", "pos_2"};
    const char* velNames[3] = {"vel_0", "vel_1", "vel_2"};
    for (int i = 0; i < 3; ++i) {
        c.pos[i] = View<const float>(table, posNames[i], false);
        c.vel[i] = View<const float>(table, velNames[i], false);
    }
    c.clipId = View<const uint32_t>(table, "clip_id", false);
    c.gain = View<const float>(table, "gain", false);
    c.pitch = View<const float>(table, "pitch", false);
    c.attMin = View<const float>(table, "att_min", false);
    c.attMax = View<const float>(table, "att_max", false);
    c.priority = View<const float>(table, "priority", false);
    c.busId = View<const uint8_t>(table, "bus_id", false);
    c.aflags = View<const uint32_t>(table, "aflags", false);
    c.entityId = View<const uint64_t>(table, "entity_id", false);
    c.voiceId = View<uint32_t>(table, "voice_id", true);
    c.occl = View<float>(table, "occl", true);
    const bool complete = c.pos[0] && c.pos[1] && c.pos[2] && c.vel[0] && c.vel[1] && c.vel[2] && c.clipId && c.gain &&
                          c.pitch && c.attMin && c.attMax && c.priority && c.busId && c.aflags && c.entityId &&
                          c.voiceId && c.occl;
    if (!complete) {
        // exchange returns the old value, so just the first failure gets false and logs; later
        // ones return quietly. An absent table returns earlier and leaves the flag alone.
        if (!g_bindingErrorLogged.exchange(true))
            LogError(
                "[Audio] AudioEmitter resolved but a column did not -- audio is disabled. Check the AudioEmitter column "
                "names against engine.archetypes.yaml.");
        return false;
    }
    out = c;
    return true;
}

void AudioSystem::ResetBindingErrorForTesting() { g_bindingErrorLogged.store(false); }

}  // namespace Oskeldar::Quorvane::Audio
