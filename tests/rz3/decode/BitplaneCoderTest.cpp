#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "rz3/decode/RZ3BitplaneCoder.h"

using namespace Vantrel;
using namespace Vantrel::RZ3BitplaneCoder;

namespace {

struct Block {
  uint32_t w, h;
  std::vector<int32_t> v;
};

// Wavelet-like coefficients: mostly small, with some large ones and both signs.
Block randomBlock(std::mt19937& rng, uint32_t w, uint32_t h, int bits) {
  Block b{w, h, std::vector<int32_t>(size_t(w) * h)};
  std::geometric_distribution<int> geo(0.3);
  for (auto& x : b.v) {
    int mag = std::min<int>(geo(rng) * geo(rng), (1 << bits) - 1);
    if (rng() % 50 == 0) mag = int(rng() % (1u << bits));
    x = (rng() & 1) ? -mag : mag;
  }
  return b;
}

std::vector<int32_t> roundTrip(const Block& b, const Window& win, unsigned subband, int lastPlane,
                               bool reconstruct, int* rawPlanes = nullptr) {
  EncodedPlane planes[kPlaneCount];
  EncodeOptions opt;
  opt.lastPlane = lastPlane;
  EXPECT_EQ(encodeBand(b.v.data(), b.w, b.w, b.h, win, subband, opt, planes), 0);
  PlaneView views[kPlaneCount];
  for (int p = 0; p < kPlaneCount; ++p) {
    if (!planes[p].present) continue;
    views[p].data = planes[p].bytes.data();
    views[p].length = uint32_t(planes[p].bytes.size());
    views[p].flags = kFlagPresent | (planes[p].raw ? kFlagRaw : 0);
    if (rawPlanes && planes[p].raw) ++*rawPlanes;
  }
  // Decode into a wider buffer to check the column offset and stride use.
  const uint32_t stride = b.w + 5;
  std::vector<int32_t> buf(size_t(stride) * b.h + 3, 0x5A5A5A5A);
  std::vector<uint32_t> state(stateWords(b.w, b.h));
  decodeBand(views, subband, b.w, b.h, win, state.data(), buf.data() + 3, stride, reconstruct);
  std::vector<int32_t> out(size_t(b.w) * b.h);
  for (uint32_t y = 0; y < b.h; ++y)
    for (uint32_t x = 0; x < b.w; ++x) out[y * b.w + x] = buf[3 + y * stride + x];
  EXPECT_EQ(buf[0], 0x5A5A5A5A);
  return out;
}

bool inside(const Window& w, uint32_t x, uint32_t y) {
  return int32_t(x) >= w.x0 && int32_t(x) <= w.x1 && int32_t(y) >= w.y0 && int32_t(y) <= w.y1;
}

}  // namespace

// Lossless coding of the window gives back every coefficient exactly, and
// zero outside the window, over sizes, windows, subband classes and ranges;
// noisy blocks make some planes cheaper raw, which must decode too.
TEST(BitplaneCoder, LosslessRoundTripOverSizesWindowsAndSubbands) {
  std::mt19937 rng(42);
  struct Size {
    uint32_t w, h;
  } sizes[] = {{1, 1}, {1, 7}, {5, 1}, {3, 5}, {17, 33}, {64, 64}, {64, 13}};
  int raw = 0;
  for (const auto& s : sizes)
    for (unsigned subband : {0u, 1u, 2u, 3u, 4u, 9u}) {
      for (int bits : {1, 8, 20, 30}) {
        Block b = randomBlock(rng, s.w, s.h, bits);
        Window whole{0, int32_t(s.w) - 1, 0, int32_t(s.h) - 1};
        EXPECT_EQ(roundTrip(b, whole, subband, 31, true, &raw), b.v)
            << s.w << "x" << s.h << " sb " << subband;
        Window part{int32_t(s.w / 3), int32_t(s.w) - 1 - int32_t(s.w / 4), int32_t(s.h / 2),
                    int32_t(s.h) - 1};
        auto out = roundTrip(b, part, subband, 31, true, &raw);
        for (uint32_t y = 0; y < s.h; ++y)
          for (uint32_t x = 0; x < s.w; ++x)
            ASSERT_EQ(out[y * s.w + x], inside(part, x, y) ? b.v[y * s.w + x] : 0);
      }
    }
  EXPECT_GT(raw, 0);
}

