#include "Gone.hlsli
// #include "ParticleBindings.hlsli" inline
short

#include"x"
