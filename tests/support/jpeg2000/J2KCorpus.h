#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace vxtest {

// Real encoder output to hold the JPEG 2000 reader against: codestreams
// and JP2 files written by opj_compress and by GDAL's JP2OpenJPEG driver
// over sparse, natural, flat and noisy pictures, with code-blocks from
// 4 x 4 to 64 x 64, 1 to 100 quality layers, 0 to 6 levels, one tile or
// many, precincts and every progression. Bytes alone do not tell these
// from hostile input: a sparse picture of a few kilobytes in 4 x 4 blocks
// and many layers makes its packet headers visit millions of code-blocks.
namespace j2kcorpus {

enum class Picture {
  kSpot,     // one 3 x 3 spot of 255 in the middle of black
  kNatural,  // the Blue Marble (xplanet-images), cropped or scaled to size
  kFlat,     // every sample 100
  kNoise,    // uniform bytes from a fixed generator
};
enum class Encoder { kOpjCompress, kGdal };

struct Case {
  Picture picture = Picture::kNatural;
  int width = 256, height = 256;
  int components = 1;  // 1 gray, 3 colour
  int blockWidth = 64, blockHeight = 64;
  // Quality layers: ratios from 1000 down to 1 in geometric steps (the
  // last layer lossless when reversible); with psnr, 25 dB up to 65 dB.
  // One layer holds everything.
  int layers = 1;
  bool psnr = false;  // opj_compress only
  int levels = 5;
  int tile = 0;      // tile side; 0: one tile
  int precinct = 0;  // precinct side at every resolution; 0: one per resolution
  const char* progression = "LRCP";
  Encoder encoder = Encoder::kOpjCompress;
  bool irreversible = false;  // the 9/7 wavelet
  bool jp2 = false;           // a JP2 file, else a bare codestream

  // The file name, unique to the parameters, e.g.
  // "spot-2048x2048x1-b4x4-l21r-n6-LRCP-opj.j2k".
  std::string fileName() const;
  // The parameters in words and the encoder's command line options.
  std::string description() const;
  // The encoder's options (opj_compress, or gdal_translate's -co list).
  std::string options() const;
};

// The file name: test names stay short (messages give the description).
void PrintTo(const Case& c, std::ostream* out);

// CI: small pictures, and sparse 2048 x 2048 pictures in 4 x 4 code-blocks
// with 5 and 6 levels and 21, 24 and 100 layers, whose few kilobytes of
// packet headers visit millions of code-blocks; well under a minute under
// the sanitizers on two cores. Full: the CI set and 140 more, larger
// and of more kinds, for a measuring run; making them the first time
// takes the encoders an hour of processor time (40 minutes with four at
// once).
enum class Set { kCI, kFull };
std::vector<Case> cases(Set set);
// kFull when VX_J2K_CORPUS is "full", else kCI.
Set setFromEnvironment();

// Where the files are made and kept between runs: VX_J2K_CORPUS_DIR, else
// j2k-corpus under the build tree (VX_BINARY_DIR) or the temporary folder.
std::string defaultDir();

// The case's file in dir, made when it is not there yet (written under a
// temporary name and renamed, so that test programs running at once
// never see half a file). Files that take the encoder minutes are copied
// from the ones kept in the source tree (tests/support/jpeg2000/corpus).
// Empty when the file cannot be made; the encoder's messages go to log.
std::string make(const Case& c, const std::string& dir, std::string* log = nullptr);

// Every case made, up to jobs encoders at once (cases(Set) for a set);
// what a measuring run computes its figures over, in the cases' order.
struct File {
  std::string path;  // empty when it could not be made
  std::string description;
  uint64_t bytes = 0;
  Case parameters;
};
std::vector<File> makeAll(const std::vector<Case>& all, const std::string& dir, int jobs);

}  // namespace j2kcorpus
}  // namespace vxtest
