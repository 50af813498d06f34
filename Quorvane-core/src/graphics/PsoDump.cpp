/*
 * Collects a text record of how graphics pipelines were created and writes the set to one file
 * that can be diffed between runs. While pipelines are built, callers report shaders through
 * FormatShader, and creates or skips through RecordCreateInfo and RecordSkipReason; the text is
 * formatted at once and kept per pipeline type. Run then builds the late pipelines, notes which
 * cache slots are filled and calls Write. Recording does nothing until the settings are enabled
 * with an output path, so they must be set before the first shader is made. A shader has to be
 * reported before the pipeline that uses it, since record text is not rebuilt later.
 */
#include "graphics/PsoDump.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <system_error>
#include <unordered_map>

#include "Host/Log.h"
#include "graphics/GraphicsDevice.h"
#include "graphics/PipelineStateCache.h"

namespace Oskeldar::Quorvane::Graphics {
namespace {

// Sizes the record array and bounds the type loops. A pipeline type is used directly as an index,
// so its values must run from 0 to kTypes - 1.
constexpr int32_t kTypes = kPipelineTypeCount;

// Indexed by pipeline type. The description is kept as finished text, so it stays readable after
// the described objects are gone. Access is not synchronised: recording and Write must not overlap
// on different threads.
PsoDump::TypeRecord g_records[kTypes];
// Built when the first shader is recorded. The keys are borrowed addresses that keep no shader
// alive, so an address may later belong to another shader; AppendStageShader therefore has to
// compare names as well.
std::unique_ptr<std::unordered_map<const IShader*, PsoDump::ShaderProvenanceEntry>> g_provenance;
// While this is null, Write uses a value-initialised DeviceFacts.
PsoDump::DeviceFacts (*g_facts)() = nullptr;

// Both conditions must hold before a record is touched: the dump is on and the index lies inside
// g_records. Recording calls may therefore pass a value such as -1, and nothing happens.
bool Gate(int32_t type) { return PsoDump::IsEnabled() && type >= 0 && type < kTypes; }

// Turns an enum value into its word by plain indexing, so a table must list its words in enum
// order without gaps. A value past the end gives `other`: with the four cull words, 3 gives "back"
// and 4 gives the fallback. An enum value inserted in the middle would silently shift the words
// after it.
const char* Word(const char* const* table, size_t size, uint32_t value, const char* other) {
    return value < size ? table[value] : other;
}
// Takes the length from the array type, so a table that gains a word needs no change at its call
// sites.
template <size_t N> const char* Word(const char* const (&table)[N], uint32_t value, const char* other) {
    return Word(table, N, value, other);
}

// The tables from here to kAddressWords start with the word for value 0. Their words go into the
// output, so rewording one shows up as a diff in the records that use it.
const char* const kPipelineTypeWords[] = {"graphics", "compute", "mesh", "ray tracing", "tile"};
const char* const kValueTypeWords[] = {"VT_UNDEFINED", "VT_INT8",   "VT_INT16",   "VT_INT32",   "VT_UINT8",
                                       "VT_UINT16",    "VT_UINT32", "VT_FLOAT16", "VT_FLOAT32", "VT_FLOAT64"};
const char* const kFrequencyWords[] = {"undefined", "per-vertex", "per-instance"};
const char* const kBlendFactorWords[] = {
    "BLEND_FACTOR_UNDEFINED",      "BLEND_FACTOR_ZERO",          "BLEND_FACTOR_ONE",
    "BLEND_FACTOR_SRC_COLOR",      "BLEND_FACTOR_INV_SRC_COLOR", "BLEND_FACTOR_SRC_ALPHA",
    "BLEND_FACTOR_INV_SRC_ALPHA",  "BLEND_FACTOR_DEST_ALPHA",    "BLEND_FACTOR_INV_DEST_ALPHA",
    "BLEND_FACTOR_DEST_COLOR",     "BLEND_FACTOR_INV_DEST_COLOR", "BLEND_FACTOR_SRC_ALPHA_SAT",
    "BLEND_FACTOR_BLEND_FACTOR",   "BLEND_FACTOR_INV_BLEND_FACTOR", "BLEND_FACTOR_SRC1_COLOR",
    "BLEND_FACTOR_INV_SRC1_COLOR", "BLEND_FACTOR_SRC1_ALPHA",    "BLEND_FACTOR_INV_SRC1_ALPHA"};
const char* const kBlendOpWords[] = {"BLEND_OPERATION_UNDEFINED",    "BLEND_OPERATION_ADD", "BLEND_OPERATION_SUBTRACT",
                                     "BLEND_OPERATION_REV_SUBTRACT", "BLEND_OPERATION_MIN", "BLEND_OPERATION_MAX"};
const char* const kComparisonWords[] = {"unknown", "never",     "less",          "equal", "less equal",
                                        "greater", "not equal", "greater equal", "always"};
const char* const kStencilOpWords[] = {"STENCIL_OP_UNDEFINED", "STENCIL_OP_KEEP",      "STENCIL_OP_ZERO",
                                       "STENCIL_OP_REPLACE",   "STENCIL_OP_INCR_SAT",  "STENCIL_OP_DECR_SAT",
                                       "STENCIL_OP_INVERT",    "STENCIL_OP_INCR_WRAP", "STENCIL_OP_DECR_WRAP"};
const char* const kFillWords[] = {"FILL_MODE_UNDEFINED", "FILL_MODE_WIREFRAME", "FILL_MODE_SOLID"};
const char* const kCullWords[] = {"undefined", "none", "front", "back"};
const char* const kVariableTypeWords[] = {"static", "mutable", "dynamic"};
const char* const kResourceTypeWords[] = {"unknown",     "constant buffer", "texture SRV",      "buffer SRV",
                                          "texture UAV", "buffer UAV",      "sampler", "input attachment",
                                          "acceleration structure"};
const char* const kFilterWords[] = {"unknown",           "point",           "linear",
                                    "anisotropic",       "comparison point", "comparison linear",
                                    "comparison anisotropic", "minimum point", "minimum linear",
                                    "minimum anisotropic", "maximum point", "maximum linear", "maximum anisotropic"};
const char* const kAddressWords[] = {"unknown", "wrap", "mirror", "clamp", "border", "mirror once"};
// The names of the set bits below `count`, lowest first, joined by `separator`.
std::string FlagNames(uint32_t flags, const char* const* names, uint32_t count, const char* separator) {
    std::string out;
    for (uint32_t bit = 0; bit < count; ++bit) {
        // Bits at or above `count` are dropped here without a trace. A caller that has to show
        // them must add them itself, as CreateFlagsText does.
        if ((flags & (1u << bit)) == 0) continue;
        // The separator goes in front of each name but the first: flags 5 with the names A, B, C
        // and "|" gives "A|C".
        if (!out.empty()) out += separator;
        out += names[bit];
    }
    return out;
}

// Position n names the stage with bit 1 << n, so bit 0 is the vertex stage and bit 14 the tile
// stage. StagesText passes the length 15 by hand, which has to change together with this table.
const char* const kStageNames[] = {
    "SHADER_TYPE_VERTEX",       "SHADER_TYPE_PIXEL",          "SHADER_TYPE_GEOMETRY",
    "SHADER_TYPE_HULL",         "SHADER_TYPE_DOMAIN",         "SHADER_TYPE_COMPUTE",
    "SHADER_TYPE_AMPLIFICATION", "SHADER_TYPE_MESH",          "SHADER_TYPE_RAY_GEN",
    "SHADER_TYPE_RAY_MISS",     "SHADER_TYPE_RAY_CLOSEST_HIT", "SHADER_TYPE_RAY_ANY_HIT",
    "SHADER_TYPE_RAY_INTERSECTION", "SHADER_TYPE_CALLABLE",   "SHADER_TYPE_TILE"};

// Copied word for word into the dump. The entries must match the fixed length of 16: with fewer,
// the remaining elements would be null pointers, and Write builds a std::string from each element.
// The ordering described in the text depends on the unordered sets going through SortedAppend and
// on the input layout staying unsorted.
const char* const kHeaderFixed[16] = {
    "# not-covered: the VR-flipped sibling PSOs (#169), built into",
    "#   s_psosVRFlipped from TWO sites -- FinalizePSO for the per-type",
    "#   families, and the instanced-bindless loop for those (Sprite2DBindless",
    "#   gets none). This dump records the CANONICAL set only: VR is a separate",
    "#   workstream and cannot be validated from here, so claiming coverage",
    "#   would assert something untestable. Consequence: a change to how any",
    "#   sibling is built will NOT show up in a diff of this file.",
    "#",
    "# Records follow PipelineType enum order. Input-layout elements keep",
    "# array order (it is semantic -- auto offsets accumulate along it);",
    "# every unordered set (resource variables, immutable samplers,",
    "# signature resources, static bindings) is sorted, so a reorder that",
    "# does not change the pipeline does not show up as a diff. No",
    "# pointers, addresses or timestamps appear anywhere: resources are",
    "# identified by name. A type that was not built says ABSENT and why.",
    "#",
};

// Used as the reason when neither a create nor a skip was recorded for a type. It also appears if
// the pipeline was reported while the dump was off, because Gate drops such reports.
constexpr const char* kUnclaimed =
    "no create was attempted and no skip reason was recorded -- an unclaimed gap, investigate";

// Bytes per component. An undefined or unknown type counts as 0, so it adds nothing to a computed
// offset or stride.
uint32_t ValueSize(VALUE_TYPE type) {
    switch (type) {
        case VT_INT8: case VT_UINT8: return 1;
        case VT_INT16: case VT_UINT16: case VT_FLOAT16: return 2;
        case VT_INT32: case VT_UINT32: case VT_FLOAT32: return 4;
        default: return uint32_t(type) == 9 ? 8 : 0;  // VT_FLOAT64
    }
}

// Sorts the caller's vector in place, so the output does not depend on registration order. The
// comparison is by text, not by number: "arraySize=10" comes before "arraySize=2". Lines must
// bring their own newline, and duplicates are kept.
void SortedAppend(std::string& out, std::vector<std::string>& lines) {
    std::sort(lines.begin(), lines.end());
    for (const std::string& l : lines) out += l;
}

// Writes one row for a stage. The line stored by FormatShader is preferred; without a usable one,
// only the shader's own name is given and its provenance is marked as unrecorded.
void AppendStageShader(std::string& out, IShader* shader, const char* tag) {
    out += "    ";
    out += tag;
    out += ": ";
    if (shader == nullptr) {
        out += "<none>\n";
        return;
    }
    const char* name = PsoDump::NameOrUnnamed(shader->GetDesc().Name);
    const PsoDump::ShaderProvenanceEntry* entry = PsoDump::FindProvenance(shader);
    // An address alone does not identify a shader, because a new one can be placed where a
    // released one was. The stored line is used only if its name equals the name the shader has
    // now.
    if (entry != nullptr && entry->name == name)
        out += entry->line;
    else
        out += std::string("name=") + name + " provenance=<unrecorded>";
    out += '\n';
}

// Prints the buffer slots first and then the elements in array order, both with automatic values
// already resolved to numbers.
void AppendInputLayout(std::string& out, const InputLayoutDesc& layout) {
    if (layout.NumElements == 0 || layout.LayoutElements == nullptr) {
        out += "  inputLayout: NONE (no IA streams -- vertices are fetched in the VS)\n";
        return;
    }
    // Resolving rewrites offsets, strides and the normalized flag, so it works on a copy and
    // leaves the caller's description as it was.
    std::vector<LayoutElement> elements(layout.LayoutElements, layout.LayoutElements + layout.NumElements);
    const std::vector<uint32_t> strides =
        PsoDump::ResolveInputLayoutAutoOffsetsAndStrides(elements.data(), uint32_t(elements.size()));
    out += "  inputLayout: elements=" + std::to_string(elements.size()) + " bufferSlots=" + std::to_string(strides.size()) + "\n";
    // The slot count is the highest slot in use plus one, so there can be gaps. Elements in slots
    // 0 and 2 give three rows, and slot[1] shows the raw number of the auto-stride marker.
    for (size_t s = 0; s < strides.size(); ++s)
        out += "    slot[" + std::to_string(s) + "] stride=" + std::to_string(strides[s]) + "\n";
    for (size_t j = 0; j < elements.size(); ++j) {
        const LayoutElement& e = elements[j];
        // The layer's elements carry no semantic name: DiligentCore's default applies.
        out += "    [" + std::to_string(j) + "] semantic=ATTRIB input=" + std::to_string(e.InputIndex) +
               " slot=" + std::to_string(e.BufferSlot) + " type=" + Word(kValueTypeWords, e.ValueType, "unknown value type") +
               " components=" + std::to_string(e.NumComponents) + " normalized=" + PsoDump::BoolText(e.IsNormalized) +
               " offset=" + std::to_string(e.RelativeOffset) + " stride=" + std::to_string(e.Stride) +
               " freq=" + Word(kFrequencyWords, e.Frequency, "UNKNOWN") + " stepRate=" + std::to_string(e.InstanceDataStepRate) +
               "\n";
    }
}

void AppendRenderTargets(std::string& out, const GraphicsPipelineDesc& g) {
    out += "  renderTargets: count=" + std::to_string(g.NumRenderTargets) + " dsv=" + PsoDump::FormatName(g.DSVFormat) +
           " readOnlyDsv=0 subpass=0\n";
    // The count above is printed as given, while the rows stop at MAX_RENDER_TARGETS, so an
    // oversized count is visible without reading further into RTVFormats.
    for (uint32_t i = 0; i < g.NumRenderTargets && i < MAX_RENDER_TARGETS; ++i)
        out += "    rtv[" + std::to_string(i) + "] format=" + PsoDump::FormatName(g.RTVFormats[i]) + "\n";
}

void AppendBlend(std::string& out, const GraphicsPipelineDesc& g) {
    const BlendStateDesc& b = g.BlendDesc;
    out += std::string("  blend: alphaToCoverage=") + PsoDump::BoolText(b.AlphaToCoverageEnable) +
           " independentBlend=" + PsoDump::BoolText(b.IndependentBlendEnable) + "\n";
    // With independent blending off, one row describes all targets. With it on, the clamp keeps at
    // least one row even for a pipeline without colour targets: 0 targets give rt[0], and 3 give
    // rt[0] to rt[2].
    const uint32_t n = b.IndependentBlendEnable ? std::clamp<uint32_t>(g.NumRenderTargets, 1, MAX_RENDER_TARGETS) : 1;
    for (uint32_t i = 0; i < n; ++i) {
        const RenderTargetBlendDesc& t = b.RenderTargets[i];
        // The layer has no logic operations: they are off.
        out += "    rt[" + std::to_string(i) + "] enable=" + PsoDump::BoolText(t.BlendEnable) +
               " src=" + Word(kBlendFactorWords, t.SrcBlend, "UNKNOWN") + " dst=" + Word(kBlendFactorWords, t.DestBlend, "UNKNOWN") +
               " op=" + Word(kBlendOpWords, t.BlendOp, "UNKNOWN") + " srcA=" + Word(kBlendFactorWords, t.SrcBlendAlpha, "UNKNOWN") +
               " dstA=" + Word(kBlendFactorWords, t.DestBlendAlpha, "UNKNOWN") + " opA=" + Word(kBlendOpWords, t.BlendOpAlpha, "UNKNOWN") +
               " logicOpEnable=0 logicOp=0 writeMask=" + PsoDump::WriteMaskText(t.RenderTargetWriteMask) + "\n";
    }
    // Says why the other targets have no row. The test for two or more keeps the range from being
    // empty: 4 targets print rt[1..3].
    if (!b.IndependentBlendEnable && g.NumRenderTargets >= 2)
        out += "    (rt[1.." + std::to_string(g.NumRenderTargets - 1) + "] follow rt[0]: independentBlend is off)\n";
}

void AppendStencilFace(std::string& out, const char* face, const StencilOpDesc& s) {
    out += std::string("    ") + face + ": fail=" + Word(kStencilOpWords, s.StencilFailOp, "UNKNOWN") +
           " depthFail=" + Word(kStencilOpWords, s.StencilDepthFailOp, "UNKNOWN") +
           " pass=" + Word(kStencilOpWords, s.StencilPassOp, "UNKNOWN") + " func=" + Word(kComparisonWords, s.StencilFunc, "UNKNOWN") +
           "\n";
}

// Covers more than its name says: the rasterizer, topology and sampling rows follow in a fixed
// order, so that two dumps line up.
void AppendDepthStencil(std::string& out, const GraphicsPipelineDesc& g) {
    const DepthStencilStateDesc& d = g.DepthStencilDesc;
    out += std::string("  depthStencil: depthEnable=") + PsoDump::BoolText(d.DepthEnable) +
           " depthWrite=" + PsoDump::BoolText(d.DepthWriteEnable) + " depthFunc=" + Word(kComparisonWords, d.DepthFunc, "UNKNOWN") +
           " stencilEnable=" + PsoDump::BoolText(d.StencilEnable) + " stencilRead=" + std::to_string(d.StencilReadMask) +
           " stencilWrite=" + std::to_string(d.StencilWriteMask) + "\n";
    // Both faces are written whether or not stencil is enabled, so a change to a disabled stencil
    // state still appears in a diff.
    AppendStencilFace(out, "front", d.FrontFace);
    AppendStencilFace(out, "back", d.BackFace);
    const RasterizerStateDesc& r = g.RasterizerDesc;
    out += std::string("  rasterizer: fill=") + Word(kFillWords, r.FillMode, "UNKNOWN") + " cull=" + Word(kCullWords, r.CullMode, "UNKNOWN") +
           " frontCCW=" + PsoDump::BoolText(r.FrontCounterClockwise) + " depthClip=" + PsoDump::BoolText(r.DepthClipEnable) +
           " scissor=" + PsoDump::BoolText(r.ScissorEnable) + " aaLine=" + PsoDump::BoolText(r.AntialiasedLineEnable) +
           " depthBias=" + std::to_string(r.DepthBias) + " depthBiasClamp=" + PsoDump::FloatText(r.DepthBiasClamp) +
           " slopeScaledDepthBias=" + PsoDump::FloatText(r.SlopeScaledDepthBias) + "\n";
    out += "  topology: " + PsoDump::TopologyName(g.PrimitiveTopology) + "\n";
    // Shading rates, node masks and render passes are not in the layer: their defaults.
    out += "  misc: sampleMask=" + std::to_string(g.SampleMask) + " numViewports=" + std::to_string(g.NumViewports) +
           " sampleCount=" + std::to_string(g.SmplDesc.Count) + " sampleQuality=" + std::to_string(g.SmplDesc.Quality) +
           " shadingRateFlags=0 nodeMask=0 renderPass=no\n";
}

// The counts in the first row come straight from the description, while detail rows need a
// non-null array. A count of 3 with a null array therefore prints variables=3 and no variable
// rows.
void AppendResourceLayout(std::string& out, const PipelineResourceLayoutDesc& l) {
    out += std::string("  resourceLayout: defaultVariableType=") + Word(kVariableTypeWords, l.DefaultVariableType, "unknown") +
           " defaultMergeStages=" + PsoDump::StagesText(l.DefaultVariableMergeStages) +
           " variables=" + std::to_string(l.NumVariables) + " immutableSamplers=" + std::to_string(l.NumImmutableSamplers) + "\n";
    std::vector<std::string> lines;
    for (uint32_t i = 0; l.Variables != nullptr && i < l.NumVariables; ++i) {
        const ShaderResourceVariableDesc& v = l.Variables[i];
        lines.push_back("    var stage=" + PsoDump::StagesText(v.ShaderStages) + " name=" + PsoDump::NameOrUnnamed(v.Name) +
                        " type=" + Word(kVariableTypeWords, v.Type, "unknown") + " flags=" + std::to_string(unsigned(v.Flags)) + "\n");
    }
    SortedAppend(out, lines);
    // The vector serves both passes. Without this, the variable rows would be written a second
    // time among the sampler rows.
    lines.clear();
    for (uint32_t i = 0; l.ImmutableSamplers != nullptr && i < l.NumImmutableSamplers; ++i) {
        const ImmutableSamplerDesc& s = l.ImmutableSamplers[i];
        lines.push_back("    immutableSampler stage=" + PsoDump::StagesText(s.ShaderStages) +
                        " name=" + PsoDump::NameOrUnnamed(s.SamplerOrTextureName) + " " + PsoDump::FormatSampler(s.Desc) + "\n");
    }
    SortedAppend(out, lines);
}

// The static-binding lines of a pipeline or a signature: the same walk over either's
// per-stage static variables (count(stage), variable(stage, index)).
template <typename Count, typename Variable>
std::string StaticBindingLines(const std::string& indent, uint32_t stageMask, Count count, Variable variable) {
    std::vector<std::string> lines;
    // Visits bits 0 to 7, which in kStageNames run from the vertex to the mesh stage; higher bits
    // of the mask are not looked at. The callbacks receive one stage bit at a time.
    for (uint32_t bit = 0; bit < 8; ++bit) {
        const uint32_t stage = 1u << bit;
        if ((stageMask & stage) == 0) continue;
        const uint32_t n = count(SHADER_TYPE(stage));
        for (uint32_t i = 0; i < n; ++i) {
            IShaderResourceVariable* v = variable(SHADER_TYPE(stage), i);
            if (v == nullptr) continue;
            ShaderResourceDesc d;
            v->GetResourceDesc(d);
            std::string bound;
            for (uint32_t e = 0; e < std::max<uint32_t>(d.ArraySize, 1); ++e) {
                if (e != 0) bound += ',';
                IDeviceObject* object = v->Get(e);
                bound += object != nullptr ? PsoDump::NameOrUnnamed(object->GetName()) : "<none>";
            }
            lines.push_back(indent + "staticBinding stage=" + PsoDump::StagesText(stage) + " name=" +
                            PsoDump::NameOrUnnamed(d.Name) + " type=" + Word(kResourceTypeWords, d.Type, "UNKNOWN") +
                            " arraySize=" + std::to_string(d.ArraySize) + " bound=" + bound + "\n");
        }
    }
    // An explicit line, so that an object without static variables still leaves something to
    // compare.
    if (lines.empty()) return indent + "staticBindings: none\n";
    std::string out;
    SortedAppend(out, lines);
    return out;
}

// Each path raises exactly one of `created` and `absent`, so those two add up to the number of
// types. `dups` is counted on top: a type created twice and still in its slot adds one to
// `created` and one to `dups`.
void AppendStatus(std::string& out, const PsoDump::TypeRecord& r, uint64_t& created, uint64_t& absent, uint64_t& dups) {
    if (!r.recorded) {
        out += "  status: ABSENT\n  reason: " + (r.skipReason.empty() ? std::string(kUnclaimed) : r.skipReason) + "\n";
        ++absent;
        return;
    }
    // There is no return here, because a repeated create still has an outcome to report. Two
    // creates of which the last failed print both DUPLICATE-CREATE and CREATE-FAILED.
    if (r.createCount > 1) {
        out += "  status: DUPLICATE-CREATE (" + std::to_string(r.createCount) + " creates for one type)\n";
        ++dups;
    }
    if (!r.created) {
        out += "  status: CREATE-FAILED\n";
        ++absent;
    } else if (!r.slotPresent) {
        out += "  status: CREATED-THEN-RELEASED (the family rolled back; the cache slot is empty)\n";
        ++absent;
    } else {
        // After several creates the DUPLICATE-CREATE row already serves as the status, so this one
        // is left out.
        if (r.createCount == 1) out += "  status: CREATED\n";
        ++created;
    }
}

}  // namespace

// The function-local static is built on the first call, so it can also be used while other static
// objects are being initialised. The recording methods read this one object each time, so a change
// acts from the next call on.
PsoDump::Settings& PsoDump::MutableSettings() {
    static Settings settings;
    return settings;
}

// Works whether or not the dump is on. The result points at the live record, whose contents change
// with the next create; an index out of range gives null.
const PsoDump::TypeRecord* PsoDump::Record(int32_t type) {
    return type >= 0 && type < kTypes ? &g_records[type] : nullptr;
}

// The returned pointer survives the adding of further shaders, since an unordered_map does not
// move its elements when it rehashes. ResetForTesting ends its life, and recording the same shader
// again overwrites the entry in place.
const PsoDump::ShaderProvenanceEntry* PsoDump::FindProvenance(const IShader* shader) {
    if (!g_provenance) return nullptr;
    const auto it = g_provenance->find(shader);
    return it != g_provenance->end() ? &it->second : nullptr;
}

void PsoDump::SetDeviceFactsSource(DeviceFacts (*source)()) { g_facts = source; }

// An empty output path turns the dump off even with `enabled` set, so the file code in Write is
// not reached without a path.
bool PsoDump::IsEnabled() {
    const Settings& s = MutableSettings();
    return s.enabled && !s.outputPath.empty();
}

// Lets AppendStatus tell a pipeline that is still cached from one that was created and then
// released. It has to be called after the creates and before Write.
void PsoDump::NoteCacheSlot(int32_t type, bool present) {
    if (Gate(type)) g_records[type].slotPresent = present;
}

// A create attempt outranks a skip: once one is recorded, later reasons are ignored, and
// RecordCreateInfo clears an earlier one. Of several reasons given before a create, the last one
// stays.
void PsoDump::RecordSkipReason(int32_t type, const char* reason) {
    if (!Gate(type) || g_records[type].recorded) return;
    // A null or empty reason needs a visible text, because AppendStatus takes an empty string to
    // mean that no reason was recorded.
    g_records[type].skipReason = reason != nullptr && *reason != '\0' ? reason : "<unnamed>";
}

// To be called after a create attempt, failed ones included: a null `pso` marks the failure, and
// the description is stored all the same. On repeated creates only createCount adds up; the other
// fields set here describe the last attempt.
void PsoDump::RecordCreateInfo(int32_t type, const GraphicsPipelineStateCreateInfo& ci, IPipelineState* pso) {
    if (!Gate(type)) return;
    TypeRecord& r = g_records[type];
    ++r.createCount;
    r.recorded = true;
    r.created = pso != nullptr;
    r.skipReason.clear();
    // Formatted now, while the pointers in the create info can still be read. Write later only
    // copies the text.
    r.text = Body(ci, pso);
}

// Stores one line of provenance under the shader's address, where AppendStageShader looks it up.
// Macros keep the order given, so reordering them changes the text: A with value 1 and then B with
// value 2 gives macros=[A=1,B=2].
void PsoDump::FormatShader(IShader* shader, const std::string& name, const std::string& source, const char* stage,
                           const std::vector<std::pair<std::string, std::string>>& macros, bool dxc, bool bakedWgsl) {
    if (!IsEnabled() || shader == nullptr) return;
    std::string line = "name=" + name + " stage=" + (stage != nullptr ? stage : "") + " source=" + source +
                       " lang=" + (bakedWgsl ? "BAKED-WGSL" : "HLSL") +
                       " compiler=" + (dxc ? "DXC-SM6.6-unbounded-arrays" : "default") + " macros=[";
    for (size_t i = 0; i < macros.size(); ++i) {
        if (i != 0) line += ',';
        line += macros[i].first + "=" + macros[i].second;
    }
    line += "]";
    // The entry takes its name from the shader's own description, not from the `name` argument,
    // because AppendStageShader compares it with that description.
    if (!g_provenance) g_provenance = std::make_unique<std::unordered_map<const IShader*, ShaderProvenanceEntry>>();
    (*g_provenance)[shader] = {NameOrUnnamed(shader->GetDesc().Name), std::move(line)};
}

void PsoDump::Run() {
    if (!IsEnabled()) return;
    // The display-layer pipelines and the LCD and mask text pairs are otherwise first asked
    // for by a frame, after this write; with the dump on they are built here, on this
    // thread, and recorded.
    PipelineStateCache::BuildFirstUsePipelines();
    (void)PipelineStateCache::PollDisplayLayerBuild();
    // Read only after the builds above. Taken earlier, a slot would still look empty, and its
    // pipeline would be listed as created and then released.
    for (int32_t t = 0; t < kTypes; ++t) NoteCacheSlot(t, PipelineStateCache::GetPSO(PipelineType(t)) != nullptr);
    (void)Write(PipelineStateCache::IsDxcLoaded());
}

// Builds the complete text in memory before the file is touched. The result is false if the dump
// is off or if the file could not be opened or fully written. Slot states are used as last noted,
// which is why Run refreshes them first.
bool PsoDump::Write(bool dxcForSpirv) {
    if (!IsEnabled()) return false;
    const DeviceFacts facts = g_facts != nullptr ? g_facts() : DeviceFacts{};
    std::string text;
    text += "# Quorvane PSO descriptor dump -- issue #450 stage S0b\n";
    text += "# format-version: 1\n";
    text += "# configuration: RELEASE\n";
    text += "# platform: WINDOWS\n";
    text += "# backend: VULKAN\n";
    text += "# editor-2rt-rule: inactive\n";
    if (ISwapChain* swap = CurrentSwapChain()) {
        const SwapChainDesc& d = swap->GetDesc();
        text += std::string("# swapchain: color=") + FormatName(d.ColorBufferFormat) + " depth=" + FormatName(d.DepthBufferFormat) + "\n";
    } else {
        text += "# swapchain: <none>\n";
    }
    text += std::string("# bindless: supported=") + BoolText(facts.bindlessSupported) +
            " nonUniformIndexing=" + BoolText(facts.nonUniformIndexing) + " tableCapacity=" + std::to_string(facts.tableCapacity) +
            " dxcForSpirv=" + BoolText(dxcForSpirv) + "\n";
    text += std::string("# textureArray: supported=") + BoolText(facts.textureArraySupported) + "\n";
    text += "# pipelineTypes: " + std::to_string(kTypes) + "\n";
    for (const char* line : kHeaderFixed) text += std::string(line) + "\n";
    uint64_t created = 0, absent = 0, dups = 0;
    for (int32_t t = 0; t < kTypes; ++t) {
        text += "\n=== [" + std::to_string(t) + "] " + PipelineTypeName(PipelineType(t)) + "\n";
        AppendStatus(text, g_records[t], created, absent, dups);
        // Failed and released pipelines are described too, so the settings behind a failed create
        // can be read from the dump.
        if (g_records[t].recorded) text += g_records[t].text;
    }
    text += "\n# summary: created=" + std::to_string(created) + " absentOrFailed=" + std::to_string(absent) +
            " duplicateCreates=" + std::to_string(dups) + " of " + std::to_string(kTypes) + " pipeline types\n";

    const std::string& outputPath = MutableSettings().outputPath;
    const std::filesystem::path path(outputPath);
    std::error_code ec;
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);  // shows as the open failure
    // Binary mode keeps each newline a single byte, so the file holds exactly text.size() bytes.
    // Opening it empties an earlier dump at the same path.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out.is_open()) {
        LogLine::BeginError() << "[PsoDump] cannot open '" << outputPath << "' for writing -- no descriptor dump produced.";
        return false;
    }
    out.write(text.data(), std::streamsize(text.size()));
    // Closing flushes the stream's buffer, so an error such as a full disk may surface only here.
    // The check therefore has to follow the close, not the write.
    out.close();
    if (out.fail()) {
        // A partial file would read as a dump; only a regular file is removed (never a device).
        if (std::filesystem::is_regular_file(path, ec)) std::filesystem::remove(path, ec);
        LogLine::BeginError() << "[PsoDump] could not write '" << outputPath << "' -- no descriptor dump produced.";
        return false;
    }
    // The dump is already complete at this point. If the absolute path cannot be found, `ec` is
    // set and the path is logged as configured.
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    LogLine::BeginInfo() << "  [PsoDump] wrote " << text.size() << " bytes to " << (ec ? path : absolute).string()
                         << " (created=" << created << " absentOrFailed=" << absent << " duplicates=" << dups << ")";
    return true;
}

