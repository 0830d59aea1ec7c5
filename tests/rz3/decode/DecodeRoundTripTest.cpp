/*
 * Encodes synthetic images with the lossless encoder and decodes them through DecodeBase and Pipe.
 * decodeRect is the shared path: it wraps the encoder result in a store client and applies an
 * optional band selection. It then initialises DecodeBase and builds a multi-level pipe, or a flat
 * one when no levels remain. Rows are pulled two at a time. Results are compared with the source,
 * with the reference low band at each reduction and across rectangles and thread counts. Band
 * subsets, cropped files, dropped planes, buffered-run reuse and interrupts are covered as well.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <vector>

#include "foundation/model/VXIInterruptDelegate.h"
#include "rz3/container/RZ3SubblockPlane.h"
#include "rz3/decode/DecodeBase.h"
#include "rz3/decode/Pipe.h"
#include "rz3/decode/RZ3LosslessEncoder.h"
#include "rz3/decode/RZ3Wavelet53.h"
#include "rz3/decode/SubblockDecodeJob.h"
#include "tests/support/EncodedPlaneStoreClient.h"
#include "tests/support/LosslessTestImage.h"
#include "tests/support/RecordingStage.h"

using namespace Vantrel;

namespace {

// A textured test picture: gradients, a checkerboard, noise and a disc, so
// that every subband carries data and some planes code better raw.
RZ3LosslessEncoder::Image texturedImage(int32_t w, int32_t h, uint16_t bands, uint32_t sampleType,
                                        unsigned seed) {
  // Sample type 7 is treated as 16 bits (maximum 65535); any other type as 8 bits.
  const int32_t maxv = sampleType == 7 ? 65535 : 255;
  std::mt19937 rng(seed);
  return vxtest::losslessTestImage(w, h, bands, sampleType, [&](uint16_t b, int32_t x, int32_t y) {
    double v = 0.4 * maxv * (double(x) / w) + 0.3 * maxv * (double(y + 7 * b) / h);
    if (((x / 5) + (y / 3) + b) % 2) v += 0.1 * maxv;
    const double dx = x - w / 2.0, dy = y - h / 2.0;
    // Values inside the central disc (squared radius w * h / 9) are inverted, which gives sharp
    // edges that reach the finer subbands.
    if (dx * dx + dy * dy < w * h / 9.0) v = maxv - v;
    v += double(rng() % 17) * maxv / 255.0;
    // The checkerboard bump and the noise can push v past maxv, so the clamp keeps each sample in
    // range.
    return std::clamp(int32_t(v), 0, maxv);
  });
}

struct Decoded {
  std::vector<std::vector<int32_t>> bands;
  int32_t w = 0, h = 0;
};

// Decodes a rectangle at a reduction through DecodeBase and the pipe.
VXStatus decodeRect(const RZ3LosslessEncoder::Result& enc, unsigned red, int32_t x0, int32_t y0, int32_t x1,
                    int32_t y1, int threads, Decoded& out, VXIInterruptDelegate* interrupt = nullptr,
                    const std::vector<uint16_t>& bands = {}) {
  EncodedPlaneStoreClient client(enc);
  if (!bands.empty()) {
    client.bandSelection().clear();
    for (uint16_t b : bands) client.bandSelection().add(b);
  }
  DecodeBase base(enc.info, &client, interrupt, threads);
  VXStatus st = base.init();
  if (st) return st;
  // n is the number of wavelet levels still to undo at reduction red. When red equals the level
  // count, n is zero and only the lowest band is read, so the flat pipe is used.
  const unsigned L = enc.info.levelCount, n = L - red;
  // Reduced sizes round up: a width of 67 at red 2 gives (67 + 3) >> 2 = 17.
  const int32_t W = (enc.info.width + (1 << red) - 1) >> red, H = (enc.info.height + (1 << red) - 1) >> red;
  auto pipe = n ? Pipe::create(n, H, W, base.bandCount(), x0, y0, x1, y1, red)
                : Pipe::createFlat(H, W, red, base.bandCount());
  // A pipe that cannot be built is reported as status 2009.
  if (!pipe) return 2009;
  out.w = x1 - x0 + 1;
  out.h = y1 - y0 + 1;
  out.bands.assign(base.bandCount(), std::vector<int32_t>(size_t(out.w) * out.h));
  // Rows are requested in pairs, and the last pair shrinks to one row when needed. For y0 = 0 and
  // y1 = 4 the calls cover rows 0-1, 2-3 and 4-4.
  for (int32_t r = y0; r <= y1; r += 2) {
    const int32_t r1 = std::min(r + 1, y1);
    std::vector<int32_t*> p;
    // Each band pointer starts at row r's offset in its output. With stride out.w, produce writes
    // both rows of the pair into place.
    for (auto& b : out.bands) p.push_back(b.data() + size_t(r - y0) * out.w);
    st = pipe->produce(r, r1, x0, x1, p.data(), out.w, base);
    if (st) return st;
  }
  return 0;
}

struct Case {
  const char* name;
  int32_t w, h;
  uint16_t bands;
  uint32_t sampleType;
  bool yiq;
  int levels, subblock, order, layout;
};

}  // namespace

// The lossless encoder's output decodes to the source at full resolution and
// to the forward low band at every reduction, for gray, RGB coded as YIQ,
// alpha, 8 and 16 bits, odd sizes, small subblocks and both orders.
TEST(DecodeRoundTrip, LosslessAtEveryReduction) {
  // Fields: name, width, height, bands, sample type, YIQ, levels, subblock size, order, layout.
  // Sizes are odd, subblock sizes 5 and 7 are not powers of two, and rgb8 has zero levels, so only
  // the flat pipe runs.
  const Case cases[] = {
      {"gray8", 67, 45, 1, 5, false, 3, 16, 1, 2},  {"rgb8yiq", 50, 37, 3, 5, true, 3, 8, 5, 0},
      {"rgba8", 33, 41, 4, 5, true, 2, 64, 1, 2},   {"gray16", 40, 29, 1, 7, false, 4, 5, 5, 2},
      {"rgb16yiq", 31, 35, 3, 7, true, 2, 7, 1, 0}, {"graya8", 25, 19, 2, 5, false, 1, 4, 1, 2},
      {"rgb8", 19, 23, 3, 5, false, 0, 16, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto img = texturedImage(c.w, c.h, c.bands, c.sampleType, 5);
    RZ3LosslessEncoder::Settings s;
    s.levels = c.levels;
    s.subblockSize = c.subblock;
    s.order = c.order;
    s.layout = c.layout;
    s.yiq = c.yiq;
    RZ3LosslessEncoder::Result enc;
    ASSERT_EQ(RZ3LosslessEncoder::encode(img, s, enc), 0);
    for (unsigned red = 0; red <= unsigned(c.levels); ++red) {
      RZ3Wavelet53::Dims d;
      std::vector<std::vector<int32_t>> want;
      // lowBand gives the reference at this reduction and fills d with its size.
      for (auto& b : img.samples) want.push_back(RZ3Wavelet53::lowBand(b.data(), c.w, c.h, red, &d));
      // Reductions whose low band is 2 or fewer samples wide or high are skipped.
      if (d.w <= 2 || d.h <= 2) continue;
      Decoded got;
      ASSERT_EQ(decodeRect(enc, red, 0, 0, d.w - 1, d.h - 1, 1, got), 0) << red;
      for (uint16_t b = 0; b < c.bands; ++b)
        ASSERT_EQ(got.bands[b], want[b]) << "band " << b << " red " << red;
    }
  }
}

// Arbitrary rectangles (odd starts, edges) equal the crop of the whole
// decode; 1, 4 and 8 threads equal the serial decode.
TEST(DecodeRoundTrip, RectanglesAndThreadCountsAgree) {
  auto img = texturedImage(150, 121, 3, 5, 9);
  RZ3LosslessEncoder::Settings s;
  s.levels = 3;
  s.subblockSize = 8;
  s.yiq = true;
  RZ3LosslessEncoder::Result enc;
  ASSERT_EQ(RZ3LosslessEncoder::encode(img, s, enc), 0);
  std::mt19937 rng(2);
  for (int t = 0; t < 25; ++t) {
    const unsigned red = rng() % 3;
    // Reduced size rounded up as in decodeRect, e.g. 150 at red 2 gives 38.
    const int32_t W = (150 + (1 << red) - 1) >> red, H = (121 + (1 << red) - 1) >> red;
    int32_t x0 = rng() % W, y0 = rng() % H;
    int32_t x1 = std::min(W - 1, x0 + int32_t(rng() % 60)), y1 = std::min(H - 1, y0 + int32_t(rng() % 60));
    // Every sixth case stretches the rectangle to the bottom-right edge.
    if (t % 6 == 0) x1 = W - 1, y1 = H - 1;
    Decoded whole;
    // The serial whole-image decode at the same reduction is the reference that each cropped,
    // threaded decode must match.
    ASSERT_EQ(decodeRect(enc, red, 0, 0, W - 1, H - 1, 1, whole), 0);
    for (int threads : {1, 4, 8}) {
      Decoded part;
      ASSERT_EQ(decodeRect(enc, red, x0, y0, x1, y1, threads, part), 0);
      for (size_t b = 0; b < 3; ++b)
        for (int32_t y = y0; y <= y1; ++y)
          for (int32_t x = x0; x <= x1; ++x)
            ASSERT_EQ(part.bands[b][size_t(y - y0) * part.w + (x - x0)], whole.bands[b][size_t(y) * W + x])
                << "threads " << threads << " red " << red << " at " << x << "," << y;
    }
  }
}

// Rows long enough that threads lift the bands at once (and levels work
// ahead side by side) decode to the source, whole and in part, for every
// thread count.
TEST(DecodeRoundTrip, WideRowsDecodeAlikeOnEveryThreadCount) {
  // The width exceeds twice kParallelBandWords, and the extra 37 columns keep it from being a
  // round multiple.
  const int32_t w = 2 * int32_t(DecodeBase::kParallelBandWords) + 37, h = 21;
  auto img = texturedImage(w, h, 3, 5, 11);
  RZ3LosslessEncoder::Settings s;
  s.levels = 2;
  s.subblockSize = 16;
  s.yiq = true;
  RZ3LosslessEncoder::Result enc;
  ASSERT_EQ(RZ3LosslessEncoder::encode(img, s, enc), 0);
  // The partial rectangle starts at column 333 and row 3 and ends 4 columns short of the right
  // edge.
  const int32_t x0 = 333, x1 = w - 5;
  for (int threads : {1, 2, 4, 8}) {
    Decoded whole, part;
    ASSERT_EQ(decodeRect(enc, 0, 0, 0, w - 1, h - 1, threads, whole), 0);
    ASSERT_EQ(decodeRect(enc, 0, x0, 3, x1, h - 1, threads, part), 0);
    for (size_t b = 0; b < 3; ++b) {
      ASSERT_EQ(whole.bands[b], img.samples[b]) << "threads " << threads << " band " << b;
      for (int32_t y = 3; y < h; ++y)
        for (int32_t x = x0; x <= x1; ++x)
          ASSERT_EQ(part.bands[b][size_t(y - 3) * part.w + (x - x0)], img.samples[b][size_t(y) * w + x])
              << "threads " << threads << " at " << x << "," << y;
    }
  }
}

TEST(DecodeRoundTrip, BandSubsetsDecodeTheirBands) {
  auto img = texturedImage(40, 30, 4, 5, 4);
  RZ3LosslessEncoder::Settings s;
  s.levels = 2;
  s.subblockSize = 16;
  s.yiq = true;
  RZ3LosslessEncoder::Result enc;
  ASSERT_EQ(RZ3LosslessEncoder::encode(img, s, enc), 0);
  // Bands 0-2 with alpha, and alpha alone (no colour transform then).
  for (auto sel :
       {std::vector<uint16_t>{0, 1, 2, 3}, std::vector<uint16_t>{3}, std::vector<uint16_t>{0, 1, 2}}) {
    Decoded got;
    ASSERT_EQ(decodeRect(enc, 0, 0, 0, 39, 29, 4, got, nullptr, sel), 0);
    // Only the selected bands come out, in selection order, so got.bands[j] matches source band
    // sel[j].
    ASSERT_EQ(got.bands.size(), sel.size());
    for (size_t j = 0; j < sel.size(); ++j) EXPECT_EQ(got.bands[j], img.samples[sel[j]]) << sel[j];
  }
}

TEST(DecodeRoundTrip, CroppedImageDecodesItsValidRectangle) {
  auto img = texturedImage(70, 50, 3, 5, 6);
  RZ3LosslessEncoder::Settings s;
  s.levels = 3;
  s.subblockSize = 8;
  s.yiq = true;
  // The valid rectangle spans columns 13-51 and rows 9-40, and the decode requests exactly that
  // area.
  s.validX0 = 13;
  s.validY0 = 9;
  s.validX1 = 51;
  s.validY1 = 40;
  RZ3LosslessEncoder::Result enc;
  ASSERT_EQ(RZ3LosslessEncoder::encode(img, s, enc), 0);
  Decoded got;
  ASSERT_EQ(decodeRect(enc, 0, 13, 9, 51, 40, 1, got), 0);
  for (size_t b = 0; b < 3; ++b)
    for (int32_t y = 9; y <= 40; ++y)
      for (int32_t x = 13; x <= 51; ++x)
        ASSERT_EQ(got.bands[b][size_t(y - 9) * got.w + (x - 13)], img.samples[b][size_t(y) * 70 + x])
            << x << "," << y;
  // Coefficients that cannot reach the valid rectangle are not even stored.
  RZ3LosslessEncoder::Result full;
  // The comparison encoding gets validX1 below validX0. The cropped encoding must store fewer
  // bytes than it.
  s.validX1 = s.validX0 - 1;
  ASSERT_EQ(RZ3LosslessEncoder::encode(img, s, full), 0);
  EXPECT_LT(enc.storedBytes, full.storedBytes);
}

TEST(DecodeRoundTrip, DroppedPlanesStayClose) {
  auto img = texturedImage(48, 40, 1, 5, 3);
  RZ3LosslessEncoder::Settings s;
  s.levels = 2;
  s.subblockSize = 16;
  // With the two finest planes not stored, the decode is lossy. Each sample must stay within 12 of
  // the source, and at least one must differ.
  s.dropPlanes = 2;
  RZ3LosslessEncoder::Result enc;
  ASSERT_EQ(RZ3LosslessEncoder::encode(img, s, enc), 0);
  Decoded got;
  ASSERT_EQ(decodeRect(enc, 0, 0, 0, 47, 39, 1, got), 0);
  int differ = 0;
  for (size_t i = 0; i < got.bands[0].size(); ++i) {
    EXPECT_LE(std::abs(got.bands[0][i] - img.samples[0][i]), 12) << i;
    differ += got.bands[0][i] != img.samples[0][i];
  }
  EXPECT_GT(differ, 0);
}

TEST(DecodeRoundTrip, InterruptStopsTheDecode) {
  auto img = texturedImage(128, 96, 3, 5, 1);
  RZ3LosslessEncoder::Settings s;
  s.levels = 2;
  s.subblockSize = 8;
  RZ3LosslessEncoder::Result enc;
  ASSERT_EQ(RZ3LosslessEncoder::encode(img, s, enc), 0);
  for (int threads : {1, 4}) {
    // The decode must stop and pass the delegate's status 51501 back through decodeRect, with one
    // thread and with four.
    vxtest::RecordingInterruptDelegate stop(6);  // interrupted from the sixth poll on
    Decoded got;
    EXPECT_EQ(decodeRect(enc, 0, 0, 0, 127, 95, threads, got, &stop), 51501) << threads;
  }
}

TEST(DecodeRoundTrip, RequestsInsideTheBufferedRunDecodeNothing) {
  auto img = texturedImage(64, 64, 1, 5, 1);
  RZ3LosslessEncoder::Settings s;
  s.levels = 1;
  s.subblockSize = 16;
  RZ3LosslessEncoder::Result enc;
  ASSERT_EQ(RZ3LosslessEncoder::encode(img, s, enc), 0);
  EncodedPlaneStoreClient client(enc);
  DecodeBase base(enc.info, &client, nullptr, 1);
  ASSERT_EQ(base.init(), 0);
  int32_t* p = nullptr;
  // With a subblock size of 16, rows 3 and 9 of subband 4 fall in the same subblock row. The
  // second request is served from the buffered run, so subblocksRead stays unchanged and
  // refills(4) stays 1.
  ASSERT_EQ(base.decodeRegion(&p, 4, 3, 0, 31), 0);
  const uint64_t reads = client.subblocksRead;
  ASSERT_EQ(base.decodeRegion(&p, 4, 9, 5, 20), 0);  // same subblock row, inside the run
  EXPECT_EQ(client.subblocksRead, reads);
  EXPECT_EQ(base.refills(4), 1u);
  // Row 32 is past the end of the 32-row subband and is refused with 2009.
  EXPECT_EQ(base.decodeRegion(&p, 4, 32, 0, 1), 2009);  // subband 4 is 32 x 32
  // With one level there is no subband 9. The call still succeeds but leaves p null.
  EXPECT_EQ(base.decodeRegion(&p, 9, 0, 0, 1), 0);      // beyond the subbands: no pointers
  EXPECT_EQ(p, nullptr);
}

namespace {
// Says "interrupted" exactly once, on its n-th poll.
class OneShotInterrupt : public VXIInterruptDelegate {
 public:
  explicit OneShotInterrupt(int n) : m_n(n) {}
  // The atomic increment gives each poll, from any thread, its own count, so exactly one poll
  // returns 51501. With n = -1 no poll ever matches, and the delegate only counts.
  int getInterruptStatus() override { return ++m_calls == m_n ? 51501 : 0; }
  int calls() const { return m_calls; }

 private:
  std::atomic<int> m_calls{0};
  int m_n;
};
}  // namespace

// An interrupt is never lost, whether the foreground or the work done ahead
// in the background meets it.
TEST(DecodeRoundTrip, OneShotInterruptIsNeverLost) {
  auto img = texturedImage(256, 200, 3, 5, 2);
  RZ3LosslessEncoder::Settings s;
  s.levels = 3;
  s.subblockSize = 8;
  s.yiq = true;
  RZ3LosslessEncoder::Result enc;
  ASSERT_EQ(RZ3LosslessEncoder::encode(img, s, enc), 0);
  // How often a whole decode polls.
  OneShotInterrupt counter(-1);
  Decoded all;
  ASSERT_EQ(decodeRect(enc, 0, 0, 0, 255, 199, 1, all, &counter), 0);
  const int polls = counter.calls();
  ASSERT_GT(polls, 10);
  for (int threads : {1, 4, 8})
    for (int n : {1, 7, polls / 3, polls - 1, polls}) {
      OneShotInterrupt stop(n);
      Decoded got;
      EXPECT_EQ(decodeRect(enc, 0, 0, 0, 255, 199, threads, got, &stop), 51501) << threads << " " << n;
    }
}
