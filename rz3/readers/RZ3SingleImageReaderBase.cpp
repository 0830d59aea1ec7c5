/*
 * Reads one RZ3 or RZ4 image of a container. initialize binds the container and image id, builds
 * the image source, and fills the reader's properties from the container's metadata and image
 * information. Decoding is lazy: decodeBegin makes the plane source and decoder tool on first use,
 * sets the strip height and starts an active read. decodeStrip reads through that active read, and
 * decodeEnd ends and clears it. Threads and delegates are kept on the reader and copied to the
 * tool whenever one exists, and damage met while opening the planes is remembered and returned on
 * later attempts.
 */
#include "rz3/readers/RZ3SingleImageReaderBase.h"

#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "foundation/base/VXBaseUtils.h"
#include "foundation/base/VXIODynamicMemStream.h"
#include "foundation/base/VXIOStreamUtils.h"
#include "foundation/base/VXUtilException.h"
#include "foundation/model/VXIGeoCoord.h"
#include "foundation/model/VXIMetadataAccessor.h"
#include "foundation/model/VXIMetadataClassicalReader.h"
#include "foundation/model/VXIMetadataDatabase.h"
#include "foundation/model/VXIPixel.h"
#include "foundation/model/VXIPixelLookupTable.h"
#include "rz3/container/RZ3CodeMaps.h"
#include "rz3/container/RZ3Container.h"
#include "rz3/container/RZ3FileSimpleContainer.h"
#include "rz3/container/RZ3ImageSource.h"
#include "rz3/container/RZ3MetadataDesc.h"
#include "rz3/container/RZ3MetadataSupport.h"
#include "rz3/container/RZ3PlaneSource.h"
#include "rz3/container/RZ3Status.h"
#include "rz3/decode/RZ3FileSimpleDecoderTool.h"