// ---- record text ----

std::string PsoDump::Body(const GraphicsPipelineStateCreateInfo& ci, IPipelineState* pso) { return Body(ci, pso, {}); }

// Produces the text of one record, with its sections in a fixed order. Signatures bring their own
// static bindings; the pipeline is asked for its bindings only when the list is empty.
std::string PsoDump::Body(const GraphicsPipelineStateCreateInfo& ci, IPipelineState* pso,
                          const std::vector<const SignatureDesc*>& signatures) {
    std::string out;
    const PipelineStateDesc& d = ci.PSODesc;
    out += std::string("  psoName: ") + NameOrUnnamed(d.Name) + "\n";
    // The layer's create info has no creation flags and no specialization constants.
    out += "  createInfo: flags=" + CreateFlagsText(0) + " pipelineType=" + Word(kPipelineTypeWords, d.PipelineType, "unknown") +
           " srbAllocationGranularity=" + std::to_string(d.SRBAllocationGranularity) +
           " immediateContextMask=" + std::to_string(d.ImmediateContextMask) + " specializationConstants=0\n";
    out += "  shaders:\n";
    AppendStageShader(out, ci.pVS, "VS");
    AppendStageShader(out, ci.pPS, "PS");
    // The layer has no hull, domain, amplification or mesh stage: those slots are always
    // empty, and an empty optional stage writes no line.
    const std::pair<IShader*, const char*> optional[] = {
        {ci.pGS, "GS"}, {nullptr, "HS"}, {nullptr, "DS"}, {nullptr, "AS"}, {nullptr, "MS"}};
    // Gathers the stages that have a shader, and the static-binding walks query only these. A
    // vertex and a pixel shader give 1 | 2 = 3.
    uint32_t stageMask = 0;
    for (IShader* s : {ci.pVS, ci.pPS})
        if (s != nullptr) stageMask |= uint32_t(s->GetDesc().ShaderType);
    for (const auto& [shader, tag] : optional) {
        if (shader == nullptr) continue;
        AppendStageShader(out, shader, tag);
        stageMask |= uint32_t(shader->GetDesc().ShaderType);
    }
    AppendInputLayout(out, ci.GraphicsPipeline.InputLayout);
    AppendRenderTargets(out, ci.GraphicsPipeline);
    AppendBlend(out, ci.GraphicsPipeline);
    AppendDepthStencil(out, ci.GraphicsPipeline);
    AppendResourceLayout(out, d.ResourceLayout);
    out += "  resourceSignatures: count=" + std::to_string(signatures.size()) + "\n";
    for (size_t i = 0; i < signatures.size(); ++i) {
        out += FormatSignatures(uint32_t(i), signatures[i]);
        // The callee takes a reference, so a null entry must be skipped here; FormatSignatures has
        // already printed <null> for it.
        if (signatures[i] != nullptr) out += FormatSignatureStaticBindings("      ", *signatures[i], stageMask);
    }
    // Null has to be ruled out first, because FormatStaticBindings calls into the pipeline without
    // a check of its own.
    if (pso == nullptr)
        out += "  staticBindings: <pipeline creation failed -- none applied>\n";
    else if (!signatures.empty())
        out += "  staticBindings: carried by the explicit signature above, not by the pipeline\n";
    else
        out += FormatStaticBindings("  ", pso, stageMask);
    return out;
}

