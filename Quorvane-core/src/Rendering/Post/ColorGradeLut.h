#pragma once
// The colour-grading look-up table of the output pass: one 32 x 32 x 32 RGBA8 3D texture,
// "ColorGradeLut", blended from two sources (slot A and slot B). A source is an image strip
// of 1024 x 32 pixels, 32 tiles of 32 x 32 left to right, tile t holding blue index t, x the
// red and y the green index. A source that is missing or wrong leaves the identity grade
// and is reported once per path and reason. Texel (r, g, b) lies at byte
// 4 * ((b * 32 + g) * 32 + r). Main thread only (the immediate context).
#include <cstdint>
#include <string>
#include <vector>

namespace Oskeldar::Quorvane::Graphics {
class ITextureView;
}

namespace Oskeldar::Quorvane::Rendering::ColorGradeLut {

inline constexpr uint32_t kSide = 32;
inline constexpr uint32_t kBytes = kSide * kSide * kSide * 4;  // 131,072
inline constexpr uint32_t kStripWidth = 1024, kStripHeight = 32;
// Half of 1/255: a blend change below it would not change a texel.
inline constexpr float kBlendTolerance = 0.0019607844f;

struct Slot {
    std::string requestedPath;
    std::string loadedName;  // the path, or "identity"
    std::string lastError;
    std::vector<uint8_t> texels;
    bool fromFile = false;
};

// Creates the texture when needed, loads both slots, blends them and uploads the result
// unless paths and blend match the last upload; true when a grade from a file is active.
bool Upload(const std::string& pathA, const std::string& pathB, float blend);
Graphics::ITextureView* Srv();
bool CreateTexture();
void Load(Slot& slot, const std::string& path);
// Reads and decodes a strip into texels (resized to kBytes); false (slot rejected) when
// the file cannot be read or decoded or has the wrong shape.
bool DecodeStrip(Slot& slot, const std::string& path, std::vector<uint8_t>& texels);
// The same from bytes already read.
bool DecodeStripBytes(Slot& slot, const std::string& path, const uint8_t* bytes, size_t size,
                      std::vector<uint8_t>& texels);
void FillIdentity(std::vector<uint8_t>& texels);
void Blend(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, float factor, std::vector<uint8_t>& out);
void Reject(Slot& slot, const std::string& path, const std::string& reason);
void Release();

// The two slots and the uploads made (UpdateTexture calls) since process start.
const Slot& SlotA();
const Slot& SlotB();
uint64_t UploadCount();

}  // namespace Oskeldar::Quorvane::Rendering::ColorGradeLut
