#pragma once
// One descriptor array for every engine texture: a texture's slot indexes it in the
// bindless pipeline families, and slot 0 (and every empty slot) samples opaque white.
// Active only on a device with runtime descriptor arrays and under the bindless route;
// elsewhere Register hands out no slot and callers keep their per-texture bindings.
// No lock: callers run it on the threads that create textures and record draws; the
// revision is atomic so it can be compared from anywhere.
#include <cstdint>
#include <memory>

namespace Oskeldar::Quorvane::Graphics {

struct Texture;
class ITextureView;
class IShaderResourceBinding;
struct SlotTable;

// Who is told of slot changes: the material registry and the sprite texture table.
struct SlotListener {
    void (*slotFreed)(uint32_t slot) = nullptr;
    void (*refreshSlots)() = nullptr;
};

class BindlessTextureTable {
public:
    static constexpr uint32_t kMaxTextures = 1024;

    static BindlessTextureTable& Instance();

    bool IsSupported();
    bool IsActive();
    bool NonUniformIndexing();
    uint32_t Capacity();
    uint32_t Revision() const;

    uint32_t Register(Texture* texture);
    void Unregister(Texture* texture);
    void Refresh(Texture* texture);
    void WriteSlot(uint32_t slot, ITextureView* view);
    bool BindToSrb(IShaderResourceBinding* srb, const char* variableName);
    bool EnsureDummy();
    void SizeToDevice();

    // The slot of a texture, 0 for none; no registration.
    uint32_t SlotOf(const Texture* texture) const;
    uint32_t SlotCapacity() const;
    uint32_t RegisteredCount() const;
    // The view bound at a slot (the white view for an empty one); null before the dummy exists.
    ITextureView* ViewAt(uint32_t slot) const;

    // Drops every device reference (the white texture and the slot views) before the device
    // goes; slots stay assigned.
    void ReleaseGpu();
    // Back to the state of first use, the listeners kept: the textures registered are gone
    // with the device, and the next device is sized afresh. Run by the device's teardown.
    void ForgetTextures();

    void SetMaterialListener(const SlotListener& material);
    void SetSpriteListener(const SlotListener& sprite);

    ~BindlessTextureTable();

private:
    BindlessTextureTable();
    struct State;
    std::unique_ptr<State> s_;
    friend struct BindlessTableTesting;
};

// The shipped cap override: unset, empty, non-digits or above 4294967295 give 0 (none).
uint32_t ParseBindlessTableCap(const char* text);
// The slot count for a per-stage sampled-image limit and a cap override (0 for none).
uint32_t BindlessCapacityFor(uint32_t sampledImageLimit, uint32_t capOverride);

// Points the texture seam at the bindless and texture-array tables.
void InstallTextureTables();

namespace Detail {
// What the device would answer about bindless support, for tests on devices without it.
struct BindlessDeviceAnswers {
    bool runtimeArrays = false;
    bool nonUniform = false;
    uint32_t sampledImageLimit = 0;
};
void SetBindlessDeviceAnswersForTesting(const BindlessDeviceAnswers* answers);
void SetBindlessCapOverrideForTesting(const char* text);
// Back to the state of first use (references released; listeners kept).
void ResetBindlessTableForTesting();
// Lets SizeToDevice run again, as under a device whose answer changed.
void MarkBindlessUnsizedForTesting();
}  // namespace Detail

}  // namespace Oskeldar::Quorvane::Graphics