// `index` is the position in the caller's list and is separate from the signature's bindingIndex.
// Resources and samplers are sorted each within their own group, so sampler rows come after all
// resource rows.
std::string PsoDump::FormatSignatures(uint32_t index, const SignatureDesc* signature) {
    const std::string head = "    signature[" + std::to_string(index) + "]";
    if (signature == nullptr) return head + " <null>\n";
    const SignatureDesc& s = *signature;
    std::string out = head + " name=" + NameOrUnnamed(s.name) + " bindingIndex=" + std::to_string(s.bindingIndex) +
                      " combinedTextureSamplers=" + BoolText(s.useCombinedTextureSamplers) +
                      " combinedSamplerSuffix=" + NameOrUnnamed(s.combinedSamplerSuffix) +
                      " srbGranularity=" + std::to_string(s.srbAllocationGranularity) +
                      " resources=" + std::to_string(s.resources.size()) +
                      " immutableSamplers=" + std::to_string(s.immutableSamplers.size()) + "\n";
    std::vector<std::string> lines;
    for (const SignatureResource& r : s.resources)
        lines.push_back("      res stage=" + StagesText(r.stages) + " name=" + NameOrUnnamed(r.name) +
                        " type=" + Word(kResourceTypeWords, r.type, "UNKNOWN") + " arraySize=" + std::to_string(r.arraySize) +
                        " varType=" + Word(kVariableTypeWords, r.varType, "unknown") + " flags=" + ResourceFlagsText(r.flags) +
                        "\n");
    SortedAppend(out, lines);
    lines.clear();
    for (const SignatureSampler& m : s.immutableSamplers)
        lines.push_back("      immutableSampler stage=" + StagesText(m.stages) + " name=" + NameOrUnnamed(m.name) + " " +
                        FormatSampler(m.desc) + "\n");
    SortedAppend(out, lines);
    return out;
}

