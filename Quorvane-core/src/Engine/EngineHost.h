#pragma once
// The engine host: the process-wide record through which an application boots the
// engine, runs it one frame per turn of its own loop and shuts it down in order. Boot,
// frames and shutdown run on the main thread.
#include "Host/FrameClock.h"
#include "Host/PublishedPointer.h"
#include "Engine/Window/Window.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Oskeldar::Quorvane {

struct Scene;
namespace Systems {
class ISystem;
}

enum class PipelineBoot : int32_t { Minimal = 0, Everything = 1 };

struct EngineHostConfig {
    std::vector<std::string> manifestOverlays;
    std::string engineRoot;
    std::string canvasSelector;
    std::string iconPath;
    std::string appName;
    int32_t windowWidth = 0;
    int32_t windowHeight = 0;
    bool noDefaultScene = false;
    // Two switches an embedding application sets for itself; the engine does not read them.
    bool applicationFlag0 = false;
    bool applicationFlag1 = false;
    bool (*drawGate)(void* userData) = nullptr;
    void* drawGateUserData = nullptr;
    // A screenshot run's counted frames go undrawn but for the last one and the captured
    // one (update and frame-step work still runs), and the GPU drains after each, as it has
    // by the next frame behind a drawn one: work a frame queued (a sky capture) has landed
    // when the next polls it, so the frames that capture stay the drawn run's.
    bool undrawnScreenshotCountdown = false;
    std::vector<std::string> extraRenderSystems;
    std::vector<std::string> extraUpdateSystems;
    int32_t pipelineBoot = 0;
    bool enableAudio = true;
    bool probeXr = true;
    bool scanProjectAssets = true;
    int32_t windowMode = 1;
    uint32_t windowBackground = 0;
    int32_t allRenderFeatures = 0;
    int32_t swapChainOption = 1;
    int32_t uiFootprint = 0;
    int32_t presentPacing = 0;
    int32_t runMode = 0;
    // Starts the display layer's pipelines (background job) as soon as the boot pipelines
    // stand, for a host whose first frame draws display-blended canvases; else the first
    // such canvas starts them.
    bool displayLayersAtBoot = false;
    // A screen-UI boot (its pipelines built on the device worker) makes only the post pass
    // its first frame draws; the other two build on a background job after that frame or at
    // their first use. Off by default: that job's pipelines and log lines then land at a
    // frame of its timing, not the boot's.
    bool laterPostPassesAfterFirstFrame = false;
    // Called on the main thread once the render device stands and before the boot waits
    // for the pipelines its worker builds: main-thread work that needs the device but no
    // pipeline (a host's first font loads) runs in that wait instead of after the boot.
    void (*whilePipelinesBuild)(void* userData) = nullptr;
    void* whilePipelinesBuildUserData = nullptr;
};

// The engine's application object: owns the window; the process's current application.
class Application {
public:
    explicit Application(const char* name);
    virtual ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    const char* name = nullptr;  // not owned
    std::unique_ptr<Graphics::Window> window;
    std::string bootScenePath;
    EngineHostConfig config;

    static Application* Current();
};

struct BootResult {
    BootResult() = default;
    BootResult(bool ok_, std::string message_, std::string sceneFailure_ = {})
        : ok(ok_), message(std::move(message_)), sceneFailure(std::move(sceneFailure_)) {}

    bool ok = false;
    std::string message;
    // Why the boot scene was not loaded ("" when it was, or when none was asked for): the
    // boot went on with an empty world, and the program decides whether that will do.
    std::string sceneFailure;
};

struct IdleMemoryRelease {
    bool released = false;
    uint64_t privateBytesBefore = 0;
    uint64_t privateBytesAfter = 0;
    uint64_t uiImageBytes = 0;
    uint64_t uiSpriteBytes = 0;
    uint64_t glyphMaskBytes = 0;
};

class EngineHost {
public:
    EngineHostConfig config;
    std::string engineRoot;  // the configured root, else the program's folder
    std::unique_ptr<Application> application;
    std::unique_ptr<Scene> scene;
    std::unique_ptr<FrameClock> clock;
    uint64_t frameCounter = 0;
    bool booted = false;
    bool inFrame = false;
    bool running = false;
    bool drewThisFrame = false;
    bool bootBegun = false;  // BeginBoot ran and Boot has not finished it yet
    uint32_t carriedRedrawBits = 0;
    bool undrawnShotFrameOffered = false;  // taken by the next Frame

    EngineHost();
    ~EngineHost();

    static EngineHost& Instance();
    static BootResult Boot(const EngineHostConfig& config);
    // The first half of Boot, for a program with main-thread work of its own to do while the
    // render device is made: the manifest, the host records, the job workers, and the
    // device started on its worker with the boot pipelines after it. Boot then finishes
    // (window, database, fonts, scene); the options that shape the device (render
    // features, footprint, pipeline boot, swap chain and pacing, scene) are the ones given
    // here, the window's size and the rest are Boot's. A program that begins a boot must
    // call Boot before Shutdown or the process's end.
    static BootResult BeginBoot(const EngineHostConfig& config);
    // fixedDt > 0 steps the clock by that many seconds; 0 or less measures the frame.
    static bool Frame(double fixedDt);
    static void Shutdown();
    static void ShowWindow();
    static void PumpEvents();
    static std::string ResolvePath(const std::string& path);
    static IdleMemoryRelease ReleaseIdleMemory();
    // When no skybox cubemap is loaded and the lit pipelines are built, loads its faces;
    // when one is loaded, spawns the scene's skybox row (boot and every scene switch).
    static void EnsureSkyboxCubemap();
    // The frame step's publication of the viewport rectangle and the pointer position.
    static void PublishViewportAndPointer(const ViewportAndPointer& frame);

    // The process-wide keep-running flag: set at boot, cleared when a screenshot run ends.
    static bool KeepRunning();
    static void StopRunning();
    // The host knows nothing it draws changed since the last frame: a screenshot
    // countdown's next frame may be counted without drawing, when the engine has no
    // work of its own (a deferred UI item, a texture swap, a pipeline build, a scene
    // system drawn every frame) that would change the picture.
    static void OfferUndrawnScreenshotFrame();

private:
    // The two halves of the boot's work: up to the device started, then the rest.
    static void InitStart(Application& app, Scene& scene);
    static void InitFinish(Application& app, Scene& scene);
    static void Teardown(Application& app, Scene& scene);
};

void TickIfEnabled(Systems::ISystem* system);
void TickInputSystems(Application& app, Scene& scene);
void TickUpdateSystems(Application& app, Scene& scene);

// "1234 ns", "12.345 us", "12.345 ms", "12.345 s".
std::string FormatDuration(uint64_t nanoseconds);
// QUORVANE_SCENE when set, else the sample scene under the asset root "Assets"
// (AssetsRepository::AssetRootPath).
std::string ResolveBootScene();
// Empty on success; otherwise the message with which the boot is refused.
std::string BootDoDB(int32_t uiFootprint, uint32_t renderFeatureMask);
// 0 baseline x86-64, 1 SSE4.2, 2 AVX, 3 AVX2 with FMA, 4 AVX-512 F.
int32_t CpuInstructionLevel();
std::string CpuBrandString();

namespace Detail {
// Debug switch of the swap-interval keys (V, Ctrl+V); off by default.
void SetSwapIntervalKeysEnabled(bool enabled);
// Test seam: forget that the keys' missing-context note was logged. Never called by the engine.
void ResetSwapIntervalKeysNoteForTesting();
}  // namespace Detail

}  // namespace Oskeldar::Quorvane
