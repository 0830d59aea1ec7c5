// Real encoder output (opj_compress, GDAL's JP2OpenJPEG driver) read as
// vx-scene reads a file: through the reader manager, image 0, the whole
// image at magnification 1 and at the smallest magnification, each equal
// sample for sample to opj_decompress at the same reduction; so is its
// codestream served as a JPT reply, and so is the file cut where the
// packet nearest 60 % of it ends, against opj_decompress -allow-partial of
// the codestream cut there (the tiles of which nothing came are
// mid-gray). The CI set
// runs as one test per file; VX_J2K_CORPUS=full runs the full set (a few
// hundred files, made once into VX_J2K_CORPUS_DIR or the build tree's
// j2k-corpus, VX_J2K_CORPUS_JOBS encoders at once) and prints a line per
// file.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "sources/jpeg2000/J2KCompleter.h"
#include "sources/jpeg2000/JPCReader.h"
#include "sources/jpeg2000/Jpeg2000ReaderJPIPSource.h"
#include "sources/jpeg2000/Jpeg2000ReaderManager.h"
#include "tests/sources/jpeg2000/J2KTestUtils.h"
#include "tests/support/jpeg2000/J2KCorpus.h"
#include "tests/support/jpeg2000/J2KHostile.h"
#include "tests/support/jpeg2000/J2KPacketWalk.h"

