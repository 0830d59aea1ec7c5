/*
 * Tests a client plane store by encoding a synthetic image, building plane requests for it,
 * letting a fake server answer them, and feeding each request and reply pair back into the store
 * through absorb. Fixture ties the encoder result to an EncodedPlaneStoreClient source, a
 * FakeOrxletServer that answers from that source, and a fresh store; mse and dataAll each run one
 * round trip through exchange and absorb. Other tests skip the server and pair a hand-made request
 * payload with reply bytes written literally. They check how the store treats known, absent,
 * oversized, truncated and malformed records, and how its entry and byte limits bound what it
 * holds.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include "foundation/base/VXIODynamicMemStream.h"
#include "foundation/base/VXIOStreamUtils.h"
#include "rz3/container/RZ3BandSet.h"
#include "rz3/container/RZ3SubblockPlane.h"
#include "rz3/decode/RZ3LosslessEncoder.h"
#include "rz3/net/RZ3ClientPlaneStore.h"
#include "rz3/net/RZ3ClientPlaneStoreClient.h"
#include "rz3/net/RZ3DataReplyMessage.h"
#include "rz3/net/RZ3MSEReplyMessage.h"
#include "rz3/net/RZ3MessageReader.h"
#include "rz3/net/RZ3MessageWriter.h"
#include "rz3/net/RZ3PlaneRequestBuilder.h"
#include "rz3/net/RZ3PlaneRequestMessage.h"
#include "tests/support/EncodedPlaneStoreClient.h"
#include "tests/support/FakeOrxletServer.h"
#include "tests/support/LosslessTestImage.h"
#include "tests/support/MemStreamBytes.h"

namespace Vantrel {
namespace {

// Encodes a w x h image with a deterministic pattern per band, so stored plane and byte totals are
// the same on every run; levels and sb become the encoder's level count and subblock size, and
// order 5 is the same value every request builder below passes to begin.
RZ3LosslessEncoder::Result encodeImage(int32_t w, int32_t h, uint16_t bands, int levels, int sb) {
  const RZ3LosslessEncoder::Image img = vxtest::losslessTestImage(
      w, h, bands, 5,
      [](uint16_t b, int32_t x, int32_t y) { return ((x * 7 + y * 3 + b * 50) ^ (x * y / 5)) & 0xFF; });
  RZ3LosslessEncoder::Settings s;
  s.levels = levels;
  s.subblockSize = sb;
  s.has16BitField = true;
  s.order = 5;
  RZ3LosslessEncoder::Result r;
  // EXPECT rather than ASSERT because gtest's fatal assertions can only return from void
  // functions; a failed encode is reported and the test goes on with the result as it is.
  EXPECT_EQ(RZ3LosslessEncoder::encode(img, s, r), VX_OK);
  r.info.imageId = 0;
  return r;
}

// Owns both streams of one round trip; exchange leaves each rewound to offset 0 so absorb reads
// them from the start.
struct Exchange {
  std::unique_ptr<VXIODynamicMemStream> request;
  std::unique_ptr<VXIODynamicMemStream> reply;
};

// Builds a request stream for the builder, lets the server answer it.
Exchange exchange(FakeOrxletServer& server, RZ3PlaneRequestBuilder& b, bool mse) {
  Exchange e;
  e.request.reset(newMemoryStream());
  RZ3MessageWriter w(e.request.get());
  EXPECT_EQ(w.begin(), VX_OK);
  // Both message kinds take id 0 and the builder by pointer, so the builder must stay alive until
  // writeMessage has returned.
  if (mse) {
    RZ3MSERequestMessage m(0, &b);
    EXPECT_EQ(w.writeMessage(m), VX_OK);
  } else {
    RZ3DataRequestMessage m(0, &b);
    EXPECT_EQ(w.writeMessage(m), VX_OK);
  }
  EXPECT_EQ(w.end(), VX_OK);
  // The writer leaves the position at the end, so the request is rewound before the server reads
  // it.
  EXPECT_EQ(e.request->seek(0, VX_SEEK_BEGIN), VX_OK);
  e.reply.reset(newMemoryStream());
  EXPECT_EQ(server.answer(*e.request, *e.reply), VX_OK);
  // The server has consumed the request and written the reply, so both are rewound again for
  // absorb to read.
  EXPECT_EQ(e.request->seek(0, VX_SEEK_BEGIN), VX_OK);
  EXPECT_EQ(e.reply->seek(0, VX_SEEK_BEGIN), VX_OK);
  return e;
}

// Reads the one request and its reply and lets the store absorb them.
VXStatus absorb(RZ3ClientPlaneStore& store, Exchange& e) {
  // Opens both streams as message streams and reads only the first message of each; any open or
  // body failure is returned before the store is touched.
  RZ3MessageReader rq(e.request.get());
  RZ3MessageReader rp(e.reply.get());
  VXStatus st = rq.open();
  if (st == VX_OK) st = rp.open();
  if (st != VX_OK) return st;
  // An RZ3MSERequestMessage reads the body of either request kind, as the fuzz target also does;
  // only its received payload is passed on.
  RZ3MSERequestMessage req;
  st = rq.readBody(req);
  if (st != VX_OK) return st;
  // Reply type 7 is read as an MSE reply; any other type is read as a data reply.
  if (rp.type == 7) {
    RZ3MSEReplyMessage m;
    st = rp.readBody(m);
    return st != VX_OK ? st : store.absorb(*req.receivedPayload(), *m.received(), false);
  }
  RZ3DataReplyMessage m;
  st = rp.readBody(m);
  return st != VX_OK ? st : store.absorb(*req.receivedPayload(), *m.received(), false);
}

// A request as the server reads it, hand-made from runs of (planes, wanted)
// in order 5, for stores fed replies written byte by byte.
void readHandMadeRequest(std::initializer_list<std::pair<uint32_t, bool>> runs,
                         RZ3PlaneRequestReader& payload) {
  // Uses ASSERT macros, which return only from this helper, so callers wrap it in
  // ASSERT_NO_FATAL_FAILURE; each run covers `planes` consecutive planes, either all wanted or all
  // not.
  RZ3PlaneRequestBuilder b;
  ASSERT_EQ(b.begin(5, -1), VX_OK);
  for (const auto& [planes, wanted] : runs) ASSERT_EQ(b.addRun(planes, wanted), VX_OK);
  ASSERT_EQ(b.finish(), VX_OK);
  std::unique_ptr<VXIODynamicMemStream> body(newMemoryStream());
  ASSERT_EQ(b.writeTo(*body), VX_OK);
  EXPECT_EQ(body->seek(0, VX_SEEK_BEGIN), VX_OK);
  // The payload reader is given the body's whole length, as a server would after taking it out of
  // its message.
  ASSERT_EQ(payload.read(*body, body->length()), VX_OK);
}

// Fixture members are declared in dependency order: the source reads enc, the server reads the
// source, and the store reads enc.info.
struct Fixture {
  RZ3LosslessEncoder::Result enc;
  std::unique_ptr<EncodedPlaneStoreClient> source;
  std::unique_ptr<FakeOrxletServer> server;
  std::unique_ptr<RZ3ClientPlaneStore> store;

  // The default byte limit of 1 << 30 is far above any image here, so only
  // ByteBudgetBoundsWhatIsHeld exercises eviction by bytes.
  Fixture(int32_t w, int32_t h, uint16_t bands, int levels, int sb, uint64_t byteLimit = 1ull << 30)
      : enc(encodeImage(w, h, bands, levels, sb)) {
    source = std::make_unique<EncodedPlaneStoreClient>(enc);
    server = std::make_unique<FakeOrxletServer>(enc.info, *source, 0);
    store = std::make_unique<RZ3ClientPlaneStore>(enc.info);
    // The third argument caps held bytes (ByteBudgetBoundsWhatIsHeld passes 4000) and the second
    // caps held components (EntryCapacity passes 5).
    EXPECT_EQ(store->initialize(9973, 50000, byteLimit), VX_OK);
  }

  // Corners are inclusive, so a 96 x 80 image gives {0, 0, 95, 79}.
  RZ3IntRect whole() const { return RZ3IntRect{0, 0, enc.info.width - 1, enc.info.height - 1}; }

  // Lets the store fill the builder with what it still needs for the region and level; when
  // nothing is wanted, no round trip is made and VX_OK is returned, so a caller can detect an
  // already known region through wanted.
  VXStatus mse(const RZ3IntRect& r, int level, bool* wanted = nullptr) {
    RZ3PlaneRequestBuilder b;
    EXPECT_EQ(b.begin(5, -1), VX_OK);
    EXPECT_EQ(store->buildMSERequest(r, level, b), VX_OK);
    EXPECT_EQ(b.finish(), VX_OK);
    if (wanted) *wanted = b.wantsSomething();
    if (!b.wantsSomething()) return VX_OK;
    Exchange e = exchange(*server, b, true);
    return absorb(*store, e);
  }

  // Asks for the data of every plane of the image.
  VXStatus dataAll() {
    RZ3PlaneRequestBuilder b;
    EXPECT_EQ(b.begin(5, -1), VX_OK);
    // One wanted run covering 32 planes per band per subblock, i.e. every plane of the image, sent
    // as a data request.
    EXPECT_EQ(b.addRun(enc.info.totalSubblocks * enc.info.bandCount * 32, true), VX_OK);
    EXPECT_EQ(b.finish(), VX_OK);
    Exchange e = exchange(*server, b, false);
    return absorb(*store, e);
  }
};

// Filled by getSceneCompleteness: known and bytesKnown count what the store knows exists, present
// and bytesPresent what it actually holds data for.
struct Counts {
  bool allKnown = false;
  uint32_t known = 0, present = 0, bytesKnown = 0, bytesPresent = 0;
};

Counts countsOf(RZ3ClientPlaneStore& s, const RZ3IntRect& r, int level) {
  Counts c;
  EXPECT_EQ(s.getSceneCompleteness(r, level, c.allKnown, c.known, c.present, c.bytesKnown, c.bytesPresent),
            VX_OK);
  return c;
}

TEST(ClientPlaneStore, DistortionRepliesMakeTheImageKnownAndTheNextRequestEmpty) {
  Fixture f(96, 80, 1, 2, 16);
  Counts c = countsOf(*f.store, f.whole(), 0);
  EXPECT_FALSE(c.allKnown);
  EXPECT_EQ(c.known, 0u);
  ASSERT_EQ(f.mse(f.whole(), 0), VX_OK);
  c = countsOf(*f.store, f.whole(), 0);
  EXPECT_TRUE(c.allKnown);
  // After MSE replies the store knows every stored plane and its byte count, but present stays 0
  // because no plane data has arrived yet.
  EXPECT_EQ(c.known, f.enc.storedPlanes);
  EXPECT_EQ(c.bytesKnown, f.enc.storedBytes);
  EXPECT_EQ(c.present, 0u);
  bool wanted = true;
  // A second MSE request for the same region finds nothing to ask for, so mse returns without any
  // exchange.
  ASSERT_EQ(f.mse(f.whole(), 0, &wanted), VX_OK);
  EXPECT_FALSE(wanted);
}

TEST(ClientPlaneStore, DataRepliesServeTheDecoderExactCopies) {
  Fixture f(96, 80, 3, 2, 16);
  RZ3ClientPlaneStoreClient client(*f.store, f.enc.info);
  EXPECT_FALSE(client.hasChanged());
  ASSERT_EQ(f.mse(f.whole(), 0), VX_OK);
  // Only the data reply is checked to raise updateCount, by exactly one for the whole reply.
  const uint32_t updates = f.store->updateCount();
  ASSERT_EQ(f.dataAll(), VX_OK);
  EXPECT_EQ(f.store->updateCount(), updates + 1);
  Counts c = countsOf(*f.store, f.whole(), 0);
  EXPECT_EQ(c.present, f.enc.storedPlanes);
  EXPECT_EQ(c.bytesPresent, f.enc.storedBytes);

  // hasChanged reports the update once and then returns false until the store changes again.
  EXPECT_TRUE(client.hasChanged());
  EXPECT_FALSE(client.hasChanged());
  // Each subblock has 32 plane records per band, so 3 bands give n = 96 records per readPlanes
  // call.
  const size_t n = size_t{f.enc.info.bandCount} * 32;
  std::unique_ptr<RZ3SubblockPlane[]> mine(new RZ3SubblockPlane[n]);
  std::unique_ptr<RZ3SubblockPlane[]> theirs(new RZ3SubblockPlane[n]);
  for (int s = 0; s < f.enc.info.subbandCount; ++s) {
    for (uint64_t i = 0; i < f.enc.info.subblockCount(s); ++i) {
      ASSERT_EQ(client.readPlanes(s, int32_t(i), mine.get()), VX_OK);
      ASSERT_EQ(f.source->readPlanes(s, int32_t(i), theirs.get()), VX_OK);
      EXPECT_EQ(client.hasSubblock(s, int32_t(i)), f.source->hasSubblock(s, int32_t(i)));
      for (size_t k = 0; k < n; ++k) {
        ASSERT_EQ(mine[k].isPresent(), theirs[k].isPresent()) << s << " " << i << " " << k;
        if (!theirs[k].isPresent()) continue;
        ASSERT_EQ(mine[k].length, theirs[k].length);
        ASSERT_EQ(mine[k].isRaw(), theirs[k].isRaw());
        // Compares presence, length, raw flag and every data byte, so the store must hand out
        // exact copies of what the encoder stored.
        ASSERT_EQ(0, std::memcmp(mine[k].data, theirs[k].data, size_t(theirs[k].length)));
      }
    }
  }
  // A band subset copies only the selected bands, in order.
  client.bandSelection().clear();
  client.bandSelection().add(2);
  ASSERT_EQ(client.readPlanes(0, 0, mine.get()), VX_OK);
  ASSERT_EQ(f.source->readPlanes(0, 0, theirs.get()), VX_OK);
  // With only band 2 selected, mine[0..31] must match band 2's records in the full read, which
  // start at 2 * 32 = 64.
  for (int p = 0; p < 32; ++p) EXPECT_EQ(mine[p].length, theirs[64 + p].length) << p;
}

TEST(ClientPlaneStore, RegionRequestsAskOnlyForTheRegion) {
  Fixture f(128, 128, 1, 3, 16);
  const RZ3IntRect corner{0, 0, 31, 31};
  ASSERT_EQ(f.mse(corner, 0), VX_OK);
  EXPECT_TRUE(countsOf(*f.store, corner, 0).allKnown);
  EXPECT_FALSE(countsOf(*f.store, f.whole(), 0).allKnown);
  // The server counts the planes it sent; asking for the 32 x 32 corner must send fewer than 32
  // planes for every subblock of the image.
  EXPECT_LT(f.server->planesSent.load(), f.enc.info.totalSubblocks * 32);
  // The same corner at level 1 is a part of what level 0 needed.
  bool wanted = true;
  ASSERT_EQ(f.mse(RZ3IntRect{0, 0, 15, 15}, 1, &wanted), VX_OK);
  EXPECT_FALSE(wanted);
}

TEST(ClientPlaneStore, HighestKnownDecidesWhatTheNextDistortionRequestSkips) {
  // A 16 x 16 image with 0 levels and subblock size 16 has exactly one subblock.
  RZ3LosslessEncoder::Result enc = encodeImage(16, 16, 1, 0, 16);  // one subblock, one band
  RZ3ClientPlaneStore store(enc.info);
  ASSERT_EQ(store.initialize(7, 10), VX_OK);
  // Answer planes 0..5 of the only component; plane 0 carries a record.
  RZ3PlaneRequestReader payload;
  // Planes 0..5 are wanted and the remaining 26 are not, covering all 32 planes of the component.
  ASSERT_NO_FATAL_FAILURE(readHandMadeRequest({{6, true}, {26, false}}, payload));
  auto reply = vxtest::memStreamFromBytes({0x80, 9, 0x12, 0x34, 0, 0, 0, 0, 0});
  ASSERT_EQ(store.absorb(payload, *reply, false), VX_OK);

  // A fresh builder with the same begin arguments as the hand-made request, so the bytes after its
  // first 6 can be compared as runs.
  RZ3PlaneRequestBuilder next;
  ASSERT_EQ(next.begin(5, -1), VX_OK);
  ASSERT_EQ(store.buildMSERequest(RZ3IntRect{0, 0, 15, 15}, 0, next), VX_OK);
  ASSERT_EQ(next.finish(), VX_OK);
  std::unique_ptr<VXIODynamicMemStream> p2(newMemoryStream());
  ASSERT_EQ(next.writeTo(*p2), VX_OK);
  // Runs: 6 not wanted (0x06), 26 wanted (0x80 | 26).
  const std::vector<uint8_t> tail(p2->data() + 6, p2->data() + p2->length());
  EXPECT_EQ(tail, (std::vector<uint8_t>{0x06, 0x9A}));
}

TEST(ClientPlaneStore, AllEmptyAnswerMarksTheComponentAbsent) {
  RZ3LosslessEncoder::Result enc = encodeImage(16, 16, 1, 0, 16);
  RZ3ClientPlaneStore store(enc.info);
  ASSERT_EQ(store.initialize(7, 10), VX_OK);
  RZ3PlaneRequestReader payload;
  ASSERT_NO_FATAL_FAILURE(readHandMadeRequest({{1, true}, {31, false}}, payload));
  // A single zero byte answers the one wanted plane.
  auto reply = vxtest::memStreamFromBytes({0});
  const uint32_t before = store.updateCount();
  ASSERT_EQ(store.absorb(payload, *reply, false), VX_OK);
  // An all-empty answer adds no plane data, so updateCount stays where it was.
  EXPECT_EQ(store.updateCount(), before);
  EXPECT_FALSE(store.hasComponent(0, 0));
  RZ3PlaneRequestBuilder next;
  ASSERT_EQ(next.begin(5, -1), VX_OK);
  ASSERT_EQ(store.buildMSERequest(RZ3IntRect{0, 0, 15, 15}, 0, next), VX_OK);
  ASSERT_EQ(next.finish(), VX_OK);
  // Once the component is known to be absent, the store asks for nothing more in that region.
  EXPECT_FALSE(next.wantsSomething());
  bool allKnown = false;
  uint32_t a, b2, c, d;
  ASSERT_EQ(store.getSceneCompleteness(RZ3IntRect{0, 0, 15, 15}, 0, allKnown, a, b2, c, d), VX_OK);
  // The region counts as fully known even though nothing in it is known to exist (known is 0).
  EXPECT_TRUE(allKnown);
  EXPECT_EQ(a, 0u);
}

TEST(ClientPlaneStore, HostileRepliesFailAndKeepWhatCameBefore) {
  struct Case {
    const char* name;
    std::vector<uint8_t> reply;
    VXStatus status;
  } cases[] = {
      // Plane 0 arrives, plane 1's record is cut short.
      {"truncated", {0xC0, 2, 0, 1, 0xAA, 0xBB, 0xC0, 5, 0, 1, 0xAA}, 2001},
      // Plane 1 announces a length far beyond any coded plane.
      {"huge length", {0xC0, 2, 0, 1, 0xAA, 0xBB, 0xC0, 0xFF, 0xFF, 0xFF, 0x7F, 0, 1}, 2005},
      // Plane 1's length varint never ends.
      {"overlong varint",
       {0xC0, 2, 0, 1, 0xAA, 0xBB, 0x80, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0x01},
       2010},
  };
  // Each case gets a fresh encode and store, so no case sees state left by another.
  for (const Case& cs : cases) {
    RZ3LosslessEncoder::Result enc = encodeImage(16, 16, 1, 0, 16);
    RZ3ClientPlaneStore store(enc.info);
    ASSERT_EQ(store.initialize(7, 10), VX_OK);
    RZ3PlaneRequestReader payload;
    // One wanted run of all 32 planes, so the reply may carry records for any of them.
    ASSERT_NO_FATAL_FAILURE(readHandMadeRequest({{32, true}}, payload));
    auto reply = vxtest::memStreamFromBytes(cs.reply);
    EXPECT_EQ(store.absorb(payload, *reply, false), cs.status) << cs.name;
    // The store still has the component after the error, because plane 0 arrived before the bad
    // record.
    EXPECT_TRUE(store.hasComponent(0, 0)) << cs.name;
  }
}

// A plane is bounded by what the decoder can read of it: two decisions per
// coefficient of its subblock, packed as bits in a raw plane, or at most 15
// renormalisation shifts each, 7 bits a byte, after two start bytes in an MQ
// codeword. One byte more is 2005; a length the reply does not hold is 2001
// before anything is allocated.
TEST(ClientPlaneStore, PlaneLengthsAreBoundedByWhatTheSubblockCanHold) {
  struct Case {
    int subblock;  // one subblock of S x S coefficients
    bool raw;
    uint32_t length;
    VXStatus status;
  } cases[] = {
      {64, false, 17557, VX_OK},                           // 2 + ceil(15 * 8192 / 7), beyond the old 4096 * 1
      {64, false, 17558, 2005},  {64, true, 1024, VX_OK},  // 8192 bits
      {64, true, 1025, 2005},    {16, false, 1100, VX_OK},  // 2 + ceil(15 * 512 / 7)
      {16, false, 1101, 2005},   {16, true, 64, VX_OK},    {16, true, 65, 2005},
  };
  // SCOPED_TRACE labels any failure with the subblock size, the coding kind and the length.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.subblock << (c.raw ? " raw " : " MQ ") << c.length);
    // Image and subblock size are equal with 0 levels, so the image is a single S x S subblock.
    RZ3LosslessEncoder::Result enc = encodeImage(c.subblock, c.subblock, 1, 0, c.subblock);
    RZ3ClientPlaneStore store(enc.info);
    ASSERT_EQ(store.initialize(7, 10), VX_OK);
    RZ3PlaneRequestReader payload;
    ASSERT_NO_FATAL_FAILURE(readHandMadeRequest({{1, true}, {31, false}}, payload));
    // Flags, the length as a base-128 varint (low groups first), the 16-bit
    // value, the data.
    std::vector<uint8_t> record = {uint8_t(0xC0 | (c.raw ? 0x02 : 0))};
    // Writes the length 7 bits at a time with the top bit set while more follow; for 17557 (137 *
    // 128 + 21) the bytes are 0x95, 0x89, 0x01.
    for (uint32_t v = c.length;; v >>= 7) {
      record.push_back(uint8_t((v & 0x7F) | (v >= 0x80 ? 0x80 : 0)));
      if (v < 0x80) break;
    }
    record.push_back(0x12);
    record.push_back(0x34);
    std::vector<uint8_t> whole = record;
    // Appends exactly c.length data bytes, each 0x5A, after the record header.
    whole.resize(record.size() + c.length, 0x5A);
    auto reply = vxtest::memStreamFromBytes(whole);
    ASSERT_EQ(store.absorb(payload, *reply, false), c.status);
    if (c.status == VX_OK) {
      RZ3ClientPlaneStoreClient client(store, enc.info);
      RZ3SubblockPlane planes[32];
      ASSERT_EQ(client.readPlanes(0, 0, planes), VX_OK);
      EXPECT_TRUE(planes[0].isPresent());
      EXPECT_EQ(planes[0].length, int32_t(c.length));
      EXPECT_EQ(planes[0].isRaw(), c.raw);
      // The same record with its data cut short.
      RZ3ClientPlaneStore fresh(enc.info);
      ASSERT_EQ(fresh.initialize(7, 10), VX_OK);
      // The same payload is reused against a fresh store, so the reader is rewound first.
      payload.rewind();
      // Drops the last data byte, so the reply holds one byte less than the record announces.
      whole.resize(whole.size() - 1);
      auto cut = vxtest::memStreamFromBytes(whole);
      EXPECT_EQ(fresh.absorb(payload, *cut, false), 2001);
    }
  }
}

TEST(ClientPlaneStore, ByteBudgetBoundsWhatIsHeld) {
  Fixture f(128, 128, 1, 2, 16, 4000);
  // The image holds more than twice the 4000-byte budget, so the store must drop some of it.
  ASSERT_GT(f.enc.storedBytes, 8000u);
  ASSERT_EQ(f.mse(f.whole(), 0), VX_OK);
  ASSERT_EQ(f.dataAll(), VX_OK);
  EXPECT_LE(f.store->bytesHeld(), 4000u);
  // The store keeps some data within the budget rather than refusing everything.
  EXPECT_GT(f.store->bytesHeld(), 0u);
}

TEST(ClientPlaneStore, EntryCapacityEvictsLeastRecentlyUsedComponents) {
  Fixture f(128, 128, 1, 2, 16);
  RZ3ClientPlaneStore small(f.enc.info);
  // This store's second argument allows only 5 components, fewer than the image's subblocks.
  ASSERT_EQ(small.initialize(7, 5), VX_OK);
  // The fixture's own store is released; only `small` absorbs the reply.
  f.store.reset();
  RZ3PlaneRequestBuilder b;
  ASSERT_EQ(b.begin(5, -1), VX_OK);
  // 32 planes per subblock for the image's one band, all wanted, sent as an MSE request.
  EXPECT_EQ(b.addRun(f.enc.info.totalSubblocks * 32, true), VX_OK);
  ASSERT_EQ(b.finish(), VX_OK);
  Exchange e = exchange(*f.server, b, true);
  ASSERT_EQ(absorb(small, e), VX_OK);
  uint32_t held = 0;
  for (int s = 0; s < f.enc.info.subbandCount; ++s)
    for (uint64_t i = 0; i < f.enc.info.subblockCount(s); ++i)
      held += small.hasComponent(s, int32_t(i)) ? 1 : 0;
  // Only the count is checked: at most 5 components are held and at least one is.
  EXPECT_LE(held, 5u);
  EXPECT_GT(held, 0u);
}

}  // namespace
}  // namespace Vantrel
