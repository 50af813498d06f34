#pragma once
// The skin and animations of a glTF file for the import loader: one skeleton (the skin the
// first skinned mesh node names) with its rest pose and inverse bind matrices, and each
// animation resampled per joint, all mirrored across Z as the loader brings geometry in.
#include <cstdint>
#include <string>
#include <vector>

#include "Assets/AnimImport.h"
#include "Import/Gltf/GltfAccess.h"
#include "Import/Model/ImportedModel.h"

namespace Oskeldar::Quorvane::Import::GltfSkin {

struct Mat4 {
    double m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};  // column-major
};
Mat4 Mul(const Mat4& a, const Mat4& b);
Mat4 LocalOf(const tinygltf::Node& n);

// The joints in the skin's order, each moved after its nearest joint ancestor where the
// file lists it first; skinToJoint maps a JOINTS_0 value to that order. False, with why,
// past 256 joints or for a joint or inverse bind accessor the file does not hold.
bool ReadSkeleton(const tinygltf::Model& m, int skin, ImportedSkeleton& out, std::vector<int>& jointNodes,
                  std::vector<int32_t>& skinToJoint, std::string& why);

// One clip per animation, in file order, sampled at the settings' rate (30 Hz outside
// [1, 240]) from the earliest key to the latest, cut to a matching clip entry's frames.
// Joints without a channel keep their rest pose.
void SampleClips(const tinygltf::Model& m, const std::vector<int>& jointNodes, const AnimImportSettings& settings,
                 std::vector<ImportedClip>& clips);

}  // namespace Oskeldar::Quorvane::Import::GltfSkin
