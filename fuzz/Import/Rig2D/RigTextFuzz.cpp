// Outside rig texts: a refused text leaves the rig untouched and a taken one is valid and
// poses (every clip sampled, cross-faded, composed and placed, its clock advanced) with
// outputs of the rig's sizes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Import/Rig2D/Rig2D.h"

using namespace Oskeldar::Quorvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    Rig2D rig;
    rig.slotTextures = {7};
    std::string error;
    if (!RigTextLoader::LoadText(text, rig, &error)) {
        if (error.empty() || !rig.bones.empty() || rig.slotTextures.size() != 1) std::abort();
        return 0;
    }
    if (!Rig2D::Validate(rig)) std::abort();
    std::vector<Rig2DBonePose> a, b, blended, world;
    std::vector<Rig2DSlotDraw> draws;
    const uint32_t seed = size > 4 ? uint32_t(data[0]) << 24 | uint32_t(data[1]) << 16 | data[2] << 8 | data[3] : 0;
    for (uint32_t c = 0; c <= rig.clips.size(); ++c) {
        Rig2D::SampleClip(rig, c, seed + c * 977u, a);
        Rig2D::SampleClip(rig, (c + 1) % (uint32_t(rig.clips.size()) + 1), seed ^ 0x5555u, b);
        Rig2D::BlendPoses(a, b, float(seed % 1001) / 1000.0f, blended);
        Rig2D::ComposeWorld(rig, blended, world);
        Rig2D::BuildSlotDraws(rig, world, draws);
        if (world.size() != rig.bones.size() || draws.size() != rig.slots.size()) std::abort();
        Rig2DPlayback clock{uint16_t(c), uint16_t(seed), uint16_t(c + 1), uint16_t(seed >> 16), uint16_t(seed >> 8),
                            uint16_t(seed >> 20)};
        const float w = Rig2D::AdvanceClipTime(clock, seed, rig);
        if (!(w >= 0.0f && w <= 1.0f) || clock.blend_ms > clock.blend_total) std::abort();
        if (c < rig.clips.size() && rig.clips[c].durationMs > 0 && clock.time_ms > rig.clips[c].durationMs) std::abort();
    }
    return 0;
}
