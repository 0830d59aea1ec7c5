/*
 * Reads image stages into per-band arrays of doubles and runs the Python fixture scripts that make
 * reference files, with small folder and file helpers around them. Fixture scripts go through
 * runPython, which writes each program to a numbered scratch file and runs it with the system
 * interpreter. makeFixtures keeps a per-process map from script to folder, so each script runs at
 * most once. configureGeo likewise does its setup only once, through a function-local static.
 */
#include "tests/support/formats/FormatTestSupport.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>

#include "foundation/geo/VXSpatialReference.h"
#include "foundation/model/VXIImageStage.h"
#include "foundation/model/VXIPixel.h"
#include "foundation/model/VXIScene.h"
#include "foundation/model/VXISceneBuffer.h"
#include "tests/support/SyntheticImageReader.h"
#include "tests/support/TestPaths.h"

using namespace Vantrel;

namespace vxtest {

// The buffer is sized to the scene's columns and rows. On a failed read the result still has one
// (empty) vector per band. Otherwise each band is filled row by row, so sample (c, r) sits at
// index r * columns + c.
std::vector<std::vector<double>> readScene(VXIImageStage& stage, const VXIScene& scene, VXStatus* status) {
  const VXIPixel& pixel = *stage.getPixelProps();
  VXISceneBuffer buffer(pixel, scene.getNumCols(), scene.getNumRows());
  const VXStatus st = stage.read(scene, buffer);
  if (status) *status = st;
  std::vector<std::vector<double>> out(pixel.getNumBands());
  if (st != VX_OK) return out;
  for (uint16_t b = 0; b < pixel.getNumBands(); ++b) {
    out[b].reserve(size_t(scene.getNumCols()) * size_t(scene.getNumRows()));
    for (int r = 0; r < scene.getNumRows(); ++r)
      for (int c = 0; c < scene.getNumCols(); ++c) out[b].push_back(bufferSample(buffer, b, c, r));
  }
  return out;
}

std::vector<std::vector<double>> readWhole(VXIImageStage& stage, VXStatus* status) {
  // A scene from (0, 0) spanning the stage's full width and height, at factor 1.0.
  return readScene(stage, VXIScene(0, 0, stage.getWidth(), stage.getHeight(), 1.0), status);
}

std::string runPython(const std::string& program, int* rc) {
  // The counter gives every program its own file, so a later call never overwrites a script still
  // in use. Standard error is merged into the returned output.
  static int counter = 0;
  const std::string path = scratchDir() + "/script" + std::to_string(counter++) + ".py";
  {
    std::ofstream f(path);
    f << program;
  }
  std::string out;
  const int status = runCommand("/usr/bin/python3 " + path + " 2>&1", &out);
  if (rc) *rc = status;
  return out;
}

void configureGeo() {
  // The lambda runs on the first call only. Its result, whether the PROJ environment was set, is
  // kept but never consulted.
  static const bool done = [] {
    (void)setGdalDataOption("/usr/share/gdal");                     // always succeeds
    (void)setProjSoOption("/usr/lib/x86_64-linux-gnu/libproj.so");  // always succeeds
    return setProjLibEnv("/usr/share/proj") == VX_OK;
  }();
  (void)done;  // configured once per process
}

const std::string& makeFixtures(const std::string& script) {
  static std::map<std::string, std::string> made;
  auto it = made.find(script);
  if (it != made.end()) return it->second;
  // The folder takes the name up to the first dot (for example "tiles.py" gives "tiles") and is
  // emptied first.
  const std::string dir = freshDir(script.substr(0, script.find('.')));
  int rc = 0;
  // The scripts' folder is on the path, as for a script run as itself: the
  // scripts share helpers of their own.
  const std::string scripts = sourceDir() + "/tests/sources/formats/scripts";
  // The generated program passes the folder as sys.argv[1] and runs the script in place with
  // runpy.
  const std::string out =
      runPython("import runpy, sys\nsys.argv = ['x', '" + dir + "']\nsys.path.insert(0, '" + scripts +
                    "')\nrunpy.run_path('" + scripts + "/" + script + "')\n",
                &rc);
  // A failing script is only reported. Its folder is still cached and returned, so later calls do
  // not run it again.
  if (rc != 0) std::fprintf(stderr, "%s failed:\n%s\n", script.c_str(), out.c_str());
  return made.emplace(script, dir).first->second;
}

std::vector<double> expectedSamples(const std::string& dir, const std::string& name) {
  const std::vector<uint8_t> bytes = readFileBytes(dir + "/" + name + ".expected");
  // Raw bytes are read as host-order doubles, and a tail shorter than 8 bytes is ignored: 20 bytes
  // give 2 values.
  std::vector<double> v(bytes.size() / 8);
  if (!v.empty()) std::memcpy(v.data(), bytes.data(), v.size() * 8);
  return v;
}

std::string freshDir(const std::string& name) {
  const std::filesystem::path p = std::filesystem::path(scratchDir()) / name;
  std::filesystem::remove_all(p);
  std::filesystem::create_directories(p);
  return p.string();
}

std::vector<std::string> listDir(const std::string& dir) {
  std::vector<std::string> names;
  // directory_iterator gives no fixed order, hence the sort. Subfolder names are listed too.
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

bool fileExists(const std::string& path) { return std::filesystem::exists(path); }

void writeFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

}  // namespace vxtest