namespace Vantrel {

namespace {

// Sample-type code that, together with the RZ4 flag, selects per-band dynamic ranges in
// readProperties.
constexpr uint32_t kSampleFloat32 = 13;

// Runs f and returns its status, turning a VXUtilException into its code and a failed allocation
// into VX_ERR_NO_MEMORY.
template <typename F>
VXStatus guarded(F&& f) {
  try {
    return f();
  } catch (const VXUtilException& e) {
    return e.getCode();
  } catch (const std::bad_alloc&) {
    return VX_ERR_NO_MEMORY;
  }
}

}  // namespace

// The one flag both tells the reader base that the decode hooks pick bands and turns on RZ4
// handling in readProperties.
RZ3SingleImageReaderBase::RZ3SingleImageReaderBase(bool rz4) : OrvexSingleImageReaderBase(rz4), m_rz4(rz4) {
  (void)setStripHeight(64);  // 64 rows is always accepted
}

// The tool decodes from the plane source, which reads through the image
// source: they go in that order.
RZ3SingleImageReaderBase::~RZ3SingleImageReaderBase() {
  m_tool.reset();
  m_planeSource.reset();
  m_imageSource.reset();
}

VXStatus RZ3SingleImageReaderBase::initialize(VXIImageStageManager* manager, RZ3Container* container,
                                              uint32_t imageId, VXIOStreamInf* worldFile,
                                              int32_t memoryUsageHint, int32_t streamUsageHint) {
  if (container == nullptr) return VX_ERR_NULL_ARG;
  m_container = container;
  m_imageId = imageId;
  VXStatus st = init(false);
  if (st != VX_OK) return st;
  const RZ3Version v = container->getVersion();
  // The lead is four fixed letters followed by the container's major, minor, revision and build
  // numbers, eight bytes in all.
  const uint8_t lead[kLeadSize] = {'v', 'o', 'r', 'x', v.major, v.minor, v.revision, v.build};
  st = OrvexImageReaderInterface::initialize(memoryUsageHint, streamUsageHint, lead);
  if (st != VX_OK) return st;
  // Retained before any source is built; as a base member it is released only after this class's
  // tool and sources.
  setStageManager(manager);
  return guarded([&] {
    // Relies on m_container and m_imageId being set above.
    VXStatus s = createImageSource();
    if (s != VX_OK) return s;
    return readProperties(worldFile);
  });
}

VXStatus RZ3SingleImageReaderBase::createImageSource() {
  auto* file = dynamic_cast<RZ3FileSimpleContainer*>(m_container);
  // Only file containers get an image source here; any other container yields RZ3_ERR_MISSING.
  if (file == nullptr) return RZ3_ERR_MISSING;
  auto* source = new (std::nothrow) RZ3FileSimpleImageSource(*file, m_imageId);
  if (source == nullptr) return VX_ERR_NO_MEMORY;
  m_imageSource.reset(source);
  return source->initialize();
}

VXStatus RZ3SingleImageReaderBase::readMetadata() {
  RZ3MetadataSupport* support = m_container->getMetadataSupport();
  RZ3MetadataDesc desc;
  desc.idA = RZ3MetadataDesc::kKindClassic;
  desc.idB = 0;
  desc.imageId = m_imageId;
  // No classic metadata block for this image is not an error: the reader simply has no records
  // from it.
  if (support == nullptr || !support->hasDescriptor(desc)) return VX_OK;
  std::unique_ptr<VXIODynamicMemStream> mem(newMemoryStream());
  if (!mem) return VX_ERR_WAVELET_STREAM_SETUP;
  VXStatus st = mem->isOpen() ? VX_OK : mem->open();
  if (st != VX_OK) return st;
  // A file container may keep its stream closed between queries.
  auto* file = dynamic_cast<RZ3FileSimpleContainer*>(m_container);
  if (file != nullptr && (st = file->openStream()) != VX_OK) return st;
  st = support->writeMetadata(desc, *mem);
  // The file stream is closed even when the write failed, and a write error is reported ahead of a
  // close error.
  const VXStatus closedFile = file != nullptr ? file->closeStream() : VX_OK;
  if (st != VX_OK) return st;
  if (closedFile != VX_OK) return closedFile;
  // Rewound so the parser reads the block just written from its start.
  st = mem->seek(0, VX_SEEK_BEGIN);
  if (st != VX_OK) return st;
  VXIMetadataClassicalReader reader(getOwnMetadata(), mem.get());
  st = reader.read();
  VXStatus closed = mem->close();
  // A parse error takes precedence over a close error.
  return st != VX_OK ? st : closed;
}

VXStatus RZ3SingleImageReaderBase::readProperties(VXIOStreamInf* worldFile) {
  VXStatus st = readMetadata();
  if (st != VX_OK) return st;
  const RZ3ImageSource& source = *m_imageSource;
  const RZ3ImageInfo* info = source.getImageInfo();
  if (info == nullptr) return RZ3_ERR_MISSING;
  st = setDimensions(uint32_t(source.getWidth()), uint32_t(source.getHeight()));
  if (st != VX_OK) return st;

  // A zero from either code map means the container's code is unknown, and opening fails.
  const VXIColorSpace cs = VXIColorSpace(RZ3CodeMaps::colorSpaceFromCode(info->colorCode));
  if (cs == 0) return VX_ERR_WAVELET_COLOR_SPACE;
  const VXIDataType dt = VXIDataType(RZ3CodeMaps::dataTypeFromSampleType(info->sampleType));
  if (dt == 0) return VX_ERR_WAVELET_DATA_TYPE;
  const VXIMetadataDatabase* metadata = getMetadata();
  const VXIMetadataAccessor accessor(metadata);
  VXIPixel pixel(cs, info->bandCount, dt, nullptr);
  st = accessor.getPixelProps(pixel);
  if (st != VX_OK) return st;

  VXIPixel lo(pixel), hi(pixel);
  st = accessor.getDynamicRange(lo, hi);
  // Without a range in the metadata, the range comes from the image info: one range for all bands,
  // or a per-band range for an RZ4 float image. In the per-band case, min and max are scaled by
  // the band's step and shifted by its base; for example, step 2, base 10 and a range of 0 to 1
  // give 10 to 12.
  if (st == VX_SIG_TAG_NOT_FOUND) {
    const bool perBand =
        m_rz4 && info->sampleType == kSampleFloat32 && info->bandRanges.size() >= info->bandCount;
    for (uint16_t b = 0; b < info->bandCount; ++b) {
      double mn = info->rangeMin, mx = info->rangeMax;
      if (perBand) {
        const RZ3BandRange& r = info->bandRanges[b];
        mn = double(r.step) * info->rangeMin + double(r.base);
        mx = double(r.step) * info->rangeMax + double(r.base);
      }
      lo.getSample(b)->setValueFromDouble(mn);
      hi.getSample(b)->setValueFromDouble(mx);
    }
  } else if (st != VX_OK) {
    return st;
  }
  st = setPixelProps(pixel);
  if (st != VX_OK) return st;
  st = setDynamicRange(lo, hi);
  if (st != VX_OK) return st;

  VXIPixel background(pixel);
  st = accessor.getBackgroundPixel(background);
  // The metadata's background pixel wins; the source's is used only when the tag is missing.
  if (st == VX_OK)
    st = setBackgroundPixel(&background);
  else if (st == VX_SIG_TAG_NOT_FOUND)
    st = setBackgroundPixel(source.getBackgroundPixel());
  if (st != VX_OK) return st;
  // Kept only where the samples hold it (else a note says so).
  std::vector<double> noData;
  st = accessor.getTransparencyValues(pixel.getNumBands(), noData);
  // Transparency values from the metadata win; the source's no-data pixel is the fallback.
  if (st == VX_OK)
    st = adoptNoDataValues(noData);
  else if (st == VX_SIG_TAG_NOT_FOUND)
    st = setNoDataPixel(source.getNoDataPixel());
  if (st != VX_OK) return st;

  VXIPixelLookupTable* table = nullptr;
  st = accessor.getColorMap(pixel, table);
  // A missing colour map is not an error.
  if (st == VX_SIG_TAG_NOT_FOUND) st = VX_OK;
  if (st != VX_OK) return st;
  // ownedTable frees the table when the function returns, whatever the outcome.
  std::unique_ptr<VXIPixelLookupTable> ownedTable(table);
  st = setPixelLookupTable(ownedTable.get());
  if (st != VX_OK) return st;

  // The smallest magnification halves once per level: with 5 levels it is 2^-5 = 0.03125.
  st = setMagnification(std::ldexp(1.0, -int(source.getNumLevels())), kMaxMagnification);
  if (st != VX_OK) return st;

  VXIGeoCoord geo;
  bool found = false;
  // Done before removeImagePropertyRecords at the end, which removes the image property records
  // from the reader's own metadata.
  st = readGeoCoordFromMetadata(metadata, geo, found);
  if (st != VX_OK) return st;
  if (source.hasGeo()) {
    // The properties record is the authority on position and steps; only
    // the coordinate system can come from the metadata.
    geo.set(source.getGeoX(), source.getGeoY(), source.getGeoXRes(),
            VXIGeoCoord::northUpYStep(source.getGeoYRes()), 0.0, 0.0);
  }
  // The default georeference is set first. An embedded one from the properties then takes
  // precedence over one found only in the metadata records.
  st = setDefaultGeoCoord(*this);
  if (st == VX_OK && source.hasGeo())
    st = adoptGeoCoord(geo, "image properties");
  else if (st == VX_OK && found)
    st = adoptGeoCoord(geo, "metadata records");
  if (st != VX_OK) return st;

  if (worldFile != nullptr) {
    bool applied = false;
    // Read after the embedded georeference; an error while reading it fails the open.
    st = readWorldFileStream(*worldFile, applied, false);
    if (st != VX_OK) return st;
  }
  VXIMetadataAccessor remover(getOwnMetadata());
  return remover.removeImagePropertyRecords();
}

// Maps usage hints 1 to 4 onto memory models, and any other hint fails. Orxlet readers get hint 4
// from their stage manager, which gives the full model.
VXStatus RZ3SingleImageReaderBase::memoryModelFromHint(int32_t hint, int& model) {
  switch (hint) {
    case 1:
      model = kRZ3MemoryModelAutomatic;
      return VX_OK;
    case 2:
      model = kRZ3MemoryModelPartial;
      return VX_OK;
    case 3:
    case 4:
      model = kRZ3MemoryModelFull;
      return VX_OK;
    default:
      return VX_ERR_WAVELET_GENERATION;
  }
}

VXStatus RZ3SingleImageReaderBase::createPlaneSource() {
  return guarded([&]() -> VXStatus {
    auto* imageSource = dynamic_cast<RZ3FileSimpleImageSource*>(m_imageSource.get());
    if (imageSource == nullptr) return RZ3_ERR_MISSING;
    if (!m_planeSource) {
      // The walk of the planeset met damage once: it meets the same damage
      // on every walk, and the tile cache asks for many small reads of a
      // failing view. Each fails at once, without reading the file again.
      // The damage is that of the bytes read: a failed read asks whether
      // another file stands at the path before it reports this
      // (VXIImageReader::checkedRead).
      if (m_planesetDamage != VX_OK) return m_planesetDamage;
      int model = 0;
      VXStatus st = memoryModelFromHint(getMemoryUsageHint(), model);
      if (st != VX_OK) return st;
      auto* planes = new (std::nothrow) RZ3FileSimplePlaneSource(*imageSource, model);
      if (planes == nullptr) return VX_ERR_NO_MEMORY;
      m_planeSource.reset(planes);
      st = planes->initialize();
      if (st != VX_OK) {
        m_planeSource.reset();
        // Only damage statuses are remembered; other failures, such as running out of memory, are
        // retried on the next call.
        if (isRZ3DamageStatus(st)) m_planesetDamage = st;
        return st;
      }
    }
    if (!m_tool) {
      RZ3FileSimpleDecoderTool* tool = RZ3FileSimpleDecoderTool::create();
      if (tool == nullptr) return VX_ERR_NO_MEMORY;
      // Holds create's reference, so a failed initialize frees the tool; assign below takes the
      // reader's own reference before this one is dropped.
      VXICountedRef<RZ3FileSimpleDecoderTool> held = VXICountedRef<RZ3FileSimpleDecoderTool>::adopting(tool);
      VXStatus st = tool->initialize(*imageSource, static_cast<RZ3FileSimplePlaneSource&>(*m_planeSource));
      if (st != VX_OK) return st;
      m_tool.assign(tool);
      // Copies the reader's delegates, thread count and strip height to the new tool.
      configureTool();
    }
    return VX_OK;
  });
}

void RZ3SingleImageReaderBase::configureTool() {
  if (!m_tool) return;
  m_tool->setProgressDelegate(getProgressDelegate());
  m_tool->setInterruptDelegate(getInterruptDelegate());
  m_tool->setNumThreads(m_threads);
  (void)m_tool->setStripHeight(getStripHeight());  // checked again at each decode begin
}

VXStatus RZ3SingleImageReaderBase::beginActiveRead(const VXIPixel& pixel, const VXIScene& scene) {
  // Cleared first, so a failed begin leaves no active read for decodeStrip to use.
  m_active = nullptr;
  if (!m_tool) return RZ3_ERR_MISSING;
  // Enlargements too: the tool synthesises the levels above the finest with
  // zero detail subbands.
  const VXStatus st = m_tool->readBegin(pixel, scene);
  if (st == VX_OK) m_active = m_tool.get();
  return st;
}

VXStatus RZ3SingleImageReaderBase::readActiveStrip(VXISceneBuffer& buffer, const VXIScene& stripScene) {
  if (m_active == nullptr) return RZ3_ERR_MISSING;
  return m_active->readStrip(buffer, stripScene);
}

VXStatus RZ3SingleImageReaderBase::endActiveRead() {
  VXIImageStage* stage = m_active;
  // Cleared before readEnd, so the read counts as ended even if readEnd fails.
  m_active = nullptr;
  if (stage == nullptr) return RZ3_ERR_MISSING;
  return stage->readEnd();
}

uint8_t RZ3SingleImageReaderBase::getNumLevels() const {
  return m_imageSource ? m_imageSource->getNumLevels() : 0;
}

void RZ3SingleImageReaderBase::setNumThreads(int32_t threads) {
  // Kept so a tool made later gets the same count through configureTool.
  m_threads = threads;
  if (m_tool) m_tool->setNumThreads(threads);
}

int32_t RZ3SingleImageReaderBase::getNumThreads() const {
  return m_tool ? m_tool->getNumThreads() : m_threads;
}

VXStatus RZ3SingleImageReaderBase::getDimsAtMag(double magnification, uint32_t& width,
                                                uint32_t& height) const {
  // Written as a negated range test, so a NaN magnification is rejected as well.
  if (!m_imageSource || !(magnification >= getMinMagnification() && magnification <= getMaxMagnification()))
    return VX_ERR_MAGNIFICATION;
  const int level = levelFromMagnification(magnification);
  int32_t w = 0, h = 0;
  VXStatus st = m_imageSource->getDimsAtLevel(level, w, h);
  if (st != VX_OK) return st;
  width = uint32_t(w);
  height = uint32_t(h);
  return VX_OK;
}

VXIOStreamInf* RZ3SingleImageReaderBase::getSourceStream() const {
  auto* file = dynamic_cast<RZ3FileSimpleContainer*>(m_container);
  return file != nullptr ? file->stream() : nullptr;
}

const char* RZ3SingleImageReaderBase::getSourceName() const {
  return m_container ? m_container->getSourceName() : nullptr;
}

void RZ3SingleImageReaderBase::setProgressDelegate(VXIProgressDelegate* delegate) {
  OrvexSingleImageReaderBase::setProgressDelegate(delegate);
  // Reaches the tool only if it already exists; a later tool gets the delegate from configureTool.
  if (m_tool) m_tool->setProgressDelegate(delegate);
}

void RZ3SingleImageReaderBase::setInterruptDelegate(VXIInterruptDelegate* delegate) {
  OrvexSingleImageReaderBase::setInterruptDelegate(delegate);
  if (m_tool) m_tool->setInterruptDelegate(delegate);
}

VXStatus RZ3SingleImageReaderBase::decodeBegin(const VXIPixel& pixel, const VXIScene& scene) {
  VXStatus st = createPlaneSource();
  if (st != VX_OK) return st;
  // The strip height may have changed since the tool was configured, so it is set and checked
  // again before the read begins.
  st = m_tool->setStripHeight(getStripHeight());
  if (st != VX_OK) return st;
  return beginActiveRead(pixel, scene);
}

VXStatus RZ3SingleImageReaderBase::decodeStrip(VXISceneBuffer& buffer, const VXIScene& stripScene) {
  // Requires a successful decodeBegin; otherwise the answer is RZ3_ERR_MISSING.
  return readActiveStrip(buffer, stripScene);
}

VXStatus RZ3SingleImageReaderBase::decodeEnd() { return endActiveRead(); }

}  // namespace Vantrel
