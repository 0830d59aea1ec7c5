#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/base/VXStatus.h"

namespace Vantrel {

// Per-user preferences under HKEY_CURRENT_USER "Software\Vantrel\PelloraView".
// Every output or input pointer may be null and is then skipped. All four
// return 0, or 5 when the key cannot be opened (other than "not found") or
// created. A value that is missing, of the wrong type or size reads as its
// default.
inline constexpr const char* kSettingsKey = "Software\\Vantrel\\PelloraView";
inline constexpr size_t kTransportFormatCapacity = 128;

VXStatus ReadMeasurePrefs(int32_t* displayUnits, int32_t* geoUnits, bool* latLon, bool* mgrs, bool* native,
                          bool* pixel);
VXStatus WriteMeasurePrefs(const int32_t* displayUnits, const int32_t* geoUnits, const bool* latLon,
                           const bool* mgrs, const bool* native, const bool* pixel);
// transportFormat holds kTransportFormatCapacity bytes; an empty or
// "quickest" (any case) value reads as "jpeg".
VXStatus ReadServerPrefs(float* breakpoint, uint32_t* targetSize, char* transportFormat);
VXStatus WriteServerPrefs(const float* breakpoint, const uint32_t* targetSize, const char* transportFormat);

}  // namespace Vantrel
