#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <random>
#include <vector>

#include "rz3/decode/RZ3MQDecoder.h"
#include "rz3/decode/RZ3MQTables.h"
#include "rz3/decode/VXMQEncoder.h"

using namespace Vantrel;
using namespace Vantrel::RZ3MQTables;

namespace {

// Zero-coding contexts as the published table prints them, one row per
// context: ranges of (horizontal, vertical, diagonal) neighbour counts.
struct ZcRow {
  int hMin, hMax, vMin, vMax, dMin, dMax, ctx;
};
const ZcRow kLLRows[] = {
    {2, 2, 0, 2, 0, 4, 8}, {1, 1, 1, 2, 0, 4, 7}, {1, 1, 0, 0, 1, 4, 6},
    {1, 1, 0, 0, 0, 0, 5}, {0, 0, 2, 2, 0, 4, 4}, {0, 0, 1, 1, 0, 4, 3},
    {0, 0, 0, 0, 2, 4, 2}, {0, 0, 0, 0, 1, 1, 1}, {0, 0, 0, 0, 0, 0, 0},
};
// The diagonal table by (d, h + v).
struct HHRow {
  int dMin, dMax, hvMin, hvMax, ctx;
};
const HHRow kHHRows[] = {
    {3, 4, 0, 4, 8}, {2, 2, 1, 4, 7}, {2, 2, 0, 0, 6}, {1, 1, 2, 4, 5}, {1, 1, 1, 1, 4},
    {1, 1, 0, 0, 3}, {0, 0, 2, 4, 2}, {0, 0, 1, 1, 1}, {0, 0, 0, 0, 0},
};

int popcount(unsigned x) { return __builtin_popcount(x); }

}  // namespace

TEST(MQTables, ZeroCodingMatchesPublishedRows) {
  for (unsigned i = 0; i < 256; ++i) {
    int d = popcount(i & 0xF), h = popcount((i >> 4) & 3), v = popcount((i >> 6) & 3);
    int ll = -1, hl = -1, hh = -1;
    for (const auto& r : kLLRows) {
      if (h >= r.hMin && h <= r.hMax && v >= r.vMin && v <= r.vMax && d >= r.dMin && d <= r.dMax && ll < 0)
        ll = r.ctx;
      if (v >= r.hMin && v <= r.hMax && h >= r.vMin && h <= r.vMax && d >= r.dMin && d <= r.dMax && hl < 0)
        hl = r.ctx;
    }
    for (const auto& r : kHHRows)
      if (d >= r.dMin && d <= r.dMax && h + v >= r.hvMin && h + v <= r.hvMax && hh < 0) hh = r.ctx;
    ASSERT_EQ(kZeroCodingLLLH[i], ll) << i;
    ASSERT_EQ(kZeroCodingHL[i], hl) << i;
    ASSERT_EQ(kZeroCodingHH[i], hh) << i;
  }
}

TEST(MQTables, ZeroCodingTableBySubband) {
  struct Case {
    unsigned subband;
    const uint8_t* table;
  } cases[] = {{0, kZeroCodingLLLH.data()}, {1, kZeroCodingLLLH.data()}, {2, kZeroCodingHL.data()},
               {3, kZeroCodingLLLH.data()}, {4, kZeroCodingHH.data()},   {5, kZeroCodingLLLH.data()},
               {6, kZeroCodingHL.data()},   {8, kZeroCodingHH.data()},   {248, kZeroCodingHH.data()}};
  for (const auto& c : cases) EXPECT_EQ(selectZeroCodingTable(c.subband), c.table) << c.subband;
}

