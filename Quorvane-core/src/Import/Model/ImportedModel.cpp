/*
 * Puts a model and its skeleton back to the defaults of a newly built record, so the record can be
 * filled again with no list, flag or scale left over from an earlier load.
 */
#include "Import/Model/ImportedModel.h"

namespace Oskeldar::Quorvane::Import {

void ImportedSkeleton::Clear() {
    jointNames.clear();
    parents.clear();
    restTranslations.clear();
    restRotations.clear();
    restScales.clear();
    inverseBindMatrices.clear();
}

void ImportedModel::Clear() {
    positions.clear();
    normals.clear();
    uvs.clear();
    colors.clear();
    indices.clear();
    submeshes.clear();
    materials.clear();
    jointIndices.clear();
    jointWeights.clear();
    skeleton.Clear();
    clips.clear();
    indexedBySource = false;
    unitScale = 1.0;
    hasSourceUnits = false;
    sourceDir.clear();
}

}  // namespace Oskeldar::Quorvane::Import
