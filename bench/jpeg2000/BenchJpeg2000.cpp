// The JPEG 2000 codestream reader against a direct libopenjp2 decode of the
// same areas (what opj_decompress does): one RGB image coded lossy with the
// 9/7 wavelet, as a single tile and as 1024 x 1024 tiles; 256 x 256 viewer
// tiles at levels 0 to 3 and the whole image at 1/8. Prints megapixels per
// second of both. Over the loopback JPIP test server (1024-pixel tiles,
// whole image at 1/8 as the window): the time to the first paint and to the
// complete window, and the rebuild plus decode of one update as the cache
// grows. The completer: a 4096 x 4096, five-layer codestream cut at half its
// bytes, completed, and the strict decode of the completion beside it.
//
// A natural picture (the Blue Marble scaled to 8192 x 4096, coded by
// opj_compress -r 10 as one tile and as 1024 x 1024 tiles), opened as
// vx-scene opens it, each iteration from the open of the file on, beside
// libopenjp2 decoding the same file and area with the same number of
// threads as opj_decompress does: the whole image, the 1024 x 1024 region
// (4096, 2048)-(5120, 3072) (one tile of the tiled file) and the whole image
// at 1/8. The same at 16384 x 16384 in tiles of many packets (opj_compress
// -t 1024,1024 -r 80,40,20,10,5 -c [128,128],[64,64] -b 32,32, with -SOP
// -EPH and without): the whole image at 1/16. Each row times both sides in every iteration: the row's time is
// ours, ours_ms and peer_ms the means, ratio ours / peer, the *_best
// counters the fastest iteration of each side and their ratio, decodes the
// decoder runs of ours per iteration.
//
// Small areas of a wide picture coded in large tiles (the Blue Marble's
// equatorial band as gray, 32768 x 4096 with fine detail added, coded by
// opj_compress -r 20 in 4096 x 4096 and in 1024 x 1024 tiles), read at full
// resolution by a fresh reader beside libopenjp2's decode of the same area
// with the same threads, counted as the rows above: a 16-row strip across
// the whole width, an unaligned 1024 x 1024 region and an 800 x 600 window
// (the strip on the 4096 tiles only).
//
// The first view of a codestream without levels (the picture at 2048 x 2048,
// opj_compress -n 1): the plug-in's controller opens it into a 400 x 300
// view; the time until every tile of that view is decoded and painted, the
// decoder runs it took, beside a full decode of the file by libopenjp2.
//
// A wide picture of small code-blocks (the 32768 x 4096 gray picture's
// maker at 40960 x 4096, opj_compress -t 1024,1024 -b 16,16 -n 3 -r 20):
// the whole image at full resolution beside libopenjp2's whole decode;
// every tile costs more to set up than its samples, so the reader decodes
// each whole, once.
//
// Resident memory of a pan at 1:1 (the Blue Marble at 16384 x 8192 RGB,
// opj_compress lossless as one tile, 5 levels, as a JP2; and the same
// picture as RZ4 by vx-encode): the plug-in's controller in a 1280 x 800
// view at 1:1 pans a serpentine of six rows of 15 steps of 1,000 pixels,
// painting once a step without waiting for the view to settle, as a hand
// drags, then settles; twice over. The peak resident memory of the
// process from the open on, of each pass (the second must not grow), and
// opj_decompress's own for the whole picture and for one view's area
// beside it.
//
// VX_BENCH_SIZE (default 8192) sets the side of the textured image of the
// first rows; VX_BENCH_DIR where the coded files are kept between runs
// (default: the working directory).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openjpeg.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/BenchEnv.h"
#include "bench/common/BenchOpenJpegDecode.h"
#include "foundation/base/VXFilePath.h"
#include "foundation/base/VXIODynamicMemStream.h"
#include "foundation/base/VXTextConvert.h"
#include "foundation/model/VXICountedRef.h"
#include "foundation/model/VXIPixel.h"
#include "foundation/model/VXIScene.h"
#include "foundation/model/VXISceneBuffer.h"
#include "plugin/ui/BaseController.h"
#include "sources/jpeg2000/J2KCodec.h"
#include "sources/jpeg2000/J2KCompleter.h"
#include "sources/jpeg2000/JPCReader.h"
#include "sources/jpeg2000/Jpeg2000ReaderManager.h"
#include "sources/jpeg2000/Jpeg2000ReaderSource.h"
#include "tests/support/viewer/FakeControl.h"
#include "viewer/VXISingleImageStageViewer.h"
#ifdef VX_BENCH_JPIP
#include "sources/net/JPIPDownloader.h"
#include "tests/support/jpeg2000/J2KTools.h"
#include "tests/support/jpeg2000/JPIPTestServer.h"
#endif

using namespace Vantrel;
using Clock = std::chrono::steady_clock;

