#pragma once
// The post-processing settings a scene's PostProcess line sets and the transition that
// blends between two of them: one current record each, which the post chain reads. Kept
// apart from the draw decision so that the scene line readers need nothing else of the
// host. Main thread.
#include <cstdint>
#include <string>

namespace Oskeldar::Quorvane {

// What a scene's PostProcess line sets; one current record, which the post chain reads.
struct PostProcessSettings {
    uint8_t passthrough = 0;
    uint8_t hdr = 1;
    float ev = 0.0f;
    uint32_t grade = 0;
    std::string lut;
    std::string lutb;
    float lutBlend = 0.0f;
    uint8_t tonemap = 0;
    uint8_t ssao = 1;
    uint8_t aoTechnique = 0;
    uint8_t ssaoHalfRes = 0;
    uint8_t ssaoDenoise = 255;  // 255: the device tier's default
    uint8_t aa = 1;
};

// A running blend between two settings; the frame advances it by the frame time.
struct PostProcessTransition {
    PostProcessSettings start;
    PostProcessSettings target;
    float duration = 0.0f;  // seconds; at most 0.0001 counts as complete
    float elapsed = 0.0f;
    uint8_t mode = 1;       // the easing curve
    uint8_t active = 0;
    uint64_t value = 0;
    uint32_t completed = 0;
    uint32_t cancelled = 0;
    std::string reason;
};

PostProcessSettings BlendPostProcessSettings(const PostProcessSettings& start, const PostProcessSettings& target,
                                             float duration, uint8_t curve, float elapsed);
PostProcessTransition& CurrentPostProcessTransition();
PostProcessSettings& CurrentPostProcessSettings();
void AdvancePostProcessTransition(float deltaSeconds);

namespace PostProcess {
// The current settings back to their defaults.
void ResetSettings();
// Both ends to the defaults, nothing running, counts and reason cleared.
void ResetTransition();
// Counts and stops a running transition and keeps the reason; otherwise changes nothing.
void CancelTransition(const char* reason);
}  // namespace PostProcess

}  // namespace Oskeldar::Quorvane
