// The file reader over generated files: block integers against the
// encoder's, the strip merge's single decode per block, hostile headers,
// bands and truncations, interrupts, hints and metadata, and flat images.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>

#include "foundation/base/VXIODynamicMemStream.h"
#include "foundation/base/VXUtilException.h"
#include "foundation/model/VXIGeoCoord.h"
#include "foundation/model/VXIMetadataDatabase.h"
#include "foundation/model/VXIPixel.h"
#include "foundation/model/VXIScene.h"
#include "foundation/model/VXISceneBuffer.h"
#include "rz2/RZ2FileDBInfo.h"
#include "rz2/RZ2HuffmanTable.h"
#include "rz2/RZ2ImageReader.h"
#include "tests/rz2/RZ2TestSupport.h"
#include "tests/support/ByteBuilder.h"
#include "tests/support/ClassicMetadataBuilder.h"
#include "tests/support/MemStreamBytes.h"
#include "tests/support/PeakHeap.h"
#include "tests/support/RecordingStage.h"

using namespace Vantrel;
using namespace rz2test;

namespace {

struct Opened {
  std::unique_ptr<VXIODynamicMemStream> stream;
  RZ2ImageReader* reader = nullptr;
  VXStatus status = VX_OK;
  ~Opened() {
    if (reader) reader->release();
  }
};

std::unique_ptr<Opened> open(const std::vector<uint8_t>& bytes, int memoryHint = 1, int streamHint = 3) {
  auto o = std::make_unique<Opened>();
  o->stream = vxtest::memStreamFromBytes(bytes);
  o->reader = RZ2ImageReader::create();
  o->status = o->reader->initialize(nullptr, o->stream.get(), false, nullptr, memoryHint, streamHint);
  return o;
}

std::vector<uint8_t> encode(const vxtest::RZ2TestImage& im, const vxtest::RZ2EncodeOptions& opt,
                            vxtest::RZ2EncodeResult* result = nullptr) {
  vxtest::RZ2EncodeResult r;
  EXPECT_TRUE(vxtest::encodeRZ2(im, opt, r));
  if (result) *result = r;
  return r.bytes;
}

// Two levels of 8 x 8 blocks: at magnification 1/4 a scene's samples are
// the coarsest subband's coefficients, one for one.
vxtest::RZ2EncodeOptions damageOptions() {
  vxtest::RZ2EncodeOptions opt;
  opt.levels = 2;
  opt.blockWidth = opt.blockHeight = 8;
  opt.groupSize = 16;
  return opt;
}

// The first block of the coarsest subband's band 0, or null.
const vxtest::RZ2CodedBlock* firstCoarseBlock(const vxtest::RZ2EncodeResult& enc) {
  for (const vxtest::RZ2CodedBlock& b : enc.blocks)
    if (b.subband == 0 && b.band == 0 && b.x0 == 0 && b.y0 == 0) return &b;
  return nullptr;
}

// The block's last quarter of bytes set to FF: all-ones bits are no code,
// so its decode fails where they begin, after its first coefficients.
std::vector<uint8_t> withDamagedBlockEnd(const std::vector<uint8_t>& good,
                                         const vxtest::RZ2CodedBlock& block) {
  std::vector<uint8_t> bad = good;
  const int64_t from = block.offset + block.byteCount * 3 / 4;
  std::fill(bad.begin() + from, bad.begin() + block.offset + block.byteCount, uint8_t(0xFF));
  return bad;
}

VXStatus decodeEverything(RZ2ImageReader& r) {
  for (int a = 0; a <= r.getNumLevels(); ++a) {
    uint32_t w = 0, h = 0;
    const double mag = std::ldexp(1.0, -a);
    if (VXStatus st = r.getDimsAtMag(mag, w, h); st != VX_OK) return st;
    VXISceneBuffer buffer(*r.getPixelProps(), int32_t(w), int32_t(h));
    if (VXStatus st = r.read(VXIScene(0, 0, w, h, mag), buffer); st != VX_OK) return st;
  }
  return VX_OK;
}

TEST(RZ2Blocks, IntegersEqualTheEncodersForEveryBlockAndSplit) {
  // Large values (16-bit symbols), long runs (8- and 16-bit runs) and
  // ordinary blocks, odd block shapes.
  vxtest::RZ2TestImage im = vxtest::makeRZ2TestPicture(70, 52, 3, 5);
  for (size_t p = 0; p < im.planes[0].size(); p += 97) im.planes[0][p] = 255.0;
  vxtest::RZ2EncodeOptions opt;
  opt.step = 0.02;
  opt.blockWidth = 21;
  opt.blockHeight = 13;
  vxtest::RZ2EncodeResult enc;
  encode(im, opt, &enc);
  vxtest::RZ2TestImage flat = vxtest::makeRZ2TestPicture(300, 260, 1, 1);
  for (double& v : flat.planes[0]) v = 40.0;
  flat.planes[0][1000] = 200;
  vxtest::RZ2EncodeOptions flatOpt;
  flatOpt.levels = 1;
  flatOpt.blockWidth = flatOpt.blockHeight = 150;
  flatOpt.groupSize = 150;
  vxtest::RZ2EncodeResult flatEnc;
  encode(flat, flatOpt, &flatEnc);

  std::set<int> symbolsSeen;
  for (const vxtest::RZ2EncodeResult* e : {&enc, &flatEnc}) {
    for (const vxtest::RZ2CodedBlock& b : e->blocks) {
      RZ2HuffmanTable t;
      t.build(b.counts, b.symbols.data());
      for (uint8_t s : b.symbols) symbolsSeen.insert(s);
      const uint8_t* bytes = e->bytes.data() + b.offset;
      const RZ2Rect B(b.x0, b.y0, b.x1, b.y1);
      std::vector<int32_t> all(size_t(B.width() * B.height()));
      ASSERT_EQ(t.decodeBlock(bytes, b.byteCount, all.data(), B, B, nullptr), nullptr);
      ASSERT_EQ(all, b.values) << "subband " << b.subband << " block " << b.block;
      // Every two-way split by rows, over the block's inner columns when it
      // is wide enough: the second part resumes where the first stopped.
      const RZ2Rect cols = B.width() > 2 ? RZ2Rect(B.x0 + 1, B.y0, B.x1 - 1, B.y1) : B;
      for (int64_t r = B.y0 + 1; r <= B.y1; ++r) {
        const RZ2Rect top(cols.x0, B.y0, cols.x1, r - 1), bottom(cols.x0, r, B.x1, B.y1);
        std::vector<int32_t> a(size_t(top.width() * top.height())),
            c(size_t(bottom.width() * bottom.height()));
        auto state = t.decodeBlock(bytes, b.byteCount, a.data(), B, top, nullptr);
        ASSERT_NE(state, nullptr);
        ASSERT_EQ(t.decodeBlock(bytes, b.byteCount, c.data(), B, bottom, state.get()), nullptr);
        for (int64_t y = top.y0; y <= top.y1; ++y)
          for (int64_t x = top.x0; x <= top.x1; ++x)
            ASSERT_EQ(a[size_t((y - top.y0) * top.width() + x - top.x0)],
                      b.values[size_t((y - B.y0) * B.width() + x - B.x0)]);
        for (int64_t y = bottom.y0; y <= bottom.y1; ++y)
          for (int64_t x = bottom.x0; x <= bottom.x1; ++x)
            ASSERT_EQ(c[size_t((y - bottom.y0) * bottom.width() + x - bottom.x0)],
                      b.values[size_t((y - B.y0) * B.width() + x - B.x0)]);
      }
    }
  }
  for (int s : {101, 102, 103, 104, 105, 106}) EXPECT_TRUE(symbolsSeen.count(s)) << s;
}

TEST(RZ2Blocks, StripMergeDecodesEachBlockOncePerScene) {
  vxtest::RZ2EncodeOptions opt;
  opt.blockWidth = opt.blockHeight = 8;
  opt.groupSize = 16;
  auto o = open(encode(vxtest::makeRZ2TestPicture(61, 90, 3, 2), opt));
  ASSERT_EQ(o->status, VX_OK);
  RZ2ImageReader& r = *o->reader;
  Decoded tall, thin;
  ASSERT_EQ(r.setStripHeight(256), VX_OK);
  ASSERT_EQ(readScene(r, 3, 1, 50, 85, 1.0, tall), VX_OK);
  ASSERT_EQ(r.setStripHeight(4), VX_OK);
  r.getDecoder()->setTrackBlockStarts(true);
  const RZ2DecodeStats before = r.getDecoder()->stats();
  ASSERT_EQ(readScene(r, 3, 1, 50, 85, 1.0, thin), VX_OK);
  const RZ2DecodeStats& after = r.getDecoder()->stats();
  EXPECT_EQ(thin.bytes, tall.bytes);
  EXPECT_EQ(after.repeatedStarts, before.repeatedStarts);
  EXPECT_EQ(after.blockStarts - before.blockStarts, int64_t(after.started.size()));
  EXPECT_GT(after.blockResumes - before.blockResumes, 0);
}

std::vector<uint8_t> smallFile(vxtest::RZ2EncodeResult* result = nullptr) {
  vxtest::RZ2EncodeOptions opt;
  opt.levels = 2;
  opt.blockWidth = opt.blockHeight = 4;
  opt.groupSize = 4;
  return encode(vxtest::makeRZ2TestPicture(30, 22, 1, 3), opt, result);
}

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
}
uint32_t get32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

