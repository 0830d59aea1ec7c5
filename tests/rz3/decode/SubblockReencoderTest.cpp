/*
 * Checks that re-encoding a subblock's bit planes loses nothing. Each subblock of a small random
 * two-band image is encoded with no dropped planes and with three dropped planes. It is then read,
 * decoded, re-encoded in place and decoded again. The coefficients must match, and each band's
 * last data plane may only stay or move down. A direct encode of an all-zero subblock must leave
 * none of the 64 planes present.
 */
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "rz3/container/RZ3SubblockPlane.h"
#include "rz3/decode/RZ3LosslessEncoder.h"
#include "rz3/decode/RZ3SubblockReencoder.h"
#include "tests/support/EncodedPlaneStoreClient.h"
#include "tests/support/LosslessTestImage.h"

using namespace Vantrel;

namespace {

// Builds a 40x36 two-band image from a fixed-seed generator, so every run encodes the same
// samples. dropPlanes goes straight into the encoder settings, and the encode status must be zero.
RZ3LosslessEncoder::Result encoded(int dropPlanes) {
  std::mt19937 rng(9);
  const RZ3LosslessEncoder::Image img = vxtest::losslessTestImage(
      40, 36, 2, 5, [&](uint16_t, int32_t, int32_t) { return int32_t(rng() % 256); });
  RZ3LosslessEncoder::Settings s;
  s.levels = 2;
  s.subblockSize = 16;
  s.dropPlanes = dropPlanes;
  RZ3LosslessEncoder::Result r;
  EXPECT_EQ(RZ3LosslessEncoder::encode(img, s, r), 0);
  return r;
}

}  // namespace

// Re-encoding a subblock's planes decodes to the same coefficients, keeps
// the planes after the last data plane empty, and empties an all-zero
// subblock.
TEST(SubblockReencoder, ReencodedPlanesDecodeToTheSameCoefficients) {
  for (int drop : {0, 3}) {
    auto enc = encoded(drop);
    EncodedPlaneStoreClient client(enc);
    for (unsigned s = 0; s < enc.info.subbandCount; ++s) {
      const auto& sb = enc.info.subbandTable[s];
      for (int32_t i = 0; i < int32_t(sb.subblockRows) * sb.subblockCols; ++i) {
        // Room for 64 plane records, the same count the all-zero check below walks.
        std::unique_ptr<RZ3SubblockPlane[]> rec(new RZ3SubblockPlane[64]);
        ASSERT_EQ(client.readSubblock(int(s), i, rec.get()), 0);
        std::vector<int32_t> before, after;
        ASSERT_EQ(RZ3SubblockReencoder::decode(enc.info, s, i, 2, rec.get(), before), 0);
        // The 2 is the image's band count. last holds one value per band, taken before
        // re-encoding, so the re-encoded planes can be compared against it.
        const auto last = RZ3SubblockReencoder::lastDataPlanes(rec.get(), 2);
        ASSERT_EQ(RZ3SubblockReencoder::reencodeSubblock(enc.info, s, i, 2, rec.get()), 0);
        ASSERT_EQ(RZ3SubblockReencoder::decode(enc.info, s, i, 2, rec.get(), after), 0);
        EXPECT_EQ(before, after) << "subband " << s << " index " << i;
        const auto lastAfter = RZ3SubblockReencoder::lastDataPlanes(rec.get(), 2);
        for (int b = 0; b < 2; ++b) EXPECT_LE(lastAfter[size_t(b)], last[size_t(b)]);
      }
    }
  }
  // An all-zero subblock loses its planes.
  auto enc = encoded(0);
  std::unique_ptr<RZ3SubblockPlane[]> rec(new RZ3SubblockPlane[64]);
  // subblockSize squared samples for each of the two bands, all zero.
  std::vector<int32_t> zeros(size_t(enc.info.subblockSize) * enc.info.subblockSize * 2, 0);
  ASSERT_EQ(RZ3SubblockReencoder::encode(enc.info, 5, 0, 2, zeros, {31, 31}, rec.get()), 0);
  for (int p = 0; p < 64; ++p) EXPECT_FALSE(rec[p].isPresent());
}
