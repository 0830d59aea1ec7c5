/*
 * Opens a wavelet source through the stage manager, then builds the stage that every image call is
 * forwarded to: the one image's reader when the manager lists fewer than two images, else a mosaic
 * filter over the manager. The manager is adopted before it opens, and its lead record and hints
 * go into the interface part before any stage exists. Those hints come back from the manager,
 * where the automatic memory hint may already have become the partial one. A world file, when
 * given, is read once after the stage is bound, and its georeference replaces the stage's own. The
 * level count is the largest any image record holds after the stage is built.
 */
#include "rz3/readers/OrvexImageReader.h"

#include <memory>
#include <new>

#include "filters/mosaic/VXIMosaicFilter.h"
#include "foundation/base/VXFilePath.h"
#include "foundation/base/VXFileSystem.h"
#include "foundation/base/VXIOFileStream.h"
#include "foundation/base/VXUtilException.h"
#include "foundation/model/VXIGeoCoord.h"
#include "foundation/model/VXIImageReader.h"
#include "rz3/readers/OrvexImageStageManager.h"
#include "rz3/readers/OrvexSingleImageReaderBase.h"
#include "rz3/readers/RZ4SingleImageReader.h"

namespace Vantrel {

namespace {

// The memory hint under which a mosaic keeps its images open, as the interface's hint table gives
// it; the merge mode and tolerance below are passed to the mosaic as they stand.
constexpr int32_t kMemoryHintKeepImages = 4;
constexpr int32_t kMergeMode = 1;
constexpr double kMergeTolerance = 16.0;

// The world file beside an image, open for reading; null when there is
// none or it cannot be opened (never a failure).
std::unique_ptr<VXIOFileStream> openWorldFileFor(const VXFilePath& imagePath) {
  // Any exception, from the path work or from the stream, ends in null, so a world file that is
  // broken or missing never stops the image from opening.
  try {
    char ext[4] = {};
    // ext receives the world-file extension that goes with the image's own; without one there is
    // no world file to look for.
    if (VXIGeoCoord::getWorldFileExtension(imagePath, ext) != VX_OK) return nullptr;
    const VXFilePath worldPath = imagePath.replaceExtension(ext);
    if (worldPath.isEmpty() || !pathExists(worldPath)) return nullptr;
    auto stream = std::make_unique<VXIOFileStream>();
    if (stream->init(worldPath, "rb") != VX_OK || stream->open() != VX_OK) return nullptr;
    return stream;
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

// The nothrow new yields null instead of throwing when memory runs out, which callers must check.
OrvexImageReader* OrvexImageReader::create() { return new (std::nothrow) OrvexImageReader(); }

// The mosaic and the single reader were made from the manager, so they are released before it.
OrvexImageReader::~OrvexImageReader() {
  m_mosaic.reset();
  m_single.reset();
  m_manager.reset();
}

VXStatus OrvexImageReader::initialize(const VXFilePath& path, bool useWorldFile, int32_t memoryUsageHint,
                                      int32_t streamUsageHint) {
  OrvexImageStageManager* manager = OrvexImageStageManager::create();
  if (manager == nullptr) return VX_ERR_NO_MEMORY;
  // Adopted before the open, so the manager is released with this reader even when openPath fails.
  m_manager.adopt(manager);
  VXStatus st = manager->openPath(path, memoryUsageHint, streamUsageHint);
  if (st != VX_OK) return st;
  std::unique_ptr<VXIOFileStream> worldFile;
  // openWorldFileFor gives null on any trouble, and initializeCommon then skips the world file
  // altogether.
  if (useWorldFile) worldFile = openWorldFileFor(path);
  st = initializeCommon(worldFile.get(), true);
  if (worldFile) (void)worldFile->close();  // read only, already parsed
  return st;
}

VXStatus OrvexImageReader::initialize(VXIOStreamInf* stream, VXIOStreamInf* worldFile,
                                      int32_t memoryUsageHint, int32_t streamUsageHint) {
  OrvexImageStageManager* manager = OrvexImageStageManager::create();
  if (manager == nullptr) return VX_ERR_NO_MEMORY;
  m_manager.adopt(manager);
  const VXStatus st = manager->openStream(stream, memoryUsageHint, streamUsageHint);
  if (st != VX_OK) return st;
  return initializeCommon(worldFile, true);
}

VXStatus OrvexImageReader::initializeCommon(VXIOStreamInf* worldFile, bool closeImagesAfterUse) {
  // Precondition: one of the initialize overloads has adopted and opened m_manager.
  OrvexImageStageManager& manager = *m_manager;
  uint8_t lead[kLeadSize];
  // The manager rebuilds the lead from its magic and the version bytes it read; postOpen may
  // already have turned the automatic memory hint into the partial one.
  manager.getLead(lead);
  if (VXStatus st = OrvexImageReaderInterface::initialize(manager.getMemoryUsageHint(),
                                                          manager.getStreamUsageHint(), lead);
      st != VX_OK) {
    return st;
  }

  VXIImageStage* stage = nullptr;
  const int count = manager.getNumImages();
  // Two or more images make a mosaic over the manager. One image, or none, goes to
  // createImageStage(0), which fails with a bad-parameter status when no image is listed.
  if (count >= 2) {
    VXIMosaicFilter* mosaic = VXIMosaicFilter::create();
    if (mosaic == nullptr) return VX_ERR_NO_MEMORY;
    m_mosaic.adopt(mosaic);
    // Images are closed after use unless the caller asked otherwise and the memory hint keeps them
    // open.
    mosaic->setCloseImagesAfterUse(closeImagesAfterUse ||
                                   manager.getMemoryUsageHint() != kMemoryHintKeepImages);
    VXStatus st = mosaic->initialize(&manager, nullptr, true, true, 0);
    if (st != VX_OK) return st;
    mosaic->setMergeMode(kMergeMode, kMergeTolerance);
    stage = mosaic;
  } else {
    VXIImageStage* created = nullptr;
    VXStatus st = manager.createImageStage(0, &created);
    if (st != VX_OK) return st;
    // createImageStage hands back a reference typed as a plain stage. It is cast back to the
    // wavelet reader base, and a stage of any other type is released rather than leaked.
    auto* reader = dynamic_cast<OrvexSingleImageReaderBase*>(created);
    if (reader == nullptr) {
      if (created != nullptr) created->release();
      return VX_ERR_FAILURE;
    }
    // adopt takes over the reference that createImageStage gave.
    m_single.adopt(reader);
    stage = reader;
  }
  // The filter is bound to the stage and the strip height is set before the world file, which
  // reads the stage's georeference.
  VXStatus st = init(stage);
  if (st != VX_OK) return st;
  st = stage->setStripHeight(kStripHeight);
  if (st != VX_OK) return st;

  // A record's numLevels is filled only when a reader is made for it, so a record without one
  // counts as 0. With one image, the reader just made has filled record 0.
  m_maxLevels = 0;
  for (int i = 0; i < count; ++i) {
    const OrvexImageStageManager::ImageRecord* record = manager.getImageRecord(i);
    if (record != nullptr && record->numLevels > m_maxLevels) m_maxLevels = record->numLevels;
  }

  if (worldFile != nullptr) {
    // A world file that cannot be read leaves the image's own georeference.
    try {
      // The world file is read into a copy of the stage's georeference, or into a default one when
      // the stage has none.
      const VXIGeoCoord* current = stage->getGeoCoord();
      VXIGeoCoord geo = current != nullptr ? *current : VXIGeoCoord();
      // A map that gives the pixels no area is noted by the image's reader
      // and not taken.
      auto* reader = dynamic_cast<VXIImageReader*>(stage);
      // An image reader adopts the new georeference with its source named; any other stage leaves
      // it to this filter's setGeoCoord.
      if (geo.readWorldFile(*worldFile) != VX_OK) {
        // kept as is on failure
      } else if (reader != nullptr) {
        (void)reader->adoptGeoCoord(geo, "world file");  // kept as is on failure
      } else {
        (void)setGeoCoord(geo);  // kept as is on failure
      }
    } catch (const VXUtilException&) {
    } catch (const std::bad_alloc&) {
    }
  }
  return VX_OK;
}

// Only a single-image source whose one record is RZ2 qualifies. m_single already has the base
// type, so no cast is needed.
OrvexSingleImageReaderBase* OrvexImageReader::getRZ2Reader() const {
  if (!m_single || !m_manager || m_manager->getNumImages() != 1) return nullptr;
  const OrvexImageStageManager::ImageRecord* record = m_manager->getImageRecord(0);
  return record != nullptr && record->generation == OrvexImageStageManager::kRecordRZ2 ? m_single.get()
                                                                                       : nullptr;
}

// Even when the record says RZ4, the dynamic_cast still checks the reader's type and gives null if
// it differs.
RZ4SingleImageReader* OrvexImageReader::getRZ4Reader() const {
  if (!m_single || !m_manager || m_manager->getNumImages() != 1) return nullptr;
  const OrvexImageStageManager::ImageRecord* record = m_manager->getImageRecord(0);
  if (record == nullptr || record->generation != OrvexImageStageManager::kRecordRZ4) return nullptr;
  return dynamic_cast<RZ4SingleImageReader*>(m_single.get());
}

// Forwarded to whichever stage was built. Before initialize, or after one that failed, neither
// stage exists and the image counts as filtered.
uint32_t OrvexImageReader::getModifications(const VXIScene& scene) const {
  if (m_single) return m_single->getModifications(scene);
  if (m_mosaic) return m_mosaic->getModifications(scene);
  return VXI_MOD_FILTERED;
}

int64_t OrvexImageReader::getEncodingCost(const VXIScene& scene) const {
  if (m_single) return m_single->getEncodingCost(scene);
  if (m_mosaic) return m_mosaic->getEncodingCost(scene);
  return 0;
}

// The manager keeps the count for readers it makes later; the single reader, if built, takes it
// now.
void OrvexImageReader::setNumThreads(int32_t threads) {
  if (m_manager) m_manager->setNumThreads(threads);
  if (m_single) m_single->setNumThreads(threads);
}

// The single reader's count wins. Otherwise the manager's stored value is returned, which is -1
// until it is set, and -1 is also returned when there is no manager.
int32_t OrvexImageReader::getNumThreads() const {
  if (m_single) return m_single->getNumThreads();
  return m_manager ? m_manager->getNumThreads() : -1;
}

}  // namespace Vantrel