// Adapts a flat list of stage and variable pairs to StaticBindingLines, which asks for a count and
// then for variables by index. Both lambdas must use the same stage test, or variables would be
// missed or come back null.
std::string PsoDump::FormatSignatureStaticBindings(const std::string& indent, const SignatureDesc& signature,
                                                   uint32_t stageMask) {
    return StaticBindingLines(
        indent, stageMask,
        [&](SHADER_TYPE stage) {
            uint32_t n = 0;
            for (const auto& v : signature.staticVariables) n += v.first == stage;
            return n;
        },
        [&](SHADER_TYPE stage, uint32_t index) -> IShaderResourceVariable* {
            // `index` goes down only for entries of the wanted stage, since && stops at a
            // mismatch. For index 1, the first match lowers it to 0 and the second match is
            // returned.
            for (const auto& v : signature.staticVariables)
                if (v.first == stage && index-- == 0) return v.second;
            return nullptr;
        });
}

// `pso` must not be null.
std::string PsoDump::FormatStaticBindings(const std::string& indent, IPipelineState* pso, uint32_t stageMask) {
    return StaticBindingLines(
        indent, stageMask, [&](SHADER_TYPE stage) { return pso->GetStaticVariableCount(stage); },
        [&](SHADER_TYPE stage, uint32_t index) { return pso->GetStaticVariableByIndex(stage, index); });
}