namespace vxtest {
namespace {

using namespace Vantrel;
namespace corpus = j2kcorpus;

// The whole image at the magnification against opj_decompress -r of path
// with the decoder's options; the tiles given as absent are mid-gray
// instead (what opj_decompress leaves there is not compared).
struct TileRect {
  uint32_t x0, y0, x1, y1;
};
::testing::AssertionResult sceneLikeOpj(VXIImageStage& stage, const std::string& path, double mag,
                                        const std::string& decoder = "opj_decompress",
                                        const std::vector<TileRect>& absent = {}) {
  const int reduce = int(std::lround(-std::log2(mag)));
  uint32_t w = 0, h = 0;
  if (VXStatus st = stage.getDimsAtMag(mag, w, h); st != VX_OK)
    return ::testing::AssertionFailure() << "no size at 1/" << (1 << reduce) << ": status " << st;
  VXISceneBuffer buffer(*stage.getPixelProps(), int32_t(w), int32_t(h));
  if (VXStatus st = stage.read(VXIScene(0, 0, int32_t(w), int32_t(h), mag), buffer); st != VX_OK)
    return ::testing::AssertionFailure() << "read at 1/" << (1 << reduce) << ": status " << st;
  const Bytes got = planarBytes(buffer, 8);
  Bytes expected;
  if (!j2ktools::decompressRaw(path, reduce, 0, 0, stage.getWidth(), stage.getHeight(), expected, decoder))
    return ::testing::AssertionFailure() << decoder << " -r " << reduce << " failed";
  if (got.size() != expected.size())
    return ::testing::AssertionFailure() << "at 1/" << (1 << reduce) << ": " << got.size() << " samples, "
                                         << expected.size() << " from " << decoder;
  const size_t plane = size_t(w) * h;
  for (const TileRect& t : absent)
    for (size_t i = 0; i < expected.size(); ++i) {
      const uint32_t x = uint32_t(i % plane % w), y = uint32_t(i % plane / w);
      if (x >= (t.x0 >> reduce) && x < ((t.x1 + (1u << reduce) - 1) >> reduce) && y >= (t.y0 >> reduce) &&
          y < ((t.y1 + (1u << reduce) - 1) >> reduce))
        expected[i] = 128;
    }
  const auto [a, b] = std::mismatch(got.begin(), got.end(), expected.begin());
  if (a != got.end()) {
    const size_t at = size_t(a - got.begin());
    return ::testing::AssertionFailure()
           << "at 1/" << (1 << reduce) << ": first difference in component " << at / plane << " at "
           << at % plane % w << "," << at % plane / w << ": " << int(*a) << ", " << decoder << " " << int(*b);
  }
  return ::testing::AssertionSuccess();
}

uint32_t be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint32_t be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }

// The codestream of a raw codestream or a JP2 file (its jp2c box), and
// where it starts in the file.
Bytes codestreamOf(const Bytes& file, size_t& start) {
  start = 0;
  if (file.size() >= 2 && be16(file.data()) == 0xFF4F) return file;
  for (size_t at = 0; file.size() - at >= 8;) {
    const uint64_t length = be32(&file[at]);
    if (be32(&file[at + 4]) == 0x6A703263 && length >= 8 && length <= file.size() - at) {
      start = at + 8;
      return Bytes(file.begin() + long(at + 8), file.begin() + long(at + length));
    }
    if (length < 8) break;
    at += size_t(length);
  }
  return {};
}

// The rectangles of the tiles of which no packet lies before the cut.
std::vector<TileRect> tilesAbsent(const Bytes& cs, const std::vector<j2kpackets::Packet>& packets,
                                  uint64_t cut) {
  std::vector<TileRect> out;
  const uint8_t* s = &cs[4];
  const uint32_t x1 = be32(s + 4), y1 = be32(s + 8), x0 = be32(s + 12), y0 = be32(s + 16);
  const uint32_t tw = be32(s + 20), th = be32(s + 24), tx0 = be32(s + 28), ty0 = be32(s + 32);
  const uint32_t across = (x1 - tx0 + tw - 1) / tw, down = (y1 - ty0 + th - 1) / th;
  std::vector<bool> present(size_t(across) * down, false);
  for (const j2kpackets::Packet& p : packets)
    if (p.end <= cut && p.tile < present.size()) present[p.tile] = true;
  for (uint32_t t = 0; t < present.size(); ++t)
    if (!present[t]) {
      const uint32_t p = t % across, q = t / across;
      out.push_back({std::max(x0, tx0 + p * tw) - x0, std::max(y0, ty0 + q * th) - y0,
                     std::min(x1, tx0 + (p + 1) * tw) - x0, std::min(y1, ty0 + (q + 1) * th) - y0});
    }
  return out;
}

// The reader over a source of codestream 0, at both ends of its
// magnifications, against the decoder's output of path.
::testing::AssertionResult sourceLikeOpj(Jpeg2000ReaderSource& source, const std::string& path,
                                         const std::string& decoder = "opj_decompress",
                                         const std::vector<TileRect>& absent = {}) {
  auto reader = VXICountedRef<JPCReader>::adopting(JPCReader::create());
  if (VXStatus st = reader->initialize(nullptr, &source, 0, true, -1.0, nullptr); st != VX_OK)
    return ::testing::AssertionFailure() << "open: status " << st;
  if (auto r = sceneLikeOpj(*reader, path, 1.0, decoder, absent); !r) return r;
  return sceneLikeOpj(*reader, path, reader->getMinMagnification(), decoder, absent);
}

// Opened as vx-scene opens a JPEG 2000 file: the stage of image 0, and the
// manager that made it.
struct OpenedStage {
  VXICountedRef<Jpeg2000ReaderManager> manager;
  VXICountedRef<VXIImageStage> stage;
  VXStatus status = VX_OK;
};

OpenedStage openStage(const std::string& path) {
  OpenedStage o;
  o.manager = VXICountedRef<Jpeg2000ReaderManager>::adopting(Jpeg2000ReaderManager::create());
  auto source = std::make_unique<Jpeg2000ReaderStreamSource>();
  VXStatus st = source->openFile(j2kPath(path), true);
  if (st == VX_OK) st = o.manager->open(source.release(), true);
  if (st == VX_OK) st = o.manager->setStageSettings(0, true, -1.0);
  VXIImageStage* made = nullptr;
  if (st == VX_OK) st = o.manager->createImageStage(0, &made);
  o.stage = VXICountedRef<VXIImageStage>::adopting(made);
  o.status = st;
  return o;
}

// A square of side at x, y at full resolution, of the file opened as
// vx-scene opens it, against opj_decompress's samples of it.
::testing::AssertionResult areaLikeOpj(const std::string& path, int x, int y, int side, int precision) {
  const OpenedStage opened = openStage(path);
  if (opened.status != VX_OK) return ::testing::AssertionFailure() << "open: status " << opened.status;
  VXISceneBuffer area(*opened.stage->getPixelProps(), side, side);
  if (VXStatus st = opened.stage->read(VXIScene(x, y, side, side, 1.0), area); st != VX_OK)
    return ::testing::AssertionFailure() << "read: status " << st;
  Bytes expected;
  if (!j2ktools::decompressRaw(path, 0, uint32_t(x), uint32_t(y), uint32_t(x + side), uint32_t(y + side),
                               expected))
    return ::testing::AssertionFailure() << "opj_decompress failed";
  return sameBytes(planarBytes(area, precision), expected);
}

// Opened as vx-scene opens a JPEG 2000 file; then its codestream as a JPT
// reply, and the file cut short at 60 %, the tiles it holds whole.
::testing::AssertionResult decodesLikeOpj(const std::string& path) {
  const OpenedStage opened = openStage(path);
  if (opened.status != VX_OK) return ::testing::AssertionFailure() << "open: status " << opened.status;
  VXIImageStage& stage = *opened.stage;
  if (auto r = sceneLikeOpj(stage, path, 1.0); !r) return r;
  if (auto r = sceneLikeOpj(stage, path, stage.getMinMagnification()); !r) return r;

  const Bytes file = j2ktools::readFile(path);
  size_t start = 0;
  const Bytes cs = codestreamOf(file, start);
  if (cs.empty()) return ::testing::AssertionFailure() << "no codestream";
  {
    Jpeg2000ReaderJPIPSource jpt;
    if (jpt.openWithoutNetwork() != VX_OK) return ::testing::AssertionFailure() << "JPT source";
    jpt.getClient().startReply(false, 1);
    const Bytes reply = j2khostile::jptReply(cs);
    if (!jpt.getClient().absorbReply(reply.data(), reply.size()))
      return ::testing::AssertionFailure() << "JPT reply refused";
    if (auto r = sourceLikeOpj(jpt, path); !r) return r << " (over JPT)";
  }
  // Cut where a packet that holds code-block data ends, the one nearest
  // 60 % of the file, so that the decoder of the cut codestream and the
  // reader hold the same packets (each whole or absent), the last of them
  // one that shows.
  std::vector<j2kpackets::Packet> packets;
  if (!j2kpackets::walk(cs, packets)) return ::testing::AssertionFailure() << "the packets cannot be walked";
  const uint64_t target = file.size() * 6 / 10 - std::min<uint64_t>(start, file.size() * 6 / 10);
  auto distance = [target](const j2kpackets::Packet& p) {
    return std::max(p.end, target) - std::min(p.end, target);
  };
  auto nearest = packets.end();
  for (auto p = packets.begin(); p + 1 < packets.end(); ++p)
    if (p->body > 0 && (nearest == packets.end() || distance(*p) < distance(*nearest))) nearest = p;
  if (nearest == packets.end())
    return ::testing::AssertionFailure() << "no packet before the last holds data";
  const uint64_t cut = nearest->end;
  const std::string cutCodestream =
      scratchDir() + "/" + std::filesystem::path(path).stem().string() + "-cut.j2k";
  if (!j2ktools::writeFile(cutCodestream, Bytes(cs.begin(), cs.begin() + long(cut))))
    return ::testing::AssertionFailure() << "cannot write the cut codestream";
  auto stream = memStream(Bytes(file.begin(), file.begin() + long(start + cut)));
  Jpeg2000ReaderStreamSource cutSource;
  if (VXStatus st = cutSource.openStream(stream.get(), nullptr); st != VX_OK)
    return ::testing::AssertionFailure() << "cut: open status " << st;
  if (auto r = sourceLikeOpj(cutSource, cutCodestream, "opj_decompress -allow-partial",
                             tilesAbsent(cs, packets, cut));
      !r)
    return r << " (cut after " << size_t(nearest - packets.begin()) + 1 << " of " << packets.size()
             << " packets)";
  return ::testing::AssertionSuccess();
}

// Why a case cannot run here, empty when it can.
std::string missingTool(const corpus::Case& c) {
  if (!j2ktools::available()) return "opj_compress/opj_decompress not installed";
  if (c.encoder == corpus::Encoder::kGdal && !haveProgram("gdal_translate")) return "gdal_translate missing";
  if (c.picture == corpus::Picture::kNatural && !haveProgram("gdal_translate"))
    return "gdal_translate missing";
  return {};
}

class J2KCorpus : public ::testing::TestWithParam<corpus::Case> {};

TEST_P(J2KCorpus, DecodesLikeOpjDecompress) {
  const corpus::Case& c = GetParam();
  if (const std::string why = missingTool(c); !why.empty()) GTEST_SKIP() << why;
  SCOPED_TRACE(c.description());
  std::string log;
  const std::string path = corpus::make(c, corpus::defaultDir(), &log);
  ASSERT_FALSE(path.empty()) << log;
  EXPECT_TRUE(decodesLikeOpj(path)) << path;
}

INSTANTIATE_TEST_SUITE_P(CI, J2KCorpus, ::testing::ValuesIn(corpus::cases(corpus::Set::kCI)),
                         [](const ::testing::TestParamInfo<corpus::Case>& info) {
                           std::string name = info.param.fileName();
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

TEST(J2KCorpusFull, EveryFileDecodesLikeOpjDecompress) {
  if (corpus::setFromEnvironment() != corpus::Set::kFull) GTEST_SKIP() << "VX_J2K_CORPUS=full runs it";
  if (!j2ktools::available() || !haveProgram("gdal_translate")) GTEST_SKIP() << "encoders missing";
  const char* jobsText = std::getenv("VX_J2K_CORPUS_JOBS");
  const int jobs = jobsText != nullptr ? std::atoi(jobsText) : int(std::thread::hardware_concurrency());
  const std::string dir = corpus::defaultDir();
  std::printf("making the full set in %s, %d at once\n", dir.c_str(), jobs);
  const std::vector<corpus::File> files = corpus::makeAll(corpus::cases(corpus::Set::kFull), dir, jobs);
  int failed = 0;
  for (const corpus::File& f : files) {
    if (f.path.empty()) {
      ++failed;
      ADD_FAILURE() << "not made: " << f.description;
      continue;
    }
    const auto start = std::chrono::steady_clock::now();
    const ::testing::AssertionResult r = decodesLikeOpj(f.path);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s %9llu bytes %7.2f s  %s%s%s\n", r ? "ok  " : "FAIL", (unsigned long long)f.bytes, seconds,
                std::filesystem::path(f.path).filename().c_str(), r ? "" : ": ", r ? "" : r.message());
    std::fflush(stdout);
    if (!r) ++failed;
  }
  std::printf("%zu files, %d failed\n", files.size(), failed);
  EXPECT_EQ(failed, 0);
}

// The work of decoding every tile once (code-blocks set up and visited by
// packet headers, counted exactly as the completion reads them) against
// what the work rule allows, for each file of real encoder output.
struct Work {
  uint64_t bytes = 0, work = 0, allowed = 0;
  double share() const { return double(work) / double(allowed); }
};

::testing::AssertionResult workOf(const std::string& path, Work& out) {
  Jpeg2000ReaderStreamSource source;
  if (VXStatus st = source.openFile(j2kPath(path), false); st != VX_OK)
    return ::testing::AssertionFailure() << "open: status " << st;
  if (VXStatus st = source.openCodestream(0); st != VX_OK)
    return ::testing::AssertionFailure() << "codestream: status " << st;
  VXIOStreamInf* stream = nullptr;
  uint64_t begin = 0, end = 0;
  if (VXStatus st = source.getCodestreamRange(0, stream, begin, end); st != VX_OK)
    return ::testing::AssertionFailure() << "range: status " << st;
  const Bytes file = j2ktools::readFile(path);
  if (end > file.size() || begin > end) return ::testing::AssertionFailure() << "cannot read the codestream";
  const Bytes bytes(file.begin() + long(begin), file.begin() + long(end));
  Bytes whole;
  out.bytes = bytes.size();
  if (VXStatus st = J2KCompleter::completeCut(bytes.data(), bytes.size(), whole, &out.work, &out.allowed);
      st != VX_OK)
    return ::testing::AssertionFailure() << "the work rule refuses it: status " << st;
  return ::testing::AssertionSuccess();
}

// Real encoder output stays within the work rule, and the share of it used
// is printed: the margin the rule leaves.
TEST(J2KCorpusWork, RealEncoderOutputStaysWithinTheWorkRule) {
  if (!j2ktools::available() || !haveProgram("gdal_translate")) GTEST_SKIP() << "encoders missing";
  const bool full = corpus::setFromEnvironment() == corpus::Set::kFull;
  const std::vector<corpus::File> files =
      corpus::makeAll(corpus::cases(full ? corpus::Set::kFull : corpus::Set::kCI), corpus::defaultDir(),
                      int(std::thread::hardware_concurrency()));
  double most = 0;
  std::string mostFile;
  for (const corpus::File& f : files) {
    ASSERT_FALSE(f.path.empty()) << "not made: " << f.description;
    Work w;
    EXPECT_TRUE(workOf(f.path, w)) << f.path;
    if (w.allowed == 0) continue;
    if (w.share() > most) most = w.share(), mostFile = f.path;
    if (full)
      std::printf("%9llu bytes %12llu work %12llu allowed %6.3f  %s\n", (unsigned long long)w.bytes,
                  (unsigned long long)w.work, (unsigned long long)w.allowed, w.share(),
                  std::filesystem::path(f.path).filename().c_str());
  }
  std::printf("%zu files: at most %.3f of the work rule (%s)\n", files.size(), most,
              std::filesystem::path(mostFile).filename().c_str());
}

// opj_compress -b 4,4 -t 512,512 -SOP -EPH of a real 4096 x 4096 colour
// picture (7.8 MB in five layers) sets up 3.1 million code-blocks, 49,170
// in each tile: they stay in the processor's caches, and opj_decompress
// decodes the file in 2.6-2.8 s (a whole view 2.7-3.4 s). The same shape at 2560 x 2560, one layer
// of a flat picture with a patterned corner (33 KB, 1.1 million
// code-blocks), opens as vx-scene opens it, and four tiles of it are
// opj_decompress's. Before, the rule charged every code-block as one of a
// tile of a million, and refused both (50907).
TEST(J2KCorpusWork, SmallCodeBlocksInSmallTilesOpenAndDecodeLikeOpjDecompress) {
  if (!j2ktools::available()) GTEST_SKIP() << "opj_compress/opj_decompress not installed";
  constexpr int kSide = 2560, kCorner = 64, kArea = 768;
  const std::string d = scratchDir() + "/";
  const std::string raw = d + "small-blocks.raw", path = d + "small-blocks.j2k";
  const j2ktools::SampleFn fn = [](int c, int x, int y) {
    return x < kCorner && y < kCorner ? j2ktools::pattern(c, x, y, 8, false) : 100 + 50 * c;
  };
  const std::string size = std::to_string(kSide) + "," + std::to_string(kSide);
  ASSERT_TRUE(j2ktools::writeRaw(raw, kSide, kSide, 3, 8, false, fn));
  ASSERT_TRUE(j2ktools::compress(raw, path, "-F " + size + ",3,8,u -b 4,4 -t 512,512 -SOP -EPH"));
  Work w;
  ASSERT_TRUE(workOf(path, w));
  std::printf("%llu bytes: %.3f of the work rule\n", (unsigned long long)w.bytes, w.share());
  EXPECT_TRUE(areaLikeOpj(path, 0, 0, kArea, 8));
}

// The densest real output in coding passes: a 16-bit picture of one value
// without levels, whose every code-block holds all 16 bit-planes (46
// passes over its samples) in a dozen bytes. opj_compress -n 1 -b 4,1024
// of a 4096 x 4096 one is 52 KB, some 14,900 samples of a pass a byte.
// It opens, within the work rule as the survey and the completion reckon
// it, and reads as opj_decompress reads it. Before, a byte paid for 4,096
// samples of a pass, and the file was refused (50907).
TEST(J2KCorpusWork, PictureOfOneValueWithoutLevelsOpensAndDecodesLikeOpjDecompress) {
  if (!j2ktools::available()) GTEST_SKIP() << "opj_compress/opj_decompress not installed";
  constexpr int kSide = 4096, kArea = 256, kAt = 1000;
  const std::string d = scratchDir() + "/";
  const std::string raw = d + "one-value.raw", path = d + "one-value.j2k";
  const std::string size = std::to_string(kSide) + "," + std::to_string(kSide);
  ASSERT_TRUE(j2ktools::writeRaw(raw, kSide, kSide, 1, 16, false, [](int, int, int) { return 0; }));
  ASSERT_TRUE(j2ktools::compress(raw, path, "-F " + size + ",1,16,u -n 1 -b 4,1024"));
  Work w;
  ASSERT_TRUE(workOf(path, w));
  std::printf("%llu bytes: %.3f of the work rule\n", (unsigned long long)w.bytes, w.share());
  EXPECT_TRUE(areaLikeOpj(path, kAt, kAt, kArea, 16));
}

}  // namespace
}  // namespace vxtest
