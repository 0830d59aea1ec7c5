/*
 * Builds one georeferenced canvas from the images a stage manager supplies and reads it strip by
 * strip. setUp opens each image once to derive the mosaic's pixel, background, no-data pixel,
 * dynamic range, metadata summary, resolution and magnification range, and puts every image's
 * geographic extent into an R-tree. For each strip, decodeStrip searches that tree, fills the
 * background, and for each hit builds (through getImageStage) a resampling filter wrapped in a
 * VXIEmbeddedImage that places the image at its canvas offset. An image's read stays open across
 * the strips it spans, counted down in m_stripsLeft, and is ended and optionally released when the
 * count runs out. An optional auxiliary stage replaces all of this at magnifications up to
 * m_auxiliaryLimit.
 */
#include "filters/mosaic/VXIMosaicFilter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string>

#include "filters/VXIFilterSupport.h"
#include "filters/mosaic/VXIEmbeddedImage.h"
#include "filters/resample/VXIMultiResFilter.h"
#include "foundation/model/VXIGeoCoord.h"
#include "foundation/model/VXIImageUtils.h"
#include "foundation/model/VXIMetadataAccessor.h"
#include "foundation/model/VXIMetadataDatabase.h"
#include "foundation/model/VXISceneBuffer.h"

namespace Vantrel {

namespace {

// Each canvas side must fit a signed 32-bit integer; setUp rejects a larger width or height with
// VX_ERR_DIMENSION_OVERFLOW.
constexpr double kLargestCanvasSide = 2147483647.0;  // 31 bits
// setUp halves the minimum magnification until the whole canvas at that magnification holds at
// most this many pixels.
constexpr double kMostPixelsAtMinimum = 1024.0;

// Negative resolutions pass, since their signs carry the orientation; only zero and NaN or
// infinite values fail.
bool isUsableResolution(double r) { return r != 0.0 && std::isfinite(r); }

// Zero counts as positive, so the sign checks only fail when one resolution is negative and the
// other is not.
double sign(double v) { return v < 0.0 ? -1.0 : 1.0; }

// Replaces any record under tag with one ASCII record holding value; only the status of add is
// returned, not that of the removal.
VXStatus putText(VXIMetadataDatabase& db, int32_t tag, const std::string& value) {
  const char* text = value.c_str();
  (void)db.removeByTag(tag);  // absent (50503) is as good as removed
  return db.add(VXIMetadataRecord(tag, VXI_MD_ASCII, &text));
}

}  // namespace

// What setUp keeps of each image after its stage is let go. The range pointers stay empty when the
// stage reports no range, and geo keeps its default when the stage has no georeference.
struct VXIMosaicFilter::ImageInfo {
  uint32_t width = 0;
  uint32_t height = 0;
  double minMag = 1.0;
  double maxMag = 1.0;
  std::unique_ptr<VXIPixel> pixel;
  std::unique_ptr<VXIPixel> dynMin;
  std::unique_ptr<VXIPixel> dynMax;
  VXIGeoCoord geo;
};

// Collects the ids of boxes whose clipped part has a positive width and height, so an image that
// only touches the searched area along an edge or at a corner is not opened for it.
VXStatus VXIMosaicFilter::ListImageStagesInSceneCallback::call(int32_t id, const VXIRTree::Box& /*box*/,
                                                               const VXIRTree::Box& clipped) {
  if (std::fabs(clipped.xmax - clipped.xmin) > 0.0 && std::fabs(clipped.ymax - clipped.ymin) > 0.0) {
    m_list.push_back(id);
  }
  return VX_OK;
}

// Returns null instead of throwing when allocation fails.
VXIMosaicFilter* VXIMosaicFilter::create() { return new (std::nothrow) VXIMosaicFilter; }

// Releases the tree, then the pipelines, then the stages they read, then the auxiliary pipeline,
// and last the manager that created the stages.
VXIMosaicFilter::~VXIMosaicFilter() {
  m_rtree.reset();
  m_pipelines.clear();
  m_stages.clear();
  m_auxiliary.reset();
  m_manager.reset();
}

// Copies the bands both pixels have; bands only destination has are set to their minimum. Example:
// a 3-band source into a 4-band destination copies bands 0 to 2 and sets band 3 to its minimum.
void VXIMosaicFilter::copySamples(VXIPixel& destination, const VXIPixel& source) {
  const uint16_t n = std::min(destination.getNumBands(), source.getNumBands());
  for (uint16_t i = 0; i < destination.getNumBands(); ++i) {
    if (i < n) {
      destination.getSample(i)->copy(*source.getSample(i));
    } else {
      destination.getSample(i)->setToMin();
    }
  }
}

// The alpha mode is stored before setUp runs, because setUp reads it to decide whether the mosaic
// needs an alpha band.
VXStatus VXIMosaicFilter::initialize(VXIImageStageManager* manager, const VXIPixel* backgroundPixel,
                                     bool useFinestResolution, bool summarizeMetadata, int32_t alphaMode) {
  if (manager == nullptr) return VX_ERR_NULL_ARG;
  m_alphaMode = alphaMode;
  m_manager.assign(manager);
  return VXIFilterSupport::guarded(
      [&]() { return setUp(backgroundPixel, useFinestResolution, summarizeMetadata); });
}

VXStatus VXIMosaicFilter::setUp(const VXIPixel* backgroundPixel, bool finest, bool summarize) {
  const int32_t n = m_manager->getNumImages();
  // With no images there is no pixel or georeference to build the mosaic from.
  if (n <= 0) return VX_ERR_FILTER_SETUP;
  m_rtree = std::make_unique<VXIRTree>();
  std::vector<ImageInfo> infos(static_cast<std::size_t>(n));

  // Image infos, pixel and metadata summary.
  bool allSelective = true;
  // An alpha band is needed when the mode asks for one or when any image has alpha.
  bool withAlpha = m_alphaMode != 0;
  std::string names;
  double totalSize = 0.0;
  uint32_t modifications = 0;
  std::unique_ptr<VXIPixel> noData0;
  std::unique_ptr<VXIPixel> background0;
  for (int32_t i = 0; i < n; ++i) {
    VXICountedRef<VXIImageStage> stage;
    // These stages are only inspected and are dropped at the end of each iteration; reads open
    // them again through getImageStage.
    if (VXStatus s = m_manager->createImageStage(i, stage.receive()); s != VX_OK) return s;
    if (!stage || stage->getPixelProps() == nullptr) return VX_ERR_FILTER_SETUP;
    ImageInfo& info = infos[static_cast<std::size_t>(i)];
    info.width = stage->getWidth();
    info.height = stage->getHeight();
    info.minMag = stage->getMinMagnification();
    info.maxMag = stage->getMaxMagnification();
    info.pixel = std::make_unique<VXIPixel>(*stage->getPixelProps());
    if (stage->getMinDynamicRange() != nullptr)
      info.dynMin = std::make_unique<VXIPixel>(*stage->getMinDynamicRange());
    if (stage->getMaxDynamicRange() != nullptr)
      info.dynMax = std::make_unique<VXIPixel>(*stage->getMaxDynamicRange());
    if (stage->getGeoCoord() != nullptr) info.geo = *stage->getGeoCoord();
    // Resolutions come from the images' georeferences: zero or non-finite
    // ones would make every size and offset below meaningless.
    if (!isUsableResolution(info.geo.getXRes())) return VX_ERR_MOSAIC_X_RESOLUTION;
    if (!isUsableResolution(info.geo.getYRes())) return VX_ERR_MOSAIC_Y_RESOLUTION;
    allSelective = allSelective && stage->isSelective();
    withAlpha = withAlpha || info.pixel->hasAlpha();
    const VXIMetadataDatabase* md = stage->getMetadata();
    if (summarize && md != nullptr) VXIFilterSupport::addInputSummary(*md, names, totalSize);
    if (summarize) {
      modifications |= stage->getModifications(VXIScene(0, 0, info.width, info.height, 1.0));
    }
    // Image 0 supplies the base metadata, the no-data pixel and, unless the caller passed one, the
    // background pixel.
    if (i == 0) {
      if (VXStatus s = VXIOverrideMetadataData::setMetadata(md); s != VX_OK) return s;
      if (stage->getNoDataPixel() != nullptr) noData0 = std::make_unique<VXIPixel>(*stage->getNoDataPixel());
      if (backgroundPixel == nullptr && stage->getBackgroundPixel() != nullptr) {
        background0 = std::make_unique<VXIPixel>(*stage->getBackgroundPixel());
      }
    }
  }
  setIsSelective(allSelective);
  if (summarize) {
    // When image 0 gave no metadata, setMetadata is tried with null, and summary records are added
    // only if m_metadata exists afterward.
    if (!m_metadata) {
      if (VXStatus s = VXIOverrideMetadataData::setMetadata(nullptr); s != VX_OK) return s;
    }
    if (m_metadata) {
      if (!names.empty()) {
        if (VXStatus s = putText(*m_metadata, VXI_TAG_INPUT_NAME, names); s != VX_OK) return s;
      }
      if (totalSize != 0.0) {
        (void)m_metadata->removeByTag(VXI_TAG_INPUT_FILE_SIZE);  // absent (50503) is as good as removed
        if (VXStatus s =
                m_metadata->add(VXIMetadataRecord(VXI_TAG_INPUT_FILE_SIZE, VXI_MD_FLOAT64, &totalSize));
            s != VX_OK) {
          return s;
        }
      }
      if (VXStatus s = putText(*m_metadata, VXI_TAG_MODIFICATIONS,
                               VXIMetadataAccessor::modificationsText(modifications));
          s != VX_OK) {
        return s;
      }
    }
  }

  // Pixel: image 0's, with an alpha band of the mosaic's own when needed.
  const VXIPixel& pixel0 = *infos[0].pixel;
  // ownAlpha: the mosaic needs alpha but image 0's pixel lacks it, so one band of image 0's data
  // type is appended after its bands.
  const bool ownAlpha = withAlpha && !pixel0.hasAlpha();
  VXIPixel props(pixel0);
  if (ownAlpha) {
    props = VXIPixel(pixel0.getColorSpace() | VXI_CS_ALPHA, static_cast<uint16_t>(pixel0.getNumBands() + 1),
                     pixel0.getDataType(), nullptr);
    copySamples(props, pixel0);
  }
  if (VXStatus s = setPixelProps(props); s != VX_OK) return s;
  if (noData0) {
    // Image 0's no-data pixel is widened to the mosaic's pixel; an appended alpha band gets its
    // minimum.
    VXIPixel p(props);
    copySamples(p, *noData0);
    if (VXStatus s = VXIOverrideBackgroundPixelData::setNoDataPixel(&p); s != VX_OK) return s;
  }
  {
    // Order of choice: the caller's pixel, then image 0's background, then the default. Each is
    // widened to the mosaic's pixel, so an added alpha band gets its minimum.
    std::unique_ptr<VXIPixel> bg;
    if (backgroundPixel != nullptr) {
      bg = std::make_unique<VXIPixel>(props);
      copySamples(*bg, *backgroundPixel);
    } else if (background0) {
      bg = std::make_unique<VXIPixel>(props);
      copySamples(*bg, *background0);
    } else {
      bg = createBackgroundPixelOrDefault();
      // The default background is not widened by copySamples, so its alpha band is set to the
      // minimum here.
      if (bg && ownAlpha) bg->getSample(bg->getNumBands() - 1)->setToMin();
    }
    if (!bg) return VX_ERR_NO_MEMORY;
    if (VXStatus s = VXIOverrideBackgroundPixelData::setBackgroundPixel(bg.get()); s != VX_OK) return s;
  }

  // Dynamic range: the widest over all images, band by band.
  VXIPixel lo(props);
  // lo starts at the maximum and hi at the minimum, so the first image that has a range replaces
  // them. If no image has a range, lo stays above hi.
  VXIPixel hi(props);
  lo.setSamplesToMax();
  hi.setSamplesToMin();
  for (const ImageInfo& info : infos) {
    // Every image must match the mosaic's pixel apart from alpha, or setUp fails with that status.
    if (VXStatus s = info.pixel->checkCompatibleIgnoringAlpha(props); s != VX_OK) return s;
    const uint16_t bands = std::min(info.pixel->getNumBands(), props.getNumBands());
    for (uint16_t b = 0; b < bands; ++b) {
      if (info.dynMin) lo.getSample(b)->setToMinOf(*info.dynMin->getSample(b));
      if (info.dynMax) hi.getSample(b)->setToMaxOf(*info.dynMax->getSample(b));
    }
  }
  // An appended alpha band gets the whole range of its type when an alpha mode was requested.
  if (ownAlpha && m_alphaMode != 0) {
    lo.getSample(lo.getNumBands() - 1)->setToMin();
    hi.getSample(hi.getNumBands() - 1)->setToMax();
  }
  if (VXStatus s = VXIOverridePixelPropsData::setDynamicRange(lo, hi); s != VX_OK) return s;

  // Geometry: image 0's resolution signs, the finest (or image 0's)
  // magnitudes, and the union of the extents.
  const double xSign = sign(infos[0].geo.getXRes());
  const double ySign = sign(infos[0].geo.getYRes());
  double xRes = std::fabs(infos[0].geo.getXRes());
  double yRes = std::fabs(infos[0].geo.getYRes());
  // Every image must share image 0's resolution signs. With finest set, the smallest magnitudes
  // win; otherwise image 0's are kept.
  for (int32_t i = 0; i < n; ++i) {
    const ImageInfo& info = infos[static_cast<std::size_t>(i)];
    if (sign(info.geo.getXRes()) != xSign) return VX_ERR_MOSAIC_X_RESOLUTION;
    if (sign(info.geo.getYRes()) != ySign) return VX_ERR_MOSAIC_Y_RESOLUTION;
    if (finest) {
      xRes = std::min(xRes, std::fabs(info.geo.getXRes()));
      yRes = std::min(yRes, std::fabs(info.geo.getYRes()));
    }
    // Each image's extent, in geographic units, is stored in the tree under its index, which the
    // strip searches return.
    const VXIRTree::Box box = sceneToGeoBox(VXIScene(0, 0, info.width, info.height, 1.0), info.geo);
    if (VXStatus s = m_rtree->insert(box, i); s != VX_OK) return s;
  }
  const VXIRTree::Box bounds = m_rtree->getBounds();
  // Example: bounds 1000 units wide at xRes 0.5 give floor(2000 + 0.5) = 2000 columns.
  const double width = std::floor((bounds.xmax - bounds.xmin) / xRes + 0.5);
  const double height = std::floor((bounds.ymax - bounds.ymin) / yRes + 0.5);
  // The negated comparisons also reject NaN.
  if (!(width >= 0.0 && width <= kLargestCanvasSide) || !(height >= 0.0 && height <= kLargestCanvasSide)) {
    return VX_ERR_DIMENSION_OVERFLOW;
  }
  // The upper-left corner is the one the resolution signs start from
  // (north-up images: west and north).
  const VXIGeoCoord geo(xSign > 0 ? bounds.xmin : bounds.xmax, ySign < 0 ? bounds.ymax : bounds.ymin,
                        xSign * xRes, ySign * yRes, 0.0, 0.0, infos[0].geo.getWKT());
  if (VXStatus s = VXIOverrideGeoCoordData::setGeoCoord(geo); s != VX_OK) return s;
  if (VXStatus s = setDimensions(static_cast<uint32_t>(width), static_cast<uint32_t>(height)); s != VX_OK)
    return s;

  double minMag = 1.0;
  double maxMag = 1.0;
  for (const ImageInfo& info : infos) {
    // sx and sy are the image's resolution over the mosaic's, and are positive because the signs
    // match. Example: image resolution 2 on a mosaic of 0.5 gives 4.
    const double sx = info.geo.getXRes() / geo.getXRes();
    const double sy = info.geo.getYRes() / geo.getYRes();
    if (!finest) {
      // Without finest, the mosaic has image 0's resolution, so every image must keep its size to
      // within half a pixel. Example: 1000 columns with sx 1.0004 give 1000.4 and pass, while sx
      // 1.001 gives 1001 and fails.
      if (std::fabs(info.width * sx - info.width) >= 0.5) return VX_ERR_MOSAIC_X_RESOLUTION;
      if (std::fabs(info.height * sy - info.height) >= 0.5) return VX_ERR_MOSAIC_Y_RESOLUTION;
    }
    // Each image's magnification limits are divided by its scale m, and the widest range wins.
    // Example: m 4 and maxMag 1 give 0.25, and maxMag still stays at least 1 because it starts
    // there.
    const double m = std::sqrt(sx * sy);
    minMag = std::min(minMag, info.minMag / m);
    maxMag = std::max(maxMag, info.maxMag / m);
  }
  maxMag = VXIImageUtils::snapMagToPowerOfTwo(maxMag, m_roundingOffset);
  minMag = VXIImageUtils::snapMagToPowerOfTwo(minMag, m_roundingOffset);
  // Halved until the whole mosaic at the minimum has at most 1024 pixels.
  double t = height * width * minMag * minMag;
  for (int guard = 0; t > kMostPixelsAtMinimum && guard < 128; ++guard) {
    minMag *= 0.5;
    t *= 0.25;
  }
  if (VXStatus s = setMagnification(minMag, maxMag); s != VX_OK) return s;

  // Per-image slots indexed by image number: the opened stage, its pipeline, the strips left in
  // its open read (-1 when no read has started) and whether a read is open.
  m_stages.assign(static_cast<std::size_t>(n), VXICountedRef<VXIImageStage>());
  m_pipelines.assign(static_cast<std::size_t>(n), VXICountedRef<VXIEmbeddedImage>());
  m_stripsLeft.assign(static_cast<std::size_t>(n), -1);
  m_readOpen.assign(static_cast<std::size_t>(n), false);
  // Reserved so the per-strip searches in decodeStrip need not grow the vector for up to n hits.
  m_hits.reserve(static_cast<std::size_t>(n));
  return setUpAuxiliaryStage();
}

// The embedded image adds an alpha band only when the stage and the mosaic differ in having alpha.
// Opaque mode carries over; every other mode, zero included, gives add.
int32_t VXIMosaicFilter::alphaModeFor(const VXIImageStage& stage) const {
  const bool stageAlpha = stage.getPixelProps() != nullptr && stage.getPixelProps()->hasAlpha();
  const bool mosaicAlpha = getPixelProps() != nullptr && getPixelProps()->hasAlpha();
  if (stageAlpha == mosaicAlpha) return VXIEmbeddedImage::kAlphaNone;
  return m_alphaMode == VXIEmbeddedImage::kAlphaOpaque ? VXIEmbeddedImage::kAlphaOpaque
                                                       : VXIEmbeddedImage::kAlphaAdd;
}

// An optional extra stage from the manager, resampled to the mosaic's grid. It serves every read
// at magnifications up to m_auxiliaryLimit, and the mosaic's magnification range is widened to
// cover it.
VXStatus VXIMosaicFilter::setUpAuxiliaryStage() {
  VXICountedRef<VXIImageStage> aux;
  if (VXStatus s = m_manager->createAuxiliaryImageStage(aux.receive()); s != VX_OK) return s;
  // The manager has no auxiliary stage, so the mosaic reads only its images.
  if (!aux) return VX_OK;
  if (aux->getPixelProps() == nullptr) return VX_ERR_FILTER_SETUP;
  if (VXStatus s = aux->getPixelProps()->checkCompatibleIgnoringAlpha(*getPixelProps()); s != VX_OK) return s;
  const VXIGeoCoord auxGeo = aux->getGeoCoord() != nullptr ? *aux->getGeoCoord() : VXIGeoCoord();
  const VXIGeoCoord& geo = *getGeoCoord();
  if (!isUsableResolution(auxGeo.getXRes()) || sign(auxGeo.getXRes()) != sign(geo.getXRes())) {
    return VX_ERR_MOSAIC_X_RESOLUTION;
  }
  if (!isUsableResolution(auxGeo.getYRes()) || sign(auxGeo.getYRes()) != sign(geo.getYRes())) {
    return VX_ERR_MOSAIC_Y_RESOLUTION;
  }
  const double sx = auxGeo.getXRes() / geo.getXRes();
  const double sy = auxGeo.getYRes() / geo.getYRes();
  // Example: auxiliary resolution 8 times the mosaic's gives sx = sy = 8 and a limit of 1/8 =
  // 0.125.
  m_auxiliaryLimit = 1.0 / std::sqrt(sx * sy);
  const double minMag = std::min(m_minMagnification, aux->getMinMagnification() * m_auxiliaryLimit);
  const double maxMag = std::max(m_maxMagnification, aux->getMaxMagnification() * m_auxiliaryLimit);
  if (VXStatus s = setMagnification(minMag, maxMag); s != VX_OK) return s;

  VXICountedRef<VXIMultiResFilter> multi;
  multi.adopt(VXIMultiResFilter::create());
  if (!multi) return VX_ERR_NO_MEMORY;
  multi->setScale(sx, sy);
  if (VXStatus s = multi->initialize(aux.get(), 1.0, minMag, maxMag); s != VX_OK) return s;
  VXICountedRef<VXIEmbeddedImage> embedded;
  embedded.adopt(VXIEmbeddedImage::create());
  if (!embedded) return VX_ERR_NO_MEMORY;
  // Offsets in mosaic pixels at magnification 1. Example: an origin 100 units east at resolution
  // 0.5 gives 200, and one 50 units lower with yRes -0.5 gives (-50)/(-0.5) = 100.
  const double xOffset = (auxGeo.getX() - geo.getX()) / geo.getXRes();
  const double yOffset = (auxGeo.getY() - geo.getY()) / geo.getYRes();
  if (VXStatus s = embedded->initialize(multi.get(), m_width, m_height, xOffset, yOffset, nullptr, nullptr,
                                        alphaModeFor(*multi));
      s != VX_OK) {
    return s;
  }
  m_auxiliary.assign(embedded.get());
  return VX_OK;
}

// An index counts as open while either its stage or its pipeline is held.
bool VXIMosaicFilter::isImageOpen(int32_t index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= m_stages.size()) return false;
  return static_cast<bool>(m_stages[static_cast<std::size_t>(index)]) ||
         static_cast<bool>(m_pipelines[static_cast<std::size_t>(index)]);
}