std::string PsoDump::ResourceFlagsText(uint32_t flags) {
    static const char* const kNames[6] = {"NO_DYNAMIC_BUFFERS", "INLINE_CONSTANTS", "COMBINED_SAMPLER",
                                          "FORMATTED_BUFFER",   "RUNTIME_ARRAY",    "GENERAL_INPUT_ATTACHMENT"};
    // Flags 5 give "NO_DYNAMIC_BUFFERS|COMBINED_SAMPLER". Zero gives "UNKNOWN", as does a value
    // with none of the lowest six bits set.
    const std::string out = FlagNames(flags, kNames, 6, "|");
    return out.empty() ? "UNKNOWN" : out;
}

const char* PsoDump::BoolText(bool value) { return value ? "1" : "0"; }

std::string PsoDump::FloatText(float value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    // Also catches negative zero, which compares equal to 0 but would be printed as "-0" and show
    // up as a diff.
    if (value == 0) return "0";
    char buf[64];
    // The shortest text that reads back as the same value; plain unless exponent form is shorter.
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    if (r.ec != std::errc()) return "?";
    return std::string(buf, r.ptr);
}

// The result is never null, so callers can append it directly. A usable name is returned as the
// same pointer and lives only as long as its owner.
const char* PsoDump::NameOrUnnamed(const char* name) { return name != nullptr && *name != '\0' ? name : "<unnamed>"; }

