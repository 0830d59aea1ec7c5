/*
 * Checks the plane request payload. RZ3PlaneRequestBuilder collects runs of planes marked wanted
 * or unwanted and cuts them to a byte budget. It writes them after four magic bytes, an order kind
 * and a run-byte length. RZ3PlaneRequestReader parses that payload and returns the runs one at a
 * time. payloadOf and runsOf join the two through memory streams, and the last test carries a
 * payload through the message framing.
 */
#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "foundation/base/VXIODynamicMemStream.h"
#include "foundation/base/VXIOStreamUtils.h"
#include "rz3/net/RZ3MessageReader.h"
#include "rz3/net/RZ3MessageWriter.h"
#include "rz3/net/RZ3PayloadVarint.h"
#include "rz3/net/RZ3PlaneRequestBuilder.h"
#include "rz3/net/RZ3PlaneRequestMessage.h"
#include "rz3/net/RZ3PlaneRequestReader.h"

namespace Vantrel {
namespace {

using Bytes = std::vector<uint8_t>;
using PlaneRun = std::pair<uint64_t, bool>;

// Call only after finish; returns every byte writeTo put in the stream.
Bytes payloadOf(RZ3PlaneRequestBuilder& b) {
  std::unique_ptr<VXIODynamicMemStream> s(newMemoryStream());
  EXPECT_EQ(b.writeTo(*s), VX_OK);
  return Bytes(s->data(), s->data() + s->length());
}

// read is given the exact payload length, then nextRun is drained until atEnd, keeping the runs in
// order.
std::vector<PlaneRun> runsOf(const Bytes& payload) {
  std::unique_ptr<VXIODynamicMemStream> s(newMemoryStream());
  s->write(payload.data(), static_cast<uint32_t>(payload.size()));
  EXPECT_EQ(s->seek(0, VX_SEEK_BEGIN), VX_OK);
  RZ3PlaneRequestReader r;
  EXPECT_EQ(r.read(*s, payload.size()), VX_OK);
  std::vector<PlaneRun> runs;
  while (!r.atEnd()) {
    PlaneRun run;
    EXPECT_EQ(r.nextRun(run.first, run.second), VX_OK);
    runs.push_back(run);
  }
  return runs;
}

TEST(PlaneRequestBuilder, MergesRunsAndEncodesVarints) {
  RZ3PlaneRequestBuilder b;
  ASSERT_EQ(b.begin(5, -1), VX_OK);
  EXPECT_EQ(b.addRun(5, false), VX_OK);
  EXPECT_EQ(b.addRun(3, false), VX_OK);
  EXPECT_EQ(b.addRun(0, true), VX_OK);
  EXPECT_EQ(b.addRun(2, true), VX_OK);
  ASSERT_EQ(b.finish(), VX_OK);
  EXPECT_TRUE(b.wantsSomething());
  // The unwanted 5 and 3 merge into 8 and the zero-count wanted run is dropped. After the magic
  // bytes and kind 5 come the run-byte length 2, then 0x08 (8, unwanted) and 0x82 (bit 7 for
  // wanted, count 2).
  EXPECT_EQ(payloadOf(b), (Bytes{0x70, 0x72, 0x63, 0x01, 5, 2, 0x08, 0x82}));
}

TEST(PlaneRequestBuilder, CountEncodings) {
  // In a run's first byte, bit 7 marks wanted, bit 6 says more bytes follow and bits 0 to 5 hold
  // the low count bits; each further byte adds 7 bits. So 64 is 0xC0 then 1 shifted by 6, 8191 is
  // 63 plus 127 shifted by 6, and 8192 needs 1 shifted by 13.
  const std::pair<uint64_t, Bytes> cases[] = {
      {63, {0xBF}}, {64, {0xC0, 0x01}}, {8191, {0xFF, 0x7F}}, {8192, {0xC0, 0x80, 0x01}}};
  for (const auto& [count, expect] : cases) {
    RZ3PlaneRequestBuilder b;
    ASSERT_EQ(b.begin(5, -1), VX_OK);
    EXPECT_EQ(b.addRun(count, true), VX_OK);
    ASSERT_EQ(b.finish(), VX_OK);
    Bytes p = payloadOf(b);
    // Skipping six bytes passes the magic, the kind and the one-byte length ahead of the runs.
    EXPECT_EQ(Bytes(p.begin() + 6, p.end()), expect) << count;
    EXPECT_EQ(runsOf(p), (std::vector<PlaneRun>{{count, true}}));
  }
}

TEST(PlaneRequestBuilder, OnlyUnwantedRunsWantNothing) {
  RZ3PlaneRequestBuilder b;
  ASSERT_EQ(b.begin(5, -1), VX_OK);
  EXPECT_EQ(b.addRun(100, false), VX_OK);
  ASSERT_EQ(b.finish(), VX_OK);
  EXPECT_FALSE(b.wantsSomething());
}

TEST(PlaneRequestBuilder, BudgetCutsIntoOneFinalUnwantedRun) {
  // Alternating single planes: each closed run costs one byte.
  const int32_t maxSize = RZ3PlaneRequestBuilder::kRequestOverhead + 20;
  RZ3PlaneRequestBuilder b;
  ASSERT_EQ(b.begin(5, maxSize), VX_OK);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(b.addRun(1, i % 2 == 0), VX_OK);
  ASSERT_EQ(b.finish(), VX_OK);
  // Expected result: 19 single-plane runs fit, and the remaining 1000 - 19 = 981 planes, wanted or
  // not, fold into one final unwanted run.
  const std::vector<PlaneRun> runs = runsOf(payloadOf(b));
  ASSERT_EQ(runs.size(), 20u);
  uint64_t total = 0;
  for (size_t i = 0; i < 19; ++i) {
    EXPECT_EQ(runs[i], PlaneRun(1, i % 2 == 0)) << i;
    total += runs[i].first;
  }
  EXPECT_FALSE(runs.back().second);
  EXPECT_EQ(total + runs.back().first, 1000u);
}

// The runs stay below maximum - 18 and one final run follows; 768 bytes
// carry fewer than 750 bytes of runs plus the final run.
TEST(PlaneRequestBuilder, RunsStayWithinTheBudgetPlusTheFinalRun) {
  for (int32_t maxSize : {40, 100, 768, 2000}) {
    RZ3PlaneRequestBuilder b;
    ASSERT_EQ(b.begin(5, maxSize), VX_OK);
    // Runs of growing counts so that varints of several lengths appear, and
    // a huge tail that makes the final run long.
    for (uint64_t i = 0; i < 5000; ++i) ASSERT_EQ(b.addRun(1 + (i * 37) % 300, i % 2 == 1), VX_OK);
    EXPECT_EQ(b.addRun(uint64_t(1) << 40, false), VX_OK);
    ASSERT_EQ(b.finish(), VX_OK);
    const std::vector<PlaneRun> runs = runsOf(payloadOf(b));
    ASSERT_FALSE(runs.empty());
    const uint32_t finalSize = RZ3PayloadVarint::byteCount(runs.back().first, 1);
    // The runs before the final one stay strictly under maxSize - 18, and the next check puts them
    // within 8 bytes of that bound, so little of the budget is left unused.
    EXPECT_LT(b.runBytes() - finalSize, uint32_t(maxSize - 18)) << maxSize;
    EXPECT_GE(b.runBytes() - finalSize + 8, uint32_t(maxSize - 18)) << maxSize << ": the budget is used";
    // The message layer carries it whole.
    std::unique_ptr<VXIODynamicMemStream> s(newMemoryStream());
    RZ3MessageWriter w(s.get());
    ASSERT_EQ(w.begin(), VX_OK);
    // The message layer must accept a payload filled up to its budget plus a final run.
    RZ3DataRequestMessage m(0xFFFFFFF0u, &b);
    ASSERT_EQ(w.writeMessage(m), VX_OK);
    ASSERT_EQ(w.end(), VX_OK);
  }
}

// A request wants something only when it carries a wanted run: the only
// wanted run cut by the budget leaves a request that asks for nothing, and
// sending it would bring nothing back while counting as progress.
TEST(PlaneRequestBuilder, CutOnlyWantedRunWantsNothing) {
  RZ3PlaneRequestBuilder b;
  ASSERT_EQ(b.begin(5, 20), VX_OK);  // budget 2: one 1-byte run fits
  ASSERT_EQ(b.addRun(1, false), VX_OK);
  ASSERT_EQ(b.addRun(1, true), VX_OK);
  ASSERT_EQ(b.addRun(1, false), VX_OK);
  ASSERT_EQ(b.finish(), VX_OK);
  // The first unwanted plane fits, and the wanted plane is cut and joins the last plane in an
  // unwanted final run of 2, so nothing is asked for.
  EXPECT_EQ(runsOf(payloadOf(b)), (std::vector<PlaneRun>{{1, false}, {2, false}}));
  EXPECT_FALSE(b.wantsSomething());
  EXPECT_EQ(b.wantedPlanes(), 0u);
  // A tiny limit does not wrap into no limit.
  RZ3PlaneRequestBuilder tiny;
  // A limit of 10 leaves no room for any run, and only the final run remains.
  ASSERT_EQ(tiny.begin(5, 10), VX_OK);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(tiny.addRun(1, i % 2 == 0), VX_OK);
  ASSERT_EQ(tiny.finish(), VX_OK);
  EXPECT_EQ(runsOf(payloadOf(tiny)).size(), 1u);
}

// Each payload must fail in read with its own status. A wrong fourth magic byte gives 2006,
// running out before the magic or the kind gives 2001, a ten-byte length varint gives 2010, and a
// length beyond the remaining bytes gives 2005.
TEST(PlaneRequestReader, RefusesBadPayloads) {
  struct Case {
    const char* name;
    Bytes body;
    VXStatus status;
  } cases[] = {
      {"fourth magic byte 2", {0x70, 0x72, 0x63, 0x02, 5, 0}, 2006},
      {"short magic", {0x70, 0x72}, 2001},
      {"no kind", {0x70, 0x72, 0x63, 0x01}, 2001},
      {"over-long length",
       {0x70, 0x72, 0x63, 0x01, 5, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01},
       2010},
      {"length beyond the body", {0x70, 0x72, 0x63, 0x01, 5, 3, 0x81}, 2005},
  };
  for (const Case& c : cases) {
    std::unique_ptr<VXIODynamicMemStream> s(newMemoryStream());
    s->write(c.body.data(), static_cast<uint32_t>(c.body.size()));
    EXPECT_EQ(s->seek(0, VX_SEEK_BEGIN), VX_OK);
    RZ3PlaneRequestReader r;
    EXPECT_EQ(r.read(*s, c.body.size()), c.status) << c.name;
  }
}

// read accepts both bodies because their lengths match, and the errors show only in nextRun: a
// nine-byte run varint, and a first run byte with its continuation bit set and nothing after it.
TEST(PlaneRequestReader, OverlongRunAndTruncatedRunFail) {
  for (const Bytes& runs : {Bytes{0xC0, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, Bytes{0xC0}}) {
    Bytes body = {0x70, 0x72, 0x63, 0x01, 5, static_cast<uint8_t>(runs.size())};
    body.insert(body.end(), runs.begin(), runs.end());
    std::unique_ptr<VXIODynamicMemStream> s(newMemoryStream());
    s->write(body.data(), static_cast<uint32_t>(body.size()));
    EXPECT_EQ(s->seek(0, VX_SEEK_BEGIN), VX_OK);
    RZ3PlaneRequestReader r;
    ASSERT_EQ(r.read(*s, body.size()), VX_OK);
    uint64_t c = 0;
    bool w = false;
    EXPECT_NE(r.nextRun(c, w), VX_OK);
  }
}

TEST(PlaneRequestMessage, RoundTripsThroughTheFraming) {
  RZ3PlaneRequestBuilder b;
  ASSERT_EQ(b.begin(5, 768), VX_OK);
  EXPECT_EQ(b.addRun(40, false), VX_OK);
  EXPECT_EQ(b.addRun(26, true), VX_OK);
  EXPECT_EQ(b.addRun(1000, false), VX_OK);
  ASSERT_EQ(b.finish(), VX_OK);
  std::unique_ptr<VXIODynamicMemStream> s(newMemoryStream());
  RZ3MessageWriter w(s.get());
  ASSERT_EQ(w.begin(), VX_OK);
  RZ3MSERequestMessage out(2, &b);
  ASSERT_EQ(w.writeMessage(out), VX_OK);
  ASSERT_EQ(w.end(), VX_OK);
  EXPECT_EQ(s->seek(0, VX_SEEK_BEGIN), VX_OK);
  RZ3MessageReader r(s.get());
  ASSERT_EQ(r.open(), VX_OK);
  // Type 6 and id 2 come back from the frame head.
  EXPECT_EQ(r.type, 6);
  EXPECT_EQ(r.id, 2u);
  RZ3MSERequestMessage in;
  ASSERT_EQ(r.readBody(in), VX_OK);
  RZ3PlaneRequestReader* p = in.receivedPayload();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->orderKind(), 5);
  uint64_t wanted = 0;
  // Only the wanted run of 26 planes is counted; the unwanted 40 and 1000 are not.
  ASSERT_EQ(p->countWanted(wanted), VX_OK);
  EXPECT_EQ(wanted, 26u);
}

}  // namespace
}  // namespace Vantrel
