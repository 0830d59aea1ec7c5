#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/base/VXStatus.h"
#include "tests/support/TestPaths.h"

namespace Vantrel {
class VXIImageStage;
class VXIScene;
}  // namespace Vantrel

namespace vxtest {

// Every sample of a scene read through the stage, band-separate, each band
// rows x columns values as doubles. The status of the read in *status.
std::vector<std::vector<double>> readScene(Vantrel::VXIImageStage& stage, const Vantrel::VXIScene& scene,
                                           Vantrel::VXStatus* status);
// The whole image at full resolution.
std::vector<std::vector<double>> readWhole(Vantrel::VXIImageStage& stage, Vantrel::VXStatus* status);

// Runs a Python program with the system's interpreter (which has Pillow and
// GDAL's bindings); its standard output, and its exit status in *rc.
std::string runPython(const std::string& program, int* rc);

// Points the geo layer at the installed GDAL and PROJ support files.
void configureGeo();

// Runs tests/sources/formats/scripts/<script> once per process into a
// fresh folder named after it, and returns the folder.
const std::string& makeFixtures(const std::string& script);
// Samples written by a fixture script as <dir>/<name>.expected (float64).
std::vector<double> expectedSamples(const std::string& dir, const std::string& name);

// A fresh, empty folder under the test's scratch folder.
std::string freshDir(const std::string& name);
// The names of the files in a folder, sorted.
std::vector<std::string> listDir(const std::string& dir);
bool fileExists(const std::string& path);
void writeFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace vxtest
