/*
 * Turns the culled runs of one camera into draw packets and settles how each packet finds its
 * texture and material. PackCamera decodes the sort keys and looks up mesh and material, then
 * hands over to RoutePackets, which writes one texture-slot word per visible slot, rewrites the
 * state words and joins neighbouring packets. The cost counts and indirect records come last,
 * because merging changes the packets they describe. All results stay in the pass. The
 * process-wide state here is the shader name cache and the clamp warning flag, both usable from
 * several packing threads.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

#include "Assets/Catalogue.h"
#include "Assets/Repository/Texture2DArray.h"
#include "Host/Log.h"
#include "Rendering/BatchRegistry.h"
#include "Rendering/GeneratedShaders/GeneratedShader.h"
#include "Rendering/Registries/MaterialRegistry.h"
#include "Rendering/Registries/MeshRegistry.h"
#include "Systems/SortedSubmission/CameraPass.h"
#include "graphics/Mesh/Mesh.h"
#include "graphics/ShaderAsset.h"

namespace Oskeldar::Quorvane::Rendering::Systems {

namespace {

uint64_t DrawPackingNowNs() {
    return uint64_t(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// The name a material's shader is routed by: its catalogued file's stem. Names are kept for
// the process (shader records outlive the frames that draw them).
const char* ShaderNameOf(const void* shader) {
    // A null shader gives a null name, which PbrWordEligible accepts as eligible.
    if (!shader) return nullptr;
    // A shader-graph material's record carries its own name.
    if (const char* generated = GeneratedShader::RecordName(shader)) return generated;
    // Cameras may pack on different threads, so lookup and insertion share one lock. The returned
    // pointer outlives the lock because an unordered_map does not move its elements when it
    // rehashes, and no entry is erased or changed here.
    static std::mutex lock;
    static std::unordered_map<const void*, std::string> names;
    std::lock_guard<std::mutex> hold(lock);
    auto it = names.find(shader);
    if (it == names.end()) {
        std::string path;
        AssetsRepository::TryResolvePath(static_cast<const Shader*>(shader)->uuid, path);
        const size_t slash = path.find_last_of("/\\");
        std::string stem = slash == std::string::npos ? path : path.substr(slash + 1);
        // Cuts at the first dot, not the last: "a/PBRStandard.x.y" gives "PBRStandard".
        const size_t dot = stem.find('.');
        if (dot != std::string::npos) stem.resize(dot);
        it = names.emplace(shader, std::move(stem)).first;
    }
    return it->second.c_str();
}

// Decides whether the slot word may carry a material id next to the texture slot. A material with
// its own array view is refused whatever its shader; a missing or empty shader name counts as
// eligible.
bool PbrWordEligible(const RunMaterial& m) {
    if (m.arrayView) return false;
    if (!m.shader || !*m.shader) return true;
    const std::string_view s(m.shader);
    return s == "PBRStandard" || s == "AlbedoTexture";
}

// Writes one word to every slot of the packet. The end is clamped to the buffer, so GrowWords has
// to run first or the slots past the end get no word.
void Fill(std::vector<uint32_t>& words, const DrawPacket& p, uint32_t word) {
    const uint32_t end = std::min<uint32_t>(p.firstSlot + p.slotCount, uint32_t(words.size()));
    if (p.firstSlot < end) std::fill(words.begin() + p.firstSlot, words.begin() + end, word);
}

// Only grows, with zeros in the new entries; the old entries were already zeroed at the start of
// RoutePackets.
void GrowWords(CameraPass& pass) {
    const size_t need = std::max(pass.visibleSlots.size(), size_t(pass.visibleCount));
    if (pass.texSlotWords.size() < need) pass.texSlotWords.resize(need, 0);
}

// Compacts the packets in place, joining a packet to the one before when both have the same mesh
// and state word, the state word carries `bit`, and their slots touch. Slots 0-9 and 10-14 become
// one packet of 15; a gap between them prevents it. The survivor keeps the first packet's material
// fields, while the slot words written earlier still hold each row's own value.
void Merge(std::vector<DrawPacket>& packets, uint32_t bit) {
    size_t out = 0;
    for (size_t i = 0; i < packets.size(); ++i) {
        if (out > 0) {
            DrawPacket& last = packets[out - 1];
            const DrawPacket& p = packets[i];
            if ((last.stateWord & bit) && last.stateWord == p.stateWord && last.mesh == p.mesh &&
                last.firstSlot + last.slotCount == p.firstSlot) {
                last.slotCount += p.slotCount;
                continue;
            }
        }
        // `out` never passes `i`, so no packet is overwritten before it has been read.
        if (out != i) packets[out] = packets[i];
        ++out;
    }
    packets.resize(out);
}

}  // namespace

namespace {
std::atomic<bool> g_slotWordWarned{false};
}

void Detail::RearmSlotWordWarningForTesting() { g_slotWordWarned = false; }

// Clamping keeps the id inside its 14 bits: shifted left by 12, even 16383 ends below bit 26. The
// atomic exchange lets one thread alone log when several clamp at once.
uint32_t SlotWordMaterial(uint32_t materialId) {
    if (materialId <= kSlotWordMaterialLimit) return materialId;
    if (!g_slotWordWarned.exchange(true))
        LogWarn("[SortedSubmissionRS] material id " + std::to_string(materialId) +
                " is past the texture-slot word's limit of " + std::to_string(kSlotWordMaterialLimit) +
                ": it and every later material are drawn with the parameters of material " +
                std::to_string(kSlotWordMaterialLimit));
    return kSlotWordMaterialLimit;
}

PackRoutes PackRoutes::Device() {
    PackRoutes r;
    r.useBindless = &SortedRenderPath::UseBindlessMesh;
    r.bindlessAccepts = &SortedRenderPath::CanBindlessRun;
    r.bindlessMergeAllowed = &SortedRenderPath::BindlessMergeAllowed;
    r.useTexArray = &SortedRenderPath::UseInstancedNonBindless;
    r.texArrayAccepts = &SortedRenderPath::CanTexArrayRun;
    r.hasInstanced = &SortedRenderPath::CanInstanceRun;
    return r;
}

// Skipped runs leave their visible slots in place, so the first slots of later packets stay valid;
// packedInstances counts only the runs that became packets. The route counters are reset here
// since RoutePackets continues from their current values.
void PackCamera(CameraPass& pass, bool indirect, const PackRoutes& routes) {
    const uint64_t start = DrawPackingNowNs();
    pass.packets.clear();
    pass.indirect.clear();
    pass.packedInstances = 0;
    pass.routeA = pass.routeB = pass.routeC = 0;
    pass.stateChanges = pass.drawCalls = pass.triangles = pass.vertices = 0;
    for (uint32_t j = 0; j < pass.runCount && j < pass.runs.size(); ++j) {
        const RunRecord& run = pass.runs[j];
        uint32_t materialKey = 0, meshId = 0;
        if (!BatchRegistry::Decode(uint32_t(run.key), materialKey, meshId) || meshId == 0) continue;
        Graphics::Mesh* mesh = MeshRegistry::Get(meshId);
        if (!mesh) continue;
        // The low 24 bits are the material id and the top four the class: key 0x20000005 is
        // material 5 in class 2.
        const uint32_t materialId = materialKey & 0xFFFFFFu;
        const MaterialRecord rec = MaterialRegistry::Get(materialId);
        if (!rec.shader && !rec.albedo && !rec.arrayTexture) continue;
        // An array that failed to build has nothing to sample; its layout fits no other family.
        if (rec.arrayTexture && !rec.arrayTexture->view) continue;
        DrawPacket p;
        p.mesh = mesh;
        p.material.shader = ShaderNameOf(rec.shader);
        p.material.albedo = rec.albedo;
        p.material.arrayView = rec.arrayTexture ? rec.arrayTexture->view.RawPtr() : nullptr;
        p.material.materialId = materialId;
        std::copy(rec.colour, rec.colour + 4, p.material.colour);
        p.material.normalMap = rec.normalMap;
        p.material.metallicRoughnessMap = rec.metallicRoughnessMap;
        p.material.occlusionMap = rec.occlusionMap;
        p.material.emissiveMap = rec.emissiveMap;
        p.materialClass = uint8_t(materialKey >> 28);
        // Reads the shader name and array view, so it must follow their assignment above.
        p.pbrWordEligible = PbrWordEligible(p.material) ? 1 : 0;
        p.firstSlot = run.first;
        p.slotCount = run.count;
        p.materialKey = materialKey;
        p.indirectIndex = kNoIndirectRecord;
        // A packet that takes neither route A nor B keeps the whole material key as its state.
        p.stateWord = materialKey;
        p.bindlessSlot = rec.albedoSlot;
        p.texArrayRef = rec.albedoArrayPlacement;
        std::copy(rec.mapArrayPlacements, rec.mapArrayPlacements + 4, p.extraArrayRefs);
        pass.packets.push_back(p);
        pass.packedInstances += run.count;
    }
    RoutePackets(pass, indirect, routes);
    pass.packNs = DrawPackingNowNs() - start;
}

void RoutePackets(CameraPass& pass, bool indirect, const PackRoutes& routes) {
    // Clears last frame's words, so a slot that no route fills reads 0.
    std::fill(pass.texSlotWords.begin(), pass.texSlotWords.end(), 0u);
    // A hook left null answers no, which switches its route off.
    auto ask = [](auto fn, auto&&... args) { return fn != nullptr && fn(args...); };

    if (ask(routes.useBindless)) {
        for (DrawPacket& p : pass.packets) {
            if (p.bindlessSlot == 0 || !ask(routes.bindlessAccepts, p.mesh, p.material, p.materialClass)) continue;
            if (pass.routeA++ == 0) GrowWords(pass);
            uint32_t word;
            if (p.pbrWordEligible) {
                // The state word drops the material id, so packets of different materials can
                // compare equal and merge. The id moves to the slot word: material 5 with slot 3
                // gives 5 << 12 | 3 = 0x5003.
                p.stateWord = uint32_t(p.materialClass) << 28 | kRunFlagBindless | kRunFlagPbrWord;
                word = SlotWordMaterial(p.material.materialId) << 12 | (p.bindlessSlot & 0xFFFu);
            } else {
                p.stateWord = uint32_t(p.materialClass) << 28 | kRunFlagBindless;
                word = p.bindlessSlot;
            }
            Fill(pass.texSlotWords, p, word);
        }
        // Runs after the loop, when both neighbours have their final state word.
        if (pass.routeA > 0 && ask(routes.bindlessMergeAllowed)) Merge(pass.packets, kRunFlagBindless);
    }
    if (ask(routes.useTexArray)) {
        for (DrawPacket& p : pass.packets) {
            if ((p.texArrayRef & 0xFFFFu) == 0 || !ask(routes.texArrayAccepts, p.mesh, p.material, p.materialClass))
                continue;
            if (pass.routeB++ == 0) GrowWords(pass);
            // Bits 16-19 of the reference go into the state word and the low bits into the slot
            // word. Reference 0x00020007 in class 1 gives base 0x10000002 and, for material 5, the
            // word 0x5007. Packets that differ in those four bits therefore never merge.
            const uint32_t base = uint32_t(p.materialClass) << 28 | ((p.texArrayRef >> 16) & 0xFu);
            uint32_t word;
            if (p.pbrWordEligible) {
                uint32_t fields = 0;
                // The added one keeps a map whose high half is 0 distinct from a map without a
                // placement, which contributes nothing.
                for (uint32_t m = 0; m < 4; ++m)
                    if (p.extraArrayRefs[m] & 0xFFFFu) fields |= RunFlagMapField(m, (p.extraArrayRefs[m] >> 16) + 1);
                p.stateWord = base | fields | kRunFlagTexArray | kRunFlagPbrWord;
                word = SlotWordMaterial(p.material.materialId) << 12 | (p.texArrayRef & 0xFFFu);
            } else {
                p.stateWord = base | kRunFlagTexArray;
                word = p.texArrayRef & 0xFFFFu;
            }
            Fill(pass.texSlotWords, p, word);
        }
        if (pass.routeB > 0) Merge(pass.packets, kRunFlagTexArray);
    }
    // Route C leaves the state word alone and causes no merge; its slot word holds the material id
    // with the low 12 bits zero.
    for (DrawPacket& p : pass.packets) {
        if ((p.stateWord & (kRunFlagBindless | kRunFlagTexArray)) || !p.pbrWordEligible ||
            !ask(routes.hasInstanced, p.mesh, p.material, p.materialClass))
            continue;
        if (pass.routeC++ == 0) GrowWords(pass);
        Fill(pass.texSlotWords, p, SlotWordMaterial(p.material.materialId) << 12);
    }

    for (const DrawPacket& p : pass.packets) {
        pass.triangles += p.mesh->IndexCount() / 3 * p.slotCount;
        pass.vertices += p.mesh->VertexCount() * p.slotCount;
    }
    // An instanced packet costs one draw, and a state change only when the packet before was not
    // instanced or had another state: states X, X, Y cost three draws and two changes. Any other
    // packet costs a draw per slot and one change, and makes the next packet count a change too.
    bool previousOk = false;
    uint32_t previousState = 0;
    for (DrawPacket& p : pass.packets) {
        const bool ok = ask(routes.hasInstanced, p.mesh, p.material, p.materialClass);
        if (ok) {
            ++pass.drawCalls;
            if (!(previousOk && previousState == p.stateWord)) ++pass.stateChanges;
            if (indirect && p.mesh->arenaPlacement.placed) {
                // Taken before the insertion, so it is the index of the record about to be added.
                // Packets whose mesh is not placed in the arena keep kNoIndirectRecord.
                p.indirectIndex = uint32_t(pass.indirect.size() / 5);
                pass.indirect.insert(pass.indirect.end(), {p.mesh->IndexCount(), p.slotCount,
                                                           p.mesh->arenaPlacement.firstIndex,
                                                           p.mesh->arenaPlacement.baseVertex, p.firstSlot});
            }
        } else {
            pass.drawCalls += p.slotCount;
            ++pass.stateChanges;
        }
        previousOk = ok;
        previousState = p.stateWord;
    }
}

}  // namespace Oskeldar::Quorvane::Rendering::Systems