TEST(RZ2Hostile, BadHeadersAndBandsGiveTheirStatuses) {
  vxtest::RZ2EncodeResult enc;
  const std::vector<uint8_t> good = smallFile(&enc);
  const size_t subband0 = get32(good, 23);
  const size_t band0 = get32(good, subband0 + 8);  // first group's band offset
  size_t richBand = 0;                             // a band of at least four codes
  for (const vxtest::RZ2CodedBlock& b : enc.blocks)
    if (b.symbols.size() >= 4) richBand = size_t(b.bandOffset);
  ASSERT_NE(richBand, 0u);
  size_t laterBand = 0;  // a band of a group that a walk reaches through next()
  for (const vxtest::RZ2CodedBlock& b : enc.blocks)
    if (b.subband == 0 && b.group == 3) laterBand = size_t(b.bandOffset);
  ASSERT_NE(laterBand, 0u);
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
    VXStatus open, decode;
  };
  const Case cases[] = {
      {"magic", [](auto& b) { b[0] = 'w'; }, VX_ERR_RZ2_MAGIC, VX_OK},
      {"version 1.2", [](auto& b) { b[5] = 2; }, VX_ERR_RZ2_VERSION, VX_OK},
      {"version 2.0",
       [](auto& b) {
         b[4] = 2;
         b[5] = 0;
       },
       VX_ERR_RZ2_VERSION, VX_OK},
      {"version 1.1.x opens", [](auto& b) { b[6] = 77; }, VX_OK, VX_OK},
      {"two bands", [](auto& b) { put32(b, 7, 2); }, VX_ERR_WAVELET_COLOR_SPACE, VX_OK},
      {"five bands", [](auto& b) { put32(b, 7, 5); }, VX_ERR_WAVELET_COLOR_SPACE, VX_OK},
      {"128 levels", [](auto& b) { put32(b, 11, 128); }, VX_ERR_RZ2_HEADER, VX_OK},
      {"huge levels", [](auto& b) { put32(b, 11, 0xFFFFFFF0u); }, VX_ERR_RZ2_HEADER, VX_OK},
      {"zero width", [](auto& b) { put32(b, 15, 0); }, VX_ERR_RZ2_HEADER, VX_OK},
      {"width past int32", [](auto& b) { put32(b, 15, 0x80000000u); }, VX_ERR_RZ2_HEADER, VX_OK},
      {"subband offset past the end", [](auto& b) { put32(b, 23, uint32_t(b.size() + 10)); }, VX_ERR_RZ2_READ,
       VX_OK},
      {"subband marker", [=](auto& b) { b[subband0 + 1] = 0xAB; }, VX_ERR_RZ2_MARKER, VX_OK},
      {"group count past the subband", [=](auto& b) { put32(b, subband0 + 4, 0x10000000u); },
       VX_ERR_RZ2_HEADER, VX_OK},
      {"group outside the subband", [=](auto& b) { put32(b, subband0 + 8 + 4 + 8, 1000); }, VX_ERR_RZ2_HEADER,
       VX_OK},
      {"overlapping groups", [=](auto& b) { put32(b, subband0 + 8 + 20 + 4, 0); }, VX_ERR_RZ2_HEADER, VX_OK},
      {"band offsets out of order", [=](auto& b) { put32(b, subband0 + 8 + 20, uint32_t(subband0 + 9)); },
       VX_ERR_RZ2_HEADER, VX_OK},
      {"band marker", [=](auto& b) { b[band0 + 1] = 0xAB; }, VX_OK, VX_ERR_RZ2_MARKER},
      {"band marker of a later group", [=](auto& b) { b[laterBand + 1] = 0xAB; }, VX_OK, VX_ERR_RZ2_MARKER},
      {"code counts past 256",
       [=](auto& b) {
         b[band0 + 2] = 200;
         b[band0 + 3] = 200;
       },
       VX_OK, VX_ERR_RZ2_BLOCK_LENGTH},
      {"oversubscribed code",
       [=](auto& b) {
         // Three codes of length 1 taken from the longest lengths: the
         // symbol count stays, the lengths claim more than a code holds.
         int need = 3 - b[richBand + 2];
         for (size_t k = 15; k >= 1 && need > 0; --k)
           while (need > 0 && b[richBand + 2 + k] > 0) {
             --b[richBand + 2 + k];
             --need;
           }
         b[richBand + 2] = 3;
       },
       VX_OK, VX_ERR_RZ2_BLOCK_LENGTH},
      {"zero block width",
       [=](auto& b) {
         size_t p = band0 + 2;
         int total = 0;
         for (int i = 0; i < 16; ++i) total += b[p + size_t(i)];
         put32(b, p + 16 + size_t(total) + 4, 0);
       },
       VX_OK, VX_ERR_RZ2_HEADER},
      {"block offsets out of order",
       [=](auto& b) {
         size_t p = band0 + 2;
         int total = 0;
         for (int i = 0; i < 16; ++i) total += b[p + size_t(i)];
         put32(b, p + 16 + size_t(total) + 12, 5);
       },
       VX_OK, VX_ERR_RZ2_HEADER},
      {"block marker", [&](auto& b) { b[size_t(enc.blocks[0].offset) + 1] = 0xA4; }, VX_OK,
       VX_ERR_RZ2_BLOCK_MARKER},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = good;
    c.damage(bytes);
    auto o = open(bytes);
    EXPECT_EQ(o->status, c.open) << c.what;
    if (o->status == VX_OK) {
      EXPECT_EQ(decodeEverything(*o->reader), c.decode) << c.what;
    }
  }

  // A 5-byte stream holds no lead.
  EXPECT_EQ(open(std::vector<uint8_t>(good.begin(), good.begin() + 5))->status, VX_ERR_WAVELET_NOT_READABLE);
}

