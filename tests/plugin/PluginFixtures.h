#pragma once

// Files and oracles shared by the plug-in tests: wavelet files made by
// vx-encode from crops of the Blue Marble picture, and the pictures Pillow
// composes for them.
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/ui/VXWin.h"
#include "tests/support/TestPaths.h"

namespace vxtest {

inline const char* kPython = "/usr/bin/python3";
inline const char* kBlueMarble = "/usr/share/xplanet/images/earth.jpg";

inline std::string encoderPath() {
#ifdef VX_ENCODE_PATH
  return VX_ENCODE_PATH;
#else
  const char* bin = std::getenv("VX_BINARY_DIR");
  return std::string(bin ? bin : ".") + "/tools/vx-encode/vx-encode";
#endif
}

inline std::string pluginModulePath() {
#ifdef VX_PLUGIN_MODULE
  return VX_PLUGIN_MODULE;
#else
  const char* bin = std::getenv("VX_BINARY_DIR");
  return std::string(bin ? bin : ".") + "/plugin/nppelview.so";
#endif
}

inline bool haveImagingTools() {
  return std::ifstream(kBlueMarble).good() && std::ifstream(encoderPath()).good() && haveProgram(kPython);
}

// A w x h crop of the Blue Marble at (x, y), saved by Pillow as <stem>.png
// and encoded as <stem>.<ext>; returns the wavelet file's path.
inline std::string makeMarble(const std::string& dir, const std::string& stem, int x, int y, int w, int h,
                              const std::string& ext = "rz3") {
  const std::string png = dir + "/" + stem + ".png";
  const std::string file = dir + "/" + stem + "." + ext;
  std::ofstream(dir + "/" + stem + ".py")
      << "from PIL import Image\n"
      << "Image.open('" << kBlueMarble << "').convert('RGB').crop((" << x << ", " << y << ", " << x + w
      << ", " << y + h << ")).save('" << png << "')\n";
  if (runCommand(std::string(kPython) + " " + dir + "/" + stem + ".py") != 0) return "";
  if (runCommand(encoderPath() + " " + png + " " + file + " --yiq --levels 3") != 0) return "";
  return file;
}

// Pillow's picture of the drawing area: the fill colour everywhere, the
// crop pasted at (ox, oy).
inline bool composeExpected(const std::string& dir, const std::string& stem, int areaW, int areaH, int ox,
                            int oy, const char* fill, Vantrel::win::VXWinImage* out) {
  const std::string want = dir + "/" + stem + "_expected.png";
  std::ofstream(dir + "/" + stem + "_compose.py")
      << "from PIL import Image\n"
      << "area = Image.new('RGB', (" << areaW << ", " << areaH << "), " << fill << ")\n"
      << "area.paste(Image.open('" << dir << "/" << stem << ".png'), (" << ox << ", " << oy << "))\n"
      << "area.save('" << want << "')\n";
  if (runCommand(std::string(kPython) + " " + dir + "/" + stem + "_compose.py") != 0) return false;
  return Vantrel::win::readPng(want, out);
}

// The first window of the class below root (depth first), or null.
inline Vantrel::win::HWND findWindowOfClass(Vantrel::win::HWND root, const char* className) {
  using namespace Vantrel::win;
  for (HWND c = GetWindow(root, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    char name[128] = {};
    GetClassNameA(c, name, sizeof name);
    if (std::string(name) == className) return c;
    if (HWND found = findWindowOfClass(c, className)) return found;
  }
  return nullptr;
}

// An install folder as the installer leaves it ("gdal", and "proj" with
// the PROJ data and its library as "proj.dll"), made of links to the
// system's copies under the scratch folder, and registered machine-wide;
// the folder, or "" when the system has no GDAL or PROJ data.
inline std::string installPluginFolder() {
  using namespace Vantrel::win;
  const std::string folder = scratchDir() + "/install";
  const std::string make = "mkdir -p " + folder + "/proj && ln -sfn /usr/share/gdal " + folder +
                           "/gdal && for f in /usr/share/proj/*; do ln -sfn \"$f\" " + folder +
                           "/proj/; done && ln -sfn /usr/lib/x86_64-linux-gnu/libproj.so " + folder +
                           "/proj/proj.dll";
  if (!std::ifstream("/usr/share/gdal/gdalvrt.xsd").good() || runCommand(make) != 0) return "";
  HKEY k = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Vantrel\\Vantrel Pellora View Browser Plug-in", 0,
                      nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) != 0)
    return "";
  RegSetValueExA(k, "InstallPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                 static_cast<DWORD>(folder.size() + 1));
  RegCloseKey(k);
  return folder;
}

// Empty when equal, else the size or the first differing pixel and the count.
inline std::string differences(const Vantrel::win::VXWinImage& got, const Vantrel::win::VXWinImage& want) {
  if (got.width != want.width || got.height != want.height)
    return "size " + std::to_string(got.width) + "x" + std::to_string(got.height) + " against " +
           std::to_string(want.width) + "x" + std::to_string(want.height);
  int count = 0;
  std::string first;
  for (size_t i = 0; i < got.pixels.size(); ++i) {
    if (got.pixels[i] == want.pixels[i]) continue;
    if (count++ == 0) {
      char text[96];
      std::snprintf(text, sizeof text, "(%d, %d): %06x against %06x", int(i % got.width), int(i / got.width),
                    got.pixels[i], want.pixels[i]);
      first = text;
    }
  }
  return count ? first + " and " + std::to_string(count - 1) + " more" : "";
}

}  // namespace vxtest
