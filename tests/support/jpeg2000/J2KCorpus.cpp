#include "tests/support/jpeg2000/J2KCorpus.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>

#include "tests/support/TestPaths.h"
#include "tests/support/jpeg2000/J2KTools.h"

namespace vxtest {
namespace j2kcorpus {

namespace {

namespace fs = std::filesystem;

constexpr const char* kNaturalSource = "/usr/share/xplanet/images/earth.jpg";
constexpr int kNaturalWidth = 2048, kNaturalHeight = 1024;
// The middle of a crop that fits the source: the Mediterranean, with
// coast, desert, cloud and sea.
constexpr int kNaturalCentreX = 1100, kNaturalCentreY = 330;
constexpr double kFirstRatio = 1000.0;
constexpr double kFirstPsnr = 25.0, kLastPsnr = 65.0;

std::string quoted(const std::string& s) { return "'" + s + "'"; }

std::string number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

// Layer i of n (n > 1) on the ladder from `first` to `last`, in equal
// steps of the logarithm or of the value.
double rung(double first, double last, int i, int n, bool geometric) {
  const double t = double(i) / double(n - 1);
  return geometric ? first * std::pow(last / first, t) : first + (last - first) * t;
}

std::string ladder(int n, const std::function<double(int)>& value) {
  std::string out;
  for (int i = 0; i < n; ++i) out += (i ? "," : "") + number(value(i));
  return out;
}

const char* pictureTag(Picture p) {
  switch (p) {
    case Picture::kSpot:
      return "spot";
    case Picture::kNatural:
      return "natural";
    case Picture::kFlat:
      return "flat";
    case Picture::kNoise:
      return "noise";
  }
  return "?";
}

std::string pictureName(const Case& c) {
  return std::string(pictureTag(c.picture)) + "-" + std::to_string(c.width) + "x" + std::to_string(c.height) +
         "x" + std::to_string(c.components) + (c.components == 1 ? ".pgm" : ".ppm");
}

// A fresh name beside the final one, with the same extension (the
// encoders choose the format by it).
std::string temporaryFor(const std::string& path) {
  static std::atomic<int> serial{0};
  const fs::path p(path);
  return (p.parent_path() / (p.stem().string() + ".part" + std::to_string(::getpid()) + "-" +
                             std::to_string(++serial) + p.extension().string()))
      .string();
}

bool publish(const std::string& temporary, const std::string& path) {
  std::error_code error;
  fs::rename(temporary, path, error);
  if (error) fs::remove(temporary, error);
  return fs::exists(path);
}

// The picture the case's encoder reads, as PGM or PPM, made once.
bool makePicture(const Case& c, const std::string& path, std::string* log) {
  if (fs::exists(path)) return true;
  const std::string temporary = temporaryFor(path);
  if (c.picture == Picture::kNatural) {
    // Cropped from the source when it fits, else the whole source scaled.
    std::string window;
    if (c.width <= kNaturalWidth && c.height <= kNaturalHeight) {
      const int x = std::clamp(kNaturalCentreX - c.width / 2, 0, kNaturalWidth - c.width);
      const int y = std::clamp(kNaturalCentreY - c.height / 2, 0, kNaturalHeight - c.height);
      window = "-srcwin " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(c.width) +
               " " + std::to_string(c.height);
    } else {
      window = "-outsize " + std::to_string(c.width) + " " + std::to_string(c.height) + " -r bilinear";
    }
    // Gray is the green band.
    const std::string bands = c.components == 1 ? "-b 2" : "-b 1 -b 2 -b 3";
    std::string out;
    const int rc = runCommand("gdal_translate -q -of PNM " + bands + " " + window + " " +
                                  quoted(kNaturalSource) + " " + quoted(temporary) + " 2>&1",
                              &out);
    // The PNM driver's side file of what it could not keep.
    std::error_code error;
    fs::remove(temporary + ".aux.xml", error);
    if (rc != 0) {
      if (log) *log += out;
      fs::remove(temporary, error);
      return false;
    }
    return publish(temporary, path);
  }
  const size_t plane = size_t(c.width) * size_t(c.height);
  std::vector<uint8_t> bytes;
  const std::string head = std::string(c.components == 1 ? "P5" : "P6") + "\n" + std::to_string(c.width) +
                           " " + std::to_string(c.height) + "\n255\n";
  bytes.assign(head.begin(), head.end());
  bytes.resize(head.size() + plane * size_t(c.components), c.picture == Picture::kFlat ? 100 : 0);
  uint8_t* samples = bytes.data() + head.size();
  if (c.picture == Picture::kSpot) {
    const int x0 = c.width / 2 - 1, y0 = c.height / 2 - 1;
    for (int y = y0; y < y0 + 3; ++y)
      for (int x = x0; x < x0 + 3; ++x)
        for (int k = 0; k < c.components; ++k)
          samples[(size_t(y) * size_t(c.width) + size_t(x)) * size_t(c.components) + size_t(k)] = 255;
  } else if (c.picture == Picture::kNoise) {
    uint32_t state = 2463534242u;  // xorshift32
    for (size_t i = 0; i < plane * size_t(c.components); ++i) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      samples[i] = uint8_t(state >> 24);
    }
  }
  return j2ktools::writeFile(temporary, bytes) && publish(temporary, path);
}

std::string keptDir() { return sourceDir() + "/tests/support/jpeg2000/corpus"; }

// The shell command that encodes the case's picture into the temporary
// file and renames it into place; the encoder's messages go to logFile.
std::string encodeCommand(const Case& c, const std::string& picture, const std::string& path,
                          const std::string& logFile) {
  const std::string temporary = temporaryFor(path);
  std::string command;
  if (c.encoder == Encoder::kOpjCompress)
    command = "opj_compress -i " + quoted(picture) + " -o " + quoted(temporary) + " " + c.options();
  else
    command = "gdal_translate -q --config GDAL_PAM_ENABLED NO -of JP2OpenJPEG " + c.options() + " " +
              quoted(picture) + " " + quoted(temporary);
  // The log stays only when the encoder failed.
  return "( " + command + " ) > " + quoted(logFile) + " 2>&1 && mv -f " + quoted(temporary) + " " +
         quoted(path) + " && rm -f " + quoted(logFile) + " || rm -f " + quoted(temporary);
}

// What must happen before a case's encoder runs: its picture made, or its
// file copied from the source tree. False when the case is done (or
// failed) without an encoder.
bool prepare(const Case& c, const std::string& dir, std::string* log, bool& done) {
  done = true;
  std::error_code error;
  fs::create_directories(dir + "/pictures", error);
  const std::string path = dir + "/" + c.fileName();
  if (fs::exists(path)) return true;
  const std::string kept = keptDir() + "/" + c.fileName();
  if (fs::exists(kept)) {
    const std::string temporary = temporaryFor(path);
    fs::copy_file(kept, temporary, error);
    return !error && publish(temporary, path);
  }
  if (!makePicture(c, dir + "/pictures/" + pictureName(c), log)) return false;
  done = false;
  return true;
}

std::string logFileOf(const std::string& path) { return path + ".log"; }

}  // namespace

std::string Case::fileName() const {
  std::string name = pictureName(*this);
  name.resize(name.size() - 4);
  name += "-b" + std::to_string(blockWidth) + "x" + std::to_string(blockHeight);
  name += "-l" + std::to_string(layers) + (layers == 1 ? "" : psnr ? "q" : "r");
  name += "-n" + std::to_string(levels);
  if (tile != 0) name += "-t" + std::to_string(tile);
  if (precinct != 0) name += "-p" + std::to_string(precinct);
  name += std::string("-") + progression;
  if (irreversible) name += "-i97";
  name += encoder == Encoder::kOpjCompress ? "-opj" : "-gdal";
  return name + (jp2 ? ".jp2" : ".j2k");
}

std::string Case::options() const {
  const int resolutions = levels + 1;
  if (encoder == Encoder::kOpjCompress) {
    std::string o = "-b " + std::to_string(blockWidth) + "," + std::to_string(blockHeight) + " -n " +
                    std::to_string(resolutions) + " -p " + progression;
    if (layers > 1 && psnr)
      o += " -q " + ladder(layers, [&](int i) { return rung(kFirstPsnr, kLastPsnr, i, layers, false); });
    else if (layers > 1)
      o += " -r " + ladder(layers, [&](int i) { return rung(kFirstRatio, 1.0, i, layers, true); });
    if (tile != 0) o += " -t " + std::to_string(tile) + "," + std::to_string(tile);
    if (precinct != 0) o += " -c [" + std::to_string(precinct) + "," + std::to_string(precinct) + "]";
    if (irreversible) o += " -I";
    return o;
  }
  // QUALITY is the share of the uncompressed size in percent: 100 / ratio.
  const std::string quality =
      layers > 1 ? ladder(layers, [&](int i) { return 100.0 / rung(kFirstRatio, 1.0, i, layers, true); })
                 : "100";
  std::string o = std::string("-co CODEC=") + (jp2 ? "JP2" : "J2K") +
                  " -co CODEBLOCK_WIDTH=" + std::to_string(blockWidth) +
                  " -co CODEBLOCK_HEIGHT=" + std::to_string(blockHeight) +
                  " -co RESOLUTIONS=" + std::to_string(resolutions) + " -co PROGRESSION=" + progression +
                  " -co BLOCKXSIZE=" + std::to_string(tile != 0 ? tile : width) +
                  " -co BLOCKYSIZE=" + std::to_string(tile != 0 ? tile : height) + " -co QUALITY=" + quality +
                  " -co REVERSIBLE=" + (irreversible ? "NO" : "YES");
  if (precinct != 0)
    o += " -co PRECINCTS={" + std::to_string(precinct) + "," + std::to_string(precinct) + "}";
  return o;
}

std::string Case::description() const {
  static const char* const kPictures[] = {"sparse spot", "natural", "flat", "noise"};
  std::string d =
      std::string(kPictures[int(picture)]) + " " + std::to_string(width) + " x " + std::to_string(height) +
      (components == 1 ? " gray" : " colour") + ", code-blocks " + std::to_string(blockWidth) + " x " +
      std::to_string(blockHeight) + ", " + std::to_string(layers) + (layers == 1 ? " layer" : " layers") +
      (layers == 1 ? ""
       : psnr      ? " by PSNR"
                   : " by ratio") +
      ", " + std::to_string(levels) + " levels, " +
      (tile != 0 ? "tiles " + std::to_string(tile) : std::string("one tile")) +
      (precinct != 0 ? ", precincts " + std::to_string(precinct) : std::string()) + ", " + progression +
      (irreversible ? ", 9/7" : ", 5/3") + (jp2 ? ", JP2" : "") + "; " +
      (encoder == Encoder::kOpjCompress ? "opj_compress " : "gdal_translate -of JP2OpenJPEG ") + options();
  return d;
}

void PrintTo(const Case& c, std::ostream* out) { *out << c.fileName(); }

Set setFromEnvironment() {
  const char* v = std::getenv("VX_J2K_CORPUS");
  return v != nullptr && std::string(v) == "full" ? Set::kFull : Set::kCI;
}

std::string defaultDir() {
  if (const char* dir = std::getenv("VX_J2K_CORPUS_DIR"); dir != nullptr && *dir != '\0') return dir;
  const char* bin = std::getenv("VX_BINARY_DIR");
  return (fs::path(bin != nullptr ? bin : fs::temp_directory_path().string()) / "j2k-corpus").string();
}

std::string make(const Case& c, const std::string& dir, std::string* log) {
  const std::string path = dir + "/" + c.fileName();
  bool done = false;
  if (!prepare(c, dir, log, done)) return {};
  if (done) return path;
  const std::string picture = dir + "/pictures/" + pictureName(c);
  const int rc = runCommand(encodeCommand(c, picture, path, logFileOf(path)));
  if (log != nullptr) {
    const std::vector<uint8_t> text = readFileBytes(logFileOf(path));
    log->append(text.begin(), text.end());
  }
  return rc == 0 && fs::exists(path) ? path : std::string();
}

std::vector<File> makeAll(const std::vector<Case>& all, const std::string& dir, int jobs) {
  // Each case's picture (or kept file) is made here, one at a time, since
  // cases share pictures; its encoder then runs beside up to jobs - 1
  // others, and whichever ends first makes room. The file's presence is
  // the result.
  std::set<pid_t> running;
  auto finishOne = [&running] {
    int status = 0;
    const pid_t pid = ::waitpid(-1, &status, 0);
    if (pid <= 0) running.clear();  // no child left to wait for
    running.erase(pid);
  };
  for (const Case& c : all) {
    const std::string path = dir + "/" + c.fileName();
    bool done = false;
    if (!prepare(c, dir, nullptr, done) || done) continue;
    while (int(running.size()) >= std::max(jobs, 1)) finishOne();
    const std::string command = encodeCommand(c, dir + "/pictures/" + pictureName(c), path, logFileOf(path));
    char shell[] = "/bin/sh", dashC[] = "-c";
    std::vector<char> text(command.begin(), command.end());
    text.push_back('\0');
    char* argv[] = {shell, dashC, text.data(), nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, shell, nullptr, nullptr, argv, environ) == 0) running.insert(pid);
  }
  while (!running.empty()) finishOne();
  std::vector<File> out;
  for (const Case& c : all) {
    File f;
    const std::string path = dir + "/" + c.fileName();
    std::error_code error;
    if (fs::exists(path)) {
      f.path = path;
      f.bytes = fs::file_size(path, error);
    }
    f.description = c.description();
    f.parameters = c;
    out.push_back(f);
  }
  return out;
}

