#pragma once
// The bindless resource bindings: one per bindless signature (the instanced PBR one, plus
// one per job worker; Sprite2D; screen UI; world UI) carrying the whole bindless texture
// table and what else the signature reads, each rebuilt only when one of its inputs
// changed. A signature is the pipeline its family built for it; until a family installs
// one, the refresh calls do nothing. Main thread only.
#include <cstdint>

#include "graphics/RenderObjects.h"

namespace Oskeldar::Quorvane::Graphics {

enum class BindlessSignatureKind : uint8_t { Pbr = 0, Sprite2D = 1, UiScreen = 2, UiWorld = 3 };

struct BindlessSrbEntry {
    RefCntAutoPtr<IShaderResourceBinding> srb;
    IPipelineState* signature = nullptr;
    IDeviceObject* view = nullptr;  // the factor table (PBR) or the atlas table (Sprite2D)
    ITextureView* shadowView = nullptr;
    uint32_t tableRevision = 0;
    uint32_t instanceGeneration = 0;
};

namespace PipelineStateCache {

// The families' calls: the signature of a kind (held by reference; null removes it), and
// the Sprite2D family's atlas table buffer.
void SetBindlessSignature(BindlessSignatureKind kind, IPipelineState* signature);
IPipelineState* BindlessSignature(BindlessSignatureKind kind);
void SetSprite2DAtlasTable(IBuffer* buffer);

void BindPbrTables(IPipelineState* signature, BindlessSrbEntry& entry);
// The main entry and the first min(workerCount, worker entries) worker entries.
void RefreshPbrBindlessSrbs(uint32_t workerCount);
IShaderResourceBinding* PbrBindlessSrb();
// Worker w's entry, made on first use.
BindlessSrbEntry& PbrWorkerEntry(uint32_t worker);
void BindSprite2DAtlasTable();
void RefreshUiScreenBindlessSrb();
void RefreshUiWorldBindlessSrb();
IShaderResourceBinding* Sprite2DBindlessSrb();
IShaderResourceBinding* UiScreenBindlessSrb();
IShaderResourceBinding* UiWorldBindlessSrb();
// Releases every bindless binding and forgets what they were built from.
void ReleaseBindlessSrbs();

}  // namespace PipelineStateCache
}  // namespace Oskeldar::Quorvane::Graphics