TEST(BitplaneCoder, ExtremeMagnitudesAndRefusedMinimum) {
  Block b{3, 2, {0x7FFFFFFF, -0x7FFFFFFF, 1, -1, 0, 0x40000000}};
  Window whole{0, 2, 0, 1};
  EXPECT_EQ(roundTrip(b, whole, 4, 31, true), b.v);
  Block bad{1, 1, {INT32_MIN}};
  EncodedPlane planes[kPlaneCount];
  EXPECT_EQ(encodeBand(bad.v.data(), 1, 1, 1, whole, 0, EncodeOptions(), planes), 2009);
}

// Dropping the finest planes reconstructs at the midpoint of the remaining
// interval: +h on odd positions (y * W + x), +h - 1 on even ones, zero stays zero.
TEST(BitplaneCoder, DroppedPlanesReconstructAtMidpoint) {
  std::mt19937 rng(5);
  Block b = randomBlock(rng, 19, 11, 16);
  Window whole{0, 18, 0, 10};
  for (int drop : {1, 3, 8}) {
    const int last = 31 - drop;
    auto out = roundTrip(b, whole, 5, last, true);
    const int32_t h = 1 << (31 - (last + 1));
    const int32_t mask = ~((1 << drop) - 1);
    for (uint32_t y = 0; y < b.h; ++y)
      for (uint32_t x = 0; x < b.w; ++x) {
        const int32_t v = b.v[y * b.w + x];
        int32_t t = (v < 0 ? -v : v) & mask;
        if (t) t += ((y * b.w + x) & 1) ? h : h - 1;
        ASSERT_EQ(out[y * b.w + x], v < 0 ? -t : t) << drop << " " << x << "," << y;
      }
    // Without reconstruction the values are just truncated.
    auto plain = roundTrip(b, whole, 5, last, false);
    for (size_t i = 0; i < b.v.size(); ++i) {
      int32_t v = b.v[i], t = (v < 0 ? -v : v) & mask;
      ASSERT_EQ(plain[i], v < 0 ? -t : t);
    }
  }
}

TEST(BitplaneCoder, AbsentPlanesEndTheBand) {
  // Planes 3 and 4 of a raw-coded band, plane 5 absent, plane 6 present:
  // plane 6 is ignored and the reconstruction uses h = 2^26.
  const uint32_t w = 2, h = 1;
  // Raw plane 3: coefficient 0 significant (1) positive sign (sign bit 0 with
  // xor 0), coefficient 1 not (0) -> bits 1 0 0.
  uint8_t p3[] = {0x80};
  // Raw plane 4: refine coefficient 0 with 1; coefficient 1 significant (1),
  // sign 1 -> bits 1 1 1 (left neighbour positive: xor 0, so negative).
  uint8_t p4[] = {0xE0};
  uint8_t p6[] = {0xFF};
  PlaneView v[kPlaneCount];
  v[3] = {p3, 1, kFlagPresent | kFlagRaw};
  v[4] = {p4, 1, kFlagPresent | kFlagRaw};
  v[6] = {p6, 1, kFlagPresent | kFlagRaw};
  int32_t out[2];
  std::vector<uint32_t> state(stateWords(w, h));
  decodeBand(v, 1, w, h, Window{0, 1, 0, 0}, state.data(), out, 2, true);
  const int32_t half = 1 << 26;
  EXPECT_EQ(out[0], (1 << 28) + (1 << 27) + half - 1);  // position 0: even parity
  EXPECT_EQ(out[1], -((1 << 27) + half));
  // No plane at all: zeros, even where the buffer held data.
  PlaneView none[kPlaneCount];
  out[0] = out[1] = 7;
  decodeBand(none, 1, w, h, Window{0, 1, 0, 0}, state.data(), out, 2, true);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 0);
  // An empty window leaves everything zero although planes are present.
  out[0] = out[1] = 7;
  decodeBand(v, 1, w, h, Window{1, 0, 1, 0}, state.data(), out, 2, true);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 0);
}

