#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "foundation/base/VXIOFileStream.h"
#include "rz3/container/RZ3FileSimpleContainer.h"
#include "rz3/container/RZ3ImageSource.h"
#include "rz3/container/RZ3MetadataPacket.h"
#include "rz3/container/RZ3MetadataSupport.h"
#include "rz3/container/RZ3PacketType.h"
#include "rz3/container/RZ3PlaneSource.h"
#include "rz3/container/RZ3Status.h"
#include "rz3/container/RZ3UnknownPacket.h"
#include "tests/rz3/container/RZ3Exercise.h"
#include "tests/support/ByteBuilder.h"
#include "tests/support/CountingMemStream.h"
#include "tests/support/MemStreamBytes.h"
#include "tests/support/RZ3TestFileBuilder.h"
#include "tests/support/TestPaths.h"

using namespace Vantrel;
using vxtest::ByteBuilder;

namespace {
std::vector<uint8_t> twoImageFile(RZ3Version v = {}) {
  vxtest::RZ3TestFile f;
  f.version = v;
  vxtest::RZ3TestImage a;
  a.withProperties = true;
  a.withClassicMetadata = true;
  vxtest::RZ3TestImage b;
  b.imageId = 2;
  b.orderKind = 5;
  b.layout = 0;
  f.images = {a, b};
  f.contents = true;
  f.contentsImageId = 2;
  return vxtest::buildRZ3File(f);
}
}  // namespace

TEST(RZ3Container, ImageListKindsAndContentsId) {
  for (RZ3Version v : {RZ3Version{3, 0, 26, 111}, RZ3Version{3, 4, 0, 97}}) {
    auto bytes = twoImageFile(v);
    // An embedded RZ2 file and a repeated header id after the listed packets.
    ByteBuilder b;
    b.bytes(bytes).packet(7, 9, {'R', 'Z', '2', '!'}).packet(1, 2, {1, 2, 3});
    auto m = vxtest::memStreamFromBytes(b.build());
    RZ3FileSimpleContainer c(m.get(), false);
    ASSERT_EQ(c.open(), VX_OK);
    EXPECT_EQ(c.getVersion(), v);
    std::vector<std::pair<uint32_t, int32_t>> list;
    for (const RZ3ImageDesc& d : *c.getImageList()) list.push_back({d.imageId, d.kind});
    const int32_t kind = v.minor == 4 ? 5 : 2;
    EXPECT_EQ(list, (std::vector<std::pair<uint32_t, int32_t>>{{1, kind}, {2, kind}, {9, 3}}));
    EXPECT_EQ(c.getContentsImageId(), 2);
    RZ3ImageDesc d;
    EXPECT_EQ(c.getImageDesc(4, d), RZ3_ERR_RANGE);
    EXPECT_EQ(c.open(), RZ3_ERR_MISSING);
    // Without keep-open the stream is closed between operations.
    EXPECT_FALSE(m->isOpen());
    std::unique_ptr<VXIOStreamInf> rz2;
    ASSERT_EQ(c.openEmbeddedRZ2(9, rz2), VX_OK);
    ASSERT_TRUE(rz2);
    ASSERT_EQ(rz2->open(), VX_OK);
    char text[8] = {};
    EXPECT_EQ(rz2->read(text, 8), 4u);
    EXPECT_STREQ(text, "RZ2!");
    EXPECT_FALSE(m->isOpen());
  }
  vxtest::RZ3TestFile plain;
  plain.images.resize(1);
  auto m = vxtest::memStreamFromBytes(vxtest::buildRZ3File(plain));
  RZ3FileSimpleContainer c(m.get(), true);
  ASSERT_EQ(c.open(), VX_OK);
  EXPECT_EQ(c.getContentsImageId(), -1);
  EXPECT_TRUE(m->isOpen());
  EXPECT_EQ(c.streamSize(), static_cast<int64_t>(m->length()));
}