// Two lowercase digits per byte, high half first: the bytes 10 and 255 give "0aff".
std::string PsoDump::HexBytes(const void* data, size_t size) {
    if (data == nullptr || size == 0) return "<none>";
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; ++i) {
        out += kDigits[p[i] >> 4];
        out += kDigits[p[i] & 15];
    }
    return out;
}

// A mask of 3 gives "SHADER_TYPE_VERTEX, SHADER_TYPE_PIXEL"; a mask without a named bit gives
// "NONE".
std::string PsoDump::StagesText(uint32_t stages) {
    const std::string out = FlagNames(stages, kStageNames, 15, ", ");
    return out.empty() ? "NONE" : out;
}

const char* PsoDump::FormatName(uint32_t format) { return NameOrUnnamed(GetTextureFormatAttribs(format).Name); }

std::string PsoDump::CreateFlagsText(uint32_t flags) {
    if (flags == 0) return "NONE";
    static const char* const kNames[4] = {"IGNORE_MISSING_VARIABLES", "IGNORE_MISSING_IMMUTABLE_SAMPLERS",
                                          "DONT_REMAP_SHADER_RESOURCES", "ASYNCHRONOUS"};
    std::string out = FlagNames(flags, kNames, 4, "|");
    // Bits beyond the four names are kept as one hexadecimal number. Flags 0x12 give
    // "IGNORE_MISSING_IMMUTABLE_SAMPLERS|0x10". A 32-bit value needs at most 8 digits, so the
    // buffer is large enough.
    if (const uint32_t rest = flags & ~0xFu) {
        char buf[16];
        const auto r = std::to_chars(buf, buf + sizeof buf, rest, 16);
        if (!out.empty()) out += '|';
        out += "0x" + std::string(buf, r.ptr);
    }
    return out;
}

