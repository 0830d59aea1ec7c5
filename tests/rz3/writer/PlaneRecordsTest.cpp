/*
 * Checks, across every subblock of a small noisy lossless encoding, that two pairs of plane-record
 * sets decode alike. In one pair a present plane with no bytes is set against its continuation
 * bytes; in the other an absent plane is set against cutting the band at that plane. The viewer's
 * decode job, the optimizer's `reencodeSubblock` and its low-band boost are all run on each set.
 * The same optimizer instance, with its boost of 3, serves every subblock.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "rz3/container/RZ3SubblockPlane.h"
#include "rz3/decode/RZ3LosslessEncoder.h"
#include "rz3/decode/SubblockDecodeJob.h"
#include "rz3/writer/RZ3OptAlg.h"
#include "rz3/writer/RZ3OptimizerSettings.h"
#include "tests/support/EncodedPlaneStoreClient.h"
#include "tests/support/LosslessTestImage.h"
#include "tests/support/RecordingPlaneWriter.h"

namespace Vantrel {
namespace {

// Every record array here is this long, and each `readPlanes` call is expected to fill exactly
// this many records.
constexpr int kPlanes = 32;

RZ3LosslessEncoder::Result encodeNoise() {
  // A fixed seed keeps the noise reproducible, so the counts asserted at the end of the test come
  // out the same on every run.
  std::mt19937 rng(23);
  const RZ3LosslessEncoder::Image img = vxtest::losslessTestImage(
      48, 40, 1, 5,
      [&](uint16_t, int32_t x, int32_t y) { return int32_t((x * 5 + y * 3 + rng() % 40) & 0xFF); });
  RZ3LosslessEncoder::Settings s;
  s.levels = 2;
  s.subblockSize = 16;
  RZ3LosslessEncoder::Result r;
  // EXPECT rather than ASSERT, because this helper returns a value; on failure the partly filled
  // result is still returned.
  EXPECT_EQ(RZ3LosslessEncoder::encode(img, s, r), VX_OK);
  return r;
}

using Records = std::unique_ptr<RZ3SubblockPlane[]>;

// A deep copy through `copyFrom`, so each variant can be edited without touching `stored` or the
// other variants.
Records copyOf(const RZ3SubblockPlane* from) {
  Records to(new RZ3SubblockPlane[kPlanes]);
  for (int p = 0; p < kPlanes; ++p) to[p].copyFrom(from[p]);
  return to;
}

void setBytes(RZ3SubblockPlane& rec, const std::vector<uint8_t>& bytes, bool raw) {
  // An empty vector yields a null pointer with length 0. The record keeps its own `value16`, and
  // the raw flag is passed through.
  uint8_t* data = bytes.empty() ? nullptr : new uint8_t[bytes.size()];
  if (data) std::memcpy(data, bytes.data(), bytes.size());
  rec.set(data, true, int32_t(bytes.size()), rec.value16, raw);
  // The present bit is set explicitly, so a record left with no bytes still counts as present.
  rec.flags |= RZ3SubblockPlane::kFlagPresent;
}

// What the viewer makes of the records: a decode job filled with them.
std::vector<int32_t> viewerDecode(const RZ3ImageInfo& info, unsigned s, int32_t i,
                                  const RZ3SubblockPlane* rec, bool reconstruct) {
  SubblockDecodeJob job;
  EXPECT_EQ(job.prepare(info, uint8_t(s), i, 1), VX_OK);
  for (int p = 0; p < kPlanes; ++p) job.planes()[p].copyFrom(rec[p]);
  // Both sides of every comparison start from this same fill of 7, so only the decoded values can
  // make them differ.
  std::vector<int32_t> out(size_t(job.width()) * job.height(), 7);
  int32_t* bands[1] = {out.data()};
  EXPECT_EQ(job.decode(bands, job.width(), 0, reconstruct), VX_OK);
  return out;
}

// A present plane without bytes is present (the band goes on past it) and
// reads as its continuation: an MQ plane as the single byte 0xFF, a raw one
// as zero bits. An absent plane ends the band. The viewer's decode, the
// optimizer's rebuild and its low-band boost read every such record set
// alike.
TEST(PlaneRecords, ViewerAndOptimizerReadTheSameRecordsAlike) {
  RZ3LosslessEncoder::Result enc = encodeNoise();
  EncodedPlaneStoreClient client(enc);
  RZ3OptimizerSettings settings(enc.info);
  vxtest::RecordingPlaneWriter sink;
  std::unique_ptr<RZ3OptAlg> alg(createOptimizer(settings, nullptr, &sink, &client));
  ASSERT_TRUE(alg);
  // This boost of 3 is the amount added to each coefficient in `want` below.
  ASSERT_EQ(alg->setLowBandBoost(3), VX_OK);
  int cases = 0, laterPlanesMattered = 0;
  for (unsigned s = 0; s < enc.info.subbandCount; ++s) {
    for (uint64_t i = 0; i < enc.info.subblockCount(int(s)); ++i) {
      RZ3SubblockPlane stored[kPlanes];
      ASSERT_EQ(client.readPlanes(int(s), int32_t(i), stored), VX_OK);
      // `p0` is the first present plane. If none is present it becomes 32, and the skip below
      // catches it.
      int p0 = 0;
      while (p0 < kPlanes && !stored[p0].isPresent()) ++p0;
      // For example, `p0` = 5 gives `p` = 6, so planes 6 and 7 must both be present for the case
      // to count.
      const int p = p0 + 1;  // a plane inside the band with planes after it
      if (p + 1 >= kPlanes || !stored[p].isPresent() || !stored[p + 1].isPresent()) continue;
      ++cases;
      SCOPED_TRACE(::testing::Message() << "subband " << s << " subblock " << i << " plane " << p);
      // The coding type is kept from the stored plane, so the continuation bytes match the way the
      // plane is read.
      const bool raw = stored[p].isRaw();

      Records emptied = copyOf(stored);
      setBytes(emptied[p], {}, raw);
      Records continuation = copyOf(stored);
      // A raw plane becomes zero bytes of the stored length; an MQ plane becomes the single byte
      // 0xFF.
      setBytes(continuation[p],
               raw ? std::vector<uint8_t>(size_t(stored[p].length), 0) : std::vector<uint8_t>{0xFF}, raw);
      Records absent = copyOf(stored);
      // Only the present bit is cleared; the plane's bytes stay, but they should be ignored once
      // the band ends.
      absent[p].flags &= uint8_t(~RZ3SubblockPlane::kFlagPresent);
      Records cut = copyOf(stored);
      // Planes `p` onward are released and flagged absent, which is the band ending at `p`.
      for (int q = p; q < kPlanes; ++q) {
        cut[q].release();
        cut[q].flags = 0;
      }

      const struct {
        const char* name;
        const RZ3SubblockPlane* records;
        const RZ3SubblockPlane* sameAs;
      } variants[] = {{"empty plane", emptied.get(), continuation.get()},
                      {"absent plane", absent.get(), cut.get()}};
      for (const auto& v : variants) {
        SCOPED_TRACE(v.name);
        const std::vector<int32_t> plain = viewerDecode(enc.info, s, int32_t(i), v.records, false);
        EXPECT_EQ(plain, viewerDecode(enc.info, s, int32_t(i), v.sameAs, false));
        EXPECT_EQ(viewerDecode(enc.info, s, int32_t(i), v.records, true),
                  viewerDecode(enc.info, s, int32_t(i), v.sameAs, true));

        Records rebuilt = copyOf(v.records);
        RZ3PlaneDesc desc{int32_t(i), 0, uint8_t(s), 0};
        // The rebuild must not change what the viewer decodes, so its output is compared with the
        // variant's own plain decode.
        ASSERT_EQ(alg->reencodeSubblock(desc, rebuilt.get(), 1), VX_OK);
        EXPECT_EQ(viewerDecode(enc.info, s, int32_t(i), rebuilt.get(), false), plain);
        if (alg->boostApplies(desc)) {
          Records boosted = copyOf(v.records);
          ASSERT_EQ(alg->applyLowBandBoost(desc, boosted.get()), VX_OK);
          std::vector<int32_t> want = plain;
          for (int32_t& c : want) c += 3;
          EXPECT_EQ(viewerDecode(enc.info, s, int32_t(i), boosted.get(), false), want);
        }
      }
      // Guards against a vacuous pass: in at least one subblock, cutting the band must decode
      // differently from emptying a single plane. This shows that the planes after `p` are really
      // read.
      if (viewerDecode(enc.info, s, int32_t(i), emptied.get(), false) !=
          viewerDecode(enc.info, s, int32_t(i), cut.get(), false))
        ++laterPlanesMattered;
    }
  }
  EXPECT_GT(cases, 4);
  EXPECT_GT(laterPlanesMattered, 0);
}

}  // namespace
}  // namespace Vantrel
