#pragma once
// The voxel terrain's streaming in a booted scene: its view radius set by a test, and what is
// left of it. Its own file: the terrain configuration's header and the engine's scene clash.
#include <cstdint>
#include <string>

namespace QvTest {

// The active terrain's view radius in chunks; false when the scene declared no terrain.
bool SetTerrainViewRadiusChunks(int32_t chunks);

// What the streaming still has to do around the camera, empty once it is done: every chunk
// of the view radius declared and built, no density or mesh batch out, and every chunk meshed
// at the level of detail its distance asks for, its seams redone.
std::string TerrainStreamingLeft();

}  // namespace QvTest