// The low four bits have fixed places, with a dash for a channel that is off; set high bits follow
// as one hexadecimal digit. 0x0F gives "RGBA" and 0x15 gives "R-B-+0x1".
std::string PsoDump::WriteMaskText(uint8_t mask) {
    std::string out;
    out += (mask & 1) ? 'R' : '-';
    out += (mask & 2) ? 'G' : '-';
    out += (mask & 4) ? 'B' : '-';
    out += (mask & 8) ? 'A' : '-';
    if ((mask & 0xF0) != 0) {
        out += "+0x";
        out += "0123456789abcdef"[mask >> 4];
    }
    return out;
}

std::string PsoDump::TopologyName(uint32_t topology) {
    static const char* const kNames[10] = {"UNDEFINED",  "TRIANGLE_LIST",     "TRIANGLE_STRIP",     "POINT_LIST",
                                           "LINE_LIST",  "LINE_STRIP",        "TRIANGLE_LIST_ADJ",  "TRIANGLE_STRIP_ADJ",
                                           "LINE_LIST_ADJ", "LINE_STRIP_ADJ"};
    if (topology < 10) return kNames[topology];
    // Values 10 to 41 stand for patches of 1 to 32 control points, hence the subtraction of 9: 12
    // gives CONTROL_POINT_PATCHLIST_3, while 42 falls through to UNKNOWN_42.
    if (topology <= 41) return "CONTROL_POINT_PATCHLIST_" + std::to_string(topology - 9);
    return "UNKNOWN_" + std::to_string(topology);
}

