/*
 * Gets reference results from the numpy script tests/support/lifting53.py. The image is written to
 * a text file, the script runs once for all levels, and each level's output file is read back. The
 * text format is a header of width, height and band count, then each band's samples, one row per
 * line.
 */
#include "tests/support/LiftingReference.h"

#include <fstream>

#include "tests/support/TestPaths.h"

namespace vxtest {

namespace {

bool writeImage(const std::string& path, const ReferenceImage& image) {
  std::ofstream out(path);
  out << image.width << ' ' << image.height << ' ' << image.bands.size() << '\n';
  for (const auto& band : image.bands) {
    // A newline follows every width-th sample to end each row, so with width 3 the samples at 2, 5
    // and 8 end lines.
    for (size_t i = 0; i < band.size(); ++i) out << band[i] << ((i + 1) % size_t(image.width) ? ' ' : '\n');
  }
  return bool(out);
}

bool readImage(const std::string& path, ReferenceImage& image) {
  std::ifstream in(path);
  size_t bands = 0;
  // Fails when the header is missing or malformed. A file with fewer than width times height times
  // bands samples fails at the first missing value.
  if (!(in >> image.width >> image.height >> bands)) return false;
  image.bands.assign(bands, std::vector<int32_t>(size_t(image.width) * size_t(image.height)));
  for (auto& band : image.bands)
    for (int32_t& v : band)
      if (!(in >> v)) return false;
  return true;
}

}  // namespace

std::string numpyPython() {
  // The distribution's interpreter first: a python3 earlier on the PATH may
  // be another installation without the distribution's numpy.
  static const std::string found = [] {
    // Each candidate is run with an import of numpy, and the first one that exits with 0 is kept
    // in found for the rest of the process.
    for (const char* candidate : {"/usr/bin/python3", "python3"})
      if (runCommand(std::string(candidate) + " -c 'import numpy' >/dev/null 2>&1") == 0)
        return std::string(candidate);
    return std::string();
  }();
  return found;
}

std::vector<ReferenceImage> liftingReference(const ReferenceImage& image, int32_t lo, int32_t hi,
                                             const std::vector<int>& levels, std::string* why) {
  // A per-process counter gives each call its own file names, so one call never reads files left
  // by another.
  static int serial = 0;
  const std::string python = numpyPython();
  if (python.empty()) {
    if (why) *why = "no python3 with numpy";
    return {};
  }
  const std::string base = scratchDir() + "/lifting" + std::to_string(++serial);
  if (!writeImage(base + ".in", image)) {
    if (why) *why = "cannot write " + base + ".in";
    return {};
  }
  std::string command = python + " " + sourceDir() + "/tests/support/lifting53.py " + base + ".in " +
                        std::to_string(lo) + " " + std::to_string(hi);
  // Each level is passed as level:path, and the path ends with the level's position in levels. A
  // level of -1 given second writes to base.1.
  for (size_t i = 0; i < levels.size(); ++i)
    command += " " + std::to_string(levels[i]) + ":" + base + "." + std::to_string(i);
  std::string log;
  // Output and errors go into log and then into *why, so a failing script's own message reaches
  // the test.
  if (runCommand(command + " 2>&1", &log) != 0) {
    if (why) *why = command + ": " + log;
    return {};
  }
  std::vector<ReferenceImage> out(levels.size());
  for (size_t i = 0; i < levels.size(); ++i) {
    if (!readImage(base + "." + std::to_string(i), out[i])) {
      if (why) *why = "unreadable " + base + "." + std::to_string(i);
      return {};
    }
  }
  return out;
}

}  // namespace vxtest