TEST(MQTables, SignContextsMatchPublishedTable) {
  // (H, V) -> (context, xor bit) as printed.
  struct Row {
    int h, v, ctx, x;
  } rows[] = {{1, 1, 13, 0},  {1, 0, 12, 0},  {1, -1, 11, 0}, {0, 1, 10, 0},  {0, 0, 9, 0},
              {0, -1, 10, 1}, {-1, 1, 11, 1}, {-1, 0, 12, 1}, {-1, -1, 13, 1}};
  auto contrib = [](unsigned sig, unsigned pos) { return sig ? (pos ? 1 : -1) : 0; };
  for (unsigned i = 0; i < 256; ++i) {
    // Only combinations where "positive" implies "significant" occur.
    if ((i >> 4) & ~i & 0xF) continue;
    int h = contrib(i & 1, (i >> 4) & 1) + contrib((i >> 1) & 1, (i >> 5) & 1);
    int v = contrib((i >> 2) & 1, (i >> 6) & 1) + contrib((i >> 3) & 1, (i >> 7) & 1);
    h = std::clamp(h, -1, 1);
    v = std::clamp(v, -1, 1);
    bool found = false;
    for (const auto& r : rows)
      if (r.h == h && r.v == v) {
        EXPECT_EQ(kSignContext[i], r.ctx) << i;
        EXPECT_EQ(kSignXor[i], r.x) << i;
        found = true;
      }
    EXPECT_TRUE(found);
  }
}

TEST(MQTables, ProbabilityStatesAndInitialContexts) {
  // Spot rows of the published state table and its structural rules.
  EXPECT_EQ(kQeTable[0].qe, 0x5601);
  EXPECT_EQ(kQeTable[5].nextMps, 38);
  EXPECT_EQ(kQeTable[13].nextMps, 29);
  EXPECT_EQ(kQeTable[45].qe, 0x0001);
  EXPECT_EQ(kQeTable[46].qe, 0x5601);
  EXPECT_EQ(kQeTable[46].nextMps, 46);
  EXPECT_EQ(kQeTable[46].nextLps, 46);
  for (int i = 0; i < kStateCount; ++i) {
    EXPECT_EQ(kQeTable[i].switchMps, (i == 0 || i == 6 || i == 14) ? 1 : 0) << i;
    EXPECT_LT(kQeTable[i].nextMps, kStateCount);
    EXPECT_LT(kQeTable[i].nextLps, kStateCount);
  }
  for (int i = 14; i < 45; ++i) EXPECT_GE(kQeTable[i].qe, kQeTable[i + 1].qe) << i;
  EXPECT_EQ(kInitialState[0], 4);
  EXPECT_EQ(kInitialState[17], 3);
  EXPECT_EQ(kInitialState[18], 46);
  for (int i = 1; i < 17; ++i) EXPECT_EQ(kInitialState[i], 0);
  EXPECT_EQ(refinementContext(0x1000), 16);
  EXPECT_EQ(refinementContext(0x2000), 14);
  EXPECT_EQ(refinementContext(0x2001), 15);
}

namespace {

std::vector<uint8_t> decodeAll(const uint8_t* d, uint32_t n, RZ3MQDecoderContexts& ctx,
                               const std::vector<uint8_t>& contexts) {
  RZ3MQDecoder dec(d, n);
  std::vector<uint8_t> out;
  for (uint8_t cx : contexts) out.push_back(uint8_t(dec.decode(ctx, cx)));
  return out;
}

}  // namespace