TEST(RZ3Container, SourcesReadInfoPropertiesAndMissingParts) {
  auto bytes = twoImageFile();
  auto m = vxtest::memStreamFromBytes(bytes);
  RZ3FileSimpleContainer c(m.get(), false);
  ASSERT_EQ(c.open(), VX_OK);
  RZ3FileSimpleImageSource a(c, 1);
  ASSERT_EQ(a.initialize(), VX_OK);
  EXPECT_EQ(a.initialize(), RZ3_ERR_MISSING);
  EXPECT_TRUE(a.hasGeo());
  EXPECT_DOUBLE_EQ(a.getGeoX(), 500000.5);
  ASSERT_NE(a.getNoDataPixel(), nullptr);
  EXPECT_EQ(a.getBackgroundPixel(), nullptr);
  EXPECT_EQ(a.getWidth(), 40);
  int32_t w, h;
  ASSERT_EQ(a.getDimsAtLevel(1, w, h), VX_OK);
  EXPECT_EQ(w, 20);
  EXPECT_EQ(h, 12);
  RZ3FileSimpleImageSource b(c, 2);
  ASSERT_EQ(b.initialize(), VX_OK);
  EXPECT_FALSE(b.hasGeo());
  RZ3FileSimpleImageSource missing(c, 77);
  EXPECT_EQ(missing.initialize(), RZ3_ERR_CREATE);

  // A header without a planeset opens its image source and fails its plane
  // source with 2010.
  vxtest::RZ3TestFile f;
  f.images.resize(1);
  f.images[0].withPlaneset = false;
  auto m2 = vxtest::memStreamFromBytes(vxtest::buildRZ3File(f));
  RZ3FileSimpleContainer c2(m2.get(), false);
  ASSERT_EQ(c2.open(), VX_OK);
  RZ3FileSimpleImageSource img(c2, 1);
  ASSERT_EQ(img.initialize(), VX_OK);
  RZ3FileSimplePlaneSource planes(img, kRZ3MemoryModelAutomatic);
  EXPECT_EQ(planes.initialize(), RZ3_ERR_MISSING);
}

// A body whose bytes do not parse fails every query of it with the same
// status, without reading the file again; a packet beside it still loads.
TEST(RZ3Container, BodyThatDoesNotParseIsReadOnce) {
  ByteBuilder b;
  // A metadata block that says it is longer than its packet.
  b.lead().packet(2, 1, {0xFF, 0xFF, 0xFF, 0x00, 'x', 'y'}, 0, 0, 1).packet(0, 1, {1, 2, 3});
  auto m = vxtest::countingStreamFromBytes(b.build());
  ASSERT_TRUE(m);
  RZ3FileSimpleContainer c(m.get(), false);
  ASSERT_EQ(c.open(), VX_OK);
  RZ3Packet* body = nullptr;
  EXPECT_EQ(c.findFirst(RZ3PacketType::query(kRZ3PacketMetadata, 1), body), RZ3_ERR_READ);
  EXPECT_EQ(body, nullptr);
  const uint64_t calls = m->calls()->total();
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(c.findFirst(RZ3PacketType::query(kRZ3PacketMetadata, 1), body), RZ3_ERR_READ);
  EXPECT_EQ(m->calls()->total(), calls);
  ASSERT_EQ(c.findFirst(RZ3PacketType::query(kRZ3PacketRaw, 1), body), VX_OK);
  auto* raw = dynamic_cast<RZ3UnknownPacket*>(body);
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(raw->data(), (std::vector<uint8_t>{1, 2, 3}));
}

// The status kept is that of the bytes read: once another file stands at
// the path, a query of the packet says so.
TEST(RZ3Container, KeptBodyFailureBelongsToTheFileItCameFrom) {
  ByteBuilder b;
  b.lead().packet(2, 1, {0xFF, 0xFF, 0xFF, 0x00, 'x', 'y'}, 0, 0, 1).packet(0, 1, {1, 2, 3});
  const std::string path = vxtest::scratchDir() + "/kept-body.rz4";
  ASSERT_TRUE(vxtest::replaceFileByRename(path, b.build()));
  VXIOFileStream file;
  ASSERT_EQ(file.init(VXFilePath(path.c_str(), VX_TEXT_UTF8), "rb"), VX_OK);
  RZ3FileSimpleContainer c(&file, false);
  ASSERT_EQ(c.open(), VX_OK);
  RZ3Packet* body = nullptr;
  EXPECT_EQ(c.findFirst(RZ3PacketType::query(kRZ3PacketMetadata, 1), body), RZ3_ERR_READ);
  EXPECT_EQ(c.findFirst(RZ3PacketType::query(kRZ3PacketMetadata, 1), body), RZ3_ERR_READ);
  ASSERT_TRUE(vxtest::replaceFileByRename(path, twoImageFile()));
  EXPECT_EQ(c.findFirst(RZ3PacketType::query(kRZ3PacketMetadata, 1), body), VX_ERR_STREAM_FILE_CHANGED);
  EXPECT_EQ(body, nullptr);
}

