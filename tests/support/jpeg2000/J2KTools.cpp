/*
 * Drives outside command-line codecs for tests. It builds deterministic sample patterns, writes
 * them as planar raw files, runs a compressor on them through the shell, and reads a decoder's raw
 * output back. writeRaw and compress go in that order, with the raw file feeding the compressor's
 * input. decompressRaw makes its own scratch file on each call and removes it once read.
 */
#include "tests/support/jpeg2000/J2KTools.h"

#include <cstdio>
#include <fstream>
#include <iterator>

#include "tests/support/TestPaths.h"

namespace vxtest {
namespace j2ktools {

bool available() { return haveProgram("opj_compress") && haveProgram("opj_decompress"); }

int32_t pattern(int component, int x, int y, int precision, bool isSigned) {
  // span is the number of codes at this precision, 256 for 8 bits; every value ends up folded into
  // [0, span).
  const int64_t span = int64_t{1} << precision;
  // Gradients, a checker and a few sharp edges, different per component.
  int64_t v = (int64_t(x) * 37 + int64_t(y) * 11 + component * 101) + ((x / 8 + y / 8) % 2) * (span / 3) +
              ((x * y) % 29) * (span / 64 + 1);
  // In C++ the remainder takes the sign of v, so negative x or y can leave it below zero; adding
  // span brings it back into range.
  v %= span;
  if (v < 0) v += span;
  // Signed output is centred on zero: at precision 8, 0..255 becomes -128..127.
  return int32_t(isSigned ? v - span / 2 : v);
}

bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return bool(f);
}

std::vector<uint8_t> readFile(const std::string& path) { return readFileBytes(path); }

bool writeRaw(const std::string& path, int width, int height, int components, int precision, bool isSigned,
              const SampleFn& sample) {
  (void)isSigned;
  std::vector<uint8_t> out;
  for (int c = 0; c < components; ++c)
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const uint32_t v = uint32_t(sample(c, x, y));
        // Above 8 bits each sample takes two bytes, high byte first; bits beyond 16 are dropped by
        // the casts.
        if (precision > 8) out.push_back(uint8_t(v >> 8));
        out.push_back(uint8_t(v));
      }
  return writeFile(path, out);
}

bool compress(const std::string& input, const std::string& output, const std::string& arguments,
              const std::string& tool) {
  std::string log;
  const int rc = runCommand(tool + " -i '" + input + "' -o '" + output + "' " + arguments + " 2>&1", &log);
  if (rc != 0) std::fprintf(stderr, "%s failed: %s\n", tool.c_str(), log.c_str());
  return rc == 0;
}

bool decompressRaw(const std::string& file, int reduce, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1,
                   std::vector<uint8_t>& out, const std::string& tool) {
  static int serial = 0;
  // The counter gives each call its own file name in the scratch directory, so successive decodes
  // never read each other's output.
  const std::string raw = scratchDir() + "/decoded_" + std::to_string(++serial) + ".raw";
  std::string log;
  const std::string command = tool + " -i '" + file + "' -o '" + raw + "' -r " + std::to_string(reduce) +
                              " -d " + std::to_string(x0) + "," + std::to_string(y0) + "," +
                              std::to_string(x1) + "," + std::to_string(y1) + " 2>&1";
  if (runCommand(command, &log) != 0) {
    std::fprintf(stderr, "%s failed: %s\n", tool.c_str(), log.c_str());
    return false;
  }
  out = readFile(raw);
  // The raw file is removed once read. A failed run has already returned above, leaving out
  // untouched.
  std::remove(raw.c_str());
  return true;
}

}  // namespace j2ktools
}  // namespace vxtest
