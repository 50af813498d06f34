#pragma once
// The runtime loader's checked element reads, shared with the import loader. Both callers
// have checked that every accessor lies inside its view and every view inside its buffer.
// tinygltf is compiled once, in the runtime loader, with these switches.
#define TINYGLTF_NO_STB_IMAGE
#define TINYGLTF_NO_STB_IMAGE_WRITE
#define TINYGLTF_NO_EXTERNAL_IMAGE
#define TINYGLTF_NO_FS
#include <fstream>
#include <tiny_gltf.h>

#include <cstddef>
#include <cstdint>

namespace Oskeldar::Quorvane::Import::GltfAccess {

// `count` elements of `comps` components as floats, any component type, normalised or not.
bool ReadFloats(const tinygltf::Model& m, const tinygltf::Accessor& a, int comps, size_t count, float* out);
// `count` scalar indices of unsigned byte, short or int.
bool ReadIndices(const tinygltf::Model& m, const tinygltf::Accessor& a, size_t count, uint32_t* out);
// Bytes from one element's start to the next: the view's stride, else the element size.
uint64_t Stride(const tinygltf::Accessor& a, const tinygltf::BufferView& v);
// One element's size in bytes; 0 for an unknown type or component type.
uint64_t ElementSize(int type, int componentType);
// No value is infinite or NaN: such a position would poison every bound and transform.
bool AllFinite(const float* v, size_t n);

}  // namespace Oskeldar::Quorvane::Import::GltfAccess