TEST(RZ2Hostile, WindowsAndMarkerOrders) {
  const vxtest::RZ2TestImage im = vxtest::makeRZ2TestPicture(40, 30, 1, 4);
  struct Case {
    const char* what;
    std::vector<uint8_t> markers;
    uint32_t rect[4];
    uint32_t levelOffset;
    VXStatus status;
    uint32_t width, height;
    bool metadata;
  };
  const Case cases[] = {
      {"window", {0xD0, 0xD2, 0xD3}, {2, 3, 11, 9}, 1, VX_OK, 10, 7, true},
      {"window outside its level", {0xD0, 0xD2}, {2, 3, 20, 9}, 1, VX_ERR_RZ2_HEADER, 0, 0, true},
      {"level offset past the levels", {0xD0, 0xD2}, {0, 0, 1, 1}, 4, VX_ERR_RZ2_HEADER, 0, 0, true},
      {"inverted window", {0xD0, 0xD2}, {5, 3, 4, 9}, 0, VX_ERR_RZ2_HEADER, 0, 0, true},
      // D2 before D0: the region is read, D0 is not looked for afterwards.
      {"D2 before D0", {0xD2, 0xD0}, {0, 0, 39, 29}, 0, VX_OK, 40, 30, false},
      {"D0 then D3", {0xD0, 0xD3}, {0, 0, 0, 0}, 0, VX_OK, 40, 30, true},
  };
  for (const Case& c : cases) {
    vxtest::RZ2EncodeOptions opt;
    opt.levels = 3;
    opt.markers = c.markers;
    opt.window = true;
    std::memcpy(opt.windowRect, c.rect, sizeof c.rect);
    opt.levelOffset = c.levelOffset;
    opt.records = [](vxtest::ClassicMetadataBuilder& m) { m.textRecord("IMAGE::INPUT_NAME", {"kept"}); };
    auto o = open(encode(im, opt));
    ASSERT_EQ(o->status, c.status) << c.what;
    if (c.status != VX_OK) continue;
    EXPECT_EQ(o->reader->getWidth(), c.width) << c.what;
    EXPECT_EQ(o->reader->getHeight(), c.height) << c.what;
    EXPECT_EQ(o->reader->getMetadata()->hasName("IMAGE::INPUT_NAME"), true) << c.what;
    const VXIMetadataRecord* rec = nullptr;
    ASSERT_EQ(o->reader->getMetadata()->getByTag(VXI_TAG_INPUT_NAME, rec), VX_OK);
    const char* const* texts = static_cast<const char* const*>(rec->getScalarData());
    // The file's own name survives; without a metadata block the stream's
    // identification text is used.
    if (c.metadata) {
      EXPECT_STREQ(texts[0], "kept") << c.what;
    } else {
      EXPECT_STRNE(texts[0], "kept") << c.what;
    }
    EXPECT_EQ(decodeEverything(*o->reader), VX_OK) << c.what;
  }
}

