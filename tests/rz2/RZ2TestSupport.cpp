/*
 * Helpers for RZ2 tests that produce comparable raw sample buffers from two sides: a stage reading
 * one scene, and an external Python reference decoder run on the same file with the decoder's
 * dither table handed over as a file. Both sides lay samples out band after band, row after row,
 * with no row padding. Because of that shared layout, crop and a byte comparison work on either
 * result.
 */
#include "tests/rz2/RZ2TestSupport.h"

#include <cstdio>
#include <cstring>
#include <fstream>

#include "foundation/model/VXIImageStage.h"
#include "foundation/model/VXIPixel.h"
#include "foundation/model/VXIScene.h"
#include "foundation/model/VXISceneBuffer.h"
#include "rz2/RZ2Subband.h"
#include "tests/support/TestPaths.h"

using namespace Vantrel;

namespace rz2test {

std::string writeScratch(const std::string& name, const std::vector<uint8_t>& bytes) {
  const std::string path = vxtest::scratchDir() + "/" + name;
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return path;
}

const std::string& ditherTableFile() {
  // The table is written once per process, on the first call; later calls return the same path
  // without writing again.
  static const std::string path = [] {
    const float* t = rz2DitherTable();
    std::vector<uint8_t> b(sizeof(float) * kRZ2DitherSize * kRZ2DitherSize);
    std::memcpy(b.data(), t, b.size());
    return writeScratch("rz2_dither.f32", b);
  }();
  return path;
}

// Every type other than uint8 and uint16 counts as 4 bytes, matching the "f32" choice in
// referenceDecode.
int sampleBytes(VXIDataType type) { return type == VXI_DT_UINT8 ? 1 : type == VXI_DT_UINT16 ? 2 : 4; }

bool referenceDecode(const std::string& path, int level, VXIDataType type, bool dither, Decoded& out) {
  const std::string outPath = path + ".L" + std::to_string(level) + ".raw";
  const char* kind = type == VXI_DT_UINT8 ? "u8" : type == VXI_DT_UINT16 ? "u16" : "f32";
  const std::string cmd = "/usr/bin/python3 " + vxtest::sourceDir() +
                          "/tests/support/rz2/rz2_reference_decode.py " + path + " --dither " +
                          ditherTableFile() + " --level " + std::to_string(level) + " --type " + kind +
                          " --out " + outPath + (dither ? "" : " --no-dither");
  // Only the script's exit status decides failure; the output file is read as found, and its
  // length is not checked against the expected sample count.
  if (vxtest::runCommand(cmd) != 0) return false;
  std::ifstream f(outPath, std::ios::binary);
  out.bytes.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  std::remove(outPath.c_str());
  return true;
}

VXStatus readScene(VXIImageStage& stage, int64_t x0, int64_t y0, int64_t width, int64_t height, double mag,
                   Decoded& out) {
  const VXIPixel* props = stage.getPixelProps();
  if (props == nullptr) return VX_ERR_NULL_ARG;
  // The scene buffer takes its band count, type and layout from a copy of the stage's pixel
  // properties.
  VXIPixel pixel(*props);
  VXISceneBuffer buffer(pixel, int32_t(width), int32_t(height));
  const VXStatus st =
      stage.read(VXIScene(double(x0), double(y0), double(width), double(height), mag), buffer);
  if (st != VX_OK) return st;
  out.width = width;
  out.height = height;
  out.bands = pixel.getNumBands();
  const int sb = sampleBytes(pixel.getDataType());
  out.bytes.clear();
  for (int b = 0; b < out.bands; ++b) {
    const auto* p = static_cast<const uint8_t*>(buffer.getBandData(b));
    for (int64_t r = 0; r < height; ++r) {
      // Buffer rows are strided by the total column count, which can exceed width, so only width
      // samples are taken from each. For example, uint16 with 4 total columns puts row 2 at byte
      // 16, and width 3 copies 6 bytes from there.
      const uint8_t* row = p + r * buffer.getTotalNumCols() * sb;
      out.bytes.insert(out.bytes.end(), row, row + width * sb);
    }
  }
  return VX_OK;
}

Decoded crop(const Decoded& d, VXIDataType type, int64_t x0, int64_t y0, int64_t w, int64_t h) {
  Decoded c;
  c.width = w;
  c.height = h;
  c.bands = d.bands;
  const int sb = sampleBytes(type);
  for (int b = 0; b < d.bands; ++b)
    for (int64_t r = 0; r < h; ++r) {
      // Band b's plane starts b*height rows in. For example, in a 4x4 uint8 decode with band 1, y0
      // 1, r 0 and x0 2, the offset is ((1*4+1)*4+2) = 22. The rectangle must lie inside d.
      const uint8_t* row = d.bytes.data() + ((b * d.height + y0 + r) * d.width + x0) * sb;
      c.bytes.insert(c.bytes.end(), row, row + w * sb);
    }
  return c;
}

}  // namespace rz2test
