#pragma once

#include <cstdint>
#include <memory>

#include "foundation/base/VXStatus.h"
#include "foundation/model/VXIPixelCodes.h"
#include "foundation/model/VXIReferenceCountedObject.h"

namespace Vantrel {

class VXIPixel;
class VXIPixelLookupTable;
class VXIGeoCoord;
class VXIMetadataDatabase;
class VXIScene;

// How the pixels of a read differ from the source data (0: lossless,
// unmodified). The metadata accessors hold their text forms.
using VXIImageModification = uint32_t;
inline constexpr VXIImageModification VXI_MOD_NONE = 0x0;
inline constexpr VXIImageModification VXI_MOD_FILTERED =
    0x1;  // a filter that does not report its own changes
inline constexpr VXIImageModification VXI_MOD_COMPRESSED = 0x2;
inline constexpr VXIImageModification VXI_MOD_CROPPED = 0x4;
inline constexpr VXIImageModification VXI_MOD_EMBEDDED = 0x8;
inline constexpr VXIImageModification VXI_MOD_SCALED = 0x10;
inline constexpr VXIImageModification VXI_MOD_MASKED = 0x20;
inline constexpr VXIImageModification VXI_MOD_INTERPRETED_ALPHA = 0x40;
inline constexpr VXIImageModification VXI_MOD_REORDERED_BANDS = 0x80;
inline constexpr VXIImageModification VXI_MOD_TRANSFORMED_COLORSPACE = 0x100;
inline constexpr VXIImageModification VXI_MOD_CHANGED_DATATYPE = 0x200;
inline constexpr VXIImageModification VXI_MOD_ALTERED_COLOR = 0x400;
inline constexpr VXIImageModification VXI_MOD_MOSAICKED = 0x800;
inline constexpr VXIImageModification VXI_MOD_REPROJECTED = 0x1000;
inline constexpr VXIImageModification VXI_MOD_WATERMARKED = 0x2000;
inline constexpr VXIImageModification VXI_MOD_OVERLAID = 0x4000;
inline constexpr VXIImageModification VXI_MOD_COMPRESSED_PER_BAND = 0x8000;
inline constexpr VXIImageModification VXI_MOD_QUANTIZED = 0x10000;

// The description of an image, whatever produces it. Every getter returns a
// borrowed pointer, valid while the image lives and until the matching
// setter of the stage replaces the value; callers copy what they keep.
class VXIImage : public VXIReferenceCountedObject {
 public:
  // Full-resolution size.
  virtual uint32_t getWidth() const = 0;
  virtual uint32_t getHeight() const = 0;
  // 50015 outside [min, max] magnification (outputs untouched); otherwise
  // ceil(size x magnification), 50115 on overflow.
  virtual VXStatus getDimsAtMag(double magnification, uint32_t& width, uint32_t& height) const = 0;
  // Bands, their types and colours, the colour space. Null only before a
  // reader has been initialised.
  virtual const VXIPixel* getPixelProps() const = 0;
  // Shown where the image has no data; may be null.
  virtual const VXIPixel* getBackgroundPixel() const = 0;
  // Marks pixels without data inside the image; may be null.
  virtual const VXIPixel* getNoDataPixel() const = 0;
  virtual const VXIPixelLookupTable* getPixelLookupTable() const = 0;
  // Smallest and largest meaningful value per band (by default the type's
  // range).
  virtual const VXIPixel* getMinDynamicRange() const = 0;
  virtual const VXIPixel* getMaxDynamicRange() const = 0;
  virtual const VXIGeoCoord* getGeoCoord() const = 0;
  // True when the georeference is the made-up pixel grid, not read from data.
  virtual bool isGeoCoordImplicit() const = 0;
  virtual const VXIMetadataDatabase* getMetadata() const = 0;
  virtual double getMinMagnification() const = 0;
  virtual double getMaxMagnification() const = 0;
  // True when an arbitrary window costs about its own size to deliver.
  virtual bool isSelective() const = 0;
  // VXIImageModification flags of the pixels a read of scene returns.
  virtual uint32_t getModifications(const VXIScene& scene) const = 0;

  // From the pixel properties (0 when there are none).
  VXIColorSpace getColorSpace() const;
  VXIDataType getDataType() const;
  uint16_t getNumBands() const;
  // width x height x bytes per pixel of the colour bands, unsigned 64-bit.
  uint64_t getRawImageSize() const;
  // Every minimum sample at its type's minimum and every maximum at its
  // maximum.
  bool hasDefaultDynamicRange() const;
  // The background pixel, or the value to paint where there is none: white
  // paper (maximum) for CMY and CMYK, black (minimum) otherwise, and an opaque
  // alpha band. Null when memory runs out or there are no pixel properties.
  std::unique_ptr<VXIPixel> createBackgroundPixelOrDefault() const;

 protected:
  ~VXIImage() override = default;
};

}  // namespace Vantrel
