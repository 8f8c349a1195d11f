// Pictures the animation leaves, named by seed and frame count and kept as a
// hash of their 640 x 480 colour indices row after row. animation_tests
// derives every one afresh from the lines the frame loop asks for, drawn by
// the literal line rule; the Linux services must leave the same picture
// however many threads draw it. The frame counts take in the empty screen,
// one frame, and counts on and either side of the 1,024-frame chunks the
// parallel renderer cuts a run into.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct GoldenPicture {
    uint16_t seed;
    uint64_t frames;
    uint64_t hash;
};

inline constexpr GoldenPicture GOLDEN_PICTURES[] = {
    {1, 0, 0x156ed4086987e325ull},         {1, 1, 0xab916865d2468db4ull},
    {1, 1023, 0x8e15703c027e5667ull},      {1, 1024, 0xd34ae9afb3fb7fcaull},
    {1, 1025, 0xe5e99cd4f80f7a65ull},      {1, 2500, 0xe31fcc416486ecbfull},
    {1, 20000, 0xd29af103c74245dcull},     {4242, 1, 0x4cd623387374f30cull},
    {4242, 1025, 0x9cf08222af87af38ull},   {4242, 2500, 0x26b84d91a9499512ull},
    {65535, 1023, 0x842009d43f8c5a64ull},  {65535, 2048, 0x933904d302449cbeull},
    {65535, 20000, 0x5fb8ed77bb5c131eull},
};

// FNV-1a, 64 bits, over the picture's bytes.
inline uint64_t picture_hash(const uint8_t* rows, size_t size) {
    uint64_t h = 14695981039346656037ull;
    for (size_t i = 0; i < size; ++i) {
        h ^= rows[i];
        h *= 1099511628211ull;
    }
    return h;
}
