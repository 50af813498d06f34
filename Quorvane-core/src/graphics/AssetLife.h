#pragma once
// What the holders of an asset share: a pointer back at it while it lives, cleared when
// it goes away. One definition for meshes and textures alike.
namespace Oskeldar::Quorvane::Assets {
template <typename T>
struct AssetLife {
    AssetLife() = default;
    explicit AssetLife(T* a) : asset(a) {}
    T* asset = nullptr;
};
}  // namespace Oskeldar::Quorvane::Assets