TEST(BitplaneCoder, RawPlaneDoesNotTellDiagonalNeighbours) {
  // Coefficient (0,0) becomes significant in a raw plane; in the next MQ
  // plane the zero-coding context of (1,1) must not count it. Encoding picks
  // raw or MQ per plane by size; a decode with diagonal updates would drift.
  // Exercise it through many random blocks whose top planes go raw.
  std::mt19937 rng(11);
  int raw = 0;
  for (int t = 0; t < 200; ++t) {
    Block b = randomBlock(rng, 4 + rng() % 8, 4 + rng() % 8, 3 + rng() % 10);
    Window whole{0, int32_t(b.w) - 1, 0, int32_t(b.h) - 1};
    ASSERT_EQ(roundTrip(b, whole, rng() % 9, 31, true, &raw), b.v);
  }
  EXPECT_GT(raw, 10);
}

TEST(BitplaneCoder, SubbandScale) {
  EXPECT_EQ(subbandScale(0), 1.0);
  EXPECT_EQ(subbandScale(1), 1.0);
  EXPECT_EQ(subbandScale(3), 0.25);
  EXPECT_EQ(subbandScale(4), 0.0625);
  EXPECT_EQ(subbandScale(5), 0.25);            // g = 1, one level finer
  EXPECT_EQ(subbandScale(8), 0.0625 * 0.25);   // g = 4
  EXPECT_EQ(subbandScale(10), 0.25 * 0.0625);  // g = 2, two levels finer
}

// The fast kernel equals the plain reference bit for bit: coded blocks with
// planes dropped or cut short, windows, raw planes, and planes of random
// bytes (well-formed or not, what a hostile file holds).
TEST(BitplaneCoder, FastKernelMatchesPlainReference) {
  std::mt19937 rng(1234);
  for (int t = 0; t < 300; ++t) {
    const uint32_t w = 1 + rng() % 70, h = 1 + rng() % 70;
    const unsigned subband = rng() % 13;
    Block b = randomBlock(rng, w, h, 1 + int(rng() % 30));
    Window win{int32_t(rng() % w), int32_t(w) - 1 - int32_t(rng() % w), int32_t(rng() % h),
               int32_t(h) - 1 - int32_t(rng() % h)};
    if (t % 3 == 0) win = Window{0, int32_t(w) - 1, 0, int32_t(h) - 1};
    EncodedPlane planes[kPlaneCount];
    EncodeOptions opt;
    opt.lastPlane = t % 4 == 0 ? 20 + int(rng() % 12) : 31;
    ASSERT_EQ(encodeBand(b.v.data(), w, w, h, win, subband, opt, planes), 0);
    const bool noise = t % 5 == 4;
    PlaneView views[kPlaneCount];
    for (int p = 0; p < kPlaneCount; ++p) {
      if (noise && rng() % 3 == 0) {
        planes[p].present = true;
        planes[p].raw = rng() % 4 == 0;
        planes[p].bytes.resize(rng() % 200);
        for (auto& x : planes[p].bytes) x = uint8_t(rng());
      }
      if (!planes[p].present) continue;
      // Some planes cut short: the decoder pads them.
      if (rng() % 8 == 0) planes[p].bytes.resize(planes[p].bytes.size() / 2);
      views[p].data = planes[p].bytes.data();
      views[p].length = uint32_t(planes[p].bytes.size());
      views[p].flags = kFlagPresent | (planes[p].raw ? kFlagRaw : 0);
    }
    const bool reconstruct = rng() & 1;
    std::vector<uint32_t> state(stateWords(w, h));
    std::vector<int32_t> fast(size_t(w) * h, 7), plain(size_t(w) * h, 9);
    decodeBand(views, subband, w, h, win, state.data(), fast.data(), w, reconstruct);
    decodeBandReference(views, subband, w, h, win, state.data(), plain.data(), w, reconstruct);
    ASSERT_EQ(fast, plain) << "case " << t << " " << w << "x" << h << " subband " << subband;
  }
}

