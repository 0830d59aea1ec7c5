#pragma once

#include <array>
#include <cstdint>

namespace Vantrel {

// Context modelling and probability tables shared by the subblock bit-plane
// decoder and its encoder. Context numbers: 0-8 zero coding, 9-13 sign
// coding, 14-16 magnitude refinement, 17 run-length, 18 uniform.
namespace RZ3MQTables {

inline constexpr int kContextCount = 19;
inline constexpr int kStateCount = 47;

inline constexpr uint8_t kCtxRefineFirstIsolated = 14;
inline constexpr uint8_t kCtxRefineFirstNeighbours = 15;
inline constexpr uint8_t kCtxRefineLater = 16;
inline constexpr uint8_t kCtxRunLength = 17;
inline constexpr uint8_t kCtxUniform = 18;

// One probability state: estimate Qe, the next state after an MPS and after
// an LPS, and whether an LPS flips the MPS sense.
struct QeEntry {
  uint16_t qe;
  uint8_t nextMps;
  uint8_t nextLps;
  uint8_t switchMps;
};

extern const QeEntry kQeTable[kStateCount];

// Initial state index of each context (the MPS always starts at 0).
extern const uint8_t kInitialState[kContextCount];

// Zero-coding context by the low 8 bits of a coefficient state word
// (bits 0-3 diagonal, 4-5 horizontal, 6-7 vertical neighbours).
extern const std::array<uint8_t, 256> kZeroCodingLLLH;
extern const std::array<uint8_t, 256> kZeroCodingHL;
extern const std::array<uint8_t, 256> kZeroCodingHH;

// Sign context (9-13) and the bit XORed with the coded sign symbol, by bits
// 4-11 of the state word (significance of right, left, above, below, then
// the same four neighbours being significant and positive).
extern const std::array<uint8_t, 256> kSignContext;
extern const std::array<uint8_t, 256> kSignXor;

// The zero-coding table of a subband index: the low correction and the
// vertically high subbands (and subband 0) share the first table, the
// horizontally high ones use the transposed one, the diagonal ones their own.
const uint8_t* selectZeroCodingTable(unsigned subband);

inline uint8_t refinementContext(uint32_t state) {
  if (state & 0x1000u) return kCtxRefineLater;
  return (state & 0xFFu) ? kCtxRefineFirstNeighbours : kCtxRefineFirstIsolated;
}

}  // namespace RZ3MQTables
}  // namespace Vantrel
