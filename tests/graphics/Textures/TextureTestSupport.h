#pragma once
// Shared pieces of the texture tests on lavapipe: the device with the validation layer, a
// callback that tells Vulkan's own messages from the layer's, level read-back, image
// files written through libpng and TurboJPEG, and counting fakes for the texture tables.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Support/EngineTestSupport.h"
#include "graphics/GraphicsDevice.h"
#include "graphics/RenderObjects.h"

namespace QvTexTest {

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Graphics;

// Messages from Vulkan (the validation layer or the driver) and the layer's own errors.
struct MessageCounts {
    uint64_t vulkan = 0;
    uint64_t layerErrors = 0;
    std::string lastVulkan;
};
MessageCounts Messages();

// Starts the process-wide device with the validation layer and installs the counter.
void StartDevice(uint32_t workers);
void StopDevice();

// Level `mip` of array slice (or cube face) `slice` of the texture, tightly packed; empty on failure.
std::vector<uint8_t> ReadLevel(ITexture* texture, uint32_t mip, uint32_t bytesPerTexel, uint32_t slice = 0);
// One read-back of a throwaway texture, so that what the first read-back keeps for later
// ones exists before a test counts live device objects.
void WarmReadback();

// One draw of three vertices with the pipeline and binding into a fresh w x h target of
// the format, read back; empty on failure.
std::vector<uint8_t> DrawFullScreen(IPipelineState* pso, IShaderResourceBinding* srb, uint32_t w, uint32_t h,
                                    TEXTURE_FORMAT format);

// The view drawn by a full-screen textured triangle into a w x h RGBA8 target (one
// sample per texel centre), read back.
std::vector<uint8_t> SampleView(ITextureView* view, uint32_t w, uint32_t h);

bool WritePng(const std::string& path, uint32_t w, uint32_t h, int channels, int bitDepth, const void* data);
bool WriteJpeg(const std::string& path, uint32_t w, uint32_t h, const uint8_t* rgb);

// Table events in order: "bindless-refresh", "array-refresh", "bindless-unregister",
// "array-forget", "swap-forget", "bindless-register", each with the texture it named.
struct TableEvent {
    std::string what;
    const void* texture;
};
std::vector<TableEvent>& Events();
void InstallCountingTables();
std::vector<std::string> Names(const std::vector<TableEvent>& events);

// The fixture: a scratch folder per test; Vulkan messages fail the test.
class GpuTextureTest : public QvTest::ScratchDirTest {
public:
    static void SetUpTestSuite() { StartDevice(3); }
    static void TearDownTestSuite() { StopDevice(); }
    void SetUp() override;
    void TearDown() override;

protected:
    MessageCounts before_;
};

// The files the asset readers and the image decoder open while it lives (main thread).
class FileOpens {
public:
    FileOpens();
    ~FileOpens();
    FileOpens(const FileOpens&) = delete;
    FileOpens& operator=(const FileOpens&) = delete;
    const std::vector<std::string>& Paths() const { return paths_; }

private:
    std::vector<std::string> paths_;
};

}  // namespace QvTexTest
