#pragma once
// The adapters between the sorted-submission renderer's occlusion hooks and the software
// occlusion culler: the renderer's camera record becomes the culler's, the culler's test
// context answers the per-draw tests through five-float screen rectangles
// {min x, min y, max x, max y, nearest depth}. A bound that reaches the near threshold or
// leaves the screen does not project, so the renderer keeps it.
#include <cstdint>

#include "Rendering/Occlusion/DepthPyramid.h"
#include "Rendering/Occlusion/OcclusionCuller.h"
#include "Systems/SortedSubmission/SortedSubmissionRenderingSystem.h"

namespace Oskeldar::Quorvane::Rendering::Systems {

struct RendererSeams;

// The renderer's record in the culler's form: the same matrix (the renderer's row-vector
// view-projection is laid out as the culler's column-major one), the near threshold, the
// profile, the depth resource and frame buffer as the two view handles, and the viewport
// as the requested size (0 when not positive).
Quorvane::OcclusionCamera CullerCameraOf(const OcclusionCamera& camera);

void RectOf(const Quorvane::ProjectedRect& projected, float rect[5]);
Quorvane::ProjectedRect ProjectedRectOf(const float rect[5]);

// Mirrors the block-bounds stores into the culler's occludee table registry (name, block
// boxes, rows as the size, usable when eligible for drawing); entries of tables gone stay,
// unusable. The hooked frame start calls it.
void PublishOccludeeTables();

// Fills the occlusion hooks with the culler's.
void InstallOcclusionSeams(RendererSeams& seams);

}  // namespace Oskeldar::Quorvane::Rendering::Systems
