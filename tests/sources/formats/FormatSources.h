#pragma once

// Synthetic sources for the writer tests.

#include <cstdlib>
#include <optional>
#include <string>

#include "foundation/geo/VXSpatialReference.h"
#include "foundation/model/VXICountedRef.h"
#include "foundation/model/VXIGeoCoord.h"
#include "foundation/model/VXIPixel.h"
#include "tests/support/SyntheticImageReader.h"
#include "tests/support/formats/FormatTestSupport.h"

namespace vxtest {

inline Vantrel::VXICountedRef<SyntheticImageReader> makeSource(Vantrel::VXIColorSpace cs, uint16_t bands,
                                                               Vantrel::VXIDataType type, uint32_t w = 37,
                                                               uint32_t h = 29,
                                                               std::optional<Vantrel::VXIGeoCoord> geo = {}) {
  SyntheticImageReader::Config config;
  config.width = w;
  config.height = h;
  config.pixel = Vantrel::VXIPixel(cs, bands, type, nullptr);
  config.geoCoord = geo;
  return SyntheticImageReader::createRef(config);
}

// A source whose samples change slowly (lossy coders keep them close):
// band x 40 + column + row, below 256 for images up to 100 x 60.
inline Vantrel::VXICountedRef<SyntheticImageReader> makeSmoothSource(Vantrel::VXIColorSpace cs,
                                                                     uint16_t bands, uint32_t w, uint32_t h) {
  SyntheticImageReader::Config config;
  config.width = w;
  config.height = h;
  config.pixel = Vantrel::VXIPixel(cs, bands, Vantrel::VXI_DT_UINT8, nullptr);
  config.formula = [](int band, int col, int row, double) { return band * 40.0 + col + row; };
  return SyntheticImageReader::createRef(config);
}

// A source of scattered samples that no coder compresses much.
inline Vantrel::VXICountedRef<SyntheticImageReader> makeNoisySource(
    Vantrel::VXIColorSpace cs, uint16_t bands, uint32_t w, uint32_t h,
    std::optional<Vantrel::VXIGeoCoord> geo = {}) {
  SyntheticImageReader::Config config;
  config.width = w;
  config.height = h;
  config.pixel = Vantrel::VXIPixel(cs, bands, Vantrel::VXI_DT_UINT8, nullptr);
  config.geoCoord = geo;
  config.formula = [](int band, int col, int row, double) {
    uint32_t v = uint32_t(band) * 2654435761u ^ uint32_t(col) * 40503u ^ uint32_t(row) * 2246822519u;
    v ^= v >> 13;
    v *= 2654435761u;
    return double((v >> 24) & 0xFF);
  };
  return SyntheticImageReader::createRef(config);
}

// A UTM zone 33 north georeference: pixel centre of the first pixel at
// (500010, 4200010), 20 m pixels.
inline Vantrel::VXIGeoCoord utmGeo() {
  configureGeo();
  char* wkt = nullptr;
  (void)Vantrel::wktFromEpsgCode(32633, &wkt);  // the test checks the WKT it reads back
  Vantrel::VXIGeoCoord geo(500010.0, 4200010.0, 20.0, -20.0, 0.0, 0.0, wkt);
  std::free(wkt);
  return geo;
}

inline Vantrel::VXIGeoCoord geographicGeo() {
  configureGeo();
  char* wkt = nullptr;
  (void)Vantrel::wktFromEpsgCode(4326, &wkt);  // the test checks the WKT it reads back
  Vantrel::VXIGeoCoord geo(10.05, 50.95, 0.1, -0.1, 0.0, 0.0, wkt);
  std::free(wkt);
  return geo;
}

inline Vantrel::VXIScene wholeScene(const Vantrel::VXIImage& image) {
  return Vantrel::VXIScene(0, 0, image.getWidth(), image.getHeight(), 1.0);
}

}  // namespace vxtest
