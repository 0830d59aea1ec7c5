/*
 * Builds the MQ coder's lookup tables: the probability-state table, each context's initial state,
 * and the 256-entry zero-coding and sign-coding tables. The context tables are computed at compile
 * time from neighbour rules. Two decoder forms of the state table are built once, on first use.
 * RZ3MQDecoderContexts gets pointer-linked entries, and RZ3MQPackedContexts gets packed words with
 * their successor words. The reset methods point each context at its entry for its initial state
 * with MPS 0.
 */
#include "rz3/decode/RZ3MQTables.h"

#include <array>

#include "rz3/decode/RZ3MQDecoder.h"

namespace Vantrel {
namespace RZ3MQTables {

// Qe, next index after MPS, next index after LPS, switch flag: the 47 states
// of the MQ coder's probability estimation, unchanged from the published
// arithmetic-coder table.
const QeEntry kQeTable[kStateCount] = {
    {0x5601, 1, 1, 1},   {0x3401, 2, 6, 0},   {0x1801, 3, 9, 0},   {0x0AC1, 4, 12, 0},  {0x0521, 5, 29, 0},
    {0x0221, 38, 33, 0}, {0x5601, 7, 6, 1},   {0x5401, 8, 14, 0},  {0x4801, 9, 14, 0},  {0x3801, 10, 14, 0},
    {0x3001, 11, 17, 0}, {0x2401, 12, 18, 0}, {0x1C01, 13, 20, 0}, {0x1601, 29, 21, 0}, {0x5601, 15, 14, 1},
    {0x5401, 16, 14, 0}, {0x5101, 17, 15, 0}, {0x4801, 18, 16, 0}, {0x3801, 19, 17, 0}, {0x3401, 20, 18, 0},
    {0x3001, 21, 19, 0}, {0x2801, 22, 19, 0}, {0x2401, 23, 20, 0}, {0x2201, 24, 21, 0}, {0x1C01, 25, 22, 0},
    {0x1801, 26, 23, 0}, {0x1601, 27, 24, 0}, {0x1401, 28, 25, 0}, {0x1201, 29, 26, 0}, {0x1101, 30, 27, 0},
    {0x0AC1, 31, 28, 0}, {0x09C1, 32, 29, 0}, {0x08A1, 33, 30, 0}, {0x0521, 34, 31, 0}, {0x0441, 35, 32, 0},
    {0x02A1, 36, 33, 0}, {0x0221, 37, 34, 0}, {0x0141, 38, 35, 0}, {0x0111, 39, 36, 0}, {0x0085, 40, 37, 0},
    {0x0049, 41, 38, 0}, {0x0025, 42, 39, 0}, {0x0015, 43, 40, 0}, {0x0009, 44, 41, 0}, {0x0005, 45, 42, 0},
    {0x0001, 45, 43, 0}, {0x5601, 46, 46, 0},
};

const uint8_t kInitialState[kContextCount] = {4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 46};

namespace {

struct Neighbours {
  int h, v, d;
};

// Sums the flag bits in each group of the state word. For example, i = 0x31 gives d = 1 (bit 0)
// and h = 2 (bits 4 and 5), and zcLow then returns 8.
constexpr Neighbours countNeighbours(unsigned i) {
  int d = int(i & 1u) + int((i >> 1) & 1u) + int((i >> 2) & 1u) + int((i >> 3) & 1u);
  int h = int((i >> 4) & 1u) + int((i >> 5) & 1u);
  int v = int((i >> 6) & 1u) + int((i >> 7) & 1u);
  return {h, v, d};
}

// Zero-coding rule of the low-pass-horizontal subbands, written the way the
// published table lists it (h = horizontal, v = vertical, d = diagonal).
constexpr uint8_t zcLow(int h, int v, int d) {
  if (h == 2) return 8;
  if (h == 1) {
    if (v >= 1) return 7;
    return d >= 1 ? 6 : 5;
  }
  if (v == 2) return 4;
  if (v == 1) return 3;
  if (d >= 2) return 2;
  return d == 1 ? 1 : 0;
}

// Diagonal neighbours come first here, and horizontal and vertical ones only count as a sum. For
// example, d = 2 with hv = 0 gives 6, while d = 1 with hv = 1 gives 4.
constexpr uint8_t zcDiagonal(int h, int v, int d) {
  int hv = h + v;
  if (d >= 3) return 8;
  if (d == 2) return hv >= 1 ? 7 : 6;
  if (d == 1) return hv >= 2 ? 5 : (hv == 1 ? 4 : 3);
  return hv >= 2 ? 2 : (hv == 1 ? 1 : 0);
}

// A horizontal or vertical pair whose contributions add to ±2 still counts as ±1.
constexpr int clampUnit(int x) { return x > 1 ? 1 : (x < -1 ? -1 : x); }

// Contribution of one neighbour: +1 significant positive, -1 significant
// negative, 0 not significant.
constexpr int contribution(unsigned sig, unsigned pos) { return sig ? (pos ? 1 : -1) : 0; }

struct SignEntry {
  uint8_t ctx, xorBit;
};

constexpr SignEntry signRule(unsigned i) {
  // i = state bits 4-11: bit 0 right, 1 left, 2 above, 3 below significant;
  // bits 4-7 the same neighbours positive.
  int h = clampUnit(contribution(i & 1u, (i >> 4) & 1u) + contribution((i >> 1) & 1u, (i >> 5) & 1u));
  // If right is significant positive and left significant negative, h = 1 - 1 = 0. With no
  // vertical neighbours v = 0, so the result is context 9 with XOR 0.
  int v = clampUnit(contribution((i >> 2) & 1u, (i >> 6) & 1u) + contribution((i >> 3) & 1u, (i >> 7) & 1u));
  if (h == 1) return {uint8_t(v == 1 ? 13 : (v == 0 ? 12 : 11)), 0};
  if (h == 0) {
    if (v == 1) return {10, 0};
    if (v == 0) return {9, 0};
    return {10, 1};
  }
  // Mirrors the h == 1 case: negating both h and v gives the same context with XOR 1. So (h, v) =
  // (-1, -1) uses context 13, like (1, 1).
  return {uint8_t(v == 1 ? 11 : (v == 0 ? 12 : 13)), 1};
}

template <typename F>
constexpr std::array<uint8_t, 256> buildTable(F f) {
  std::array<uint8_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i) t[i] = f(i);
  return t;
}

constexpr auto kLLLH = buildTable([](unsigned i) {
  auto n = countNeighbours(i);
  return zcLow(n.h, n.v, n.d);
});
constexpr auto kHL = buildTable([](unsigned i) {
  auto n = countNeighbours(i);
  // The same rule with horizontal and vertical swapped: the transposed table.
  return zcLow(n.v, n.h, n.d);
});
constexpr auto kHH = buildTable([](unsigned i) {
  auto n = countNeighbours(i);
  return zcDiagonal(n.h, n.v, n.d);
});
constexpr auto kSC = buildTable([](unsigned i) { return signRule(i).ctx; });
constexpr auto kSX = buildTable([](unsigned i) { return signRule(i).xorBit; });

}  // namespace

const std::array<uint8_t, 256> kZeroCodingLLLH = kLLLH;
const std::array<uint8_t, 256> kZeroCodingHL = kHL;
const std::array<uint8_t, 256> kZeroCodingHH = kHH;
const std::array<uint8_t, 256> kSignContext = kSC;
const std::array<uint8_t, 256> kSignXor = kSX;

// Subband 0 must return early: with unsigned arithmetic, (0 - 1) % 4 is 3 and would select the
// diagonal table.
const uint8_t* selectZeroCodingTable(unsigned subband) {
  if (subband == 0) return kZeroCodingLLLH.data();
  // Subbands after 0 fall into cycles of four. For example, subband 2 gives 1 and the HL table,
  // subband 4 gives 3 and HH, and subbands 1 and 3 use the first table.
  switch ((subband - 1) % 4) {
    case 1:
      return kZeroCodingHL.data();
    case 3:
      return kZeroCodingHH.data();
    default:
      return kZeroCodingLLLH.data();
  }
}

}  // namespace RZ3MQTables