// Opens image index on first use and builds its pipeline: the stage resampled to the mosaic's
// resolution, then placed at its canvas offset. When building the pipeline fails, the stage is
// dropped too, so the next call starts over. Later calls return the cached objects.
VXStatus VXIMosaicFilter::getImageStage(int32_t index, VXIImageStage** pipeline, VXIImageStage** stage) {
  if (index < 0 || static_cast<std::size_t>(index) >= m_stages.size()) return VX_ERR_BAD_PARAM;
  const std::size_t i = static_cast<std::size_t>(index);
  return VXIFilterSupport::guarded([&]() -> VXStatus {
    if (!m_stages[i]) {
      if (VXStatus s = m_manager->createImageStage(index, m_stages[i].receive()); s != VX_OK) return s;
      if (!m_stages[i]) return VX_ERR_FILTER_SETUP;
    }
    if (!m_pipelines[i]) {
      VXIImageStage* image = m_stages[i].get();
      const VXIGeoCoord imageGeo = image->getGeoCoord() != nullptr ? *image->getGeoCoord() : VXIGeoCoord();
      const VXIGeoCoord& geo = *getGeoCoord();
      auto fail = [&](VXStatus s) {
        m_stages[i].reset();
        return s;
      };
      if (!isUsableResolution(imageGeo.getXRes())) return fail(VX_ERR_MOSAIC_X_RESOLUTION);
      if (!isUsableResolution(imageGeo.getYRes())) return fail(VX_ERR_MOSAIC_Y_RESOLUTION);
      VXICountedRef<VXIMultiResFilter> multi;
      multi.adopt(VXIMultiResFilter::create());
      if (!multi) return fail(VX_ERR_NO_MEMORY);
      // Example: image resolution 2 on a mosaic of 0.5 gives scale 4 on that axis.
      multi->setScale(imageGeo.getXRes() / geo.getXRes(), imageGeo.getYRes() / geo.getYRes());
      if (VXStatus s = multi->initialize(image, 1.0, m_minMagnification, m_maxMagnification); s != VX_OK) {
        return fail(s);
      }
      multi->setMagnificationRoundingOffset(m_roundingOffset);
      if (VXStatus s = multi->setResamplerKind(m_resamplerKind); s != VX_OK) return fail(s);
      VXICountedRef<VXIEmbeddedImage> embedded;
      embedded.adopt(VXIEmbeddedImage::create());
      if (!embedded) return fail(VX_ERR_NO_MEMORY);
      const double xOffset = (imageGeo.getX() - geo.getX()) / geo.getXRes();
      const double yOffset = (imageGeo.getY() - geo.getY()) / geo.getYRes();
      if (VXStatus s = embedded->initialize(multi.get(), m_width, m_height, xOffset, yOffset, nullptr,
                                            nullptr, alphaModeFor(*multi));
          s != VX_OK) {
        return fail(s);
      }
      // Both setters only store their value.
      (void)embedded->setFillBackground(false);
      (void)embedded->setMergeMode(m_mergeMode, m_mergeTolerance);
      // A new pipeline starts with no read, so decodeStrip begins one when the image is first hit.
      m_pipelines[i] = std::move(embedded);
      m_stripsLeft[i] = -1;
      m_readOpen[i] = false;
    }
    if (pipeline != nullptr) *pipeline = m_pipelines[i].get();
    if (stage != nullptr) *stage = m_stages[i].get();
    return VX_OK;
  });
}