namespace {

// The coded file, made once with opj_compress from a textured raw image.
std::string codedFile(bool tiled) {
  const int n = vxbench::imageSide();
  const std::string base = vxbench::dataDir() + "/bench_j2k_" + std::to_string(n);
  const std::string out = base + (tiled ? "_t1024.j2k" : "_t1.j2k");
  if (vxbench::haveFile(out)) return out;
  const std::string raw = base + ".raw";
  if (!vxbench::haveFile(raw)) {
    std::FILE* f = std::fopen(raw.c_str(), "wb");
    if (f == nullptr) return std::string();
    std::vector<uint8_t> row(static_cast<size_t>(n));
    for (int c = 0; c < 3; ++c)
      for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x)
          row[size_t(x)] =
              uint8_t((x * (c + 1) + y * (3 - c)) / 16 + ((x / 37 + y / 29) % 2) * 40 + ((x * y) % 13));
        std::fwrite(row.data(), 1, row.size(), f);
      }
    std::fclose(f);
  }
  const std::string command = "opj_compress -i '" + raw + "' -o '" + out + "' -F " + std::to_string(n) + "," +
                              std::to_string(n) + ",3,8,u -I -r 20 -n 6" + (tiled ? " -t 1024,1024" : "") +
                              " > /dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return std::string();
  return out;
}

// 4096 x 4096 RGB, five quality layers in LRCP order, cut at half its
// bytes (made once, kept in memory).
const std::vector<uint8_t>& halfOfLayeredCodestream() {
  static const std::vector<uint8_t> half = [] {
    const int n = 4096;
    const std::string base = vxbench::dataDir() + "/bench_j2k_layers_" + std::to_string(n);
    const std::string raw = base + ".raw", out = base + ".j2k";
    std::vector<uint8_t> bytes;
    if (!vxbench::haveFile(out)) {
      std::FILE* f = std::fopen(raw.c_str(), "wb");
      if (f == nullptr) return bytes;
      std::vector<uint8_t> row(static_cast<size_t>(n));
      for (int c = 0; c < 3; ++c)
        for (int y = 0; y < n; ++y) {
          for (int x = 0; x < n; ++x)
            row[size_t(x)] =
                uint8_t((x * (c + 1) + y * (3 - c)) / 16 + ((x / 37 + y / 29) % 2) * 40 + ((x * y) % 13));
          std::fwrite(row.data(), 1, row.size(), f);
        }
      std::fclose(f);
      const std::string command = "opj_compress -i '" + raw + "' -o '" + out + "' -F " + std::to_string(n) +
                                  "," + std::to_string(n) + ",3,8,u -r 160,80,40,20,10 -n 6 > /dev/null 2>&1";
      if (std::system(command.c_str()) != 0) return bytes;
    }
    std::FILE* f = std::fopen(out.c_str(), "rb");
    if (f == nullptr) return bytes;
    std::vector<uint8_t> all(size_t(vxbench::fileSize(out)));
    const size_t got = std::fread(all.data(), 1, all.size(), f);
    std::fclose(f);
    if (got != all.size()) return bytes;
    bytes.assign(all.begin(), all.begin() + long(all.size() / 2));
    return bytes;
  }();
  return half;
}