// A gray file of 20 levels on 2^31 - 1 square whose 60 detail subbands each
// hold `groups` groups of one coefficient on the diagonal, every band
// missing: 20 bytes a group, and a grid of groups x groups cells each.
std::vector<uint8_t> diagonalGroupsFile(uint32_t groups) {
  constexpr uint32_t levels = 20, subbands = 3 * levels + 1;
  const uint32_t headerBytes = 4 + 3 + 16 + 4 * subbands;
  const uint32_t subbandBytes = 8 + groups * 20;
  vxtest::ByteBuilder b;
  b.text("vorx").u8(1).u8(1).u8(0).u32(1).u32(levels).u32(0x7FFFFFFF).u32(0x7FFFFFFF);
  b.u32(0);  // no low-pass subband
  for (uint32_t j = 1; j < subbands; ++j) b.u32(headerBytes + (j - 1) * subbandBytes);
  for (uint32_t j = 1; j < subbands; ++j) {
    b.u8(0xFF).u8(0xAC).u8(0).u8(0).u32(groups);
    for (uint32_t i = 0; i < groups; ++i) b.u32(0).u32(i).u32(i).u32(i).u32(i);
  }
  b.u8(0).u8(0);  // the two bytes behind the last subband
  return b.build();
}

// Groups on a diagonal make a grid of rows x columns cells from a few bytes
// each. The cells of all subbands together stay within a budget of the
// file's size, so such a file of 1.2 MB is refused within a few times its
// size instead of making 60 grids of a million cells; groups that tile
// their subbands, in rows split at different columns, still open.
TEST(RZ2Hostile, GridCellsOfAllSubbandsStayWithinTheFilesSize) {
  const std::vector<uint8_t> bytes = diagonalGroupsFile(1024);
  ASSERT_GT(bytes.size(), 1200000u);
  {
    vxtest::PeakHeap heap;
    EXPECT_EQ(open(bytes)->status, VX_ERR_RZ2_HEADER);
    if (vxtest::PeakHeap::available()) {
      EXPECT_LT(heap.peakBytes(), uint64_t{64} << 20);
    }
  }
  // One such subband fits the budget's floor.
  EXPECT_EQ(open(diagonalGroupsFile(16))->status, VX_OK);
  vxtest::RZ2EncodeOptions opt;
  opt.levels = 2;
  opt.groupSize = 8;
  opt.blockWidth = opt.blockHeight = 4;
  opt.irregularGrid = true;
  auto o = open(encode(vxtest::makeRZ2TestPicture(200, 120, 3, 9), opt));
  ASSERT_EQ(o->status, VX_OK);
  EXPECT_EQ(decodeEverything(*o->reader), VX_OK);
  if (!vxtest::PeakHeap::available()) GTEST_SKIP() << "the heap is not measured in this build";
}

