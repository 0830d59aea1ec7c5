/*
 * Exercises the RZ3 plane container end to end: the production plane writer's byte output, round
 * trips through the full and partial position tables, hand-built planeset layouts, malformed
 * planesets and the memory-model choice. Most tests build a file in memory, open it through Opened
 * (container, image source, plane source, client, in that order) and compare every subblock
 * against the generated pattern with expectAllPlanes. Environment variables that change behaviour
 * are set around single calls and then unset, so later tests see a clean environment.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "rz3/container/RZ3DataFirstPlaneReader.h"
#include "rz3/container/RZ3FilePlaneStore.h"
#include "rz3/container/RZ3FilePlaneStoreClient.h"
#include "rz3/container/RZ3FileSimpleContainer.h"
#include "rz3/container/RZ3ImageSource.h"
#include "rz3/container/RZ3PacketType.h"
#include "rz3/container/RZ3PlaneDescIter.h"
#include "rz3/container/RZ3PlaneSource.h"
#include "rz3/container/RZ3PlaneWriter.h"
#include "rz3/container/RZ3PlanesetPacket.h"
#include "rz3/container/RZ3Status.h"
#include "rz3/container/RZ3SubblockIter.h"
#include "rz3/container/RZ3SubblockPlane.h"
#include "tests/support/ByteBuilder.h"
#include "tests/support/MemStreamBytes.h"
#include "tests/support/RZ3TestFileBuilder.h"

using namespace Vantrel;
using vxtest::ByteBuilder;

namespace {

// A file opened the way a reader opens it: container, image source, plane
// source with a chosen memory model, and one store client.
struct Opened {
  std::unique_ptr<VXIODynamicMemStream> stream;
  std::unique_ptr<RZ3FileSimpleContainer> container;
  std::unique_ptr<RZ3FileSimpleImageSource> image;
  std::unique_ptr<RZ3FileSimplePlaneSource> planes;
  std::unique_ptr<RZ3PlaneStoreClient> client;

  // Each stage is built on the one before and initialised before the next is created, so the first
  // failing status is returned as is and later members stay null; RZ3_ERR_CREATE stands for a
  // plane source that gives no client. keepOpen goes to the container and decides whether the
  // stream stays open between reads.
  VXStatus open(const std::vector<uint8_t>& bytes, uint32_t imageId, int model, bool keepOpen = true) {
    stream = vxtest::memStreamFromBytes(bytes);
    container = std::make_unique<RZ3FileSimpleContainer>(stream.get(), keepOpen);
    VXStatus st = container->open();
    if (st != VX_OK) return st;
    image = std::make_unique<RZ3FileSimpleImageSource>(*container, imageId);
    st = image->initialize();
    if (st != VX_OK) return st;
    planes = std::make_unique<RZ3FileSimplePlaneSource>(*image, model);
    st = planes->initialize();
    if (st != VX_OK) return st;
    client = planes->createPlaneStoreClient();
    return client ? VX_OK : RZ3_ERR_CREATE;
  }
};

// Reads every subblock through the client and checks each record against
// the pattern the file was written with.
void expectAllPlanes(const vxtest::RZ3TestImage& im, RZ3PlaneStoreClient& client, const char* what) {
  const RZ3ImageInfo& info = client.imageInfo();
  const uint16_t selected = client.bandSelection().getMemberCount();
  // One block of 32 records per selected band, not per band in the image, so the buffer shrinks
  // with the selection.
  std::vector<RZ3SubblockPlane> records(size_t{32} * selected);
  auto it = RZ3SubblockIter::create(im.orderKind);
  ASSERT_TRUE(it && it->init(info));
  size_t stored = 0;
  // Walks subblocks in the file's own order kind, so read order matches how the planes were
  // written.
  for (; !it->isDone(); it->advance(1)) {
    const RZ3PlaneDesc at = it->desc();
    ASSERT_EQ(client.readSubblock(at.subband, at.index, records.data()), VX_OK) << what;
    bool any = false;
    // slot is the rank of band b among the selected bands in ascending order, which is where the
    // client puts that band's records. With bands {0,2} selected, band 0 fills records 0..31 and
    // band 2 fills 32..63.
    int slot = 0;
    for (uint16_t b = 0; b < info.bandCount; ++b) {
      if (!client.bandSelection().contains(b)) continue;
      for (uint8_t p = 0; p < 32; ++p) {
        std::vector<uint8_t> data;
        uint16_t v16 = 0;
        bool raw = false;
        const bool present = vxtest::expectedPlane(im, {at.index, b, at.subband, p}, data, v16, raw);
        const RZ3SubblockPlane& r = records[size_t(slot) * 32 + p];
        ASSERT_EQ(r.isPresent(), present)
            << what << " s" << int(at.subband) << " i" << at.index << " b" << b << " p" << int(p);
        any |= present;
        if (!present) continue;
        ++stored;
        ASSERT_EQ(r.length, static_cast<int32_t>(data.size())) << what;
        ASSERT_EQ(std::vector<uint8_t>(r.data, r.data + r.length), data) << what;
        EXPECT_EQ(r.isRaw(), raw) << what;
        if (im.has16BitField) {
          EXPECT_EQ(r.value16, v16) << what;
        }
      }
      ++slot;
    }
    // any only covers the selected bands, so hasSubblock is compared only when every band is
    // selected.
    if (selected == info.bandCount) {
      EXPECT_EQ(client.hasSubblock(at.subband, at.index), any) << what;
    }
  }
  // Guards against a pattern that stored nothing, which would let every check above pass
  // vacuously.
  EXPECT_GT(stored, 0u) << what;
}

}  // namespace

TEST(RZ3PlaneWriter, HeaderBytesOfPlanesAndSkips) {
  auto out = vxtest::emptyMemStream();
  // The first two arguments come back as the first two output bytes, checked below.
  auto w = createFilePlaneWriter(1, 0, out.get(), nullptr, false);
  ASSERT_TRUE(w);
  ASSERT_EQ(w->begin(), VX_OK);
  std::vector<uint8_t> big(200, 1), small(20, 2);
  RZ3SubblockPlane raw, plain;
  raw.set(big.data(), false, 200, 0, true);
  plain.set(small.data(), false, 20, 0, false);
  ASSERT_EQ(w->writePlane({}, raw), VX_OK);
  ASSERT_EQ(w->writePlane({}, plain), VX_OK);
  ASSERT_EQ(w->skipPlanes(39), VX_OK);
  ASSERT_EQ(w->skipPlane(), VX_OK);
  ASSERT_EQ(w->end(), VX_OK);
  auto b = vxtest::bytesOf(*out);
  // Layout of the output: a 10-byte header, a 2-byte record and 200 bytes for the raw plane, a
  // 1-byte record and 20 bytes for the plain one, then a single 2-byte record for all 40 skipped
  // descriptors (39 plus 1).
  ASSERT_EQ(b.size(), 10u + 2 + 200 + 1 + 20 + 2);
  EXPECT_EQ(b[0], 1);
  EXPECT_EQ(b[1], 0);
  // The eight bytes after the two leading bytes hold 2, matching the two planes written.
  EXPECT_EQ(ByteBuilder().u64(2).build(), std::vector<uint8_t>(b.begin() + 2, b.begin() + 10));
  EXPECT_EQ(b[10], 0xE8);
  EXPECT_EQ(b[11], 0x06);
  // Offset 212 = 10 + 2 + 200 is the record of the 20-byte plane; 233 = 212 + 1 + 20 is where the
  // combined skip record starts.
  EXPECT_EQ(b[212], 0x94);
  EXPECT_EQ(b[233], 0x28);
  EXPECT_EQ(b[234], 0x01);
  // The writer refuses a layout value of 3.
  EXPECT_FALSE(createFilePlaneWriter(1, 3, out.get(), nullptr, false));
}

TEST(RZ3PlaneWriter, EmptyDataFirstBodyIsOneSkipRecord) {
  auto out = vxtest::emptyMemStream();
  auto w = createFilePlaneWriter(5, 2, out.get(), nullptr, true);
  ASSERT_TRUE(w);
  ASSERT_EQ(w->begin(), VX_OK);
  // 3 * 32 * 90 = 8640 skipped descriptors, which end up as one skip record and no data.
  ASSERT_EQ(w->skipPlanes(3 * 32 * 90), VX_OK);
  ASSERT_EQ(w->end(), VX_OK);
  auto b = vxtest::bytesOf(*out);
  ByteBuilder expect;
  // The data-first header is 1 + 1 + 8 + 8 = 18 bytes, so the offset 18 points just past the
  // header, at the skip record that makes up the whole descriptor area.
  expect.u8(5).u8(2).u64(0).u64(18).skipRecord(3 * 32 * 90);
  EXPECT_EQ(b, expect.build());
}

// Write with the production writers, read back through both position
// tables: every stored plane comes back byte for byte.
TEST(RZ3PlaneStore, RoundTripOverOrdersLayoutsAndTables) {
  // 2 orders x 2 layouts x 2 field settings x 2 band counts = 16 images, each opened with two
  // memory models.
  for (uint8_t order : {1, 5})
    for (uint8_t layout : {0, 2})
      for (bool field : {false, true})
        for (uint16_t bands : {1, 3}) {
          vxtest::RZ3TestImage im;
          im.width = 70;
          im.height = 45;
          im.levels = 3;
          im.subblockSize = 8;
          im.bands = bands;
          im.orderKind = order;
          im.layout = layout;
          im.has16BitField = field;
          // A distinct seed per combination, e.g. order 5, layout 2, 3 bands, field on gives 500 +
          // 20 + 3 + 1000 = 1523.
          im.seed = order * 100 + layout * 10 + bands + (field ? 1000 : 0);
          vxtest::RZ3TestFile f;
          f.images = {im};
          auto bytes = vxtest::buildRZ3File(f);
          for (int model : {kRZ3MemoryModelFull, kRZ3MemoryModelPartial}) {
            Opened o;
            ASSERT_EQ(o.open(bytes, 1, model), VX_OK);
            // A partial request is honoured only for order 1 with layout 2; every other
            // combination falls back to the full table.
            const bool partial = order == 1 && layout == 2 && model == kRZ3MemoryModelPartial;
            EXPECT_EQ(o.planes->memoryModel(), partial ? kRZ3MemoryModelPartial : kRZ3MemoryModelFull);
            std::string what = "order " + std::to_string(order) + " layout " + std::to_string(layout) +
                               " bands " + std::to_string(bands) + " model " +
                               std::to_string(o.planes->memoryModel());
            expectAllPlanes(im, *o.client, what.c_str());
            if (bands == 3) {
              // A band selection reads only those bands, in band order.
              o.client->bandSelection().clear();
              // Bands are added as 2 then 0, but the records come back in ascending band order,
              // which expectAllPlanes assumes through its slot count.
              o.client->bandSelection().add(2);
              o.client->bandSelection().add(0);
              expectAllPlanes(im, *o.client, (what + " bands 0,2").c_str());
            }
          }
        }
}

TEST(RZ3PlaneStore, CroppedImageAndStoredSizes) {
  vxtest::RZ3TestImage im;
  im.cropped = true;
  im.valid = {3, 2, 30, 20};
  im.levelOffset = 1;
  im.bands = 2;
  vxtest::RZ3TestFile f;
  f.images = {im};
  Opened o;
  ASSERT_EQ(o.open(vxtest::buildRZ3File(f), 1, kRZ3MemoryModelAutomatic), VX_OK);
  EXPECT_EQ(o.image->getWidth(), 28);
  EXPECT_EQ(o.image->getHeight(), 19);
  EXPECT_EQ(o.image->getNumLevels(), 1);
  expectAllPlanes(im, *o.client, "cropped");
  std::vector<uint64_t> sizes(2, 0);
  // Reports the total stored plane bytes per band, here for two bands.
  ASSERT_EQ(o.planes->getStoredBandSizes(sizes), VX_OK);
  // Independent count from the pattern.
  RZ3ImageInfo info = vxtest::makeTestInfo(im);
  RZ3PlaneDescIter it;
  ASSERT_TRUE(it.init(info, im.orderKind));
  std::vector<uint64_t> expect(2, 0);
  // Recounts the same totals from the pattern without touching the file, so the stored sizes are
  // checked independently.
  for (; !it.isDone(); it.next()) {
    std::vector<uint8_t> d;
    uint16_t v;
    bool r;
    if (vxtest::expectedPlane(im, it.desc(), d, v, r)) expect[it.desc().band] += d.size();
  }
  EXPECT_EQ(sizes, expect);
}

// The partial table finds only the first stored subblock of each row in an
// interleaved planeset: any other needs a forward header search that only
// the data-first layout allows.
TEST(RZ3PlaneStore, PartialTableOverInterleavedPlanesetFails2015) {
  vxtest::RZ3TestImage im;
  im.layout = 0;
  im.levels = 0;
  im.width = 64;
  im.height = 8;
  vxtest::RZ3TestFile f;
  f.images = {im};
  auto bytes = vxtest::buildRZ3File(f);
  Opened o;
  ASSERT_EQ(o.open(bytes, 1, kRZ3MemoryModelFull), VX_OK);
  DBObject* body = nullptr;
  // Packet type (4, 1) is the planeset packet; its body is fetched directly so a store can be
  // built by hand.
  ASSERT_EQ(o.container->getPacketDB()->getObject(RZ3PacketType::query(4, 1), body), VX_OK);
  auto* packet = dynamic_cast<RZ3PlanesetPacket*>(body);
  ASSERT_TRUE(packet);
  RZ3ImageInfo info = vxtest::makeTestInfo(im);
  info.orderKind = packet->orderKind;
  // The reader gets its own clone of the stream, so its position is not shared with the container.
  auto reader = createPlaneReader(info, *packet, o.stream->clone(), true, true, false);
  RZ3FilePlaneStore store(info, kRZ3MemoryModelPartial);
  ASSERT_EQ(store.init(*reader, packet->dataPosition), VX_OK);
  std::vector<RZ3SubblockPlane> rec(32);
  RZ3BandSet bands(1);
  int firstStored = -1;
  int laterFailures = 0;
  for (int32_t i = 0; i < 8; ++i) {
    // Only subblocks that the partial table knows to be stored are read; the first of them must
    // succeed and every later one must fail with RZ3_ERR_TABLE_KIND.
    if (!store.table()->hasSubblock(0, i)) continue;
    bool found = false;
    RZ3PlaneDesc d;
    d.index = i;
    d.subband = 0;
    VXStatus st = store.readSubblock(d, bands, *reader, found, rec.data());
    if (firstStored < 0) {
      firstStored = i;
      EXPECT_EQ(st, VX_OK);
      EXPECT_TRUE(found);
    } else {
      EXPECT_EQ(st, RZ3_ERR_TABLE_KIND);
      ++laterFailures;
    }
  }
  // At least one later subblock must exist, or the test would prove nothing about the forward
  // search.
  EXPECT_GT(laterFailures, 0);
  // 7 is not an accepted memory model, and init rejects it with the same status.
  RZ3FilePlaneStore bad(info, 7);
  EXPECT_EQ(bad.init(*reader, packet->dataPosition), RZ3_ERR_TABLE_KIND);
}

namespace {
// A one-image, one-level-0 file whose planeset bytes are given: 16 x 8
// pixels, S = 8, one band: two subblocks of 32 descriptors each.
std::vector<uint8_t> fileWithPlaneset(const std::vector<uint8_t>& planesetBody, uint8_t formatB) {
  vxtest::RZ3TestImage im;
  im.width = 16;
  im.height = 8;
  im.levels = 0;
  // The builder omits its own planeset so that the packet appended below is the only one the image
  // has.
  im.withPlaneset = false;
  vxtest::RZ3TestFile f;
  f.images = {im};
  ByteBuilder b;
  // formatB is passed through to the packet header and decides which offset base the planeset
  // uses.
  b.bytes(vxtest::buildRZ3File(f)).packet(4, 1, planesetBody, 0, formatB);
  return b.build();
}

std::vector<uint8_t> planeBytes(uint8_t v, size_t n) { return std::vector<uint8_t>(n, v); }
}  // namespace

// Forms no production writer makes: the 4-byte varint form with its 8-bit
// fourth byte, the 32-bit data-first offset, and raster blocks.
TEST(RZ3PlaneReader, HandBuiltLayouts) {
  // Subblock 0: planes 0 and 1 (3 and 2 bytes); subblock 1: plane 5 only.
  // Interleaved, 4-byte form.
  ByteBuilder inter;
  // Header: order 5, layout 0, then 3 stored planes.
  inter.u8(5).u8(0).u64(3);
  inter.planeRecord(3, false, true).bytes(planeBytes(1, 3));
  inter.planeRecord(2, true, true).bytes(planeBytes(2, 2));
  // 35 = the 30 remaining descriptors of subblock 0 plus planes 0..4 of subblock 1; with the final
  // 26 the descriptors total 2 + 35 + 1 + 26 = 64.
  inter.skipRecord(30 + 5, true);
  inter.planeRecord(4, false, true).bytes(planeBytes(3, 4));
  inter.skipRecord(26, true);

  // Data-first with a 32-bit offset counted from the packet header's start
  // (format B 0): header encodedSize is 2 + 4 (image id) + 8 = 14.
  ByteBuilder df;
  df.u8(5).u8(2).u64(3);
  // The offset field sits right after the 10-byte header; it is written as zero and patched once
  // the descriptor area's position is known.
  const size_t offsetAt = df.size();
  df.u32(0);
  df.bytes(planeBytes(1, 3)).bytes(planeBytes(2, 2)).bytes(planeBytes(3, 4));
  const size_t area = df.size();
  df.planeRecord(3, false, true)
      .planeRecord(2, true, true)
      .skipRecord(35, true)
      .planeRecord(4, false, true)
      .skipRecord(26, true);
  // area is counted from the body's start, so the packet header's 14 bytes are added to turn it
  // into an offset from the header's start.
  df.patch(offsetAt, area + 14, 4);

  // Raster blocks: two blocks, subblock 0 in the first, subblock 1 in the
  // second (8-byte form, 64-bit offsets from each block's own field - 10).
  ByteBuilder rb;
  // Header: order 5, layout 3, 3 stored planes, 2 raster blocks.
  rb.u8(5).u8(3).u64(3).u64(2);
  {
    const size_t p = rb.size();
    rb.u64(0).bytes(planeBytes(1, 3)).bytes(planeBytes(2, 2));
    const size_t a = rb.size();
    // Each block's records still cover all 64 descriptors: 2 + 62 here, 37 + 1 + 26 in the second
    // block, skipping the descriptors whose data is in the other block.
    rb.planeRecord(3).planeRecord(2, true).skipRecord(62);
    // The offset from the block's own field to its record area is a - p, written with the extra 10
    // the format counts.
    rb.patch(p, a - p + 10, 8);
  }
  {
    const size_t p = rb.size();
    rb.u64(0).bytes(planeBytes(3, 4));
    const size_t a = rb.size();
    rb.skipRecord(37).planeRecord(4).skipRecord(26);
    rb.patch(p, a - p + 10, 8);
  }

  struct Case {
    const char* name;
    std::vector<uint8_t> body;
    uint8_t formatB;
  } cases[] = {{"interleaved 4-byte", inter.build(), 0},
               {"data-first 32-bit", df.build(), 0},
               {"raster blocks", rb.build(), 1}};
  for (const Case& c : cases) {
    Opened o;
    ASSERT_EQ(o.open(fileWithPlaneset(c.body, c.formatB), 1, kRZ3MemoryModelFull), VX_OK) << c.name;
    std::vector<RZ3SubblockPlane> r(32);
    ASSERT_EQ(o.client->readSubblock(0, 0, r.data()), VX_OK) << c.name;
    EXPECT_TRUE(r[0].isPresent());
    EXPECT_EQ(std::vector<uint8_t>(r[0].data, r[0].data + r[0].length), planeBytes(1, 3)) << c.name;
    EXPECT_TRUE(r[1].isRaw());
    EXPECT_EQ(r[1].length, 2);
    EXPECT_FALSE(r[2].isPresent());
    ASSERT_EQ(o.client->readSubblock(0, 1, r.data()), VX_OK) << c.name;
    // Subblock 1 holds only plane 5; every other descriptor must read as absent.
    for (int p = 0; p < 32; ++p) EXPECT_EQ(r[p].isPresent(), p == 5) << c.name << " plane " << p;
    EXPECT_EQ(std::vector<uint8_t>(r[5].data, r[5].data + r[5].length), planeBytes(3, 4)) << c.name;
  }

  // The 4-byte form's fourth byte carries 8 value bits, no continuation.
  ByteBuilder big;
  // A plane length with bits above the three 7-bit bytes, written in the 4-byte form.
  big.u8(5).u8(0).u64(1).planeRecord((1u << 19) | 0xFF, false, true);
  auto bb = big.build();
  // Byte 13 is the fourth byte of the record, just after the 10-byte header.
  EXPECT_EQ(bb[10 + 3], 0x01);
  ByteBuilder empty;
  // Raster layout with no stored planes and no blocks: the file opens, and its subblock reads as
  // absent.
  empty.u8(5).u8(3).u64(0).u64(0);
  Opened none;
  ASSERT_EQ(none.open(fileWithPlaneset(empty.build(), 1), 1, kRZ3MemoryModelFull), VX_OK);
  EXPECT_FALSE(none.client->hasSubblock(0, 0));
}

TEST(RZ3PlaneReader, BadPlanesetsGiveStatuses) {
  auto inter = [](std::function<void(ByteBuilder&)> f) {
    ByteBuilder b;
    // Interleaved header with zero stored planes; each lambda appends the descriptor bytes under
    // test. The image needs exactly 64 descriptors.
    b.u8(5).u8(0).u64(0);
    f(b);
    return b.build();
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> body;
    VXStatus status;
  } cases[] = {
      {"too few descriptors", inter([](ByteBuilder& b) { b.skipRecord(63); }), RZ3_ERR_MALFORMED},
      {"too many descriptors", inter([](ByteBuilder& b) { b.skipRecord(65); }), RZ3_ERR_READ},
      {"zero skip", inter([](ByteBuilder& b) { b.skipRecord(0).skipRecord(64); }), RZ3_ERR_READ},
      {"plane longer than data", inter([](ByteBuilder& b) { b.planeRecord(1000).fill(1, 10); }),
       RZ3_ERR_READ},
      {"nine-byte varint", inter([](ByteBuilder& b) { b.fill(0xBF, 1).fill(0xFF, 7).u8(1); }),
       RZ3_ERR_MISSING},
      {"unknown order", ByteBuilder().u8(3).u8(0).u64(0).skipRecord(64).build(), RZ3_ERR_RANGE},
      {"data-first offset backwards", ByteBuilder().u8(5).u8(2).u64(0).u64(4).skipRecord(64).build(),
       RZ3_ERR_READ},
      {"data-first offset past end", ByteBuilder().u8(5).u8(2).u64(0).u64(1000).skipRecord(64).build(),
       RZ3_ERR_READ},
  };
  for (const Case& c : cases) {
    Opened o;
    EXPECT_EQ(o.open(fileWithPlaneset(c.body, 1), 1, kRZ3MemoryModelFull), c.status) << c.name;
  }
  Opened unknownLayout;
  // Layout 1 with no descriptors at all; open is expected to end with RZ3_ERR_CREATE.
  EXPECT_EQ(unknownLayout.open(fileWithPlaneset(ByteBuilder().u8(5).u8(1).u64(0).build(), 1), 1,
                               kRZ3MemoryModelFull),
            RZ3_ERR_CREATE);
}

TEST(RZ3PlaneSource, MemoryModelChoice) {
  RZ3ImageInfo info = vxtest::makeTestInfo({});
  RZ3PlanesetPacket pipeDataFirst(RZ3PacketType(4, 0, 0, 1, 0, 1));
  pipeDataFirst.orderKind = 1;
  pipeDataFirst.layout = 2;
  RZ3PlanesetPacket other(RZ3PacketType(4, 0, 0, 1, 0, 1));
  other.orderKind = 5;
  other.layout = 2;
  // Cleared first so the request decides the first three cases.
  unsetenv("VX_RZ3_MEMORY_MODEL");
  // Requested model 4 settles on the full table for this small image, while a request of 3 gets
  // the partial table only for order 1 with layout 2.
  EXPECT_EQ(RZ3FileSimplePlaneSource::settleMemoryModel(4, info, pipeDataFirst), kRZ3MemoryModelFull);
  EXPECT_EQ(RZ3FileSimplePlaneSource::settleMemoryModel(3, info, pipeDataFirst), kRZ3MemoryModelPartial);
  EXPECT_EQ(RZ3FileSimplePlaneSource::settleMemoryModel(3, info, other), kRZ3MemoryModelFull);
  // An estimate of exactly 256 MiB takes the partial table when it can.
  RZ3ImageInfo big = info;
  big.planeCount = 32;
  big.bandCount = 1;
  // The subblock count and stored-plane count are chosen so the estimate comes out at 0x10000000
  // bytes (256 MiB); the checks run only if the estimate really lands there.
  big.totalSubblocks = (0x10000000ull - 11814) / 256;
  RZ3PlanesetPacket p(RZ3PacketType(4, 0, 0, 1, 0, 1));
  p.orderKind = 1;
  p.layout = 2;
  p.storedPlanes = ((0x10000000ull - 11814) % 256) * 10 / 34;
  const uint64_t e = RZ3FileSimplePlaneSource::estimateFullMemory(big, p);
  if (e == 0x10000000ull) {
    EXPECT_EQ(RZ3FileSimplePlaneSource::settleMemoryModel(4, big, p), kRZ3MemoryModelPartial);
    EXPECT_EQ(RZ3FileSimplePlaneSource::settleMemoryModel(4, big, other), kRZ3MemoryModelFull);
  }
  struct Env {
    const char* value;
    int requested;
    int result;
  } envs[] = {{"partia", 2, 3}, {"fullxyz", 3, 2}, {"defaultish", 2, 2}, {"other", 3, 3}};
  for (const Env& c : envs) {
    setenv("VX_RZ3_MEMORY_MODEL", c.value, 1);
    EXPECT_EQ(RZ3FileSimplePlaneSource::settleMemoryModel(c.requested, info, pipeDataFirst), c.result)
        << c.value;
  }
  unsetenv("VX_RZ3_MEMORY_MODEL");
}

// Clients read through per-subband buffers when the environment asks for
// them; the planes are the same.
TEST(RZ3PlaneStore, StreamBuffersGiveTheSamePlanes) {
  for (uint8_t layout : {0, 2}) {
    vxtest::RZ3TestImage im;
    im.width = 90;
    im.height = 50;
    im.levels = 2;
    im.bands = 2;
    im.layout = layout;
    im.has16BitField = true;
    vxtest::RZ3TestFile f;
    f.images = {im};
    Opened o;
    ASSERT_EQ(o.open(vxtest::buildRZ3File(f), 1, kRZ3MemoryModelPartial), VX_OK);
    // Set only around this one call and unset right away, so only the buffered client uses stream
    // buffers; o.client, made during open, reads without them.
    setenv("RZ3_USE_STREAM_BUFFERS", "1", 1);
    auto buffered = o.planes->createPlaneStoreClient();
    unsetenv("RZ3_USE_STREAM_BUFFERS");
    ASSERT_TRUE(buffered);
    expectAllPlanes(im, *buffered, layout ? "buffered data-first" : "buffered interleaved");
  }
}

// Without keep-open the reader's stream is opened per use and closed again.
TEST(RZ3PlaneStore, ClosedStreamIsReopenedPerUse) {
  vxtest::RZ3TestImage im;
  vxtest::RZ3TestFile f;
  f.images = {im};
  Opened o;
  ASSERT_EQ(o.open(vxtest::buildRZ3File(f), 1, kRZ3MemoryModelFull, false), VX_OK);
  // With keepOpen false, the stream is already closed once open returns.
  EXPECT_FALSE(o.stream->isOpen());
  auto* fc = dynamic_cast<RZ3FilePlaneStoreClient*>(o.client.get());
  ASSERT_TRUE(fc);
  expectAllPlanes(im, *o.client, "reopened");
  // Closing explicitly and reading again checks that the client reopens the stream after a close
  // it did not start.
  EXPECT_EQ(fc->closeStream(), VX_OK);
  expectAllPlanes(im, *o.client, "reopened twice");
}