void BM_Complete(benchmark::State& state) {
  const std::vector<uint8_t>& half = halfOfLayeredCodestream();
  if (half.empty()) {
    state.SkipWithError("opj_compress failed");
    return;
  }
  std::vector<uint8_t> whole;
  for (auto _ : state)
    if (J2KCompleter::completeCut(half.data(), half.size(), whole) != VX_OK) state.SkipWithError("completer");
  state.counters["MB/s"] =
      benchmark::Counter(double(half.size()) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_StrictDecodeOfCompletion(benchmark::State& state) {
  const std::vector<uint8_t>& half = halfOfLayeredCodestream();
  std::vector<uint8_t> whole;
  if (half.empty() || J2KCompleter::completeCut(half.data(), half.size(), whole) != VX_OK) {
    state.SkipWithError("no completion");
    return;
  }
  VXIODynamicMemStream stream;
  if (stream.initWithGrowth(uint32_t(whole.size()), 2.0f) != VX_OK || stream.open() != VX_OK ||
      stream.write(whole.data(), uint32_t(whole.size())) != whole.size()) {
    state.SkipWithError("memory stream");
    return;
  }
  for (auto _ : state) {
    J2KCodec codec(J2KErrorHandler::kSilent, J2KErrorHandler::kRaise);
    if (codec.start(&stream, 0, whole.size(), 0, 0) != VX_OK || codec.readHeader(nullptr) != VX_OK ||
        codec.decode(0, 0, 4096, 4096) != VX_OK)
      state.SkipWithError("strict decode failed");
  }
}

struct Area {
  int reduce;
  uint32_t x0, y0, x1, y1;  // full-resolution canvas
};

// What opj_decompress does for one area.
bool directDecode(const std::string& file, const Area& a) {
  opj_stream_t* stream = opj_stream_create_default_file_stream(file.c_str(), OPJ_TRUE);
  opj_codec_t* codec = opj_create_decompress(OPJ_CODEC_J2K);
  opj_dparameters_t params;
  opj_set_default_decoder_parameters(&params);
  params.cp_reduce = OPJ_UINT32(a.reduce);
  opj_image_t* image = nullptr;
  bool ok =
      stream && codec && opj_setup_decoder(codec, &params) && opj_read_header(stream, codec, &image) &&
      opj_set_decode_area(codec, image, OPJ_INT32(a.x0), OPJ_INT32(a.y0), OPJ_INT32(a.x1), OPJ_INT32(a.y1)) &&
      opj_decode(codec, stream, image) && opj_end_decompress(codec, stream);
  if (image) opj_image_destroy(image);
  if (codec) opj_destroy_codec(codec);
  if (stream) opj_stream_destroy(stream);
  return ok;
}

// A cold read: a fresh reader, since one reader keeps what it decoded for
// the next reads of a view. It decodes the codestream tile (or block of a
// large tile) the area lies in, which the view's next tiles then share.
bool readerDecode(const std::string& file, const Area& a) {
  Jpeg2000ReaderStreamSource source;
  if (source.openFile(VXFilePath(file.c_str(), VX_TEXT_UTF8), false) != VX_OK) return false;
  auto fresh = VXICountedRef<JPCReader>::adopting(JPCReader::create());
  if (fresh->initialize(nullptr, &source, 0, true, -1.0, nullptr) != VX_OK) return false;
  JPCReader& reader = *fresh;
  const int cols = int(((a.x1 + (1u << a.reduce) - 1) >> a.reduce) - (a.x0 >> a.reduce));
  const int rows = int(((a.y1 + (1u << a.reduce) - 1) >> a.reduce) - (a.y0 >> a.reduce));
  VXISceneBuffer buffer(*reader.getPixelProps(), cols, rows);
  return reader.read(VXIScene(a.x0 >> a.reduce, a.y0 >> a.reduce, cols, rows, 1.0 / (1 << a.reduce)),
                     buffer) == VX_OK;
}

// A 256 x 256 tile at level r near the middle of the image (not aligned to
// the 1024 tiles), or the whole image at 1/8.
Area areaFor(int kind) {
  const uint32_t n = uint32_t(vxbench::imageSide());
  if (kind == 4) return {3, 0, 0, n, n};
  const int r = kind;
  const uint32_t side = 256u << r;
  const uint32_t x0 = (n / 2 - side / 2 + 300) & ~((1u << r) - 1),
                 y0 = (n / 2 - side / 2 + 200) & ~((1u << r) - 1);
  return {r, x0, y0, std::min(n, x0 + side), std::min(n, y0 + side)};
}

const char* kKinds[] = {"tile256_r0", "tile256_r1", "tile256_r2", "tile256_r3", "full_r3"};

void BM_Reader(benchmark::State& state, bool tiled, int kind) {
  const std::string file = codedFile(tiled);
  if (file.empty()) {
    state.SkipWithError("opj_compress failed");
    return;
  }
  const Area a = areaFor(kind);
  for (auto _ : state)
    if (!readerDecode(file, a)) state.SkipWithError("reader failed");
  const double pixels = double((a.x1 - a.x0) >> a.reduce) * double((a.y1 - a.y0) >> a.reduce);
  state.counters["Mpix/s"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Direct(benchmark::State& state, bool tiled, int kind) {
  const std::string file = codedFile(tiled);
  if (file.empty()) {
    state.SkipWithError("opj_compress failed");
    return;
  }
  const Area a = areaFor(kind);
  for (auto _ : state)
    if (!directDecode(file, a)) state.SkipWithError("direct decode failed");
  const double pixels = double((a.x1 - a.x0) >> a.reduce) * double((a.y1 - a.y0) >> a.reduce);
  state.counters["Mpix/s"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// ---- A natural picture beside opj_decompress ----

constexpr const char* kBlueMarble = "/usr/share/xplanet/images/earth.jpg";
constexpr int kEarthWidth = 8192, kEarthHeight = 4096;

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The Blue Marble scaled to width x height by GDAL and coded by
// opj_compress with the options given; made once.
std::string earthFile(int width, int height, const std::string& name, const std::string& options) {
  const std::string base =
      vxbench::dataDir() + "/bench_j2k_earth_" + std::to_string(width) + "x" + std::to_string(height);
  const std::string ppm = base + ".ppm", out = base + "_" + name + ".j2k";
  if (vxbench::haveFile(out)) return out;
  if (!vxbench::haveFile(ppm) &&
      std::system(("gdal_translate -q -of PNM -r bilinear -outsize " + std::to_string(width) + " " +
                   std::to_string(height) + " " + kBlueMarble + " '" + ppm + "' > /dev/null 2>&1")
                      .c_str()) != 0)
    return std::string();
  if (std::system(
          ("opj_compress -i '" + ppm + "' -o '" + out + "' " + options + " > /dev/null 2>&1").c_str()) != 0)
    return std::string();
  return out;
}

std::string earthFile(bool tiled) {
  return earthFile(kEarthWidth, kEarthHeight, tiled ? "t1024" : "t1", tiled ? "-r 10 -t 1024,1024" : "-r 10");
}

// What a read asks: a full-resolution canvas area at a reduction.
struct EarthCase {
  const char* name;
  int reduce;
  int x0, y0, x1, y1;
};
// The region is aligned to 1024: exactly one tile of the tiled file.
const EarthCase kEarthCases[] = {{"full", 0, 0, 0, kEarthWidth, kEarthHeight},
                                 {"region1024", 0, 4096, 2048, 5120, 3072},
                                 {"eighth", 3, 0, 0, kEarthWidth, kEarthHeight}};

// Image 0 of a codestream file as vx-scene opens it: a reader manager over
// the file source, the stage it makes.
struct OpenedCodestream {
  VXICountedRef<Jpeg2000ReaderManager> manager;
  VXICountedRef<VXIImageStage> stage;
  JPCReader* reader = nullptr;  // the stage, when it is a codestream reader

  explicit OpenedCodestream(const std::string& file) {
    manager = VXICountedRef<Jpeg2000ReaderManager>::adopting(Jpeg2000ReaderManager::create());
    auto source = std::make_unique<Jpeg2000ReaderStreamSource>();
    VXIImageStage* made = nullptr;
    if (source->openFile(VXFilePath(file.c_str(), VX_TEXT_UTF8), true) != VX_OK ||
        manager->open(source.release(), true) != VX_OK || manager->setStageSettings(0, true, -1.0) != VX_OK ||
        manager->createImageStage(0, &made) != VX_OK)
      return;
    stage = VXICountedRef<VXIImageStage>::adopting(made);
    reader = dynamic_cast<JPCReader*>(made);
  }
};

// Ours: open the file, read the case's scene into a buffer; the decoder
// runs it took go to decodes.
bool ourEarthDecode(const std::string& file, const EarthCase& c, int threads, uint64_t& decodes) {
  OpenedCodestream opened(file);
  if (opened.reader == nullptr) return false;
  opened.reader->setDecodeThreads(threads);
  const int step = 1 << c.reduce;
  const int cols = (c.x1 + step - 1) / step - c.x0 / step, rows = (c.y1 + step - 1) / step - c.y0 / step;
  VXISceneBuffer buffer(*opened.stage->getPixelProps(), cols, rows);
  const bool ok =
      opened.stage->read(VXIScene(c.x0 / step, c.y0 / step, cols, rows, 1.0 / step), buffer) == VX_OK;
  decodes += opened.reader->getDecodeCount();
  return ok;
}

// What opj_decompress -r reduce does: the whole image, no area set; one
// thread is the calling one, as opj_decompress without -threads decodes (a
// pool of one worker hands every code-block over to it).
bool opjDecodeReduced(const std::string& file, int threads, int reduce) {
  vxbench::OpjFile f(file, threads == 1 ? 0 : threads);
  return f.ok && opj_set_decoded_resolution_factor(f.codec, OPJ_UINT32(reduce)) &&
         opj_decode(f.codec, f.stream, f.image) && opj_end_decompress(f.codec, f.stream);
}

int allCores() { return int(std::max(1u, std::thread::hardware_concurrency())); }

// Times ours and libopenjp2 on the same file, case and threads in every
// iteration; the row's time is ours.
// The peer decodes the area as opj_decompress -d does; with whole, the
// whole image at the case's reduction as opj_decompress -r does, no area
// set.
void besidePeer(benchmark::State& state, const std::string& file, const EarthCase& c, int threads,
                bool whole = false) {
  double ours = 0, peer = 0, oursBest = 1e30, peerBest = 1e30;
  uint64_t decodes = 0;
  bool oursFirst = true;
  for (auto _ : state) {
    // Alternately first, so that neither side always finds the other's
    // traces in the caches.
    double t[2] = {0, 0};
    for (int side : {oursFirst ? 0 : 1, oursFirst ? 1 : 0}) {
      const auto start = Clock::now();
      const bool ok = side == 0 ? ourEarthDecode(file, c, threads, decodes)
                      : whole   ? opjDecodeReduced(file, threads, c.reduce)
                                : vxbench::opjDecode(file, threads, c.x0, c.y0, c.x1, c.y1, c.reduce);
      t[side] = secondsSince(start);
      if (!ok) {
        state.SkipWithError(side == 0 ? "reader failed" : "libopenjp2 failed");
        return;
      }
    }
    oursFirst = !oursFirst;
    ours += t[0];
    peer += t[1];
    oursBest = std::min(oursBest, t[0]);
    peerBest = std::min(peerBest, t[1]);
    state.SetIterationTime(t[0]);
  }
  const double n = double(state.iterations());
  state.counters["ours_ms"] = ours / n * 1e3;
  state.counters["peer_ms"] = peer / n * 1e3;
  state.counters["ratio"] = ours / peer;
  // On a shared machine the fastest iteration of each side is the one
  // least disturbed by others.
  state.counters["ours_best_ms"] = oursBest * 1e3;
  state.counters["peer_best_ms"] = peerBest * 1e3;
  state.counters["ratio_best"] = oursBest / peerBest;
  state.counters["decodes"] = double(decodes) / n;
}

void BM_EarthBesidePeer(benchmark::State& state, bool tiled, int which, int threads) {
  const std::string file = earthFile(tiled);
  if (file.empty()) {
    state.SkipWithError("cannot make the codestream (gdal_translate, opj_compress, xplanet-images)");
    return;
  }
  besidePeer(state, file, kEarthCases[which], threads);
}

// ---- A reduced view of a large picture of many packets ----

// The Blue Marble at 16384 x 16384 in 1024 x 1024 tiles of five layers,
// precincts of 128 and 64 and code-blocks of 32 x 32 (some 2,250 packets a
// tile), with SOP and EPH markers or without: the whole image at 1/16,
// which reads every packet header of every tile for little to decode.
// Each tile's packets are walked once before its first decode (their
// count and SOP numbers), beside the decoder's own reading of its headers.
// The peer is opj_decompress -r 4: the whole image, no area set.
void BM_ManyPacketsSixteenth(benchmark::State& state, bool markers, int threads) {
  const std::string options = "-t 1024,1024 -r 80,40,20,10,5 -c [128,128],[64,64] -b 32,32";
  const std::string file = earthFile(16384, 16384, markers ? "packets_sop_eph" : "packets",
                                     options + (markers ? " -SOP -EPH" : ""));
  if (file.empty()) {
    state.SkipWithError("cannot make the codestream (gdal_translate, opj_compress, xplanet-images)");
    return;
  }
  besidePeer(state, file, {"sixteenth", 4, 0, 0, 16384, 16384}, threads, true);
}

// ---- Small areas of a wide codestream of large tiles ----

constexpr int kWideWidth = 32768, kWideHeight = 4096;

// The Blue Marble's band of rows around the equator (its green band, at
// the picture's 8:1 shape) scaled to 32768 x 4096, with fine detail added
// (noise, ripples, fields and roads) as an aerial photograph has at that
// scale where the scaled picture is smooth; coded by opj_compress -r 20 in
// tiles of tileSide. The pictures are made once.
std::string wideEarthFile(int tileSide) {
  const std::string base = vxbench::dataDir() + "/bench_j2k_earth_" + std::to_string(kWideWidth) + "x" +
                           std::to_string(kWideHeight) + "_gray";
  const std::string scaled = base + "_scaled.raw", raw = base + ".raw",
                    out = base + "_t" + std::to_string(tileSide) + ".j2k";
  if (vxbench::haveFile(out)) return out;
  const int64_t samples = int64_t(kWideWidth) * kWideHeight;
  if (vxbench::fileSize(raw) != samples) {
    // ENVI: the samples alone, row by row, beside a header file.
    if (vxbench::fileSize(scaled) != samples &&
        std::system(("gdal_translate -q -of ENVI -b 2 -srcwin 0 384 2048 256 -r bilinear -outsize " +
                     std::to_string(kWideWidth) + " " + std::to_string(kWideHeight) + " " + kBlueMarble +
                     " '" + scaled + "' > /dev/null 2>&1")
                        .c_str()) != 0)
      return std::string();
    std::FILE* in = std::fopen(scaled.c_str(), "rb");
    std::FILE* f = in ? std::fopen(raw.c_str(), "wb") : nullptr;
    bool ok = f != nullptr;
    std::vector<uint8_t> row(static_cast<size_t>(kWideWidth));
    uint32_t rng = 12345;
    for (int y = 0; y < kWideHeight && ok; ++y) {
      ok = std::fread(row.data(), 1, row.size(), in) == row.size();
      for (int x = 0; x < kWideWidth && ok; ++x) {
        rng = rng * 1664525u + 1013904223u;
        double v = 0.8 * row[size_t(x)] + 20 + double((rng >> 24) % 13) - 6.0 +
                   12 * std::sin(x * 0.21) * std::cos(y * 0.17);
        if (((x / 300) + (y / 220)) % 3 == 0) v += 15;  // fields
        if ((x + 2 * y) % 611 < 6) v = 230;             // roads
        row[size_t(x)] = uint8_t(std::lround(std::fmin(255.0, std::fmax(0.0, v))));
      }
      ok = ok && std::fwrite(row.data(), 1, row.size(), f) == row.size();
    }
    if (in) std::fclose(in);
    if (f && std::fclose(f) != 0) ok = false;
    // The raw picture is what later runs use.
    std::remove(scaled.c_str());
    std::remove((base + "_scaled.hdr").c_str());
    if (!ok) {
      std::remove(raw.c_str());
      return std::string();
    }
  }
  const std::string side = std::to_string(tileSide);
  if (std::system(("opj_compress -i '" + raw + "' -o '" + out + "' -F " + std::to_string(kWideWidth) + "," +
                   std::to_string(kWideHeight) + ",1,8,u -t " + side + "," + side +
                   " -r 20 -threads 4 > /dev/null 2>&1")
                      .c_str()) != 0)
    return std::string();
  return out;
}

// What a viewer asks at full resolution, none aligned to either tile grid:
// a 16-row strip across the whole width (eight 4096 x 4096 tiles), a
// 1024 x 1024 region inside one 4096 tile and across four 1024 tiles, and
// an 800 x 600 window the same.
const EarthCase kWideCases[] = {{"strip16", 0, 0, 1000, kWideWidth, 1016},
                                {"region1024", 0, 1500, 1300, 2524, 2324},
                                {"window800x600", 0, 9100, 1900, 9900, 2500}};

void BM_WideBesidePeer(benchmark::State& state, int tileSide, int which, int threads) {
  const std::string file = wideEarthFile(tileSide);
  if (file.empty()) {
    state.SkipWithError("cannot make the codestream (gdal_translate, opj_compress, xplanet-images)");
    return;
  }
  besidePeer(state, file, kWideCases[which], threads);
}

// ---- A wide picture of small code-blocks, whole ----

constexpr int kWideSmallBlocksWidth = 40960;

// The same picture's maker, wider: the gray raw of the wide rows above,
// repeated out to 40960 columns, coded with 16 x 16 code-blocks.
std::string wideSmallBlocksFile() {
  const std::string out = vxbench::dataDir() + "/bench_j2k_earth_40960x4096_gray_t1024_b16.j2k";
  if (vxbench::haveFile(out)) return out;
  if (wideEarthFile(4096).empty()) return std::string();
  const std::string raw = vxbench::dataDir() + "/bench_j2k_earth_" + std::to_string(kWideWidth) + "x" +
                          std::to_string(kWideHeight) + "_gray.raw";
  const std::string wider = vxbench::dataDir() + "/bench_j2k_earth_40960x4096_gray.raw";
  {
    std::ifstream in(raw, std::ios::binary);
    std::ofstream f(wider, std::ios::binary);
    std::vector<char> row(kWideWidth);
    for (int y = 0; y < kWideHeight && in && f; ++y) {
      in.read(row.data(), kWideWidth);
      f.write(row.data(), kWideWidth);
      f.write(row.data(), kWideSmallBlocksWidth - kWideWidth);
    }
    if (!in || !f) return std::string();
  }
  const bool ok = std::system(("opj_compress -i '" + wider + "' -o '" + out + "' -F " +
                               std::to_string(kWideSmallBlocksWidth) + "," + std::to_string(kWideHeight) +
                               ",1,8,u -t 1024,1024 -b 16,16 -n 3 -r 20 -threads 4 > /dev/null 2>&1")
                                  .c_str()) == 0;
  std::remove(wider.c_str());
  return ok ? out : std::string();
}

void BM_WideSmallBlocksWhole(benchmark::State& state, int threads) {
  const std::string file = wideSmallBlocksFile();
  if (file.empty()) {
    state.SkipWithError("cannot make the codestream (gdal_translate, opj_compress, xplanet-images)");
    return;
  }
  besidePeer(state, file, {"full", 0, 0, 0, kWideSmallBlocksWidth, kWideHeight}, threads);
}

// ---- The first plug-in view of a codestream without levels ----

constexpr int kViewWidth = 400, kViewHeight = 300;

// The plug-in's controller without windows: it opens the image and builds
// the viewer's chain as the plug-in does, its read-out goes nowhere.
class ViewController : public BaseController {
 public:
  VXStatus ReadServerPrefs(float*, uint32_t*, char*) override { return VX_OK; }
  VXStatus ReadMeasurePrefs(int32_t* d, int32_t* g, bool* l, bool* m, bool* n, bool* p) override {
    *d = *g = 0;
    *l = *m = *n = *p = false;
    return VX_OK;
  }
  void UpdateCoordinateReadout(const int32_t*, const double*, const char*, const char*, double,
                               int32_t) override {}
  VXStatus DrawMeasurement(const std::vector<VXIGeoPoint>&) override { return VX_OK; }
};

// Paints whenever a decode asked for it, until no job is left; false when
// a paint failed.
bool settle(vxtest::FakeControl& control, VXISingleImageStageViewer& viewer) {
  for (;;) {
    if (control.needsRender() && control.paint() != VX_OK) return false;
    if (viewer.getThreadPool().outstanding() == 0 && !control.needsRender()) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

void BM_FirstViewWithoutLevels(benchmark::State& state) {
  // The page's address is a file URL: it names the file by its whole path.
  std::string file = earthFile(2048, 2048, "n1", "-r 10 -n 1");
  if (!file.empty()) file = std::filesystem::absolute(file).string();
  if (file.empty()) {
    state.SkipWithError("cannot make the codestream (gdal_translate, opj_compress, xplanet-images)");
    return;
  }
  double firstPaint = 0, settled = 0, worst = 0, peer = 0, peerOne = 0;
  uint64_t decodes = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto controller = std::make_unique<ViewController>();
    auto* control = new vxtest::FakeControl(kViewWidth, kViewHeight);  // the controller owns it
    if (controller->SetupViewer(control) != VX_OK ||
        controller->SetParameter("src", ("file://" + file).c_str()) != VX_OK ||
        controller->SetParameter("type", "image/jpeg2000") != VX_OK || controller->OpenImage() != VX_OK) {
      state.SkipWithError("the controller cannot open the codestream");
      return;
    }
    if (control->paint() != VX_OK) {
      state.SkipWithError("the first paint failed");
      return;
    }
    firstPaint += secondsSince(start);
    if (!settle(*control, *controller->viewer())) {
      state.SkipWithError("a paint failed");
      return;
    }
    const double took = secondsSince(start);
    settled += took;
    worst = std::max(worst, took);
    const auto* reader = dynamic_cast<const JPCReader*>(controller->GetContextImage());
    if (reader == nullptr) {
      state.SkipWithError("the view's image is no codestream reader");
      return;
    }
    decodes += reader->getDecodeCount();
    state.SetIterationTime(took);
    controller.reset();
    for (int threads : {allCores(), 1}) {
      const auto t = Clock::now();
      if (!vxbench::opjDecode(file, threads, 0, 0, 2048, 2048, 0)) {
        state.SkipWithError("libopenjp2 failed");
        return;
      }
      (threads == 1 ? peerOne : peer) += secondsSince(t);
    }
  }
  const double n = double(state.iterations());
  state.counters["first_paint_ms"] = firstPaint / n * 1e3;
  state.counters["settled_ms"] = settled / n * 1e3;
  state.counters["settled_worst_ms"] = worst * 1e3;
  state.counters["decodes"] = double(decodes) / n;
  state.counters["peer_ms"] = peer / n * 1e3;
  state.counters["peer_1thread_ms"] = peerOne / n * 1e3;
  state.counters["ratio"] = settled / peer;
}

// ---- Resident memory of a pan at 1:1 ----

constexpr int kPanWidth = 16384, kPanHeight = 8192, kPanViewWidth = 1280, kPanViewHeight = 800;

// A line of /proc/self/status in MB; 0 when absent.
double statusMb(const char* name) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(name) + ":";
  while (std::getline(in, line))
    if (line.rfind(prefix, 0) == 0) return std::stod(line.substr(prefix.size())) / 1024.0;
  return 0;
}

// From now on VmHWM is the peak since this call.
void resetPeakResident() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

// The picture as a lossless one-tile JP2 and as RZ4; made once.
bool panFiles(std::string& jp2, std::string& rz4) {
  const std::string base =
      vxbench::dataDir() + "/bench_j2k_earth_" + std::to_string(kPanWidth) + "x" + std::to_string(kPanHeight);
  const std::string ppm = base + ".ppm";
  jp2 = base + "_lossless.jp2";
  rz4 = base + ".rz4";
  if (!vxbench::haveFile(ppm) &&
      std::system(("gdal_translate -q -of PNM -r bilinear -outsize " + std::to_string(kPanWidth) + " " +
                   std::to_string(kPanHeight) + " " + kBlueMarble + " '" + ppm + "' > /dev/null 2>&1")
                      .c_str()) != 0)
    return false;
  if (!vxbench::haveFile(jp2) &&
      std::system(("opj_compress -i '" + ppm + "' -o '" + jp2 + "' -threads 4 > /dev/null 2>&1").c_str()) !=
          0)
    return false;
  const char* bin = std::getenv("VX_BINARY_DIR");
  const std::string encoder = std::string(bin ? bin : ".") + "/tools/vx-encode/vx-encode";
  if (!vxbench::haveFile(rz4) &&
      std::system((encoder + " '" + ppm + "' '" + rz4 + "' --threads 4 > /dev/null 2>&1").c_str()) != 0)
    return false;
  return vxbench::haveFile(jp2) && vxbench::haveFile(rz4);
}

// The peak resident memory of a program run to its end, in MB; < 0 when it
// could not run.
double childPeakMb(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return double(usage.ru_maxrss) / 1024.0;
}

// One pass of the serpentine over the picture at 1:1.
bool panOnce(ViewController& controller, vxtest::FakeControl& control) {
  VXISingleImageStageViewer& viewer = *controller.viewer();
  for (int row = 0; row < 6; ++row) {
    const double y = (kPanViewHeight / 2 + row * 1300.0) / kPanHeight;
    for (int step = 0; step < 15; ++step) {
      const int i = row % 2 == 0 ? step : 14 - step;
      const double c[2] = {(kPanViewWidth / 2 + i * 1000.0) / kPanWidth, y};
      viewer.setCenterAndMagnification(c, 1.0);
      if (control.paint() != VX_OK) return false;
      // A hand takes some 0.3 s for a drag; decodes go on meanwhile.
      for (int k = 0; k < 10; ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        if (control.needsRender() && control.paint() != VX_OK) return false;
      }
    }
  }
  return settle(control, viewer);
}

void BM_PanResident(benchmark::State& state, bool wavelet) {
  std::string jp2, rz4;
  if (!panFiles(jp2, rz4)) {
    state.SkipWithError("cannot make the pictures (gdal_translate, opj_compress, vx-encode, xplanet-images)");
    return;
  }
  const std::string file = std::filesystem::absolute(wavelet ? rz4 : jp2).string();
  for (auto _ : state) {
    resetPeakResident();
    const double before = statusMb("VmRSS");
    auto controller = std::make_unique<ViewController>();
    auto* control = new vxtest::FakeControl(kPanViewWidth, kPanViewHeight);  // the controller owns it
    if (controller->SetupViewer(control) != VX_OK ||
        controller->SetParameter("src", ("file://" + file).c_str()) != VX_OK ||
        controller->OpenImage() != VX_OK || control->paint() != VX_OK) {
      state.SkipWithError("the controller cannot open the picture");
      return;
    }
    if (!panOnce(*controller, *control)) {
      state.SkipWithError("a paint failed");
      return;
    }
    const double first = statusMb("VmHWM") - before;
    resetPeakResident();
    if (!panOnce(*controller, *control)) {
      state.SkipWithError("a paint failed");
      return;
    }
    state.counters["peak_rss_MB"] = first;
    state.counters["second_pass_peak_rss_MB"] = statusMb("VmHWM") - before;
    if (const auto* reader = dynamic_cast<const JPCReader*>(controller->GetContextImage())) {
      state.counters["reader_peak_MB"] = double(reader->getPeakBytes()) / (1 << 20);
      state.counters["decodes"] = double(reader->getDecodeCount());
    }
    controller.reset();
  }
  if (!wavelet) {
    state.counters["opj_decompress_whole_MB"] =
        childPeakMb({"opj_decompress", "-i", jp2, "-o", vxbench::dataDir() + "/bench_pan_whole.raw"});
    std::remove((vxbench::dataDir() + "/bench_pan_whole.raw").c_str());
    const std::string area = std::to_string(kPanWidth / 2) + "," + std::to_string(kPanHeight / 2) + "," +
                             std::to_string(kPanWidth / 2 + kPanViewWidth) + "," +
                             std::to_string(kPanHeight / 2 + kPanViewHeight);
    state.counters["opj_decompress_view_MB"] = childPeakMb(
        {"opj_decompress", "-i", jp2, "-d", area, "-o", vxbench::dataDir() + "/bench_pan_view.raw"});
    std::remove((vxbench::dataDir() + "/bench_pan_view.raw").c_str());
  }
}

#ifdef VX_BENCH_JPIP
double msSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

// One session per iteration: connect, open, post the 1/8 view, update and
// decode after every update until the window is complete.
void BM_JPIPWindow(benchmark::State& state) {
  const std::string file = codedFile(true);
  if (file.empty()) {
    state.SkipWithError("opj_compress failed");
    return;
  }
  const std::vector<uint8_t> bytes = vxtest::j2ktools::readFile(file);
  double firstPaint = 0, complete = 0, firstUpdate = 0, lastUpdate = 0;
  int updates = 0;
  for (auto _ : state) {
    vxtest::useLoopbackOnly();
    vxtest::JPIPTestServer server;
    if (!server.start(bytes)) {
      state.SkipWithError("server");
      return;
    }
    const auto start = std::chrono::steady_clock::now();
    JPIPDownloader downloader;
    VXICountedRef<Jpeg2000ReaderManager> manager =
        VXICountedRef<Jpeg2000ReaderManager>::adopting(Jpeg2000ReaderManager::create());
    VXIImageStage* made = nullptr;
    if (downloader.connect(server.server().c_str(), nullptr, vxtest::JPIPTestServer::request().c_str(),
                           "http", nullptr) != VX_OK ||
        manager->open(&downloader, false) != VX_OK || manager->createImageStage(0, &made) != VX_OK) {
      state.SkipWithError("JPIP open failed");
      return;
    }
    VXICountedRef<VXIImageStage> stage = VXICountedRef<VXIImageStage>::adopting(made);
    const uint32_t side = uint32_t(vxbench::imageSide()) / 8;
    const VXIScene view(0, 0, side, side, 0.125);
    VXISceneBuffer buffer(*stage->getPixelProps(), int(side), int(side));
    bool busy = true;
    updates = 0;
    while (busy) {
      if (downloader.update(view, busy) != VX_OK) {
        state.SkipWithError("update failed");
        return;
      }
      const auto t = std::chrono::steady_clock::now();
      if (stage->read(view, buffer) != VX_OK) {
        state.SkipWithError("decode failed");
        return;
      }
      const double ms = msSince(t);
      if (updates++ == 0) {
        firstPaint = msSince(start);
        firstUpdate = ms;
      }
      lastUpdate = ms;
    }
    complete = msSince(start);
  }
  state.counters["first_paint_ms"] = firstPaint;
  state.counters["complete_ms"] = complete;
  state.counters["updates"] = updates;
  state.counters["rebuild_decode_first_ms"] = firstUpdate;
  state.counters["rebuild_decode_last_ms"] = lastUpdate;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  for (bool tiled : {false, true})
    for (int kind = 0; kind < 5; ++kind) {
      const std::string name = std::string(tiled ? "tiles1024/" : "onetile/") + kKinds[kind];
      benchmark::RegisterBenchmark(("JPCReader/" + name).c_str(), BM_Reader, tiled, kind)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("libopenjp2/" + name).c_str(), BM_Direct, tiled, kind)
          ->Unit(benchmark::kMillisecond);
    }
  for (bool tiled : {false, true})
    for (int which = 0; which < 3; ++which)
      for (int threads : {1, allCores()}) {
        const std::string name = std::string("Earth8192x4096/") + (tiled ? "tiles1024/" : "onetile/") +
                                 kEarthCases[which].name + "/threads:" + std::to_string(threads);
        benchmark::RegisterBenchmark(name.c_str(), BM_EarthBesidePeer, tiled, which, threads)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
      }
  for (const bool markers : {true, false})
    for (int threads : {1, allCores()})
      benchmark::RegisterBenchmark(
          (std::string("Earth16384x16384/tiles1024_packets/") + (markers ? "sop_eph" : "plain") +
           "/sixteenth/threads:" + std::to_string(threads))
              .c_str(),
          BM_ManyPacketsSixteenth, markers, threads)
          ->UseManualTime()
          ->Iterations(5)
          ->Unit(benchmark::kMillisecond);
  // Few iterations: ours takes seconds on these today, and the fastest of
  // a few is what the rows compare.
  for (int tileSide : {4096, 1024})
    for (int which = tileSide == 4096 ? 0 : 1; which < 3; ++which)
      for (int threads : {1, allCores()}) {
        const std::string name = "Earth32768x4096gray/tiles" + std::to_string(tileSide) + "/" +
                                 kWideCases[which].name + "/threads:" + std::to_string(threads);
        benchmark::RegisterBenchmark(name.c_str(), BM_WideBesidePeer, tileSide, which, threads)
            ->UseManualTime()
            ->Iterations(5)
            ->Unit(benchmark::kMillisecond);
      }
  for (int threads : {1, allCores()})
    benchmark::RegisterBenchmark(
        ("Earth40960x4096gray/tiles1024_blocks16/full/threads:" + std::to_string(threads)).c_str(),
        BM_WideSmallBlocksWhole, threads)
        ->UseManualTime()
        ->Iterations(3)
        ->Unit(benchmark::kMillisecond);
  for (const bool wavelet : {false, true})
    benchmark::RegisterBenchmark(wavelet ? "Earth16384x8192/rz4/pan_1to1_resident"
                                         : "Earth16384x8192/lossless_onetile_jp2/pan_1to1_resident",
                                 BM_PanResident, wavelet)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Earth2048x2048/nolevels/plugin_first_view_400x300", BM_FirstViewWithoutLevels)
      ->UseManualTime()
      ->Iterations(3)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Completer/layers5_4096/cut50_complete", BM_Complete)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Completer/layers5_4096/cut50_strict_decode", BM_StrictDecodeOfCompletion)
      ->Unit(benchmark::kMillisecond);
#ifdef VX_BENCH_JPIP
  benchmark::RegisterBenchmark("JPIP/tiles1024/window_r3", BM_JPIPWindow)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1);
#endif
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
