#pragma once

#include <cstdint>
#include <memory>

#include "foundation/base/VXSectionLock.h"
#include "foundation/base/VXStatus.h"
#include "rz3/container/RZ3List.h"
#include "rz3/container/RZ3PacketDB.h"

namespace Vantrel {

class DBObjectProxy;
class RZ3MetadataSupport;
class RZ3Packet;
class RZ3PacketType;

// Entry of a container's image list. Kinds: 2 RZ3, 5 RZ4, 3 an embedded RZ2
// file, 0 an image of a container version newer than this reader knows.
struct RZ3ImageDesc {
  uint32_t imageId = 0;
  int32_t kind = 0;
};

// The in-memory face of one container: its packet database, its images and
// its metadata. Every database query is serialised with the container's
// lock, body loading included.
class RZ3Container {
 public:
  RZ3Container();
  virtual ~RZ3Container();
  RZ3Container(const RZ3Container&) = delete;
  RZ3Container& operator=(const RZ3Container&) = delete;

  virtual VXStatus open();
  virtual const char* getSourceName() = 0;

  RZ3Version getVersion() const;
  // Borrowed; null before open.
  const RZ3List<RZ3ImageDesc>* getImageList() const { return m_images.get(); }
  int32_t getContentsImageId() const { return m_contentsImageId; }
  RZ3MetadataSupport* getMetadataSupport() const { return m_metadata.get(); }
  RZ3PacketDB* getPacketDB() const { return m_db.get(); }

  VXStatus queryAll(const RZ3PacketType& query, RZ3List<DBObjectProxy*>& out);
  // The body of the first packet matching the query (null and 0 when none).
  VXStatus findFirst(const RZ3PacketType& query, RZ3Packet*& out);
  VXStatus getImageDesc(uint32_t imageId, RZ3ImageDesc& out) const;

 protected:
  virtual VXStatus readDatabase() = 0;

  std::unique_ptr<RZ3PacketDB> m_db;
  bool m_opened = false;
  std::unique_ptr<RZ3List<RZ3ImageDesc>> m_images;
  VXSectionLock m_lock;
  std::unique_ptr<RZ3MetadataSupport> m_metadata;
  int32_t m_contentsImageId = -1;
};

}  // namespace Vantrel
