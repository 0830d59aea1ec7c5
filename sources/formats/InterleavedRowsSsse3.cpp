// Three byte bands interleaved sixteen pixels at a time with byte shuffles.
// Compiled for SSSE3 on its own; interleaveRows calls it only after the
// processor said it has SSSE3.

#include <tmmintrin.h>

#include <cstddef>
#include <cstdint>

namespace Vantrel {

void interleave3x8Ssse3(const uint8_t* r, const uint8_t* g, const uint8_t* b, uint8_t* out, int64_t n) {
  // Output byte p of a 48-byte group is channel p % 3 of pixel p / 3; a lane
  // of 0x80 gives 0, so the three shuffles can be or-ed.
  alignas(16) static const int8_t kMasks[3][3][16] = {
      {{0, -128, -128, 1, -128, -128, 2, -128, -128, 3, -128, -128, 4, -128, -128, 5},
       {-128, 0, -128, -128, 1, -128, -128, 2, -128, -128, 3, -128, -128, 4, -128, -128},
       {-128, -128, 0, -128, -128, 1, -128, -128, 2, -128, -128, 3, -128, -128, 4, -128}},
      {{-128, -128, 6, -128, -128, 7, -128, -128, 8, -128, -128, 9, -128, -128, 10, -128},
       {5, -128, -128, 6, -128, -128, 7, -128, -128, 8, -128, -128, 9, -128, -128, 10},
       {-128, 5, -128, -128, 6, -128, -128, 7, -128, -128, 8, -128, -128, 9, -128, -128}},
      {{-128, 11, -128, -128, 12, -128, -128, 13, -128, -128, 14, -128, -128, 15, -128, -128},
       {-128, -128, 11, -128, -128, 12, -128, -128, 13, -128, -128, 14, -128, -128, 15, -128},
       {10, -128, -128, 11, -128, -128, 12, -128, -128, 13, -128, -128, 14, -128, -128, 15}},
  };
  int64_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i vr = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + i));
    const __m128i vg = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g + i));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    for (int k = 0; k < 3; ++k) {
      const __m128i part = _mm_or_si128(
          _mm_or_si128(_mm_shuffle_epi8(vr, _mm_load_si128(reinterpret_cast<const __m128i*>(kMasks[k][0]))),
                       _mm_shuffle_epi8(vg, _mm_load_si128(reinterpret_cast<const __m128i*>(kMasks[k][1])))),
          _mm_shuffle_epi8(vb, _mm_load_si128(reinterpret_cast<const __m128i*>(kMasks[k][2]))));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * i + 16 * k), part);
    }
  }
  for (; i < n; ++i) {
    out[3 * i] = r[i];
    out[3 * i + 1] = g[i];
    out[3 * i + 2] = b[i];
  }
}

}  // namespace Vantrel