// Callers check the index; the pipeline is dropped before the stage it reads.
void VXIMosaicFilter::releaseImage(int32_t index) {
  const std::size_t i = static_cast<std::size_t>(index);
  m_pipelines[i].reset();
  m_stages[i].reset();
}

// Called after each use of an image. An open read is ended only when no strips remain, and the
// slots are freed only when m_closeImagesAfterUse is set. During a multi-strip read m_stripsLeft
// is positive, so nothing is touched.
VXStatus VXIMosaicFilter::releaseImageStage(int32_t index) {
  if (index < 0 || static_cast<std::size_t>(index) >= m_stages.size()) return VX_ERR_BAD_PARAM;
  const std::size_t i = static_cast<std::size_t>(index);
  if (!m_pipelines[i] && !m_stages[i]) return VX_OK;
  if (m_stripsLeft[i] <= 0 && m_pipelines[i] && m_readOpen[i]) {
    m_readOpen[i] = false;
    if (VXStatus s = m_pipelines[i]->readEnd(); s != VX_OK) return s;
  }
  if (m_stripsLeft[i] <= 0 && !m_readOpen[i] && m_closeImagesAfterUse) releaseImage(index);
  return VX_OK;
}

// Converts the scene to a geographic box with the mosaic's georeference and lists the images whose
// extents overlap it with positive area. hits is cleared first.
VXStatus VXIMosaicFilter::searchImages(const VXIScene& scene, std::vector<int32_t>& hits) const {
  hits.clear();
  if (!m_rtree || getGeoCoord() == nullptr) return VX_ERR_NOT_INITIALIZED;
  ListImageStagesInSceneCallback list(hits);
  return m_rtree->search(sceneToGeoBox(scene, *getGeoCoord()), list);
}

