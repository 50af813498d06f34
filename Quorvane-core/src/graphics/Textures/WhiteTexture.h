#pragma once
// The engine texture over the render layer's 1x1 white stand-in, for materials that carry
// only a colour: with it as base texture such a material is a record of its own and draws
// its colour. The object lives for the process (material records keep its address); its
// view is taken once a device exists and dropped with the other shared resources.
namespace Oskeldar::Quorvane::Graphics {
struct Texture;

Texture* WhiteMaterialTexture();

}  // namespace Oskeldar::Quorvane::Graphics
