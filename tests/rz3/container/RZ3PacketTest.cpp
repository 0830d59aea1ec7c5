/*
 * Tests the packet layer of the container. This covers the variable-width packet header
 * RZ3PacketType, and the packet database RZ3PacketDB, which reads the 8-byte lead record, walks or
 * lists packets and writes them back. It also covers the body classes for header, metadata,
 * properties, planeset, contents, embedded RZ2 and unknown packets. Files are built byte by byte
 * with ByteBuilder or whole with buildRZ3File, wrapped in memory streams and read back. The helper
 * walk flattens a database into type, image id, offset and length per proxy, so reads of related
 * files can be compared entry by entry.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "rz3/container/RZ3ContentsPacket.h"
#include "rz3/container/RZ3HeaderPacket.h"
#include "rz3/container/RZ3ImageProperties.h"
#include "rz3/container/RZ3MetadataPacket.h"
#include "rz3/container/RZ3PacketDB.h"
#include "rz3/container/RZ3PacketType.h"
#include "rz3/container/RZ3PlanesetPacket.h"
#include "rz3/container/RZ3RZ2Packet.h"
#include "rz3/container/RZ3Status.h"
#include "rz3/container/RZ3UnknownPacket.h"
#include "tests/support/ByteBuilder.h"
#include "tests/support/MemStreamBytes.h"
#include "tests/support/RZ3TestFileBuilder.h"

using namespace Vantrel;
using vxtest::ByteBuilder;

namespace {
// Returns exactly the bytes a header writes by itself, including the placeholder it leaves where
// the length goes.
std::vector<uint8_t> writeHeader(RZ3PacketType h) {
  auto m = vxtest::emptyMemStream();
  int64_t lengthPos = 0;
  EXPECT_EQ(h.write(*m, lengthPos), VX_OK);
  return vxtest::bytesOf(*m);
}

// One proxy as seen by walk. offset and length are -1 when the proxy is not backed by a stream
// region.
struct Walked {
  int32_t type;
  uint32_t imageId;
  int64_t offset;
  int64_t length;
};

std::vector<Walked> walk(const RZ3PacketDB& db) {
  std::vector<Walked> out;
  for (DBObjectProxy* p : db.proxies()) {
    const auto& h = static_cast<const RZ3PacketType&>(p->header());
    auto* imp = dynamic_cast<DBObjectProxyImpStream*>(&p->imp());
    // A proxy backed by something other than a stream region gets -1 for offset and length instead
    // of failing the walk.
    out.push_back({h.type, h.imageId, imp ? imp->offset() : -1, imp ? imp->length() : -1});
  }
  return out;
}

bool operator==(const Walked& a, const Walked& b) {
  return a.type == b.type && a.imageId == b.imageId && a.offset == b.offset && a.length == b.length;
}
}  // namespace

TEST(RZ3PacketType, WritesNarrowestWidths) {
  struct Case {
    uint32_t idA;
    size_t size;
    uint8_t widthByte;
  } cases[] = {{0, 10, 0x03}, {255, 11, 0x43}, {256, 12, 0x83}, {65535, 12, 0x83}, {65536, 14, 0xC3}};
  for (const Case& c : cases) {
    RZ3PacketType h(2, c.idA, 0, 0, 0, 0);
    auto bytes = writeHeader(h);
    ASSERT_EQ(bytes.size(), c.size) << c.idA;
    EXPECT_EQ(bytes.size(), h.encodedSize());
    EXPECT_EQ(bytes[0], 2);
    EXPECT_EQ(bytes[1], c.widthByte) << c.idA;
    // Placeholder length: four zero bytes, then four 0xFF.
    EXPECT_EQ(std::vector<uint8_t>(bytes.end() - 8, bytes.end()),
              (std::vector<uint8_t>{0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
  }
  // With idB, image id, format bytes and the extra word all present, both lead bytes must carry
  // every flag at once, and encodedSize must still match the written size.
  RZ3PacketType full(4, 1, 70000, 9, 0, 1);
  full.extraWord = 5;
  auto bytes = writeHeader(full);
  EXPECT_EQ(bytes.size(), full.encodedSize());
  EXPECT_EQ(bytes[0], 0x44);
  EXPECT_EQ(bytes[1], 0x40 | 0x30 | 0x08 | 0x04 | 0x03);
}

TEST(RZ3PacketType, ReadsEveryFieldWidthAndForm) {
  ByteBuilder b;
  ByteBuilder::Header h;
  h.type = 2;
  h.idA = 7;
  h.idAWidth = 2;
  h.idB = 0x01020304;
  h.idBWidth = 4;
  h.hasExtraWord = true;
  h.extraWord = 99;
  h.hasImageId = true;
  h.imageId = 3;
  h.hasFormat = true;
  h.formatA = 1;
  h.formatB = 2;
  h.lengthWidth = 1;
  h.length = 0xFF;
  b.header(h);
  auto m = vxtest::memStreamFromBytes(b.build());
  RZ3PacketType r;
  int64_t len = 0;
  ASSERT_EQ(r.read(*m, len), VX_OK);
  // 255 here is counted as a plain length, so the "to the end" reading of all ones applies only to
  // the wider length field.
  EXPECT_EQ(len, 255);  // a 1-byte 0xFF is a length, not "to the end"
  EXPECT_EQ(r.idA, 7u);
  EXPECT_EQ(r.idB, 0x01020304u);
  EXPECT_EQ(r.extraWord, 99u);
  EXPECT_EQ(r.imageId, 3u);
  EXPECT_EQ(r.formatA, 1);
  EXPECT_EQ(r.formatB, 2);
  // headerSize is what the reader consumed, so it must equal every byte the builder emitted.
  EXPECT_EQ(r.headerSize, static_cast<int64_t>(b.size()));
  // A clone drops the extra word, so writing it drops the field.
  auto c = r.clone();
  EXPECT_EQ(static_cast<RZ3PacketType&>(*c).extraWord, 0u);
}

// Each reserved bit of the lead byte is tried alone.
TEST(RZ3PacketType, ReservedLeadBitsAreRefusedAfterTheHeader) {
  for (uint8_t bit : {0x10, 0x20, 0x80}) {
    ByteBuilder b;
    ByteBuilder::Header h;
    h.type = 1;
    h.leadExtraBits = bit;
    h.lengthWidth = 2;
    h.length = 3;
    b.header(h).u8(0xAA);
    auto m = vxtest::memStreamFromBytes(b.build());
    RZ3PacketType r;
    int64_t len;
    EXPECT_EQ(r.read(*m, len), RZ3_ERR_FORMAT);
    // The header is read in full before refusal: type byte, width byte and 2-byte length make 4.
    // The body byte 0xAA is left unread.
    EXPECT_EQ(m->tell(), 4);
  }
}

TEST(RZ3PacketType, MatchTreatsAllOnesAsWildcard) {
  RZ3PacketType h(4, 0, 0, 7, 0, 0);
  // kAny in a query field matches any stored value. A type of -1 is also a wildcard, so the last
  // query matches on image id 7 alone.
  EXPECT_TRUE(RZ3PacketType::query(4, RZ3PacketType::kAny).match(h));
  EXPECT_FALSE(RZ3PacketType::query(4, 8).match(h));
  EXPECT_FALSE(RZ3PacketType::query(1, RZ3PacketType::kAny).match(h));
  EXPECT_TRUE(RZ3PacketType::query(-1, 7).match(h));
}

TEST(RZ3PacketDB, LeadRecordVersions) {
  struct Case {
    uint8_t v[4];
    VXStatus status;
    int32_t kind;
  } cases[] = {
      {{3, 0, 26, 111}, VX_OK, 2}, {{3, 0, 26, 112}, RZ3_ERR_FORMAT, 2}, {{3, 0, 26, 113}, VX_OK, 2},
      {{3, 0, 26, 117}, VX_OK, 2}, {{3, 0, 26, 118}, RZ3_ERR_FORMAT, 2}, {{3, 4, 0, 96}, RZ3_ERR_FORMAT, 2},
      {{3, 4, 0, 97}, VX_OK, 5},   {{3, 4, 0, 98}, RZ3_ERR_FORMAT, 0}};
  for (const Case& c : cases) {
    auto m = vxtest::memStreamFromBytes(ByteBuilder().lead(c.v[0], c.v[1], c.v[2], c.v[3]).build());
    RZ3PacketDB db;
    EXPECT_EQ(db.readLead(*m), c.status) << int(c.v[3]);
    EXPECT_EQ(db.compareVersion(), c.kind);
  }
  auto bad = vxtest::memStreamFromBytes(ByteBuilder().text("vorX").u32(0).build());
  RZ3PacketDB db;
  // The magic text must match exactly, so "vorX" is a format error. A lead of only 4 bytes runs
  // out of data and fails as a read error.
  EXPECT_EQ(db.readLead(*bad), RZ3_ERR_FORMAT);
  auto shortLead = vxtest::memStreamFromBytes(ByteBuilder().text("vorx").build());
  EXPECT_EQ(db.readLead(*shortLead), RZ3_ERR_READ);
}

// Every packet type survives write and read, for both container versions.
TEST(RZ3PacketDB, RoundTripsEveryPacketType) {
  // Each container version that readLead accepts is written and read back with the same mix of
  // packets.
  for (RZ3Version v : {RZ3Version{3, 0, 26, 117}, RZ3Version{3, 4, 0, 97}}) {
    vxtest::RZ3TestFile f;
    f.version = v;
    vxtest::RZ3TestImage a;
    a.withProperties = true;
    a.withClassicMetadata = true;
    a.bandRanges = true;
    a.bands = 2;
    vxtest::RZ3TestImage b;
    b.imageId = 300;
    // The second image exercises the cropped path: valid rectangle, level offset, the 16-bit field
    // and a sample type that needs the code table.
    b.cropped = true;
    b.valid = {2, 3, 30, 20};
    b.levelOffset = 1;
    b.has16BitField = true;
    b.sampleType = 13;
    f.images = {a, b};
    f.contents = true;
    f.contentsImageId = 300;
    f.rawPacketAtEnd = true;
    auto bytes = vxtest::buildRZ3File(f);
    ASSERT_FALSE(bytes.empty());
    auto m = vxtest::memStreamFromBytes(bytes);
    RZ3PacketDB db;
    ASSERT_EQ(db.readAll(*m), VX_OK);
    EXPECT_EQ(db.version(), v);
    // header, classic, properties, planeset; header, planeset; contents; raw
    ASSERT_EQ(db.size(), 8u);
    std::vector<int32_t> types;
    for (auto w : walk(db)) types.push_back(w.type);
    EXPECT_EQ(types, (std::vector<int32_t>{1, 2, 2, 4, 1, 4, 6, 0}));

    DBObject* o = nullptr;
    // Image 300 has exactly one header packet, so the single-object query finds it.
    ASSERT_EQ(db.getObject(RZ3PacketType::query(1, 300), o), VX_OK);
    auto* hp = dynamic_cast<RZ3HeaderPacket*>(o);
    ASSERT_TRUE(hp && hp->info());
    RZ3ImageInfo expect = vxtest::makeTestInfo(b);
    EXPECT_TRUE(hp->info()->equals(expect));
    EXPECT_TRUE(hp->info()->isCropped);
    EXPECT_EQ(hp->info()->sampleType, 13u);
    ASSERT_EQ(db.getObject(RZ3PacketType::query(1, 1), o), VX_OK);
    hp = dynamic_cast<RZ3HeaderPacket*>(o);
    ASSERT_TRUE(hp);
    EXPECT_TRUE(hp->info()->equals(vxtest::makeTestInfo(a)));
    EXPECT_EQ(hp->packetHeader().formatB, 1);  // per-band ranges present
    // Band ranges are present, but band 1 keeps a NaN limit through the round trip.
    EXPECT_TRUE(std::isnan(hp->info()->bandRanges[1].limit));

    // A full header used as a query. Both format bytes are all ones, so matching rests on type 2,
    // idA 3 and image 1.
    ASSERT_EQ(db.getObject(RZ3PacketType(2, 3, 0, 1, 255, 255), o), VX_OK);
    auto* mp = dynamic_cast<RZ3MetadataPacket*>(o);
    ASSERT_TRUE(mp);
    EXPECT_EQ(mp->data(), vxtest::testPropertiesBlock());
    ASSERT_EQ(db.getObject(RZ3PacketType::query(4, 300), o), VX_OK);
    auto* ps = dynamic_cast<RZ3PlanesetPacket*>(o);
    ASSERT_TRUE(ps);
    EXPECT_EQ(ps->orderKind, 1);
    EXPECT_EQ(ps->layout, 2);
    EXPECT_GT(ps->storedPlanes, 0u);
    ASSERT_EQ(db.getObject(RZ3PacketType::query(6, RZ3PacketType::kAny), o), VX_OK);
    auto* cp = dynamic_cast<RZ3ContentsPacket*>(o);
    ASSERT_TRUE(cp);
    EXPECT_EQ(cp->imageId, 300u);
    ASSERT_EQ(db.getObject(RZ3PacketType::query(0, RZ3PacketType::kAny), o), VX_OK);
    auto* up = dynamic_cast<RZ3UnknownPacket*>(o);
    ASSERT_TRUE(up);
    EXPECT_EQ(up->data(), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
  }
}

// The contents packet lets a reader list the packets without walking them;
// the result must equal the full walk.
TEST(RZ3PacketDB, ContentsShortcutEqualsFullWalk) {
  vxtest::RZ3TestFile f;
  f.images.resize(3);
  f.images[1].imageId = 2;
  f.images[2].imageId = 3;
  // Setting layout 0 on the third image gives the listing a planeset unlike the other two.
  f.images[2].layout = 0;
  f.images[0].withProperties = true;
  f.contents = true;
  f.rawPacketAtEnd = true;
  auto bytes = vxtest::buildRZ3File(f);
  auto m = vxtest::memStreamFromBytes(bytes);
  RZ3PacketDB withContents;
  ASSERT_EQ(withContents.readAll(*m), VX_OK);

  // The same file with the contents packet's format byte A set to 0 makes
  // the reader walk every packet.
  vxtest::RZ3TestFile plain = f;
  // The plain file lacks the contents packet, so its other packets lie at the same offsets but the
  // raw packet sits earlier.
  plain.contents = false;
  auto plainBytes = vxtest::buildRZ3File(plain);
  auto pm = vxtest::memStreamFromBytes(plainBytes);
  RZ3PacketDB walked;
  ASSERT_EQ(walked.readAll(*pm), VX_OK);

  auto a = walk(withContents);
  auto b = walk(walked);
  // The contents packet sits before the raw packet; the others have the
  // same offsets since it comes after them.
  ASSERT_EQ(a.size(), b.size() + 1);
  // The last entry of b, the raw packet, is left out because in a the contents packet moves it
  // further into the file.
  for (size_t i = 0; i + 1 < b.size(); ++i) EXPECT_TRUE(a[i] == b[i]) << i;
  EXPECT_EQ(a[a.size() - 2].type, 6);
  EXPECT_EQ(a.back().type, 0);
  DBObject* o = nullptr;
  ASSERT_EQ(withContents.getObject(RZ3PacketType::query(0, RZ3PacketType::kAny), o), VX_OK);
  ASSERT_NE(o, nullptr);
  // The raw packet listed from the contents copies must still load its own 5-byte body.
  EXPECT_EQ(dynamic_cast<RZ3UnknownPacket*>(o)->data(), (std::vector<uint8_t>{1, 2, 3, 4, 5}));

  // Packets appended after the listed ones are found by resuming the walk.
  ByteBuilder extra;
  // A type 0 packet with image 9 and a 2-byte body is appended after the packets the contents
  // packet lists. The reader must resume walking past the last listed packet to find it.
  extra.bytes(bytes).packet(0, 9, {7, 7});
  auto em = vxtest::memStreamFromBytes(extra.build());
  RZ3PacketDB appended;
  ASSERT_EQ(appended.readAll(*em), VX_OK);
  auto c = walk(appended);
  ASSERT_EQ(c.size(), a.size() + 1);
  EXPECT_EQ(c.back().imageId, 9u);
  EXPECT_EQ(c.back().length, 2);
}

TEST(RZ3PacketDB, DeferredBodyIsWrittenLastAtItsReservedPlace) {
  RZ3PacketDB db;
  std::vector<float> progress;
  db.setProgressDelegate([&](float f) {
    progress.push_back(f);
    return VX_OK;
  });
  // Format byte A of 1 makes the contents body carry header copies. Passing the database lets the
  // packet read the other headers when it is written.
  auto* cp = new RZ3ContentsPacket(RZ3PacketType(6, 0, 0, 0, 1, 0), &db);
  cp->imageId = 4;
  db.addObject(cp);
  auto* mp = new RZ3MetadataPacket(RZ3PacketType(2, 1, 0, 4, 0, 0));
  mp->setData({1, 2, 3});
  db.addObject(mp);
  auto out = vxtest::emptyMemStream();
  ASSERT_EQ(db.writeAll(*out), VX_OK);
  // There is one progress step at the start, one per packet, and the final 1.0.
  EXPECT_EQ(progress, (std::vector<float>{0.0f, 0.0f, 0.5f, 1.0f}));
  auto bytes = vxtest::bytesOf(*out);
  // lead 8, contents header 12 (format bytes), body 4 + 12 + 15,
  // metadata header 15 (idA, image id), body 7
  const size_t contentsBody = 8 + 12;
  // 20 + 31 + 15 + 7 = 73 bytes: the metadata header starts at byte 51 and its body ends at 73.
  ASSERT_EQ(bytes.size(), contentsBody + 31 + 15 + 7);
  EXPECT_EQ(ByteBuilder().u32(4).build(),
            std::vector<uint8_t>(bytes.begin() + contentsBody, bytes.begin() + contentsBody + 4));
  // The copies are the file's own header bytes, with their real lengths.
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 8, bytes.begin() + 20),
            std::vector<uint8_t>(bytes.begin() + contentsBody + 4, bytes.begin() + contentsBody + 16));
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 51, bytes.begin() + 66),
            std::vector<uint8_t>(bytes.begin() + contentsBody + 16, bytes.begin() + contentsBody + 31));

  // Read back: the contents packet comes first, so every other packet is
  // listed from its copies alone.
  EXPECT_EQ(out->seek(0, VX_SEEK_BEGIN), VX_OK);
  RZ3PacketDB back;
  ASSERT_EQ(back.readAll(*out), VX_OK);
  ASSERT_EQ(back.size(), 2u);
  DBObject* md = nullptr;
  ASSERT_EQ(back.getObject(RZ3PacketType::query(2, 4), md), VX_OK);
  ASSERT_TRUE(md);
  EXPECT_EQ(static_cast<RZ3MetadataPacket*>(md)->data(), (std::vector<uint8_t>{1, 2, 3}));
  // The contents packet's body starts at byte 20, right after the 8-byte lead and its 12-byte
  // header.
  EXPECT_EQ(back.proxies().front()->imp().sourceOffset, 20);

  RZ3PacketDB empty;
  std::vector<float> p2;
  empty.setProgressDelegate([&](float f) {
    p2.push_back(f);
    return VX_OK;
  });
  auto o2 = vxtest::emptyMemStream();
  ASSERT_EQ(empty.writeAll(*o2), VX_OK);
  // With no packets, only the final progress step is reported and only the 8-byte lead is written.
  EXPECT_EQ(p2, std::vector<float>{1.0f});
  EXPECT_EQ(o2->length(), 8u);
}

TEST(RZ3PacketDB, FindOneWithTwoMatchesYieldsNothing) {
  auto m = vxtest::memStreamFromBytes(ByteBuilder().lead().packet(0, 1, {1}).packet(0, 1, {2}).build());
  RZ3PacketDB db;
  ASSERT_EQ(db.readAll(*m), VX_OK);
  // o starts as a non-null marker, so the test proves getObject clears it when the query matches
  // two packets.
  DBObject* o = reinterpret_cast<DBObject*>(1);
  EXPECT_EQ(db.getObject(RZ3PacketType::query(0, 1), o), VX_OK);
  EXPECT_EQ(o, nullptr);
  // Loading twice gives the same object.
  DBObjectProxy* p = db.proxies().front();
  DBObject *a = nullptr, *b = nullptr;
  ASSERT_EQ(p->getObject(a), VX_OK);
  ASSERT_EQ(p->getObject(b), VX_OK);
  EXPECT_EQ(a, b);
}

// Lengths that the stream cannot hold, and the "to the end" length.
TEST(RZ3PacketDB, WalkKeepsInsideTheStream) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    VXStatus status;
    size_t proxies;
  };
  auto hdr = [](uint8_t type, int width, uint64_t length) {
    ByteBuilder::Header h;
    h.type = type;
    h.lengthWidth = width;
    h.length = length;
    return h;
  };
  std::vector<Case> cases = {
      {"empty after lead", ByteBuilder().lead().build(), VX_OK, 0},
      {"length beyond end", ByteBuilder().lead().header(hdr(0, 4, 100)).fill(0, 10).build(), RZ3_ERR_READ, 0},
      {"negative 8-byte length", ByteBuilder().lead().header(hdr(0, 8, 0x8000000000000000ull)).build(),
       RZ3_ERR_READ, 0},
      {"huge length", ByteBuilder().lead().header(hdr(0, 8, 0xFFFFFFFFFFFFFFFEull)).build(), RZ3_ERR_READ, 0},
      {"to the end, type 0", ByteBuilder().lead().header(hdr(0, 8, ~0ull)).fill(9, 5).build(), VX_OK, 1},
      {"to the end, type 7", ByteBuilder().lead().header(hdr(7, 8, ~0ull)).fill(9, 5).build(), VX_OK, 1},
      {"short header", ByteBuilder().lead().u8(0x02).build(), RZ3_ERR_READ, 0},
      {"2-byte length", ByteBuilder().lead().header(hdr(3, 2, 3)).fill(1, 3).build(), VX_OK, 1},
  };
  for (const Case& c : cases) {
    auto m = vxtest::memStreamFromBytes(c.bytes);
    RZ3PacketDB db;
    EXPECT_EQ(db.readAll(*m), c.status) << c.name;
    EXPECT_EQ(db.size(), c.proxies) << c.name;
  }
  // A type-7 body that runs to the end covers the rest of the stream.
  auto m = vxtest::memStreamFromBytes(ByteBuilder().lead().header(hdr(7, 8, ~0ull)).fill(9, 5).build());
  RZ3PacketDB db;
  ASSERT_EQ(db.readAll(*m), VX_OK);
  DBObject* o = nullptr;
  ASSERT_EQ(db.getObject(RZ3PacketType::query(7, RZ3PacketType::kAny), o), VX_OK);
  auto* rz2 = dynamic_cast<RZ3RZ2Packet*>(o);
  ASSERT_TRUE(rz2);
  // The body starts after the 8-byte lead and the 10-byte header (18) and runs over the 5 fill
  // bytes to the stream's end (23).
  EXPECT_EQ(rz2->bodyStart(), 18);
  EXPECT_EQ(rz2->bodyEnd(), 23);
  // Type 3 has no body class: listed, but not loadable.
  auto t3 = vxtest::memStreamFromBytes(ByteBuilder().lead().packet(3, 0, {1, 2}).build());
  RZ3PacketDB d3;
  ASSERT_EQ(d3.readAll(*t3), VX_OK);
  DBObject* none = nullptr;
  // The packet is listed, but loading it reports RZ3_ERR_MISSING rather than inventing a body.
  EXPECT_EQ(d3.proxies().front()->getObject(none), RZ3_ERR_MISSING);
}

// A contents packet whose copies describe too little must not send the walk
// back over itself.
TEST(RZ3PacketDB, ShortContentsCopiesCannotLoopTheWalk) {
  ByteBuilder copies;
  copies.packet(0, 0, {});  // describes a 0-byte packet at the start only
  ByteBuilder body;
  body.u32(1).bytes(copies.build());
  ByteBuilder f;
  // Format byte A of 1 marks the body as carrying copies. The packet after the contents packet
  // must still be found by walking forward, which gives two proxies.
  f.lead().packet(6, 0, body.build(), 1, 0).packet(0, 5, {1, 2, 3});
  auto m = vxtest::memStreamFromBytes(f.build());
  RZ3PacketDB db;
  ASSERT_EQ(db.readAll(*m), VX_OK);
  ASSERT_EQ(db.size(), 2u);
  EXPECT_EQ(static_cast<const RZ3PacketType&>(db.proxies().front()->header()).type, 6);
}

TEST(RZ3HeaderPacket, RefusedFlagsAndCounts) {
  auto body = [](uint64_t flags, uint32_t w, uint8_t levels, uint16_t bands, uint8_t planes, uint16_t s) {
    // Field order: 64-bit flags, width, height 10, levels, bands, planes, subblock size, then the
    // remaining fixed fields. Every case sets flag value 2.
    return ByteBuilder()
        .u64(flags)
        .u32(w)
        .u32(10)
        .u8(levels)
        .u16(bands)
        .u8(planes)
        .u16(s)
        .u8(8)
        .u32(0)
        .u32(255)
        .u8(1)
        .u8(0)
        .u8(0)
        .u32(0)
        .u8(0)
        .u8(0)
        .build();
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    VXStatus status;
  } cases[] = {
      {"plain", body(2, 10, 1, 1, 32, 8), VX_OK},
      {"tolerated bits 7 and 16", body(2 | (1 << 7) | (1 << 16), 10, 1, 1, 32, 8), VX_OK},
      {"reserved bit 0", body(3, 10, 1, 1, 32, 8), RZ3_ERR_FORMAT},
      {"reserved bit 40", body(2 | (1ull << 40), 10, 1, 1, 32, 8), RZ3_ERR_FORMAT},
      {"variant bit", body(2 | (1 << 17), 10, 1, 1, 32, 8), RZ3_ERR_FORMAT},
      {"zero width", body(2, 0, 1, 1, 32, 8), RZ3_ERR_ZERO_COUNT},
      {"negative width", body(2, 0x80000000u, 1, 1, 32, 8), RZ3_ERR_ZERO_COUNT},
      {"zero bands", body(2, 10, 1, 0, 32, 8), RZ3_ERR_ZERO_COUNT},
      {"planes not 32", body(2, 10, 1, 1, 31, 8), RZ3_ERR_ZERO_COUNT},
      {"zero subblock", body(2, 10, 1, 1, 32, 0), RZ3_ERR_ZERO_COUNT},
      {"62 levels", body(2, 10, 62, 1, 32, 8), VX_OK},
      {"63 levels", body(2, 10, 63, 1, 32, 8), RZ3_ERR_LEVELS},
      {"grid beyond 16 bits", body(2, 0x7FFFFFFF, 0, 1, 32, 1), RZ3_ERR_ZERO_COUNT},
      {"cropped but short", body(2 | (1 << 15), 10, 1, 1, 32, 8), RZ3_ERR_READ},
      {"ranges but short", body(2 | (1 << 18), 10, 1, 1, 32, 8), RZ3_ERR_READ},
      {"cropped inside",
       ByteBuilder().bytes(body(2 | (1 << 15), 10, 1, 1, 32, 8)).u32(1).u32(1).u32(8).u32(9).u8(1).build(),
       VX_OK},
      {"valid rect beyond image",
       ByteBuilder().bytes(body(2 | (1 << 15), 10, 1, 1, 32, 8)).u32(0).u32(0).u32(10).u32(9).u8(0).build(),
       RZ3_ERR_ZERO_COUNT},
      {"valid rect inverted",
       ByteBuilder().bytes(body(2 | (1 << 15), 10, 1, 1, 32, 8)).u32(5).u32(0).u32(4).u32(9).u8(0).build(),
       RZ3_ERR_ZERO_COUNT},
      {"negative valid origin",
       ByteBuilder()
           .bytes(body(2 | (1 << 15), 10, 1, 1, 32, 8))
           .u32(0x80000000u)
           .u32(0)
           .u32(4)
           .u32(9)
           .u8(0)
           .build(),
       RZ3_ERR_ZERO_COUNT},
      {"level offset beyond levels",
       ByteBuilder().bytes(body(2 | (1 << 15), 10, 1, 1, 32, 8)).u32(0).u32(0).u32(9).u32(9).u8(2).build(),
       RZ3_ERR_ZERO_COUNT},
  };
  for (const Case& c : cases) {
    auto m = vxtest::memStreamFromBytes(c.bytes);
    RZ3HeaderPacket p(RZ3PacketType(1, 0, 0, 5, 0, 0));
    EXPECT_EQ(p.read(*m, static_cast<int64_t>(c.bytes.size())), c.status) << c.name;
  }
}

TEST(RZ3HeaderPacket, SampleTypeStoredAsBitsOnlyWithoutFormatBytes) {
  RZ3ImageInfo info;
  info.width = info.height = 8;
  info.bandCount = 1;
  info.planeCount = 32;
  info.subblockSize = 8;
  info.sampleType = 13;
  ASSERT_EQ(info.finish(), VX_OK);
  for (uint8_t fb : {0, 1}) {
    RZ3HeaderPacket w(RZ3PacketType(1, 0, 0, 1, 0, fb));
    w.setInfo(std::make_unique<RZ3ImageInfo>(info));
    auto m = vxtest::emptyMemStream();
    ASSERT_EQ(w.write(*m), VX_OK);
    auto bytes = vxtest::bytesOf(*m);
    // Byte 22 follows flags, width, height, levels, bands, planes and subblock size. Without
    // format bytes, sample type 13 is stored as its bit count 24; with format byte B set, it is
    // stored as 13. Both read back as 13.
    EXPECT_EQ(bytes[8 + 4 + 4 + 1 + 2 + 1 + 2], fb ? 13 : 24);
    EXPECT_EQ(m->seek(0, VX_SEEK_BEGIN), VX_OK);
    RZ3HeaderPacket r(RZ3PacketType(1, 0, 0, 1, 0, fb));
    ASSERT_EQ(r.read(*m, static_cast<int64_t>(bytes.size())), VX_OK);
    EXPECT_EQ(r.info()->sampleType, 13u);
  }
  RZ3HeaderPacket v(RZ3PacketType(1, 0, 0, 1, 0, 0));
  v.setInfo(std::make_unique<RZ3ImageInfo>(info));
  v.setVariantFlag(true);
  auto m = vxtest::emptyMemStream();
  // A header with the variant flag, refused on read by the header tests, is not written either.
  EXPECT_EQ(v.write(*m), RZ3_ERR_UNSUPPORTED);
}

TEST(RZ3ImageProperties, FlagByteAndPixels) {
  {
    auto m = vxtest::memStreamFromBytes({0x10});
    RZ3ImageProperties p;
    // Flag byte 0x10 is refused as malformed.
    EXPECT_EQ(p.read(*m, 1), RZ3_ERR_MALFORMED);
  }
  {
    auto m = vxtest::memStreamFromBytes({0x00});
    RZ3ImageProperties p;
    EXPECT_EQ(p.read(*m, 1), VX_OK);
    // A zero flag byte carries nothing: no geo fields and no no-data pixel.
    EXPECT_FALSE(p.hasGeo);
    EXPECT_EQ(p.noDataPixel, nullptr);
  }
  {
    auto m = vxtest::memStreamFromBytes(vxtest::testPropertiesBlock());
    RZ3ImageProperties p;
    ASSERT_EQ(p.read(*m, 1), VX_OK);
    EXPECT_TRUE(p.hasGeo);
    EXPECT_DOUBLE_EQ(p.upperLeftX, 500000.5);
    EXPECT_DOUBLE_EQ(p.yResolution, -0.5);
    ASSERT_NE(p.noDataPixel, nullptr);
    EXPECT_EQ(p.noDataPixel->getSample(0)->getValueUint8(), 7);
  }
  {
    // A pixel with a sample type the reader cannot size fails instead of
    // reading the background pixel from the wrong bytes.
    auto m =
        vxtest::memStreamFromBytes(ByteBuilder().u8(0x0C).u16(1).u8(9).u32(1).u16(1).u8(5).u8(3).build());
    RZ3ImageProperties p;
    EXPECT_EQ(p.read(*m, 1), RZ3_ERR_MALFORMED);
  }
  {
    // 16-bit pixels of three bands.
    auto m =
        vxtest::memStreamFromBytes(ByteBuilder().u8(0x08).u16(3).u8(7).u16(1).u16(2).u16(0xFFFF).build());
    RZ3ImageProperties p;
    ASSERT_EQ(p.read(*m, 10), VX_OK);
    ASSERT_NE(p.backgroundPixel, nullptr);
    EXPECT_EQ(p.backgroundPixel->getNumBands(), 3);
    EXPECT_EQ(p.backgroundPixel->getSample(2)->getValueUint16(), 0xFFFF);
  }
}

TEST(RZ3Packets, MetadataContentsAndRawBodies) {
  {
    // A zero block length gives empty data rather than an error.
    auto m = vxtest::memStreamFromBytes(ByteBuilder().u32(0).build());
    RZ3MetadataPacket p(RZ3PacketType(2, 1, 0, 1, 0, 0));
    ASSERT_EQ(p.read(*m, 4), VX_OK);
    EXPECT_TRUE(p.data().empty());
  }
  {
    // A block length beyond the body is refused before allocating.
    auto m = vxtest::memStreamFromBytes(ByteBuilder().u32(0xFFFFFFF0u).fill(0, 16).build());
    RZ3MetadataPacket p(RZ3PacketType(2, 1, 0, 1, 0, 0));
    EXPECT_EQ(p.read(*m, 20), RZ3_ERR_READ);
  }
  {
    auto m = vxtest::memStreamFromBytes(ByteBuilder().u32(1).u8(0).build());
    RZ3ContentsPacket p(RZ3PacketType(6, 0, 0, 0, 0, 0), nullptr);
    // With format byte A 0, the 1-byte body after the image id fails as a read error.
    EXPECT_EQ(p.read(*m, 5), RZ3_ERR_READ);
  }
  {
    auto m = vxtest::memStreamFromBytes(ByteBuilder().u32(1).build());
    RZ3ContentsPacket p(RZ3PacketType(6, 0, 0, 0, 2, 0), nullptr);
    // Format byte A of 2 is refused as a format error.
    EXPECT_EQ(p.read(*m, 4), RZ3_ERR_FORMAT);
  }
  {
    auto m = vxtest::memStreamFromBytes(ByteBuilder().u32(7).fill(0xAB, 6).build());
    RZ3ContentsPacket p(RZ3PacketType(6, 0, 0, 0, 1, 0), nullptr);
    ASSERT_EQ(p.read(*m, 10), VX_OK);
    EXPECT_EQ(p.imageId, 7u);
    // With format byte A 1, the 6 bytes after the image id become the header-copies stream.
    EXPECT_EQ(p.headerCopies()->length(), 6u);
  }
  {
    auto m = vxtest::memStreamFromBytes(ByteBuilder().fill(5, 9).build());
    RZ3UnknownPacket p(RZ3PacketType(0, 0, 0, 0, 0, 0));
    // A length of -1 reads to the end of the stream, 9 bytes here. A length of 10 asks for more
    // than the stream holds and fails.
    ASSERT_EQ(p.read(*m, -1), VX_OK);
    EXPECT_EQ(p.data().size(), 9u);
    EXPECT_EQ(m->seek(0, VX_SEEK_BEGIN), VX_OK);
    EXPECT_EQ(p.read(*m, 10), RZ3_ERR_READ);
  }
  {
    auto m = vxtest::memStreamFromBytes(ByteBuilder().u8(1).u8(2).u64(0).build());
    RZ3PlanesetPacket bad(RZ3PacketType(4, 0, 0, 1, 1, 0));
    // A planeset with format byte A set is refused on read, and one with format byte B set is
    // refused on write.
    EXPECT_EQ(bad.read(*m, 10), RZ3_ERR_FORMAT);
    RZ3PlanesetPacket w(RZ3PacketType(4, 0, 0, 1, 0, 1));
    EXPECT_EQ(w.write(*m), RZ3_ERR_UNSUPPORTED);
  }
}
