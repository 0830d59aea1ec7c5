/*
 * Registers the plug-in module's strings, logo bitmap and dialog resources with the VXWin resource
 * table once, and removes them again on release, both under one mutex. pluginString triggers
 * registration itself before loading, so callers need no prior setup call. pluginInstance finds
 * the module from the address of its own code.
 */
#include "plugin/resources/PluginResources.h"

#include <mutex>

#include "platform/ui/VXWin.h"
#include "platform/ui/VXWinResources.h"
#include "plugin/resources/PluginDialogResources.h"

namespace Vantrel {

using namespace win;

namespace {

std::mutex g_mutex;
// Read and written only under g_mutex; it makes repeated ensure or release calls do nothing.
bool g_registered = false;

struct StringEntry {
  unsigned id;
  const char* text;
};
const StringEntry kStrings[] = {
    {res::kDefaultHelpUrl, "https://www.vantrel.example/pelloraview/help/"},
    {res::kMeasuredLengthFormat, "Measured Length: %.3f %s"},
    {res::kNoSegments, "Measured length: <no segments defined>"},
    {res::kUnitNameFirst + 0, "feet"},
    {res::kUnitNameFirst + 1, "image pixels"},
    {res::kUnitNameFirst + 2, "kilometers"},
    {res::kUnitNameFirst + 3, "meters"},
    {res::kUnitNameFirst + 4, "miles"},
};

// The picture shown while no image is: a dark blue field with a lighter
// frame and a band across the middle.
VXWinImage logoPicture() {
  VXWinImage img;
  img.width = res::kLogoWidth;
  img.height = res::kLogoHeight;
  img.pixels.resize(static_cast<size_t>(img.width) * img.height);
  for (int y = 0; y < img.height; ++y) {
    for (int x = 0; x < img.width; ++x) {
      // The frame is 4 pixels thick on every side; the band covers rows 80 to 99, inset 40 pixels
      // from each side, so x 40 to 283 for the 324-pixel width.
      const bool frame = x < 4 || y < 4 || x >= img.width - 4 || y >= img.height - 4;
      const bool band = y >= 80 && y < 100 && x >= 40 && x < img.width - 40;
      img.pixels[static_cast<size_t>(y) * img.width + x] = frame ? 0x6080C0u : band ? 0xE0E8F0u : 0x203060u;
    }
  }
  return img;
}

}  // namespace

HINSTANCE pluginInstance() {
  // Taking this function's own address names whichever module holds this code, shared module or
  // static program alike.
  return GetModuleHandleForAddress(reinterpret_cast<const void*>(&pluginInstance));
}

void ensurePluginResources() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_registered) return;
  const HINSTANCE self = pluginInstance();
  for (const auto& s : kStrings) VXWinResources::addString(self, s.id, s.text);
  VXWinResources::addBitmap(self, res::kLogoBitmap, logoPicture());
  res::addDialogResources(self);
  g_registered = true;
}

void releasePluginResources() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_registered) return;
  VXWinResources::removeModule(pluginInstance());
  g_registered = false;
}

std::string pluginString(unsigned id) {
  ensurePluginResources();
  char buffer[512] = {};
  // A string longer than the 512-byte buffer is cut short; an absent id gives n of 0 and so an
  // empty string.
  const int n = LoadStringA(pluginInstance(), id, buffer, sizeof buffer);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

}  // namespace Vantrel
