/*
 * Implements the reader base. Its properties live in the full override stack, filled either by
 * copying another image (initFromImage) or from the reader's own metadata (initFromMetadata). Each
 * read step passes through checkedRead, which asks the source stream whether its file changed or
 * moved. For readers whose hooks deliver all bands, readBegin opens the read with the full pixel,
 * and readStrip decodes into a scratch buffer kept between strips and copies out the wanted bands.
 * Values the image cannot carry become notes rather than failures.
 */
#include "foundation/model/VXIImageReader.h"

#include <algorithm>
#include <new>

#include "foundation/base/VXIOStreamUtils.h"
#include "foundation/base/VXNumberText.h"
#include "foundation/base/VXStatus.h"
#include "foundation/base/VXUtilException.h"
#include "foundation/model/VXIBoundScene.h"
#include "foundation/model/VXIImageUtils.h"
#include "foundation/model/VXIMetadataAccessor.h"
#include "foundation/model/VXISceneBuffer.h"

namespace Vantrel {

namespace {

// A step as words name it: 0 without a sign.
std::string unsignedZero(double v) { return numberText(v == 0.0 ? 0.0 : v); }

}  // namespace

// Fixed for the reader's life. Each read step tests it to choose between passing the request
// through and selecting bands here.
VXIImageReader::VXIImageReader(bool selectsBands) : m_selectsBands(selectsBands) {}

VXStatus VXIImageReader::addNote(const std::string& note) {
  return statusOfCall([&] {
    // A linear search keeps notes unique in first-met order. A repeated note returns VX_OK without
    // adding anything.
    if (std::find(m_notes.begin(), m_notes.end(), note) == m_notes.end()) m_notes.push_back(note);
    return VX_OK;
  });
}

VXStatus VXIImageReader::adoptGeoCoord(const VXIGeoCoord& geo, const char* source) {
  // A map that gives an area replaces the current georeference directly, without a note.
  if (geo.mapsArea()) return VXIOverrideGeoCoordData::setGeoCoord(geo);
  const VXStatus noted = statusOfCall([&] {
    return addNote("the georeference of its " + std::string(source != nullptr ? source : "file") +
                   " gives its pixels no area (steps " + unsignedZero(geo.getXRes()) + ", " +
                   unsignedZero(geo.getYRes()) + "; rotation " + unsignedZero(geo.getXRot()) + ", " +
                   unsignedZero(geo.getYRot()) + "): it is read without a georeference");
  });
  // If the note cannot be stored, the georeference is left as it was and that failure is returned.
  if (noted != VX_OK) return noted;
  // An existing georeference is kept; only a reader still without one gets the implicit pixel
  // grid.
  return getGeoCoord() != nullptr ? VX_OK : setDefaultGeoCoord(*this);
}

VXStatus VXIImageReader::adoptNoDataValues(const std::vector<double>& values) {
  const VXIPixel* props = getPixelProps();
  if (props == nullptr) return VX_ERR_NOT_INITIALIZED;
  // Built from a copy of the pixel properties so that each sample has its band's data type.
  VXIPixel noData(*props);
  // Only min(bands, values) samples are set: 3 bands and 1 value set band 0 only, and values
  // beyond the band count are ignored.
  const uint16_t bands =
      std::min<uint16_t>(noData.getNumBands(), uint16_t(std::min<size_t>(values.size(), 65535)));
  // Starts false with no bands or no values, so an empty list leaves the image without a no-data
  // pixel.
  bool held = bands > 0;
  for (uint16_t b = 0; b < bands; ++b) {
    const VXIDataType type = noData.getSample(b)->getDataType();
    // Every band is still written after one fails, but one value its type cannot hold discards the
    // whole pixel.
    held = held && VXIImageUtils::sampleHolds(type, values[b]);
    noData.getSample(b)->setValueFromDouble(values[b]);
  }
  if (held) return VXIOverrideBackgroundPixelData::setNoDataPixel(&noData);
  // Cleared before the note is added, so a rejected list never leaves an earlier no-data pixel in
  // place.
  if (VXStatus st = VXIOverrideBackgroundPixelData::setNoDataPixel(nullptr); st != VX_OK) return st;
  return statusOfCall([&] {
    std::string list;
    for (size_t i = 0; i < values.size(); ++i) {
      // One value said once: bands that share it are one no-data value.
      if (std::find(values.begin(), values.begin() + ptrdiff_t(i), values[i]) !=
          values.begin() + ptrdiff_t(i))
        continue;
      // Values 0, 0, -9999 are listed as "0, -9999".
      list += (list.empty() ? "" : ", ") + numberText(values[i]);
    }
    return addNote("its no-data value " + list + " is not used: " +
                   VXIImageUtils::sampleWords(props->getDataType()) + " samples cannot hold it");
  });
}

VXIImageReader::~VXIImageReader() = default;

VXStatus VXIImageReader::getDimsAtMag(double magnification, uint32_t& width, uint32_t& height) const {
  // Checked against this reader's stored range; the utility then computes the size from the stored
  // width and height.
  if (magnification < m_minMagnification || magnification > m_maxMagnification) return VX_ERR_MAGNIFICATION;
  return VXIImageUtils::getDimsAtMag(m_width, m_height, magnification, width, height);
}

uint32_t VXIImageReader::getModifications(const VXIScene& scene) const {
  uint32_t flags = 0;
  const double mag = scene.getMagnification();
  // A magnification outside the range is not flagged as scaled. getDimsAtMag then fails too, so
  // such a scene gets neither flag and the result is 0.
  if (mag != 1.0 && mag >= m_minMagnification && mag <= m_maxMagnification) flags |= VXI_MOD_SCALED;
  uint32_t w = 0;
  uint32_t h = 0;
  if (getDimsAtMag(mag, w, h) == VX_OK) {
    // A 512 x 512 scene of a 1000 x 800 image at magnification 1 is flagged as cropped.
    if (int64_t{scene.getNumCols()} < int64_t{w} || int64_t{scene.getNumRows()} < int64_t{h})
      flags |= VXI_MOD_CROPPED;
  }
  return flags;
}

VXStatus VXIImageReader::checkedRead(VXStatus status, bool delivered) const {
  // Interrupts, and begin or end steps that succeed, return without asking the file. Only a
  // delivered strip or a failure consults the stream.
  if (status == VX_SIG_INTERRUPTED || (status == VX_OK && !delivered)) return status;
  VXIOStreamInf* stream = getSourceStream();
  if (stream == nullptr) return status;
  // A successful strip must come from the file the stream first opened, so the file check's status
  // replaces VX_OK.
  if (status == VX_OK) return checkFileUnchanged(stream);
  const VXStatus file = checkFileStillAtPath(stream);
  // For a failure, a file that is gone or moved is reported first, because the failure may stem
  // from it; otherwise the original failure stands.
  return file != VX_OK ? file : status;
}

VXStatus VXIImageReader::readBegin(const VXIPixel& pixel, const VXIScene& scene) {
  // The scratch buffer of an earlier read is dropped so its size never carries over.
  m_scratch.reset();
  if (m_selectsBands || !needsBandSelection(pixel))
    return checkedRead(VXIImageStage::readBegin(pixel, scene), false);
  const VXIPixel* props = getPixelProps();
  if (props == nullptr) return VX_ERR_PIXEL_BANDS;
  // The requested pixel is validated here as well (in the protocol's order):
  // writers and caches call readBegin directly, and its band indexes later
  // address the full buffer.
  if (VXStatus st = validateRead(pixel, scene); st != VX_OK) return st;
  // The stage is opened with the full pixel properties, so the hooks decode every band in image
  // order; readStrip then picks the requested bands.
  return checkedRead(VXIImageStage::readBegin(*props, scene), false);
}

VXStatus VXIImageReader::selectionScratch(int32_t cols, int32_t rows, VXISceneBuffer*& scratch) {
  // Reallocated only when a strip's size differs, such as a shorter last strip; strips of the same
  // size reuse it.
  if (m_scratch == nullptr || m_scratch->getNumCols() != cols || m_scratch->getNumRows() != rows) {
    m_scratch.reset();
    try {
      // Laid out as the full pixel properties; a failure comes back as the exception's code or
      // VX_ERR_NO_MEMORY.
      m_scratch = std::make_unique<VXISceneBuffer>(requireObject(getPixelProps()), cols, rows);
    } catch (const VXUtilException& e) {
      return e.getCode();
    } catch (const std::bad_alloc&) {
      return VX_ERR_NO_MEMORY;
    }
  }
  scratch = m_scratch.get();
  return VX_OK;
}

VXStatus VXIImageReader::readStrip(VXISceneBuffer& buffer, const VXIScene& stripScene) {
  // Every strip counts as delivered, so even a successful strip asks whether the file changed.
  return checkedRead(readStripUnchecked(buffer, stripScene), true);
}

VXStatus VXIImageReader::readStripUnchecked(VXISceneBuffer& buffer, const VXIScene& stripScene) {
  const VXIPixel& wanted = buffer.getPixelProps();
  if (m_selectsBands || !needsBandSelection(wanted)) return VXIImageStage::readStrip(buffer, stripScene);
  const VXIPixel* props = getPixelProps();
  if (props == nullptr) return VX_ERR_PIXEL_BANDS;
  // The buffer of a strip need not be laid out as the pixel of readBegin;
  // its band indexes must still name bands that exist.
  if (VXStatus st = VXIPixel::checkBandSelection(wanted, *props); st != VX_OK) return st;

  VXISceneBuffer* full = nullptr;
  if (VXStatus st = selectionScratch(buffer.getNumCols(), buffer.getNumRows(), full); st != VX_OK) return st;
  if (VXStatus st = VXIImageStage::readStrip(*full, stripScene); st != VX_OK) return st;
  for (uint16_t i = 0; i < buffer.getNumBands(); ++i) {
    // Output band i takes the full buffer's band named by sample i's band index; indexes 2, 1, 0
    // turn an RGB read into BGR.
    if (VXStatus st = buffer.copyBand(i, *full, wanted.getSample(i)->getBandIndex()); st != VX_OK) return st;
  }
  return VX_OK;
}

VXStatus VXIImageReader::readEnd() {
  // The scratch buffer is freed before the end step, whatever that step returns.
  m_scratch.reset();
  return checkedRead(VXIImageStage::readEnd(), false);
}

int64_t VXIImageReader::getEncodingCost(const VXIScene& scene) const {
  const VXIPixel* props = getPixelProps();
  const int64_t bytes = props != nullptr ? props->getNumBytes() : 0;
  // 1000 x 1000 pixels of 3 bytes give 3000000 / 1024 = 2929 by integer division. Alpha bytes
  // count here, unlike in getRawImageSize.
  return int64_t{scene.getNumCols()} * int64_t{scene.getNumRows()} * bytes / 1024;
}

bool VXIImageReader::getReaderScene(const VXIScene& scene, VXIScene& readerScene) const {
  VXIBoundScene bound(*this, scene);
  const bool clipped = bound.clipToImage();
  // readerScene gets the bound scene whether or not clipping left anything; the return value tells
  // which.
  readerScene = bound.getScene();
  return clipped;
}

VXStatus VXIImageReader::initFromImage(const VXIImage* image) {
  if (image == nullptr) return VXIOverrideMetadataData::setMetadata(nullptr);

  // Every setter copies before it lets the old value go, so image may be
  // this reader itself. The dynamic range is taken first: storing the pixel
  // properties resets this reader's range.
  std::unique_ptr<VXIPixel> lo;
  std::unique_ptr<VXIPixel> hi;
  try {
    if (image->getMinDynamicRange() != nullptr && image->getMaxDynamicRange() != nullptr) {
      lo = std::make_unique<VXIPixel>(*image->getMinDynamicRange());
      hi = std::make_unique<VXIPixel>(*image->getMaxDynamicRange());
    }
  } catch (const VXUtilException& e) {
    return e.getCode();
  } catch (const std::bad_alloc&) {
    return VX_ERR_NO_MEMORY;
  }
  // Later failures return at once, so the properties already set stay, and a failed copy can leave
  // a mix of both images.
  if (VXStatus st = setDimensions(image->getWidth(), image->getHeight()); st != VX_OK) return st;
  if (const VXIPixel* props = image->getPixelProps()) {
    if (VXStatus st = setPixelProps(*props); st != VX_OK) return st;
  } else {
    // An image without pixel properties leaves this reader without any, along with its dynamic
    // range.
    m_pixelProps.reset();
    m_minDynamicRange.reset();
    m_maxDynamicRange.reset();
  }
  if (VXStatus st = VXIOverrideBackgroundPixelData::setBackgroundPixel(image->getBackgroundPixel());
      st != VX_OK)
    return st;
  if (VXStatus st = VXIOverrideBackgroundPixelData::setNoDataPixel(image->getNoDataPixel()); st != VX_OK)
    return st;
  if (VXStatus st = VXIOverridePixelLookupTablesData::setPixelLookupTable(image->getPixelLookupTable());
      st != VX_OK)
    return st;
  // Restored after setPixelProps has reset the range, and only when the image had both ends.
  if (lo != nullptr && hi != nullptr) {
    if (VXStatus st = VXIOverridePixelPropsData::setDynamicRange(*lo, *hi); st != VX_OK) return st;
  }
  const VXIGeoCoord* geo = image->getGeoCoord();
  // A missing or implicit georeference is rebuilt for this reader instead of being copied.
  if (geo == nullptr || image->isGeoCoordImplicit()) {
    if (VXStatus st = setDefaultGeoCoord(*this); st != VX_OK) return st;
  } else {
    if (VXStatus st = VXIOverrideGeoCoordData::setGeoCoord(*geo); st != VX_OK) return st;
  }
  if (VXStatus st = setMagnification(image->getMinMagnification(), image->getMaxMagnification());
      st != VX_OK) {
    return st;
  }
  if (VXStatus st = VXIOverrideMetadataData::setMetadata(image->getMetadata()); st != VX_OK) return st;
  VXIMetadataAccessor accessor(getOwnMetadata());
  // Drops the records that restate properties now held directly, from the reader's own metadata.
  return accessor.removeImagePropertyRecords();
}

VXStatus VXIImageReader::initFromMetadata(VXIMetadataDatabase* metadata, VXIPixel& pixelProps,
                                          bool propsFromMetadata, bool geoFromMetadata) {
  return statusOfCall([&]() -> VXStatus {
    VXIMetadataAccessor accessor(metadata);
    if (propsFromMetadata) {
      // pixelProps is overwritten from the records and used for everything below, so the caller
      // sees the layout that was applied.
      if (VXStatus st = accessor.getPixelProps(pixelProps); st != VX_OK) return st;
    }

    // Absent or unusable range records mean the range the samples'
    // precision holds, as setting the pixel properties gives; that is not a
    // failure.
    VXIPixel lo(pixelProps);
    VXIPixel hi(pixelProps);
    if (accessor.getDynamicRange(lo, hi) != VX_OK) {
      lo.setSamplesToPrecisionMin();
      hi.setSamplesToPrecisionMax();
    }
    if (propsFromMetadata) {
      // Set after lo and hi were built. The range is set again just below, because setting the
      // pixel properties resets it.
      if (VXStatus st = setPixelProps(pixelProps); st != VX_OK) return st;
    }
    if (VXStatus st = VXIOverridePixelPropsData::setDynamicRange(lo, hi); st != VX_OK) return st;

    VXIPixel background(pixelProps);
    // A missing or unreadable background record clears any background pixel instead of failing.
    VXStatus st = accessor.getBackgroundPixel(background) == VX_OK
                      ? VXIOverrideBackgroundPixelData::setBackgroundPixel(&background)
                      : VXIOverrideBackgroundPixelData::setBackgroundPixel(nullptr);
    if (st != VX_OK) return st;
    // Kept only where the samples hold it (else a note says so).
    std::vector<double> noData;
    // Transparency values go through adoptNoDataValues, so a value the samples cannot hold becomes
    // a note.
    st = accessor.getTransparencyValues(pixelProps.getNumBands(), noData) == VX_OK
             ? adoptNoDataValues(noData)
             : VXIOverrideBackgroundPixelData::setNoDataPixel(nullptr);
    if (st != VX_OK) return st;

    VXIPixelLookupTable* table = nullptr;
    if (st = accessor.getColorMap(pixelProps, table); st != VX_OK) return st;
    // The table from getColorMap is owned here and freed on return; the setter keeps its own copy.
    std::unique_ptr<VXIPixelLookupTable> ownedTable(table);
    if (st = VXIOverridePixelLookupTablesData::setPixelLookupTable(ownedTable.get()); st != VX_OK) return st;

    if (geoFromMetadata) {
      VXIGeoCoord geo;
      bool found = false;
      if (st = geo.readFromMetadata(metadata, found); st != VX_OK) return st;
      // The implicit grid is set first, so a found map that gives no area still leaves a
      // georeference, which adoptGeoCoord keeps.
      if (st = setDefaultGeoCoord(*this); st != VX_OK) return st;
      if (found && (st = adoptGeoCoord(geo, "metadata records")) != VX_OK) return st;
    }

    VXIMetadataDatabase* own = getOwnMetadata();
    // A reader without its own metadata has no restating records to drop.
    if (own == nullptr) return VX_OK;
    VXIMetadataAccessor ownAccessor(own);
    return ownAccessor.removeImagePropertyRecords();
  });
}

}  // namespace Vantrel
