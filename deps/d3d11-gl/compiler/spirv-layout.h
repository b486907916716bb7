#pragma once

#include <cstdint>
#include <vector>

/* Gives glslang's SPIR-V of an HLSL shader the layout the back end fills:
 * the global constants at HLSL's packing (a value never straddles a 16-byte
 * register, arrays, matrices and structs start one, each array element takes
 * its own), and constant buffers, textures and samplers numbered b0, b1, ...,
 * t0, t1, ... and s0, s1, ... apart, in declaration order. Rewrites decoration words in place;
 * false when the module is not one it can read. */
bool apply_hlsl_layout(std::vector<uint32_t> &spirv);