// Writes the file of diagonal groups into $VX_CORPUS_DIR as a seed of
// fuzz_rz2_file. Run by hand when it changes.
TEST(RZ2Hostile, DISABLED_WriteFuzzSeeds) {
  const char* dir = std::getenv("VX_CORPUS_DIR");
  ASSERT_NE(dir, nullptr);
  const std::vector<uint8_t> bytes = diagonalGroupsFile(1024);
  FILE* f = std::fopen((std::string(dir) + "/diagonal_groups.rz2").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  std::fclose(f);
}

TEST(RZ2Hostile, TruncationAtEveryByteGivesAStatus) {
  vxtest::RZ2EncodeOptions opt;
  opt.levels = 2;
  opt.blockWidth = opt.blockHeight = 8;
  opt.groupSize = 12;
  opt.metadata = false;
  const std::vector<uint8_t> good = encode(vxtest::makeRZ2TestPicture(20, 14, 3, 8), opt);
  const std::set<VXStatus> allowed = {VX_OK,
                                      VX_ERR_WAVELET_NOT_READABLE,
                                      VX_ERR_WAVELET_STREAM_SETUP,
                                      VX_ERR_RZ2_READ,
                                      VX_ERR_RZ2_SEEK,
                                      VX_ERR_RZ2_HEADER,
                                      VX_ERR_RZ2_MARKER,
                                      VX_ERR_RZ2_BLOCK_MARKER,
                                      VX_ERR_RZ2_BLOCK_LENGTH};
  for (size_t n = 0; n < good.size(); ++n) {
    auto o = open(std::vector<uint8_t>(good.begin(), good.begin() + long(n)));
    if (o->status != VX_OK) {
      EXPECT_TRUE(allowed.count(o->status)) << n << ": " << o->status;
      continue;
    }
    const VXStatus st = decodeEverything(*o->reader);
    EXPECT_TRUE(allowed.count(st)) << n << ": " << st;
  }
  EXPECT_EQ(decodeEverything(*open(good)->reader), VX_OK);
}

// A database that counts its lock calls, put into a reader in place of its
// own.
struct CountingDB : RZ2FileDBInfo {
  using RZ2FileDBInfo::RZ2FileDBInfo;
  int locks = 0, unlocks = 0;
  VXStatus lock() override {
    ++locks;
    return VX_OK;
  }
  VXStatus unlock() override {
    ++unlocks;
    return VX_OK;
  }
};
struct CountingReader : RZ2ImageReader {
  CountingDB* swapDatabase(VXIOStreamInf* stream) {
    auto* db = new CountingDB(stream, true, false, false);
    EXPECT_EQ(db->load(), VX_OK);
    delete m_db;
    m_db = db;
    return db;
  }
  static CountingReader* make() { return new CountingReader(); }
};

TEST(RZ2Interrupts, DroppedReadsLeaveLocksBalancedAndDelegatesAreTakenPerScene) {
  vxtest::RZ2EncodeOptions opt;
  const std::vector<uint8_t> bytes = encode(vxtest::makeRZ2TestPicture(64, 64, 1, 9), opt);
  auto stream = vxtest::memStreamFromBytes(bytes);
  CountingReader* r = CountingReader::make();
  ASSERT_EQ(r->initialize(nullptr, stream.get(), false, nullptr, 1, 3), VX_OK);
  CountingDB* db = r->swapDatabase(stream.get());
  ASSERT_EQ(r->setStripHeight(8), VX_OK);
  VXISceneBuffer buffer(*r->getPixelProps(), 64, 64);

  // The read protocol's poll right after decodeBegin answers: the read is
  // dropped without decodeEnd.
  vxtest::RecordingInterruptDelegate first(1, 51501);
  r->setInterruptDelegate(&first);
  EXPECT_EQ(r->read(VXIScene(0, 0, 64, 64, 1.0), buffer), 51501);
  EXPECT_EQ(db->locks, db->unlocks);
  // Inside a strip: the decoder's own poll gives 8040.
  vxtest::RecordingInterruptDelegate later(3, 51501);
  r->setInterruptDelegate(&later);
  EXPECT_EQ(r->read(VXIScene(0, 0, 64, 64, 1.0), buffer), VX_ERR_RZ2_STREAM_END);
  EXPECT_EQ(db->locks, db->unlocks);
  // A new delegate is used from the next scene on; the old one is not polled
  // again.
  vxtest::RecordingInterruptDelegate quiet;
  r->setInterruptDelegate(&quiet);
  const int laterPolls = later.polls();
  EXPECT_EQ(r->read(VXIScene(0, 0, 64, 64, 1.0), buffer), VX_OK);
  EXPECT_EQ(later.polls(), laterPolls);
  EXPECT_GT(quiet.polls(), 8);
  EXPECT_EQ(db->locks, db->unlocks);
  EXPECT_GT(db->locks, 0);
  r->release();
}

// The decoder polls before every block it starts: an interrupt at its
// first poll (the read protocol's poll after decodeBegin is the first of
// all) leaves every block undecoded.
TEST(RZ2Interrupts, AnInterruptBeforeTheFirstBlockDecodesNone) {
  auto o = open(encode(vxtest::makeRZ2TestPicture(64, 64, 1, 9), vxtest::RZ2EncodeOptions()));
  ASSERT_EQ(o->status, VX_OK);
  RZ2ImageReader& r = *o->reader;
  Decoded whole;
  ASSERT_EQ(readScene(r, 0, 0, 64, 64, 1.0, whole), VX_OK);  // the decoder now exists
  const int64_t started = r.getDecoder()->stats().blockStarts;
  ASSERT_GT(started, 0);
  vxtest::RecordingInterruptDelegate second(2, 51501);
  r.setInterruptDelegate(&second);
  VXISceneBuffer buffer(*r.getPixelProps(), 64, 64);
  EXPECT_EQ(r.read(VXIScene(0, 0, 64, 64, 1.0), buffer), VX_ERR_RZ2_STREAM_END);
  EXPECT_EQ(r.getDecoder()->stats().blockStarts, started);
  r.setInterruptDelegate(nullptr);
}

// A block whose codes fail halfway: the reader keeps where, so that a later
// read that needs it fails before any block is decoded (the tile cache asks
// for many small reads of a failed square). What the reader keeps changes
// what no read returns: every piece gives the status and samples that a
// reader new to the damage gives (the first rows of the block too, which
// decode before the failing code), and the pieces beside the block read as
// the undamaged file holds them.
TEST(RZ2Damage, ADamagedBlockIsDecodedOnceAndOnlyTheReadsThatNeedItFail) {
  vxtest::RZ2EncodeResult enc;
  const std::vector<uint8_t> good = encode(vxtest::makeRZ2TestPicture(64, 48, 3, 4), damageOptions(), &enc);
  const vxtest::RZ2CodedBlock* block = firstCoarseBlock(enc);
  ASSERT_NE(block, nullptr);
  ASSERT_EQ(block->x1, 7);
  ASSERT_EQ(block->y1, 7);
  const std::vector<uint8_t> bad = withDamagedBlockEnd(good, *block);
  RZ2HuffmanTable table;
  table.build(block->counts, block->symbols.data());
  const RZ2Rect B(0, 0, 7, 7);
  std::vector<int32_t> ints(64);
  int64_t failedAt = -1;
  VXStatus direct = VX_OK;
  try {
    (void)table.decodeBlock(bad.data() + block->offset, block->byteCount, ints.data(), B, B, nullptr,
                            &failedAt);
  } catch (const VXUtilException& e) {
    direct = e.getCode();
  }
  EXPECT_EQ(direct, VX_ERR_RZ2_BLOCK_LENGTH);
  ASSERT_GE(failedAt, 32);  // the block's first four rows decode before the failing code
  ASSERT_LT(failedAt, 64);

  auto o = open(bad);
  auto g = open(good);
  ASSERT_EQ(o->status, VX_OK);
  ASSERT_EQ(g->status, VX_OK);
  RZ2ImageReader& r = *o->reader;
  Decoded got, fresh, want;
  EXPECT_EQ(readScene(r, 0, 0, 16, 12, 0.25, got), VX_ERR_RZ2_BLOCK_LENGTH);
  int failed = 0, readInBlock = 0;
  for (int64_t y = 0; y < 12; y += 4)
    for (int64_t x = 0; x < 16; x += 4) {
      SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
      auto n = open(bad);
      const VXStatus expected = readScene(*n->reader, x, y, 4, 4, 0.25, fresh);
      const VXStatus st = readScene(r, x, y, 4, 4, 0.25, got);
      EXPECT_EQ(st, expected);
      if (st != VX_OK) {
        ++failed;
        continue;
      }
      EXPECT_EQ(got.bytes, fresh.bytes);
      if (x < 8 && y < 8) {
        ++readInBlock;
        continue;
      }
      ASSERT_EQ(readScene(*g->reader, x, y, 4, 4, 0.25, want), VX_OK);
      EXPECT_EQ(got.bytes, want.bytes);
    }
  EXPECT_GT(failed, 0);
  EXPECT_GT(readInBlock, 0);
  // A read that needs the damage decodes no block, not even those before it.
  const int64_t started = r.getDecoder()->stats().blockStarts;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(readScene(r, 0, 0, 16, 12, 0.25, got), VX_ERR_RZ2_BLOCK_LENGTH);
  EXPECT_EQ(r.getDecoder()->stats().blockStarts, started);
}

// Writes the damaged block's file and a cut file into $VX_CORPUS_DIR as
// seeds of fuzz_rz2_file. Run by hand when they change.
TEST(RZ2Damage, DISABLED_WriteFuzzSeeds) {
  const char* dir = std::getenv("VX_CORPUS_DIR");
  ASSERT_NE(dir, nullptr);
  vxtest::RZ2EncodeResult enc;
  const std::vector<uint8_t> good = encode(vxtest::makeRZ2TestPicture(64, 48, 3, 4), damageOptions(), &enc);
  const vxtest::RZ2CodedBlock* block = firstCoarseBlock(enc);
  ASSERT_NE(block, nullptr);
  const std::vector<uint8_t> bad = withDamagedBlockEnd(good, *block);
  const std::vector<uint8_t> cut(good.begin(), good.begin() + long(good.size() / 2));
  for (const auto& [name, bytes] : {std::pair{"damaged_block.rz2", &bad}, std::pair{"cut_half.rz2", &cut}}) {
    FILE* f = std::fopen((std::string(dir) + "/" + name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(bytes->data(), 1, bytes->size(), f), bytes->size());
    std::fclose(f);
  }
}

TEST(RZ2FileReader, HintsLevelsAndMagnifications) {
  vxtest::RZ2EncodeOptions opt;
  opt.levels = 4;
  opt.dither = false;
  const std::vector<uint8_t> bytes = encode(vxtest::makeRZ2TestPicture(1000, 600, 1, 2), opt);
  auto o = open(bytes, 4, 2);
  ASSERT_EQ(o->status, VX_OK);
  RZ2ImageReader& r = *o->reader;
  EXPECT_FALSE(r.getDitherFlag());
  EXPECT_EQ(r.getNumLevels(), 4);
  EXPECT_EQ(r.getNumThreads(), 1);
  EXPECT_DOUBLE_EQ(r.getMinMagnification(), 1.0 / 16);
  EXPECT_DOUBLE_EQ(r.getMaxMagnification(), 1048576.0);
  uint32_t w = 0, h = 0;
  ASSERT_EQ(r.getDimsAtMag(0.25, w, h), VX_OK);
  EXPECT_EQ(std::make_pair(w, h), std::make_pair(250u, 150u));
  ASSERT_EQ(r.getDimsAtMag(0.3, w, h), VX_OK);
  EXPECT_EQ(std::make_pair(w, h), std::make_pair(250u, 150u));
  EXPECT_EQ(r.getDimsAtMag(0.03, w, h), VX_ERR_MAGNIFICATION);
  ASSERT_EQ(r.getDimsAtMag(1024.0, w, h), VX_OK);
  EXPECT_EQ(w, 1024000u);
  // Stream hint 2 keeps the stream open; memory hint 4 keeps every group.
  auto* db = static_cast<RZ2FileDBInfo*>(r.getDatabase());
  EXPECT_TRUE(db->keepStreamOpen());
  EXPECT_TRUE(db->cacheGroups());
  VXISceneBuffer buffer(*r.getPixelProps(), 40, 40);
  ASSERT_EQ(r.read(VXIScene(100, 100, 40, 40, 1.0), buffer), VX_OK);
  EXPECT_TRUE(o->stream->isOpen());
  RZ2SubbandInfo* s = db->subbandInfo(12);
  ASSERT_NE(s, nullptr);
  RZ2BlockGroup *g1 = nullptr, *g2 = nullptr;
  bool owns1 = true, owns2 = true;
  ASSERT_EQ(s->getGroup(0, g1, owns1), VX_OK);
  ASSERT_EQ(s->getGroup(0, g2, owns2), VX_OK);
  EXPECT_EQ(g1, g2);
  EXPECT_FALSE(owns1 || owns2);
  // A clone reads the same data through its own stream.
  std::unique_ptr<RZ2DBInfo> copy(db->clone());
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->width(), 1000);

  auto plain = open(bytes, 1, 3);
  ASSERT_EQ(plain->status, VX_OK);
  auto* pdb = static_cast<RZ2FileDBInfo*>(plain->reader->getDatabase());
  EXPECT_FALSE(pdb->keepStreamOpen() || pdb->cacheGroups());
  ASSERT_EQ(plain->reader->read(VXIScene(100, 100, 40, 40, 1.0), buffer), VX_OK);
  EXPECT_FALSE(plain->stream->isOpen());

  // 2^20 times 2100 columns leaves 32 bits.
  vxtest::RZ2EncodeOptions wide;
  wide.levels = 1;
  auto w2 = open(encode(vxtest::makeRZ2TestPicture(2100, 2, 1, 2), wide));
  ASSERT_EQ(w2->status, VX_OK);
  EXPECT_EQ(w2->reader->getDimsAtMag(1048576.0, w, h), VX_ERR_MAGNIFICATION);
  EXPECT_EQ(w2->reader->getDimsAtMag(524288.0, w, h), VX_OK);
}

TEST(RZ2FileReader, FlatImagesKeepTheirValueAtEveryReduction) {
  // (Four bands go out as CMYK, whose inks double every difference.)
  for (int bands : {1, 3}) {
    vxtest::RZ2TestImage im = vxtest::makeRZ2TestPicture(77, 51, bands, 1);
    const double values[4] = {100, 180, 60, 20};
    for (int b = 0; b < bands; ++b)
      for (double& v : im.planes[size_t(b)]) v = values[b];
    vxtest::RZ2EncodeOptions opt;
    opt.levels = 5;
    opt.step = 2.0;
    auto o = open(encode(im, opt));
    ASSERT_EQ(o->status, VX_OK);
    for (int a = -1; a <= 5; ++a) {
      uint32_t w = 0, h = 0;
      ASSERT_EQ(o->reader->getDimsAtMag(std::ldexp(1.0, -a), w, h), VX_OK);
      Decoded d;
      ASSERT_EQ(readScene(*o->reader, 0, 0, w, h, std::ldexp(1.0, -a), d), VX_OK);
      for (int b = 0; b < bands; ++b) {
        const int ref = int(values[b]);
        for (int64_t i = 0; i < int64_t(w) * h; ++i)
          ASSERT_NEAR(d.bytes[size_t(b * int64_t(w) * h + i)], ref, 1) << "bands " << bands << " level " << a;
      }
    }
  }
}

}  // namespace