// Writes all fields, including those the chosen filters may not use, such as the comparison
// function and border colour, so a change to them is visible as well.
std::string PsoDump::FormatSampler(const SamplerDesc& d) {
    return std::string("min=") + Word(kFilterWords, d.MinFilter, "UNKNOWN") + " mag=" + Word(kFilterWords, d.MagFilter, "UNKNOWN") +
           " mip=" + Word(kFilterWords, d.MipFilter, "UNKNOWN") + " addrU=" + Word(kAddressWords, d.AddressU, "UNKNOWN") +
           " addrV=" + Word(kAddressWords, d.AddressV, "UNKNOWN") + " addrW=" + Word(kAddressWords, d.AddressW, "UNKNOWN") +
           " flags=" + std::to_string(unsigned(d.Flags)) + " unnormalized=" + BoolText(d.UnnormalizedCoords) +
           " mipBias=" + FloatText(d.MipLODBias) + " maxAniso=" + std::to_string(d.MaxAnisotropy) +
           " cmp=" + Word(kComparisonWords, d.ComparisonFunc, "UNKNOWN") + " border=(" + FloatText(d.BorderColor[0]) + "," +
           FloatText(d.BorderColor[1]) + "," + FloatText(d.BorderColor[2]) + "," + FloatText(d.BorderColor[3]) + ")" +
           " lod=[" + FloatText(d.MinLOD) + "," + FloatText(d.MaxLOD) + "]";
}

// Fills in automatic offsets and strides in place and returns one stride per buffer slot. For
// three 32-bit floats followed by four 8-bit integers, both automatic in slot 0, the offsets
// become 0 and 12 and the stride 16.
std::vector<uint32_t> PsoDump::ResolveInputLayoutAutoOffsetsAndStrides(LayoutElement* elements, uint32_t count) {
    uint32_t slots = 0;
    for (uint32_t i = 0; i < count; ++i) slots = std::max(slots, elements[i].BufferSlot + 1);
    std::vector<uint32_t> tight(slots, 0), explicitStride(slots, LAYOUT_ELEMENT_AUTO_STRIDE);
    std::vector<bool> used(slots, false);
    for (uint32_t i = 0; i < count; ++i) {
        LayoutElement& e = elements[i];
        // The flag is cleared for these float types, so two layouts that differ only in it give
        // the same text.
        if (e.ValueType == VT_FLOAT16 || e.ValueType == VT_FLOAT32) e.IsNormalized = false;
        const uint32_t s = e.BufferSlot;
        used[s] = true;
        // The offset must be settled before the next line extends the slot, otherwise the element
        // would be placed behind itself.
        if (e.RelativeOffset == LAYOUT_ELEMENT_AUTO_OFFSET) e.RelativeOffset = tight[s];
        // The maximum keeps the furthest end seen so far, so an explicit offset that points back
        // into the slot does not shrink it.
        tight[s] = std::max(tight[s], e.RelativeOffset + ValueSize(e.ValueType) * e.NumComponents);
        // If elements of one slot give different explicit strides, the last one becomes the slot's
        // stride, while each of those elements keeps its own.
        if (e.Stride != LAYOUT_ELEMENT_AUTO_STRIDE) explicitStride[s] = e.Stride;
    }
    std::vector<uint32_t> strides(slots, LAYOUT_ELEMENT_AUTO_STRIDE);
    // Strides need a second pass, because the end of a slot is known only after its last element.
    // An explicit stride wins over the computed size, and unused slots keep the auto-stride
    // marker.
    for (uint32_t s = 0; s < slots; ++s)
        if (used[s]) strides[s] = explicitStride[s] != LAYOUT_ELEMENT_AUTO_STRIDE ? explicitStride[s] : tight[s];
    for (uint32_t i = 0; i < count; ++i)
        if (elements[i].Stride == LAYOUT_ELEMENT_AUTO_STRIDE) elements[i].Stride = strides[elements[i].BufferSlot];
    return strides;
}

// Clears the records and the shader provenance. The settings and the device facts source stay as
// they are, so a test that changes them has to restore them itself.
void PsoDump::Detail::ResetForTesting() {
    for (TypeRecord& r : g_records) r = TypeRecord{};
    g_provenance.reset();
}

}  // namespace Oskeldar::Quorvane::Graphics