// Runs callback with each hit's pipeline and stage. The release runs even when the callback fails,
// and the callback's status takes precedence over the release's.
VXStatus VXIMosaicFilter::forEachImageStageInScene(const VXIScene& scene, InSceneCallback& callback) {
  std::vector<int32_t> hits;
  if (VXStatus s = VXIFilterSupport::guarded([&]() { return searchImages(scene, hits); }); s != VX_OK)
    return s;
  for (int32_t index : hits) {
    VXIImageStage* pipeline = nullptr;
    VXIImageStage* stage = nullptr;
    if (VXStatus s = getImageStage(index, &pipeline, &stage); s != VX_OK) return s;
    const VXStatus s = callback.call(scene, index, pipeline, stage);
    const VXStatus r = releaseImageStage(index);
    if (s != VX_OK) return s;
    if (r != VX_OK) return r;
  }
  return VX_OK;
}

// The negated test also rejects a NaN magnification.
VXStatus VXIMosaicFilter::getDimsAtMag(double magnification, uint32_t& width, uint32_t& height) const {
  if (!(magnification >= m_minMagnification && magnification <= m_maxMagnification))
    return VX_ERR_MAGNIFICATION;
  return VXIImageUtils::getDimsAtMag(m_width, m_height, magnification, width, height);
}