namespace {

Case shape(Picture picture, int width, int height, int components, int block, int layers, int levels) {
  Case c;
  c.picture = picture;
  c.width = width;
  c.height = height;
  c.components = components;
  c.blockWidth = c.blockHeight = block;
  c.layers = layers;
  c.levels = levels;
  return c;
}

Case withBlock(Case c, int width, int height) {
  c.blockWidth = width;
  c.blockHeight = height;
  return c;
}
Case withPsnr(Case c) {
  c.psnr = true;
  return c;
}
Case withTile(Case c, int tile) {
  c.tile = tile;
  return c;
}
Case withPrecinct(Case c, int precinct) {
  c.precinct = precinct;
  return c;
}
Case withOrder(Case c, const char* progression) {
  c.progression = progression;
  return c;
}
Case withGdal(Case c) {
  c.encoder = Encoder::kGdal;
  return c;
}
Case withIrreversible(Case c) {
  c.irreversible = true;
  return c;
}
Case withJp2(Case c) {
  c.jp2 = true;
  return c;
}

}  // namespace

// What a case costs opj_compress grows with the square of its layers
// times its code-blocks: each layer's rate is found by bisection, and each
// step of it writes the packet headers of every layer so far (about 1e-7
// s a code-block a layer on this machine). A sparse 2048 x 2048 picture in
// 4 x 4 blocks (350,000 of them) takes 15 minutes with 21 layers and would
// take five hours with 100: those files are kept in the source tree, and
// 100 layers by ratio stay on small pictures or large code-blocks (PSNR
// layers cost no packet headers and serve the large ones).
std::vector<Case> cases(Set set) {
  using P = Picture;
  std::vector<Case> out;
  auto add = [&out](const Case& c) {
    for (const Case& o : out)
      if (o.fileName() == c.fileName()) return;
    out.push_back(c);
  };
  // Sparse: opj_compress -b 4,4 -n 6 (and -n 7) with 21 and 24 layers by
  // ratio, and 100 layers by PSNR.
  for (int levels : {5, 6}) {
    for (int layers : {21, 24}) add(shape(P::kSpot, 2048, 2048, 1, 4, layers, levels));
    add(withPsnr(shape(P::kSpot, 2048, 2048, 1, 4, 100, levels)));
  }
  add(shape(P::kSpot, 128, 128, 1, 4, 21, 6));
  add(shape(P::kNatural, 128, 96, 1, 4, 21, 5));
  add(withPrecinct(withOrder(shape(P::kNatural, 128, 96, 3, 8, 5, 3), "RPCL"), 32));
  add(shape(P::kNatural, 160, 120, 3, 64, 1, 0));
  add(withTile(withOrder(withPsnr(shape(P::kNatural, 160, 120, 1, 16, 10, 4)), "PCRL"), 64));
  add(withJp2(withIrreversible(withOrder(shape(P::kNatural, 128, 96, 3, 32, 3, 6), "CPRL"))));
  add(shape(P::kFlat, 96, 96, 1, 4, 40, 6));
  add(withOrder(withBlock(shape(P::kNoise, 64, 64, 1, 4, 21, 2), 4, 64), "RLCP"));
  add(withJp2(withTile(withGdal(shape(P::kNatural, 128, 96, 3, 4, 21, 3)), 64)));
  add(withGdal(shape(P::kSpot, 128, 128, 1, 64, 100, 6)));
  add(withPrecinct(withOrder(withIrreversible(withGdal(shape(P::kNatural, 160, 120, 1, 16, 5, 5))), "RPCL"),
                   64));
  if (set == Set::kCI) return out;

  const char* const orders[] = {"LRCP", "RLCP", "RPCL", "PCRL", "CPRL"};
  // Sparse: what a few kilobytes of small code-blocks and many layers cost.
  for (int block : {4, 8, 16, 64}) add(shape(P::kSpot, 2048, 2048, 1, block, 1, 5));
  for (int block : {8, 16, 64}) add(shape(P::kSpot, 2048, 2048, 1, block, 21, 5));
  add(withPsnr(shape(P::kSpot, 2048, 2048, 1, 8, 100, 5)));
  add(shape(P::kSpot, 2048, 2048, 1, 64, 24, 5));
  add(shape(P::kSpot, 2048, 2048, 1, 64, 100, 5));
  add(shape(P::kSpot, 2048, 2048, 1, 64, 100, 6));
  for (int layers : {1, 21, 24}) add(shape(P::kSpot, 1024, 1024, 1, 4, layers, 5));
  add(withPsnr(shape(P::kSpot, 1024, 1024, 1, 4, 100, 6)));
  add(shape(P::kSpot, 1024, 1024, 1, 16, 100, 5));
  for (int levels : {0, 1, 3, 6}) add(shape(P::kSpot, 512, 512, 1, 4, 21, levels));
  add(shape(P::kSpot, 256, 256, 1, 4, 100, 5));
  add(shape(P::kSpot, 256, 256, 1, 4, 100, 6));
  add(withTile(shape(P::kSpot, 512, 512, 1, 4, 21, 5), 128));
  add(withPrecinct(shape(P::kSpot, 512, 512, 1, 4, 21, 5), 64));
  for (const char* order : orders) add(withOrder(shape(P::kSpot, 512, 512, 1, 4, 21, 5), order));
  add(shape(P::kSpot, 512, 512, 3, 4, 21, 5));
  for (int layers : {10, 40}) add(withPsnr(shape(P::kSpot, 512, 512, 1, 4, layers, 5)));
  // Flat and noise: nothing to code, and everything.
  for (int layers : {1, 21}) add(shape(P::kFlat, 1024, 1024, 1, 4, layers, 5));
  add(shape(P::kFlat, 256, 256, 1, 4, 100, 5));
  for (int layers : {1, 21, 100}) add(shape(P::kFlat, 1024, 1024, 1, 64, layers, 5));
  // Noise in 4 x 4 blocks of more than one layer makes opj_compress fail
  // ("only 9 bytes remaining in output buffer"), by ratio or by PSNR.
  add(shape(P::kNoise, 512, 512, 1, 4, 1, 5));
  for (int layers : {21, 40}) add(shape(P::kNoise, 512, 512, 1, 8, layers, 5));
  for (int layers : {1, 21, 100}) add(shape(P::kNoise, 512, 512, 1, 64, layers, 5));
  // Natural pictures.
  for (int block : {4, 8, 16, 32, 64})
    for (int layers : {1, 21})
      for (int levels : {3, 6}) add(shape(P::kNatural, 1024, 512, 1, block, layers, levels));
  for (int block : {16, 32, 64}) add(shape(P::kNatural, 1024, 512, 1, block, 100, 5));
  add(withPsnr(shape(P::kNatural, 1024, 512, 1, 4, 100, 5)));
  for (int block : {8, 16, 64})
    for (int layers : {1, 24}) add(shape(P::kNatural, 2048, 1024, 3, block, layers, 6));
  add(shape(P::kNatural, 2048, 1024, 3, 64, 100, 6));
  for (int levels = 0; levels <= 6; ++levels) add(shape(P::kNatural, 512, 256, 3, 4, 21, levels));
  for (const auto& [width, height] : {std::pair{4, 64}, std::pair{64, 4}, std::pair{8, 32}, std::pair{32, 8}})
    add(withBlock(shape(P::kNatural, 1024, 512, 1, 4, 21, 5), width, height));
  for (int tile : {256, 512, 1024}) add(withTile(shape(P::kNatural, 2048, 1024, 3, 16, 21, 6), tile));
  add(withTile(shape(P::kNatural, 1024, 512, 1, 4, 21, 5), 128));
  // Precincts halve down the resolutions: opj_compress -c [32,32] -n 7
  // writes a precinct of 2^0 at resolution 1, which opj_decompress refuses.
  for (int precinct : {32, 64, 128, 256})
    add(withPrecinct(shape(P::kNatural, 512, 256, 1, 4, 21, 5), precinct));
  for (const char* order : orders)
    add(withPrecinct(withOrder(shape(P::kNatural, 1024, 512, 3, 16, 21, 5), order), 64));
  for (int block : {4, 64})
    for (int layers : {5, 20, 40}) add(withPsnr(shape(P::kNatural, 1024, 512, 1, block, layers, 5)));
  for (int block : {8, 64}) add(withIrreversible(shape(P::kNatural, 1024, 512, 3, block, 21, 5)));
  // GDAL's driver: its tiles (BLOCKXSIZE), quality lists and options.
  for (const Case& picture :
       {shape(P::kNatural, 1024, 512, 1, 4, 1, 5), shape(P::kSpot, 1024, 1024, 1, 4, 1, 5)})
    for (int tile : {0, 512}) {
      for (int layers : {1, 21}) {
        Case c = withTile(withGdal(picture), tile);
        c.layers = layers;
        add(c);
      }
      for (int layers : {1, 21, 100}) {
        Case c = withTile(withGdal(withBlock(picture, 64, 64)), tile);
        c.layers = layers;
        add(c);
      }
    }
  for (int layers : {1, 21, 100})
    for (int tile : {0, 512}) add(withTile(withGdal(shape(P::kNatural, 2048, 1024, 3, 64, layers, 6)), tile));
  for (const char* order : orders)
    add(withOrder(withGdal(shape(P::kNatural, 1024, 512, 3, 16, 21, 5)), order));
  add(withPrecinct(withJp2(withGdal(shape(P::kNatural, 1024, 512, 3, 32, 10, 5))), 128));
  add(withPrecinct(withJp2(withIrreversible(withGdal(shape(P::kNatural, 1024, 512, 3, 32, 10, 5)))), 128));
  return out;
}

}  // namespace j2kcorpus
}  // namespace vxtest