// Raw planes of random bytes only, from the first plane on: significance
// soon covers most coefficients, so groups of significant coefficients and
// single ones alternate, and the planes end at every length around the
// word loads (none, short, exact, and longer than the scan reads).
TEST(BitplaneCoder, RawPlaneWordReaderMatchesPlainReference) {
  std::mt19937 rng(99);
  for (int t = 0; t < 200; ++t) {
    static const uint32_t kSides[] = {1, 7, 8, 9, 16, 17, 33, 64};
    const uint32_t w = kSides[rng() % 8], h = kSides[rng() % 8];
    const int first = 1 + int(rng() % 20);
    std::vector<std::vector<uint8_t>> bytes(kPlaneCount);
    PlaneView views[kPlaneCount];
    for (int p = first; p < kPlaneCount; ++p) {
      const size_t scan = (size_t(w) * h * 2 + 7) / 8;
      const size_t len = t % 4 == 0 ? size_t(rng() % 20) : size_t(rng() % (scan + 10));
      bytes[size_t(p)].resize(len);
      for (auto& x : bytes[size_t(p)]) x = uint8_t(rng());
      views[p] = PlaneView{bytes[size_t(p)].data(), uint32_t(len), uint8_t(kFlagPresent | kFlagRaw)};
    }
    const Window win = t % 2 ? Window{0, int32_t(w) - 1, 0, int32_t(h) - 1}
                             : Window{int32_t(rng() % w), int32_t(w) - 1, 0, int32_t(rng() % h)};
    std::vector<uint32_t> state(stateWords(w, h));
    std::vector<int32_t> fast(size_t(w) * h, 7), plain(size_t(w) * h, 9);
    decodeBand(views, 4, w, h, win, state.data(), fast.data(), w, false);
    decodeBandReference(views, 4, w, h, win, state.data(), plain.data(), w, false);
    ASSERT_EQ(fast, plain) << "case " << t << " " << w << "x" << h << " from plane " << first;
  }
}

// Raw planes built by hand from the scan rules, not by the encoder: one
// raster pass per plane, each decision one bit, most significant bit first;
// a significant coefficient takes a refinement bit, any other a significance
// bit and, after a 1, a sign bit read through the sign table's XOR bit. Each
// plane sits in a buffer of exactly its size, so that a read past it shows
// under AddressSanitizer.
TEST(BitplaneCoder, HandBuiltRawPlanesDecode) {
  struct Case {
    const char* what;
    uint32_t w, h;
    std::vector<std::pair<int, std::vector<uint8_t>>> planes;  // plane index, bytes
    std::vector<int32_t> expected;
  };
  const Case cases[] = {
      // -5 = magnitude 101b from plane 29 (weight 4): sig 1, sign 1 (no
      // neighbours: XOR bit 0) -> 11; plane 30 refinement 0; plane 31 refinement 1.
      {"single coefficient", 1, 1, {{29, {0xC0}}, {30, {0x00}}, {31, {0x80}}}, {-5}},
      // [-2, -3] from plane 30: x0 sig 1, sign 1; x1 sig 1 and, with a
      // significant negative left neighbour (H = -1, V = 0: XOR bit 1), the
      // sign symbol 0 means negative -> 1110; plane 31 refinements 0, 1 -> 01.
      {"sign through the XOR bit", 2, 1, {{30, {0xE0}}, {31, {0x40}}}, {-2, -3}},
      // [+1, 0 / 0, +1] at plane 31 alone: raster order x0y0, x1y0, x0y1,
      // x1y1 -> 1 0 (+), 0, 0, 1 0 (+) = 100010 -> 0x88.
      {"raster order over rows", 2, 2, {{31, {0x88}}}, {1, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    std::vector<std::unique_ptr<uint8_t[]>> held;
    PlaneView views[kPlaneCount];
    for (const auto& [p, bytes] : c.planes) {
      held.push_back(std::make_unique<uint8_t[]>(bytes.size()));
      std::copy(bytes.begin(), bytes.end(), held.back().get());
      views[p] = {held.back().get(), uint32_t(bytes.size()), uint8_t(kFlagPresent | kFlagRaw)};
    }
    std::vector<uint32_t> state(stateWords(c.w, c.h));
    std::vector<int32_t> out(size_t(c.w) * c.h, 12345);
    const Window win{0, int32_t(c.w) - 1, 0, int32_t(c.h) - 1};
    decodeBand(views, 0, c.w, c.h, win, state.data(), out.data(), c.w, false);
    EXPECT_EQ(out, c.expected) << c.what;
  }
}