// Random decision streams of many lengths and skews, with the contexts kept
// across consecutive codewords, decode back exactly; the stored codewords
// never end in a byte the decoder would supply itself.
TEST(MQCoder, RoundTripsRandomStreamsAcrossCodewords) {
  std::mt19937 rng(1234);
  int oneByte = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    VXMQEncoder enc;
    RZ3MQDecoderContexts dctx;
    dctx.reset();
    const int codewords = 1 + trial % 4;
    for (int cw = 0; cw < codewords; ++cw) {
      const uint32_t n = (trial % 7 == 0) ? rng() % 6 : rng() % 3000;
      const double p1 = std::uniform_real_distribution<double>(0, 1)(rng);
      const int nctx = 1 + rng() % 19;
      std::vector<uint8_t> dec(n), ctx(n);
      for (uint32_t i = 0; i < n; ++i) {
        ctx[i] = uint8_t(rng() % nctx);
        dec[i] = std::uniform_real_distribution<double>(0, 1)(rng) < (ctx[i] % 2 ? p1 : 1 - p1 * p1);
      }
      VXBacData out;
      ASSERT_EQ(enc.encode(dec.data(), ctx.data(), n, out), 0);
      ASSERT_GE(out.length(), 1u);
      const uint8_t* b = out.data();
      const uint32_t len = out.length();
      if (len == 1 && b[0] == 0xFF) {
        ++oneByte;
      } else {
        ASSERT_NE(b[len - 1], 0xFF);
        if (len >= 2) {
          ASSERT_FALSE(b[len - 2] == 0xFF && b[len - 1] == 0x7F);
        }
      }
      ASSERT_EQ(decodeAll(b, len, dctx, ctx), dec) << "trial " << trial << " codeword " << cw;
      // Both sides must agree on the carried context states.
      for (int i = 0; i < kContextCount; ++i) {
        ASSERT_EQ(dctx.stateOf(i), enc.contexts().state[i]) << i;
        ASSERT_EQ(dctx.mpsOf(i), enc.contexts().mps[i]) << i;
      }
    }
  }
  EXPECT_GT(oneByte, 0);  // the all-trimmed codeword case was exercised
}

TEST(MQCoder, FreshEncodersAgreeAndCarriedContextsChangeTheCodeword) {
  std::vector<uint8_t> dec(500), ctx(500);
  std::mt19937 rng(7);
  for (size_t i = 0; i < dec.size(); ++i) {
    dec[i] = rng() % 5 == 0;
    ctx[i] = uint8_t(rng() % 3);
  }
  VXMQEncoder a, b;
  VXBacData oa, ob, oa2;
  ASSERT_EQ(a.encode(dec.data(), ctx.data(), 500, oa), 0);
  ASSERT_EQ(b.encode(dec.data(), ctx.data(), 500, ob), 0);
  ASSERT_EQ(oa.length(), ob.length());
  EXPECT_EQ(0, memcmp(oa.data(), ob.data(), oa.length()));
  ASSERT_EQ(a.encode(dec.data(), ctx.data(), 500, oa2), 0);
  EXPECT_FALSE(oa2.length() == oa.length() && memcmp(oa2.data(), oa.data(), oa.length()) == 0);
}

TEST(MQCoder, DecoderContinuesWithOneBitsAfterTheRecord) {
  // A record is read as its bytes followed by 0xFF (0x7F after 0xFF), so
  // [b] decodes like [b, FF, 7F, FF, 7F, ...].
  std::vector<uint8_t> ctx(400);
  for (size_t i = 0; i < ctx.size(); ++i) ctx[i] = uint8_t(i % 19);
  for (int b : {0x00, 0x12, 0x80, 0xFE, 0xFF}) {
    std::vector<uint8_t> longForm = {uint8_t(b)};
    for (int i = 0; i < 100; ++i) {
      longForm.push_back(longForm.back() == 0xFF ? 0x7F : 0xFF);
    }
    uint8_t one = uint8_t(b);
    RZ3MQDecoderContexts c1, c2;
    c1.reset();
    c2.reset();
    EXPECT_EQ(decodeAll(&one, 1, c1, ctx), decodeAll(longForm.data(), uint32_t(longForm.size()), c2, ctx))
        << b;
  }
  // And an empty record reads as if it held 0xFF.
  const uint8_t ff = 0xFF;
  RZ3MQDecoderContexts c1, c2;
  c1.reset();
  c2.reset();
  EXPECT_EQ(decodeAll(nullptr, 0, c1, ctx), decodeAll(&ff, 1, c2, ctx));
}