// Two or more images under the scene mark it mosaicked, and each image's own flags are or-ed in.
// Images that fail to open are skipped. A failed search gives VXI_MOD_FILTERED, and a thrown one
// gives 0.
uint32_t VXIMosaicFilter::getModifications(const VXIScene& scene) const {
  // Opening images changes only the mosaic's caches; one thread at a time.
  auto* self = const_cast<VXIMosaicFilter*>(this);
  std::vector<int32_t> hits;
  try {
    if (searchImages(scene, hits) != VX_OK) return VXI_MOD_FILTERED;
  } catch (...) {
    return 0;
  }
  uint32_t flags = hits.size() >= 2 ? VXI_MOD_MOSAICKED : 0;
  for (int32_t index : hits) {
    VXIImageStage* pipeline = nullptr;
    if (self->getImageStage(index, &pipeline, nullptr) != VX_OK || pipeline == nullptr) continue;
    flags |= pipeline->getModifications(scene);
    (void)self->releaseImageStage(index);  // only drops the cache's hold; a question has nothing to report
  }
  return flags;
}

// plain is the uncompressed size in KiB; example: 512 by 512 pixels at 3 bytes gives 768. The
// result is the smaller of plain and the sum of the images' costs, so a scene with no images costs
// 0.
int64_t VXIMosaicFilter::getEncodingCost(const VXIScene& scene) const {
  auto* self = const_cast<VXIMosaicFilter*>(this);
  const uint64_t bytes =
      getPixelProps() != nullptr ? static_cast<uint64_t>(getPixelProps()->getNumBytes()) : 0;
  const uint64_t plain = static_cast<uint64_t>(std::max(scene.getNumCols(), 0)) *
                         static_cast<uint64_t>(std::max(scene.getNumRows(), 0)) * bytes / 1024;
  std::vector<int32_t> hits;
  try {
    if (searchImages(scene, hits) != VX_OK) return static_cast<int64_t>(plain);
  } catch (...) {
    return static_cast<int64_t>(plain);
  }
  // Images that cannot be opened add nothing: the estimate stays an estimate.
  uint64_t sum = 0;
  for (int32_t index : hits) {
    VXIImageStage* pipeline = nullptr;
    if (self->getImageStage(index, &pipeline, nullptr) != VX_OK || pipeline == nullptr) continue;
    sum += static_cast<uint64_t>(std::max<int64_t>(pipeline->getEncodingCost(scene), 0));
    (void)self->releaseImageStage(index);  // only drops the cache's hold; a question has nothing to report
  }
  return static_cast<int64_t>(std::min(plain, sum));
}