namespace {

TEST(RZ2FileReader, GeoreferenceAndPixelRecordsComeFromTheMetadata) {
  vxtest::RZ2EncodeOptions opt;
  opt.levels = 2;
  opt.dataTypeCode = 2;
  const std::string wkt =
      "GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS "
      "84\",6378137,298.257223563]],PRIMEM[\"Greenwich\",0],"
      "UNIT[\"degree\",0.0174532925199433]]";
  opt.records = [&](vxtest::ClassicMetadataBuilder& m) {
    m.float64Record("IMAGE::XY_ORIGIN", {10.5, 50.25}).float64Record("IMAGE::X_RESOLUTION", {0.001});
    m.float64Record("IMAGE::Y_RESOLUTION", {-0.002}).textRecord("IMAGE::WKT", {wkt});
  };
  auto o = open(encode(vxtest::makeRZ2TestPicture(30, 20, 3, 1, 1000.0), opt));
  ASSERT_EQ(o->status, VX_OK);
  const VXIGeoCoord* geo = o->reader->getGeoCoord();
  ASSERT_NE(geo, nullptr);
  EXPECT_DOUBLE_EQ(geo->getX(), 10.5);
  EXPECT_DOUBLE_EQ(geo->getY(), 50.25);
  EXPECT_DOUBLE_EQ(geo->getXRes(), 0.001);
  EXPECT_NE(geo->getWKT(), nullptr);
  EXPECT_EQ(o->reader->getPixelProps()->getDataType(), VXI_DT_UINT16);
  EXPECT_EQ(o->reader->getPixelProps()->getColorSpace(), VXI_CS_RGB);
  const VXIMetadataRecord* size = nullptr;
  ASSERT_EQ(o->reader->getMetadata()->getByTag(VXI_TAG_INPUT_FILE_SIZE, size), VX_OK);
  EXPECT_EQ(*static_cast<const double*>(size->getScalarData()), double(o->stream->length()));
}

}  // namespace

namespace {

TEST(RZ2FileReader, BandSubsetsEqualTheBandsOfAWholeRead) {
  vxtest::RZ2EncodeOptions opt;
  opt.levels = 2;
  auto o = open(encode(vxtest::makeRZ2TestPicture(45, 31, 3, 6), opt));
  ASSERT_EQ(o->status, VX_OK);
  Decoded all;
  ASSERT_EQ(readScene(*o->reader, 2, 3, 40, 25, 1.0, all), VX_OK);
  const uint16_t bands[2] = {2, 0};
  VXIPixel two(*o->reader->getPixelProps(), bands, 2);
  VXISceneBuffer buffer(two, 40, 25);
  ASSERT_EQ(o->reader->read(VXIScene(2, 3, 40, 25, 1.0), buffer), VX_OK);
  for (int k = 0; k < 2; ++k) {
    const auto* p = static_cast<const uint8_t*>(buffer.getBandData(k));
    const std::vector<uint8_t> got(p, p + 40 * 25);
    const std::vector<uint8_t> want(all.bytes.begin() + bands[k] * 1000,
                                    all.bytes.begin() + (bands[k] + 1) * 1000);
    EXPECT_EQ(got, want) << "band " << bands[k];
  }
}

}  // namespace
