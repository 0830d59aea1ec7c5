#pragma once

// The GDAL module's side of VXGdalModule: the one object of the module,
// answered by vxGdalModule. Its spatial-reference, GeoTIFF-key and
// configuration calls are in VXGdalModuleImpl.cpp, its raster calls in
// VXGdalRasterImpl.cpp.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/geo/VXGdalModule.h"

namespace Vantrel {

class VXGdalModuleImpl final : public VXGdalModule {
 public:
  void setConfigOption(const char* key, const char* value) override;
  bool configOption(const char* key, std::string* value) override;
  void setProjSearchPath(const char* folder) override;
  std::string defaultDataFolder() override;
  void pushQuietErrors() override;
  void popQuietErrors() override;
  void setErrorHandler(void (*handler)(int errorClass, int number, const char* message)) override;
  void setCacheMax(int64_t bytes) override;

  bool wktFromUserInput(const char* text, std::string* wkt) override;
  bool wktFromEpsgCode(int code, std::string* wkt) override;
  bool epsgMatch(const char* wkt, int32_t* code, bool* exact) override;
  bool crsName(const char* wkt, std::string* name) override;
  bool units(const char* wkt, bool* geographic, std::string* name, double* size) override;
  bool utmWkt(int zone, bool north, std::string* wkt) override;
  std::unique_ptr<VXGdalTransform> transformation(const char* fromWkt, const char* toWkt) override;
  bool wktFromGctp(const VXGctpProjection* projection, const VXGctpMapInfo& info, double metresPerUnit,
                   int32_t usgsZone, std::string* wkt) override;

  VXGdalKeysSystem wktFromGeoTiffKeys(gtiff* handle, std::string* wkt) override;
  bool setGeoTiffKeys(gtiff* handle, const char* wkt) override;

  std::unique_ptr<VXGdalRaster> openRaster(const char* path, const char* const* drivers,
                                           const VXGdalThreadOptions& options) override;
  bool encodeJpeg12(int width, int height, int bands, const uint16_t* samples, int quality,
                    std::vector<uint8_t>* out) override;
  bool gmlGeoreference(const uint8_t* box, size_t size, double transform[6], std::string* wkt) override;
};

// Sets configuration options for the calling thread and puts back what
// was there when it ends.
class VXGdalThreadOptionScope {
 public:
  explicit VXGdalThreadOptionScope(const VXGdalThreadOptions& options);
  ~VXGdalThreadOptionScope();
  VXGdalThreadOptionScope(const VXGdalThreadOptionScope&) = delete;
  VXGdalThreadOptionScope& operator=(const VXGdalThreadOptionScope&) = delete;

 private:
  // Key, whether it had a value of this thread's, and that value.
  struct Saved {
    std::string key;
    bool had = false;
    std::string value;
  };
  std::vector<Saved> saved_;
};

// Takes a text GDAL allocated: a copy, GDAL's freed. Empty for null.
std::string takeGdalText(char* text);

}  // namespace Vantrel
