#pragma once
// `VRSortedSubmissionRenderingSystem`: the sorted-submission renderer in VR render mode.
// The two cameras are the headset's eyes (`Rendering::VrEyeViews`); one occlusion frustum
// covers both eyes, the eye passes are culled, packed and drawn on the main thread with the
// mirrored-winding pipelines, and the desktop tick's scene upkeep is not done (no waiting on
// the world matrices, no palette or sky refresh, no re-sort, no block-bounds refresh, no
// deferred blocks, no shadow cascades). Main thread.
#include "Systems/SortedSubmission/SortedSubmissionRenderingSystem.h"

namespace Oskeldar::Quorvane::Rendering::Systems {

inline constexpr float kVrEyeFov = 1.5707964f, kVrEyeNear = 0.01f, kVrEyeFar = 1000.0f;
inline constexpr float kVrClearColour[3] = {0.05f, 0.06f, 0.09f};

class VRSortedSubmissionRenderingSystem final : public SortedSubmissionRenderingSystem {
public:
    void Tick() override;
    const char* GetName() const override { return "VRSortedSubmissionRenderingSystem"; }
    // Whether the last tick's occlusion ran (the stereo frustum was built and the culler answered).
    bool LastOcclusionActive() const { return lastOcclusion_; }

private:
    bool lastOcclusion_ = false;
};

// Gauss-Jordan with partial pivoting over 16 doubles (any layout, the result in the same);
// false when a pivot's magnitude is below 1e-12.
bool InvertMatrix4d(const double in[16], double out[16]);

// One view-projection (row vectors, as the renderer's) whose frustum holds both eyes'
// frusta: the frame of eye 0's view axes at the eyes' midpoint, off-centre over every eye
// corner's direction, depth from the nearest to the farthest corner. False when an eye's
// view-projection does not invert, a corner lies at infinity or at depth below 1e-6 in
// that frame (a frustum reaching behind the midpoint).
bool StereoOcclusionCamera(const float view0[16], const float projection0[16], const float view1[16],
                           const float projection1[16], float out[16]);

}  // namespace Oskeldar::Quorvane::Rendering::Systems
