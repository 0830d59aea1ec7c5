#pragma once

#include <cstdint>
#include <memory>

#include "foundation/base/VXStatus.h"
#include "foundation/model/VXIPixel.h"
#include "rz3/container/RZ3ImageInfo.h"
#include "rz3/container/RZ3ImageProperties.h"
#include "rz3/container/RZ3PacketDB.h"

namespace Vantrel {

class RZ3Container;
class RZ3FileSimpleContainer;
class RZ3HeaderPacket;

// What describes one image of a container: its image info and its
// properties record.
class RZ3ImageSource {
 public:
  // The container is borrowed and must outlive the source.
  RZ3ImageSource(RZ3Container& container, uint32_t imageId);
  virtual ~RZ3ImageSource();

  virtual VXStatus initialize();
  // Full-resolution rectangle of the image to a level, relative to the
  // image's own rectangle at that level.
  virtual VXStatus mapRectToLevel(const RZ3IntRect& rect, int level, RZ3IntRect& out) const;
  virtual VXStatus getDimsAtLevel(int level, int32_t& width, int32_t& height) const;

  // The valid rectangle differs from the whole coded image (the level
  // offset alone does not count).
  bool isCropped() const;
  int32_t getWidth() const;
  int32_t getHeight() const;
  uint8_t getNumLevels() const;
  uint16_t getNumBands() const { return m_info->bandCount; }
  const RZ3ImageInfo* getImageInfo() const { return m_info.get(); }
  RZ3Container* getContainer() const { return &m_container; }
  RZ3Version getContainerVersion() const;
  uint32_t getImageId() const { return m_imageId; }

  bool hasGeo() const { return m_properties && m_properties->hasGeo; }
  double getGeoX() const { return m_properties ? m_properties->upperLeftX : 0.0; }
  double getGeoY() const { return m_properties ? m_properties->upperLeftY : 0.0; }
  double getGeoXRes() const { return m_properties ? m_properties->xResolution : 0.0; }
  double getGeoYRes() const { return m_properties ? m_properties->yResolution : 0.0; }
  const VXIPixel* getNoDataPixel() const { return m_properties ? m_properties->noDataPixel.get() : nullptr; }
  const VXIPixel* getBackgroundPixel() const {
    return m_properties ? m_properties->backgroundPixel.get() : nullptr;
  }
  const RZ3ImageProperties* getProperties() const { return m_properties.get(); }

 protected:
  RZ3Container& m_container;
  bool m_initialized = false;
  uint32_t m_imageId;
  std::unique_ptr<RZ3ImageInfo> m_info;
  RZ3HeaderPacket* m_header = nullptr;
  std::unique_ptr<RZ3ImageProperties> m_properties;
};

class RZ3FileSimpleImageSource final : public RZ3ImageSource {
 public:
  RZ3FileSimpleImageSource(RZ3FileSimpleContainer& container, uint32_t imageId);
  VXStatus initialize() override;
  RZ3FileSimpleContainer& fileContainer() const { return m_fileContainer; }

 private:
  RZ3FileSimpleContainer& m_fileContainer;
};

}  // namespace Vantrel