TEST(MQCoder, HostileBytesNeverReadOutsideTheRecord) {
  // Any bytes decode to something; sanitizers watch the reads.
  std::mt19937 rng(99);
  std::vector<uint8_t> ctx(20000);
  for (auto& c : ctx) c = uint8_t(rng() % 19);
  for (int t = 0; t < 50; ++t) {
    std::vector<uint8_t> bytes(rng() % 40);
    for (auto& b : bytes) b = (rng() % 3 == 0) ? 0xFF : uint8_t(rng());
    // Exactly the record's size, so that a read one byte past it trips
    // AddressSanitizer.
    auto heap = std::make_unique<uint8_t[]>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), heap.get());
    RZ3MQDecoderContexts c;
    c.reset();
    decodeAll(heap.get(), uint32_t(bytes.size()), c, ctx);
  }
}

// The published test sequence of the MQ coder (ITU-T T.88 Annex H.2, whose
// coder and probability table these are): 256 decisions, most significant
// bit of each byte first, all in one context that starts at state 0 with
// MPS 0. The published codeword ends with that standard's 0xFF 0xAC marker;
// this format stores no marker and drops trailing bytes that its decoder
// supplies itself, so the codeword here is the published one without the
// marker (its last byte, 0xDF, is not one the decoder would supply).
namespace {
const uint8_t kT88Input[32] = {0x00, 0x02, 0x00, 0x51, 0x00, 0x00, 0x00, 0xC0, 0x03, 0x52, 0x87,
                               0x2A, 0xAA, 0xAA, 0xAA, 0xAA, 0x82, 0xC0, 0x20, 0x00, 0xFC, 0xD7,
                               0x9E, 0xF6, 0xBF, 0x7F, 0xED, 0x90, 0x4F, 0x46, 0xA3, 0xBF};
const uint8_t kT88Codeword[28] = {0x84, 0xC7, 0x3B, 0xFC, 0xE1, 0xA1, 0x43, 0x04, 0x02, 0x20,
                                  0x00, 0x00, 0x41, 0x0D, 0xBB, 0x86, 0xF4, 0x31, 0x7F, 0xFF,
                                  0x88, 0xFF, 0x37, 0x47, 0x1A, 0xDB, 0x6A, 0xDF};
// A context whose initial state is the sequence's (state 0, MPS 0).
constexpr uint8_t kT88Context = 1;

std::vector<uint8_t> t88Decisions() {
  std::vector<uint8_t> d;
  for (uint8_t byte : kT88Input)
    for (int bit = 7; bit >= 0; --bit) d.push_back(uint8_t((byte >> bit) & 1));
  return d;
}
}  // namespace

TEST(MQCoder, EncoderMatchesThePublishedTestSequence) {
  ASSERT_EQ(kInitialState[kT88Context], 0);
  const std::vector<uint8_t> dec = t88Decisions();
  const std::vector<uint8_t> ctx(dec.size(), kT88Context);
  VXMQEncoder enc;
  VXBacData out;
  ASSERT_EQ(enc.encode(dec.data(), ctx.data(), uint32_t(dec.size()), out), VX_OK);
  EXPECT_EQ(std::vector<uint8_t>(out.data(), out.data() + out.length()),
            std::vector<uint8_t>(std::begin(kT88Codeword), std::end(kT88Codeword)));
}

TEST(MQCoder, DecoderReadsThePublishedTestSequence) {
  const std::vector<uint8_t> ctx(256, kT88Context);
  // Exactly the codeword's bytes: the decoder must supply what follows.
  auto heap = std::make_unique<uint8_t[]>(sizeof kT88Codeword);
  std::copy(std::begin(kT88Codeword), std::end(kT88Codeword), heap.get());
  RZ3MQDecoderContexts c;
  c.reset();
  EXPECT_EQ(decodeAll(heap.get(), uint32_t(sizeof kT88Codeword), c, ctx), t88Decisions());
}

