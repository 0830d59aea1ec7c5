/*
 * Reads and writes the plug-in's per-user preferences as values under one registry key of the
 * current user. Each read opens the key through openForReading, which turns a missing key into a
 * null handle so that every value falls back to its default, and closes the handle only if it got
 * one. Each write creates the key if needed and writes only the values whose pointers are
 * non-null. Failures to write a single value are ignored, so only a failure to create the key is
 * reported. The breakpoint is stored as a whole number scaled by ten thousand, and the transport
 * format as a string bounded by kTransportFormatCapacity.
 */
#include "plugin/ui/PluginSettings.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "platform/ui/VXWinRegistry.h"

namespace Vantrel {

using namespace win;

namespace {

// Compared with the open call's result so that a key that does not exist yet reads as defaults
// instead of as an error.
constexpr LONG kNotFound = 2;
// The breakpoint fraction is stored in ten-thousandths: 0.85 is stored as 8500 and read back as
// 0.85.
constexpr DWORD kBreakpointScale = 10000;
// With the scale above, a missing breakpoint reads as 1.0.
constexpr DWORD kDefaultBreakpoint = 10000;
constexpr const char* kDefaultTransport = "jpeg";

// Opens the key for reading: the key, null for "not found" (defaults), or
// 5 for any other failure.
VXStatus openForReading(HKEY* key) {
  *key = nullptr;
  const LONG e = RegOpenKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_READ, key);
  if (e == ERROR_SUCCESS) return VX_OK;
  *key = nullptr;
  return e == kNotFound ? VX_OK : VX_ERR_SYSTEM;
}

// A null key, meaning nothing is stored yet, yields the fallback without querying the registry.
DWORD readDword(HKEY key, const char* name, DWORD fallback) {
  if (!key) return fallback;
  // A stored value of any other type or size leaves the fallback, so a mismatched entry never
  // yields a partial number.
  DWORD type = 0, value = 0, size = sizeof value;
  if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof value)
    return fallback;
  return value;
}

void writeDword(HKEY key, const char* name, DWORD value) {
  // A value that cannot be written keeps its old content; the dialog that
  // asked has nothing better to do with the failure.
  (void)RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

}  // namespace

// Defaults when nothing is stored: both unit codes are 1, lat/long is shown, and MGRS, native and
// pixel are hidden.
VXStatus ReadMeasurePrefs(int32_t* displayUnits, int32_t* geoUnits, bool* latLon, bool* mgrs, bool* native,
                          bool* pixel) {
  HKEY key = nullptr;
  if (VXStatus s = openForReading(&key); s != VX_OK) return s;
  if (displayUnits) *displayUnits = static_cast<int32_t>(readDword(key, "MeasureDisplayUnits", 1));
  if (geoUnits) *geoUnits = static_cast<int32_t>(readDword(key, "MeasureGeoUnits", 1));
  if (latLon) *latLon = readDword(key, "MeasureLatLon", 1) != 0;
  if (mgrs) *mgrs = readDword(key, "MeasureMGRS", 0) != 0;
  if (native) *native = readDword(key, "MeasureNative", 0) != 0;
  if (pixel) *pixel = readDword(key, "MeasurePixel", 0) != 0;
  // key stays null when the settings key was absent, so only a handle that was actually opened is
  // closed.
  if (key) RegCloseKey(key);
  return VX_OK;
}

VXStatus WriteMeasurePrefs(const int32_t* displayUnits, const int32_t* geoUnits, const bool* latLon,
                           const bool* mgrs, const bool* native, const bool* pixel) {
  HKEY key = nullptr;
  // Unlike reading, writing creates the key, so the first save on a fresh profile succeeds; a
  // failure here returns before any value is touched.
  if (RegCreateKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                      nullptr, &key, nullptr) != ERROR_SUCCESS)
    return VX_ERR_SYSTEM;
  if (displayUnits) writeDword(key, "MeasureDisplayUnits", static_cast<DWORD>(*displayUnits));
  if (geoUnits) writeDword(key, "MeasureGeoUnits", static_cast<DWORD>(*geoUnits));
  if (latLon) writeDword(key, "MeasureLatLon", *latLon ? 1 : 0);
  if (mgrs) writeDword(key, "MeasureMGRS", *mgrs ? 1 : 0);
  if (native) writeDword(key, "MeasureNative", *native ? 1 : 0);
  if (pixel) writeDword(key, "MeasurePixel", *pixel ? 1 : 0);
  RegCloseKey(key);
  return VX_OK;
}

VXStatus ReadServerPrefs(float* breakpoint, uint32_t* targetSize, char* transportFormat) {
  HKEY key = nullptr;
  if (VXStatus s = openForReading(&key); s != VX_OK) return s;
  // Example: a stored 8500 becomes 0.85f, and a missing value, 10000, gives 1.0.
  if (breakpoint)
    *breakpoint = static_cast<float>(readDword(key, "BestQualityBreakpoint", kDefaultBreakpoint)) /
                  static_cast<float>(kBreakpointScale);
  if (targetSize) *targetSize = readDword(key, "TargetDownloadSize", 0);
  if (transportFormat) {
    // Zeroed so that a short or failed read still leaves a terminated string.
    char buffer[kTransportFormatCapacity] = {};
    DWORD type = 0, size = sizeof buffer;
    const bool ok = key &&
                    RegQueryValueExA(key, "TransportFormat", nullptr, &type, reinterpret_cast<BYTE*>(buffer),
                                     &size) == ERROR_SUCCESS &&
                    type == REG_SZ;
    // A stored string that fills the whole buffer may lack its terminator; forcing the last byte
    // to zero caps the result at 127 characters.
    buffer[kTransportFormatCapacity - 1] = '\0';
    // An empty, unreadable or "quickest" value in any case maps to the default; otherwise the
    // whole buffer is copied, which is why the caller's buffer must hold kTransportFormatCapacity
    // bytes.
    if (!ok || buffer[0] == '\0' || strcasecmp(buffer, "quickest") == 0)
      std::strcpy(transportFormat, kDefaultTransport);
    else
      std::memcpy(transportFormat, buffer, kTransportFormatCapacity);
  }
  if (key) RegCloseKey(key);
  return VX_OK;
}

VXStatus WriteServerPrefs(const float* breakpoint, const uint32_t* targetSize, const char* transportFormat) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                      nullptr, &key, nullptr) != ERROR_SUCCESS)
    return VX_ERR_SYSTEM;
  // Rounded toward zero, as the breakpoint has always been stored; computed
  // in double so that 0.85f gives 8500 rather than 8499.
  if (breakpoint)
    writeDword(key, "BestQualityBreakpoint",
               static_cast<DWORD>(static_cast<double>(*breakpoint) * kBreakpointScale + 1e-4));
  if (targetSize) writeDword(key, "TargetDownloadSize", *targetSize);
  if (transportFormat) {
    // Longer strings are cut to 127 characters, so the stored value always fits the buffer that
    // ReadServerPrefs reads into.
    const size_t n = strnlen(transportFormat, kTransportFormatCapacity - 1);
    std::string value(transportFormat, n);
    // A setting that cannot be stored is used for this session only.
    (void)RegSetValueExA(key, "TransportFormat", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                         static_cast<DWORD>(n + 1));  // see writeDword
  }
  RegCloseKey(key);
  return VX_OK;
}

}  // namespace Vantrel
