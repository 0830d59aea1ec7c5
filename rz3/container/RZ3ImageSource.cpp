/*
 * Builds the per-image view of a container: initialize finds the image's header packet, copies its
 * image info and, when the container has metadata support, loads the properties record. Every
 * getter and mapping reads that copy, so initialize must have succeeded first. A valid rectangle
 * smaller than the coded image changes the reported size and level count. The file-backed subclass
 * runs initialize between opening and closing the container's stream.
 */
#include "rz3/container/RZ3ImageSource.h"

#include <new>

#include "rz3/container/RZ3Container.h"
#include "rz3/container/RZ3FileSimpleContainer.h"
#include "rz3/container/RZ3HeaderPacket.h"
#include "rz3/container/RZ3MetadataSupport.h"
#include "rz3/container/RZ3PacketType.h"
#include "rz3/container/RZ3Status.h"

namespace Vantrel {

RZ3ImageSource::RZ3ImageSource(RZ3Container& container, uint32_t imageId)
    : m_container(container), m_imageId(imageId) {}

RZ3ImageSource::~RZ3ImageSource() = default;

RZ3Version RZ3ImageSource::getContainerVersion() const { return m_container.getVersion(); }

VXStatus RZ3ImageSource::initialize() {
  // The flag is set before any work, so a second call fails even when the first one did.
  if (m_initialized) return RZ3_ERR_MISSING;
  m_initialized = true;
  RZ3Packet* body = nullptr;
  VXStatus st = m_container.findFirst(RZ3PacketType::query(kRZ3PacketHeader, m_imageId), body);
  if (st != VX_OK) return st;
  m_header = dynamic_cast<RZ3HeaderPacket*>(body);
  // A packet of another class, or a header without an info record, is refused.
  if (m_header == nullptr || m_header->info() == nullptr) return RZ3_ERR_CREATE;
  try {
    m_info = std::make_unique<RZ3ImageInfo>(*m_header->info());
    m_properties = std::make_unique<RZ3ImageProperties>();
  } catch (const std::bad_alloc&) {
    return RZ3_ERR_CREATE;
  }
  RZ3ImageDesc desc;
  // Only the status matters; desc is not used afterwards.
  st = m_container.getImageDesc(m_imageId, desc);
  if (st != VX_OK) return st;
  RZ3MetadataSupport* md = m_container.getMetadataSupport();
  // Without metadata support the properties stay at their defaults: no georeference and no special
  // pixels.
  if (md == nullptr) return VX_OK;
  bool found = false;
  // found is not checked; only the returned status counts.
  return md->readImageProperties(m_imageId, m_info->colorCode, *m_properties, found);
}

bool RZ3ImageSource::isCropped() const { return !m_info->wholeImageValid(); }

int32_t RZ3ImageSource::getWidth() const {
  return isCropped() ? m_info->validX1 - m_info->validX0 + 1 : m_info->width;
}

int32_t RZ3ImageSource::getHeight() const {
  return isCropped() ? m_info->validY1 - m_info->validY0 + 1 : m_info->height;
}

uint8_t RZ3ImageSource::getNumLevels() const {
  // levelOffset is subtracted only when the valid rectangle is smaller; a level offset alone
  // leaves the full levelCount.
  return isCropped() ? static_cast<uint8_t>(m_info->levelCount - m_info->levelOffset) : m_info->levelCount;
}

VXStatus RZ3ImageSource::mapRectToLevel(const RZ3IntRect& rect, int level, RZ3IntRect& out) const {
  RZ3IntRect mapped, own;
  // Both rectangles pass through the valid origin and level offset the same way, so subtracting
  // the second's origin makes the result relative to the image's own rectangle at that level.
  VXStatus st = m_info->mapRectToLevel(level, rect, true, mapped);
  if (st != VX_OK) return st;
  st = m_info->mapImageRect(level, true, true, own);
  if (st != VX_OK) return st;
  out = {mapped.x0 - own.x0, mapped.y0 - own.y0, mapped.x1 - own.x0, mapped.y1 - own.y0};
  return VX_OK;
}

VXStatus RZ3ImageSource::getDimsAtLevel(int level, int32_t& width, int32_t& height) const {
  RZ3IntRect own;
  VXStatus st = m_info->mapImageRect(level, true, true, own);
  if (st != VX_OK) return st;
  width = own.x1 - own.x0 + 1;
  height = own.y1 - own.y0 + 1;
  return VX_OK;
}

RZ3FileSimpleImageSource::RZ3FileSimpleImageSource(RZ3FileSimpleContainer& container, uint32_t imageId)
    : RZ3ImageSource(container, imageId), m_fileContainer(container) {}

VXStatus RZ3FileSimpleImageSource::initialize() {
  // The stream is closed even when the base initialize fails, and that error takes precedence over
  // a close error.
  VXStatus st = m_fileContainer.openStream();
  if (st != VX_OK) return st;
  st = RZ3ImageSource::initialize();
  VXStatus closed = m_fileContainer.closeStream();
  return st != VX_OK ? st : closed;
}

}  // namespace Vantrel
