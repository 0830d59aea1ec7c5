#pragma once

// A raster dataset of the GDAL module (VXGdalRaster), over GDAL's handle.

#include <gdal.h>

#include "foundation/geo/VXGdalModule.h"

namespace Vantrel {

class VXGdalRasterImpl final : public VXGdalRaster {
 public:
  // Takes the dataset; closed with this object.
  explicit VXGdalRasterImpl(GDALDatasetH dataset) : dataset_(dataset) {}
  ~VXGdalRasterImpl() override;
  VXGdalRasterImpl(const VXGdalRasterImpl&) = delete;
  VXGdalRasterImpl& operator=(const VXGdalRasterImpl&) = delete;

  int width() const override;
  int height() const override;
  int bandCount() const override;
  std::string driverName() const override;
  VXGdalType type(int band) const override;
  std::string typeName(int band) const override;
  VXGdalColour colour(int band) const override;
  bool colourTable(int band, VXGdalColourTable* table) const override;
  bool noData(int band, double* value) const override;
  bool minimum(int band, double* value) const override;
  bool maximum(int band, double* value) const override;
  bool scale(int band, double* value) const override;
  bool offset(int band, double* value) const override;
  bool metadataItem(int band, const char* name, const char* domain, std::string* value) const override;
  std::vector<std::string> metadata(const char* domain) const override;
  bool geoTransform(double transform[6]) const override;
  std::string projection() const override;
  int gcpCount() const override;
  bool hasDatasetMask() const override;
  bool read(int band, int x, int y, int w, int h, void* buffer, int bufferWidth, int bufferHeight,
            VXGdalType type, int64_t pixelSpacing, int64_t lineSpacing, const VXGdalThreadOptions& options,
            std::vector<std::string>* messages) override;

 private:
  // Null for a band that does not exist.
  GDALRasterBandH band(int index) const;
  // A value GDAL gives for a band with a flag that says whether the band
  // has one; false when it has none.
  bool bandValue(int band, double (*get)(GDALRasterBandH, int*), double* value) const;

  GDALDatasetH dataset_;
};

}  // namespace Vantrel
