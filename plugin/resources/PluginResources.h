#pragma once

#include <string>

#include "platform/ui/VXWinTypes.h"

namespace Vantrel {

// Resource ids of the plug-in module.
namespace res {
inline constexpr int kLogoBitmap = 206;
inline constexpr int kLogoWidth = 324;
inline constexpr int kLogoHeight = 180;
inline constexpr unsigned kDefaultHelpUrl = 115;
inline constexpr unsigned kMeasuredLengthFormat = 61730;
inline constexpr unsigned kNoSegments = 61731;
inline constexpr unsigned kUnitNameFirst = 32800;  // feet, image pixels, kilometers, meters, miles
inline constexpr int kToolboxBitmap = 102;
inline constexpr int kWaveletIcon = 211;
inline constexpr int kJpeg2000Icon = 225;
}  // namespace res

// The module the plug-in code lives in (the shared module, or the program
// that links the code statically).
win::HINSTANCE pluginInstance();
// Registers the module's strings and bitmaps once; later calls do nothing.
void ensurePluginResources();
// Drops them again (module unload).
void releasePluginResources();
// A string resource of the plug-in module ("" when absent).
std::string pluginString(unsigned id);

}  // namespace Vantrel