// A failure of a body's load that says nothing of its bytes passes: the
// file cannot be opened for a moment (its folder moved away and back, the
// same file), or another file stands at its path for a moment. The query
// after it loads the body; kept, the packet would fail for ever.
TEST(RZ3Container, PassingBodyFailuresAreNotKept) {
  for (const bool another : {false, true}) {
    SCOPED_TRACE(another ? "another file for a moment" : "away for a moment");
    ByteBuilder b;
    b.lead().packet(0, 1, {1, 2, 3});
    const std::string dir = vxtest::scratchDir() + (another ? "/body-another" : "/body-away");
    std::filesystem::remove_all(dir + ".aside");
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/body.rz4";
    ASSERT_TRUE(vxtest::replaceFileByRename(path, b.build()));
    VXIOFileStream file;
    ASSERT_EQ(file.init(VXFilePath(path.c_str(), VX_TEXT_UTF8), "rb"), VX_OK);
    RZ3FileSimpleContainer c(&file, false);
    ASSERT_EQ(c.open(), VX_OK);

    std::filesystem::rename(dir, dir + ".aside");
    if (another) {
      std::filesystem::create_directories(dir);
      ASSERT_TRUE(vxtest::replaceFileByRename(path, twoImageFile()));
    }
    RZ3Packet* body = nullptr;
    EXPECT_EQ(c.findFirst(RZ3PacketType::query(kRZ3PacketRaw, 1), body),
              another ? VX_ERR_STREAM_FILE_CHANGED : VX_ERR_FAILURE);
    EXPECT_EQ(body, nullptr);
    std::filesystem::remove_all(dir);
    std::filesystem::rename(dir + ".aside", dir);
    ASSERT_EQ(c.findFirst(RZ3PacketType::query(kRZ3PacketRaw, 1), body), VX_OK);
    auto* raw = dynamic_cast<RZ3UnknownPacket*>(body);
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(raw->data(), (std::vector<uint8_t>{1, 2, 3}));
  }
}

TEST(RZ3Container, CroppedImageLevels) {
  vxtest::RZ3TestImage im;
  im.width = 200;
  im.height = 100;
  im.levels = 6;
  im.cropped = true;
  im.valid = {10, 10, 99, 49};
  im.levelOffset = 2;
  vxtest::RZ3TestImage whole = im;
  whole.imageId = 2;
  whole.valid = {0, 0, 199, 99};
  vxtest::RZ3TestFile f;
  f.images = {im, whole};
  auto m = vxtest::memStreamFromBytes(vxtest::buildRZ3File(f));
  RZ3FileSimpleContainer c(m.get(), true);
  ASSERT_EQ(c.open(), VX_OK);
  RZ3FileSimpleImageSource a(c, 1), b(c, 2);
  ASSERT_EQ(a.initialize(), VX_OK);
  ASSERT_EQ(b.initialize(), VX_OK);
  EXPECT_EQ(a.getNumLevels(), 4);
  EXPECT_EQ(a.getWidth(), 90);
  EXPECT_EQ(b.getNumLevels(), 6);  // whole valid rectangle: the offset does not count
  EXPECT_TRUE(b.getImageInfo()->isCropped);
  RZ3IntRect r;
  ASSERT_EQ(a.mapRectToLevel({0, 0, 89, 39}, 1, r), VX_OK);
  EXPECT_EQ(r.x0, 0);
  EXPECT_EQ(r.y0, 0);
  EXPECT_EQ(r.x1, 44);
  EXPECT_EQ(r.y1, 19);
}