// At or below the auxiliary limit the whole read goes to the auxiliary pipeline; otherwise images
// are opened per strip in decodeStrip. m_readMagnification keeps the choice for decodeEnd.
VXStatus VXIMosaicFilter::decodeBegin(const VXIPixel& pixel, const VXIScene& scene) {
  m_readMagnification = scene.getMagnification();
  if (m_auxiliary && m_readMagnification <= m_auxiliaryLimit) {
    if (VXStatus s = m_auxiliary->setStripHeight(getStripHeight()); s != VX_OK) return s;
    return m_auxiliary->readBegin(pixel, scene);
  }
  return VX_OK;
}

VXStatus VXIMosaicFilter::decodeStrip(VXISceneBuffer& buffer, const VXIScene& stripScene) {
  // The same test as in decodeBegin routes each strip to the auxiliary pipeline.
  if (m_auxiliary && stripScene.getMagnification() <= m_auxiliaryLimit) {
    return m_auxiliary->readStrip(buffer, stripScene);
  }
  return VXIFilterSupport::guarded([&]() -> VXStatus {
    if (VXStatus s = searchImages(stripScene, m_hits); s != VX_OK) return s;
    // Sorted so images are read into the strip in ascending index order, whatever order the tree
    // returns.
    std::sort(m_hits.begin(), m_hits.end());
    // The background goes in first; each image then writes or merges over it.
    if (VXStatus s = fillWithBackground(stripScene, buffer); s != VX_OK) return s;
    const VXIScene& readScene = getReadScene();
    for (int32_t index : m_hits) {
      const std::size_t i = static_cast<std::size_t>(index);
      if (VXStatus s = getImageStage(index, nullptr, nullptr); s != VX_OK) return s;
      VXIEmbeddedImage* pipeline = m_pipelines[i].get();
      // Below 1 covers both -1, no read yet, and 0, a read just exhausted, so a new read is
      // started.
      if (m_stripsLeft[i] < 1) {
        if (VXStatus s = pipeline->setStripHeight(getStripHeight()); s != VX_OK) return s;
        VXIScene window;
        // An image whose window in the whole read scene is empty is skipped for this strip; it is
        // searched for again on the next strip.
        if (!pipeline->mapToSource(readScene, window) || window.getNumRows() <= 0 ||
            window.getNumCols() <= 0) {
          continue;
        }
        // The image's read spans the strips from this one to the first
        // canvas row after the image.
        const int64_t end =
            int64_t{pipeline->getYOffsetAtMag(stripScene.getMagnification())} + window.getLastRow() + 1;
        // The image ends above this strip, so there is nothing to read.
        if (end <= stripScene.getFirstRow()) continue;
        const VXIScene span(stripScene.getFirstCol(), stripScene.getFirstRow(), stripScene.getNumCols(),
                            static_cast<double>(end - stripScene.getFirstRow()),
                            stripScene.getMagnification());
        if (VXStatus s = pipeline->readBegin(buffer.getPixelProps(), span); s != VX_OK) return s;
        m_readOpen[i] = true;
        // The span's strip count, which the loop below decrements once per strip.
        m_stripsLeft[i] = pipeline->getNumStrips();
      }
      if (VXStatus s = pipeline->readStrip(buffer, stripScene); s != VX_OK) return s;
    }
    // Every slot counts down once per strip, hit or not, so a read ends with its span's last
    // strip. Idle slots drift below -1, which still counts as below 1.
    for (std::size_t i = 0; i < m_stages.size(); ++i) {
      m_stripsLeft[i] -= 1;
      if (!m_pipelines[i] && !m_stages[i]) continue;
      // This strip was the span's last, so the read is ended.
      if (m_stripsLeft[i] == 0 && m_readOpen[i]) {
        m_readOpen[i] = false;
        if (VXStatus s = m_pipelines[i]->readEnd(); s != VX_OK) return s;
      }
      if (m_stripsLeft[i] <= 0 && !m_readOpen[i] && m_closeImagesAfterUse)
        releaseImage(static_cast<int32_t>(i));
    }
    return VX_OK;
  });
}

// Ends any reads still open, such as reads cut short before their last strip, and returns the
// first of their statuses. Positive counters are zeroed so the next read starts fresh.
VXStatus VXIMosaicFilter::decodeEnd() {
  if (m_auxiliary && m_readMagnification <= m_auxiliaryLimit) return m_auxiliary->readEnd();
  VXStatus first = VX_OK;
  for (std::size_t i = 0; i < m_stages.size(); ++i) {
    if (m_pipelines[i] && m_readOpen[i]) {
      m_readOpen[i] = false;
      const VXStatus s = m_pipelines[i]->readEnd();
      if (first == VX_OK) first = s;
    }
    if (m_stripsLeft[i] > 0) m_stripsLeft[i] = 0;
    if (m_closeImagesAfterUse) releaseImage(static_cast<int32_t>(i));
  }
  return first;
}

}  // namespace Vantrel