namespace {
std::vector<uint8_t> decodeAllWide(const uint8_t* d, uint32_t n, RZ3MQPackedContexts& ctx,
                                   const std::vector<uint8_t>& contexts) {
  RZ3MQWideDecoder::Regs r;
  RZ3MQWideDecoder::init(r, d, n);
  const uint32_t(*next)[2] = RZ3MQPackedContexts::successors();
  std::vector<uint8_t> out;
  for (uint8_t cx : contexts) out.push_back(uint8_t(RZ3MQWideDecoder::decode(r, ctx.v[cx], next)));
  return out;
}
}  // namespace

TEST(MQCoder, WideDecoderReadsThePublishedTestSequence) {
  const std::vector<uint8_t> ctx(256, kT88Context);
  auto heap = std::make_unique<uint8_t[]>(sizeof kT88Codeword);
  std::copy(std::begin(kT88Codeword), std::end(kT88Codeword), heap.get());
  RZ3MQPackedContexts c;
  c.reset();
  EXPECT_EQ(decodeAllWide(heap.get(), uint32_t(sizeof kT88Codeword), c, ctx), t88Decisions());
}

// The 64-bit register reads ahead; it must give every decision and leave
// every context as the 32-bit one does: on coded streams, on random bytes
// with runs of 0xFF followed by bytes of 0x80 or more (the carries a damaged
// codeword makes), cut short or not, decoded far past their end. Each record
// sits in a buffer of exactly its size, so that a read past it shows under
// AddressSanitizer.
TEST(MQCoder, WideDecoderAgreesWithTheNarrowOne) {
  std::mt19937 rng(4321);
  for (int t = 0; t < 3000; ++t) {
    std::vector<uint8_t> contexts(1 + rng() % 3000);
    const unsigned spread = 1 + rng() % kContextCount;
    for (auto& c : contexts) c = uint8_t(rng() % spread);
    std::vector<uint8_t> bytes;
    if (t % 3 == 0) {
      std::vector<uint8_t> decisions(contexts.size());
      const unsigned skew = 1 + rng() % 20;
      for (auto& d : decisions) d = rng() % skew == 0;
      VXMQEncoder enc;
      VXBacData out;
      ASSERT_EQ(enc.encode(decisions.data(), contexts.data(), uint32_t(decisions.size()), out), VX_OK);
      bytes.assign(out.data(), out.data() + out.length());
      if (rng() % 3 == 0) bytes.resize(bytes.size() / 2);
    } else {
      // Every other case mostly 0xFF and bytes of 0x80 or more.
      const unsigned plain = t % 3 == 1 ? 2 : 8;
      bytes.resize(rng() % 300);
      for (auto& b : bytes) {
        const unsigned k = rng() % plain;
        b = k == 0 ? 0xFF : k == 1 ? uint8_t(0x80 | rng()) : uint8_t(rng());
      }
    }
    auto heap = std::make_unique<uint8_t[]>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), heap.get());
    RZ3MQDecoderContexts narrow;
    narrow.reset();
    RZ3MQPackedContexts wide;
    wide.reset();
    ASSERT_EQ(decodeAllWide(heap.get(), uint32_t(bytes.size()), wide, contexts),
              decodeAll(heap.get(), uint32_t(bytes.size()), narrow, contexts))
        << "case " << t;
    for (int cx = 0; cx < kContextCount; ++cx) {
      EXPECT_EQ(wide.v[cx] & 0xFFFFu, kQeTable[narrow.stateOf(cx)].qe) << "case " << t << " context " << cx;
      EXPECT_EQ((wide.v[cx] >> 17) / 2, narrow.stateOf(cx)) << "case " << t << " context " << cx;
      EXPECT_EQ((wide.v[cx] >> 16) & 1u, narrow.mpsOf(cx)) << "case " << t << " context " << cx;
    }
  }
}