TEST(RZ3MetadataSupport, ScheduleCopyAndExecute) {
  auto m = vxtest::memStreamFromBytes(twoImageFile());
  RZ3FileSimpleContainer c(m.get(), true);
  ASSERT_EQ(c.open(), VX_OK);
  RZ3MetadataSupport s(&c);
  ASSERT_EQ(s.findAll(), VX_OK);
  ASSERT_EQ(s.available().size(), 2u);
  const RZ3MetadataDesc classic{1, 0, 1};
  EXPECT_TRUE(s.hasDescriptor(classic));
  EXPECT_EQ(s.scheduleCopy(classic), VX_OK);
  EXPECT_EQ(s.scheduleCopy(classic), RZ3_ERR_RANGE);
  EXPECT_EQ(s.scheduleCopy({1, 0, 2}), RZ3_ERR_RANGE);
  EXPECT_EQ(s.execute(nullptr), RZ3_ERR_RANGE);

  RZ3PacketDB target;
  ASSERT_EQ(s.execute(&target), VX_OK);
  ASSERT_EQ(target.size(), 1u);
  auto out = vxtest::emptyMemStream();
  ASSERT_EQ(target.writeAll(*out), VX_OK);
  auto bytes = vxtest::bytesOf(*out);
  const std::string block = "IMAGE::SOM\nIMAGE::EOM\n";
  // lead 8, header 2 + 1 (idA) + 4 (image id) + 8, body n + 4.
  ASSERT_EQ(bytes.size(), 8u + 15 + 4 + block.size());
  EXPECT_EQ(ByteBuilder().u32(block.size()).text(block).build(),
            std::vector<uint8_t>(bytes.begin() + 23, bytes.end()));

  RZ3MetadataSupport excl(&c);
  ASSERT_EQ(excl.findAll(), VX_OK);
  ASSERT_EQ(excl.scheduleAll(true), VX_OK);
  EXPECT_EQ(excl.scheduleCopy(classic), RZ3_ERR_RANGE);
  RZ3PacketDB none;
  ASSERT_EQ(excl.execute(&none), VX_OK);
  EXPECT_EQ(none.size(), 0u);

  RZ3MetadataSupport orphan(nullptr);
  EXPECT_EQ(orphan.findAll(), VX_OK);
  EXPECT_TRUE(orphan.available().empty());
  RZ3ImageProperties props;
  bool found = true;
  EXPECT_EQ(c.getMetadataSupport()->readImageProperties(2, 1, props, found), VX_OK);
  EXPECT_FALSE(found);
}

// Two properties blocks for one image: the first is used and the image
// still opens.
TEST(RZ3MetadataSupport, RepeatedDescriptorUsesTheFirst) {
  vxtest::RZ3TestFile f;
  f.images.resize(1);
  f.images[0].withProperties = true;
  auto bytes = vxtest::buildRZ3File(f);
  ByteBuilder second;
  second.u32(1).u8(0);  // a properties block with nothing in it
  ByteBuilder b;
  b.bytes(bytes).packet(2, 1, second.build(), 0, 0, 3, 0);
  auto m = vxtest::memStreamFromBytes(b.build());
  RZ3FileSimpleContainer c(m.get(), false);
  ASSERT_EQ(c.open(), VX_OK);
  EXPECT_EQ(c.getMetadataSupport()->available().size(), 1u);
  RZ3FileSimpleImageSource img(c, 1);
  ASSERT_EQ(img.initialize(), VX_OK);
  EXPECT_TRUE(img.hasGeo());
  RZ3MetadataSupport s(&c);
  ASSERT_EQ(s.findAll(), VX_OK);
  EXPECT_EQ(s.scheduleAll(false), VX_OK);
}

// Every truncation of a valid file, and random corruption of it, ends in a
// status, never a crash, hang or runaway allocation.
TEST(RZ3Robustness, TruncationAtEveryOffset) {
  vxtest::RZ3TestFile f;
  vxtest::RZ3TestImage a;
  a.width = 20;
  a.height = 12;
  a.levels = 1;
  a.bands = 2;
  a.withProperties = true;
  vxtest::RZ3TestImage b = a;
  b.imageId = 2;
  b.layout = 0;
  b.orderKind = 5;
  b.has16BitField = true;
  f.images = {a, b};
  f.contents = true;
  auto bytes = vxtest::buildRZ3File(f);
  ASSERT_GT(vxtest::exerciseRZ3Bytes(bytes.data(), bytes.size()), 0u);
  for (size_t n = 0; n < bytes.size(); ++n) vxtest::exerciseRZ3Bytes(bytes.data(), n);
}

