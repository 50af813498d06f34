#pragma once
// A script asset's document operations. Parsing never half-replaces a document: the text
// is read into the scratch graph and taken over only when it parsed without errors.
#include <string_view>

#include "Scripts/ScriptGraph.h"
#include "ShaderGraph/GraphText/GraphText.h"

namespace Oskeldar::Quorvane {

struct ScriptAsset {
    static ParseReport ParseText(ScriptDocument& document, std::string_view text);
};

}  // namespace Oskeldar::Quorvane