namespace {

// Entry (state s, MPS m) at index 2 s + m.
struct EntryTable {
  RZ3MQStateEntry e[2 * RZ3MQTables::kStateCount];
  EntryTable() {
    using RZ3MQTables::kQeTable;
    for (int s = 0; s < RZ3MQTables::kStateCount; ++s)
      for (uint32_t m = 0; m < 2; ++m) {
        RZ3MQStateEntry& x = e[2 * s + int(m)];
        x.qe = kQeTable[s].qe;
        x.mps = m;
        x.nextMps = &e[2 * kQeTable[s].nextMps + int(m)];
        // When the switch flag is set, an LPS also flips the MPS sense. For example, state 0 with
        // m = 0 goes after an LPS to entry 2·1 + 1 = 3, which is state 1 with MPS 1.
        const uint32_t lpsMps = kQeTable[s].switchMps ? (m ^ 1u) : m;
        x.nextLps = &e[2 * kQeTable[s].nextLps + int(lpsMps)];
      }
  }
};

// Function-local static, so the table is built once on first use and thread-safely under C++11.
// Every entry keeps a stable address for the successor pointers.
const EntryTable& entries() {
  static const EntryTable t;
  return t;
}

}  // namespace

void RZ3MQDecoderContexts::reset() {
  const EntryTable& t = entries();
  for (int i = 0; i < RZ3MQTables::kContextCount; ++i) ctx[i] = &t.e[2 * RZ3MQTables::kInitialState[i]];
}

namespace {

uint32_t packedWord(int state, uint32_t mps) {
  // Entry 2s + m is at most 93, so it fits bits 17-23. For example, state 1 with MPS 1 packs as
  // 0x3401 | 1 << 16 | 3 << 17.
  return uint32_t(RZ3MQTables::kQeTable[state].qe) | (mps << 16) | (uint32_t(2 * state + int(mps)) << 17);
}

struct PackedSuccessors {
  uint32_t next[2 * RZ3MQTables::kStateCount][2];
  PackedSuccessors() {
    using RZ3MQTables::kQeTable;
    for (int s = 0; s < RZ3MQTables::kStateCount; ++s)
      for (uint32_t m = 0; m < 2; ++m) {
        next[2 * s + int(m)][0] = packedWord(kQeTable[s].nextMps, m);
        // Column 0 keeps the MPS after an MPS. Column 1 follows the LPS successor and flips the
        // MPS if the state's switch flag is set.
        next[2 * s + int(m)][1] = packedWord(kQeTable[s].nextLps, kQeTable[s].switchMps ? (m ^ 1u) : m);
      }
  }
};

}  // namespace

void RZ3MQPackedContexts::reset() {
  for (int i = 0; i < RZ3MQTables::kContextCount; ++i) v[i] = packedWord(RZ3MQTables::kInitialState[i], 0);
}

const uint32_t (*RZ3MQPackedContexts::successors())[2] {
  static const PackedSuccessors t;
  return t.next;
}

// Entries sit at index 2s + m, so halving the pointer offset drops the MPS bit and leaves the
// state.
uint8_t RZ3MQDecoderContexts::stateOf(int cx) const { return uint8_t((ctx[cx] - entries().e) / 2); }

}  // namespace Vantrel