TEST(RZ3Robustness, RandomCorruption) {
  auto bytes = twoImageFile();
  std::mt19937 rng(12345);
  for (int round = 0; round < 400; ++round) {
    std::vector<uint8_t> b = bytes;
    const int flips = 1 + static_cast<int>(rng() % 6);
    for (int i = 0; i < flips; ++i) {
      const size_t at = rng() % b.size();
      switch (rng() % 3) {
        case 0:
          b[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
          break;
        case 1:
          b[at] = 0xFF;
          break;
        default:
          b[at] = static_cast<uint8_t>(rng());
          break;
      }
    }
    vxtest::exerciseRZ3Bytes(b.data(), b.size());
  }
}

namespace {
// Resident memory of this process in KiB.
int64_t residentKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6));
  return -1;
}
}  // namespace

// Empty packets carry nothing: a walk lists none of the raw or unknown kind,
// and the number of packets walked is bounded, so that a large file of
// zeros after the lead record costs neither memory nor time in proportion
// to its size. 100 MB here, sparse on disk.
TEST(RZ3Robustness, LargeFileOfEmptyPacketsIsRefusedInBoundedMemory) {
  const std::string path = vxtest::scratchDir() + "/zeros.rz3";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const auto lead = ByteBuilder().lead(3, 0, 26, 117).build();
    out.write(reinterpret_cast<const char*>(lead.data()), std::streamsize(lead.size()));
  }
  std::filesystem::resize_file(path, 100'000'000);
  const int64_t before = residentKiB();
  ASSERT_GT(before, 0);
  {
    VXIOFileStream file;
    ASSERT_EQ(file.initFromText(path.c_str(), "rb"), VX_OK);
    RZ3FileSimpleContainer c(&file, true);
    EXPECT_EQ(c.open(), RZ3_ERR_CREATE);
    EXPECT_EQ(c.getPacketDB() ? c.getPacketDB()->size() : 0u, 0u);
  }
  EXPECT_LT(residentKiB() - before, 64 * 1024) << "KiB grown while walking the file";
  std::filesystem::remove(path);
}

TEST(RZ3Robustness, EmptyPacketsAmongRealOnesAreSkipped) {
  // A file with empty packets of the raw kind, of a kind without a body
  // class and of the header kind after its lead: only the header-kind one
  // is listed besides the real packets, and the images read as before.
  vxtest::RZ3TestFile f;
  f.images = {vxtest::RZ3TestImage{}};
  const std::vector<uint8_t> plain = vxtest::buildRZ3File(f);
  ByteBuilder b;
  b.bytes(std::vector<uint8_t>(plain.begin(), plain.begin() + 8));
  for (int i = 0; i < 1000; ++i) b.packet(0, 0, {}).packet(9, uint32_t(i), {});
  b.packet(1, 77, {});
  b.bytes(std::vector<uint8_t>(plain.begin() + 8, plain.end()));
  auto padded = vxtest::memStreamFromBytes(b.build());
  auto reference = vxtest::memStreamFromBytes(plain);
  RZ3FileSimpleContainer withEmpty(padded.get(), true), without(reference.get(), true);
  ASSERT_EQ(without.open(), VX_OK);
  ASSERT_EQ(withEmpty.open(), VX_OK);
  auto kinds = [](const RZ3PacketDB& db) {
    std::vector<std::pair<int32_t, uint32_t>> out;
    for (DBObjectProxy* p : db.proxies()) {
      const auto& h = static_cast<const RZ3PacketType&>(p->header());
      out.emplace_back(h.type, h.imageId);
    }
    return out;
  };
  auto expected = kinds(*without.getPacketDB());
  expected.insert(expected.begin(), {1, 77});
  EXPECT_EQ(kinds(*withEmpty.getPacketDB()), expected);
  RZ3FileSimpleImageSource image(withEmpty, 1);
  EXPECT_EQ(image.initialize(), VX_OK);
}
