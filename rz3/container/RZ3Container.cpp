/*
 * Opens a container by having the subclass read its packet database, then derives the image list,
 * the image id named by the first contents packet and the metadata support from it. Every query
 * answers RZ3_ERR_MISSING until open has made the database, and runs under the container's lock.
 */
#include "rz3/container/RZ3Container.h"

#include <new>

#include "rz3/container/RZ3ContentsPacket.h"
#include "rz3/container/RZ3MetadataSupport.h"
#include "rz3/container/RZ3Packet.h"
#include "rz3/container/RZ3PacketType.h"
#include "rz3/container/RZ3Status.h"

namespace Vantrel {

RZ3Container::RZ3Container() = default;

RZ3Container::~RZ3Container() {
  // The metadata support refers to the container; it goes first.
  m_metadata.reset();
  m_db.reset();
}

RZ3Version RZ3Container::getVersion() const { return m_db ? m_db->version() : RZ3Version{}; }

VXStatus RZ3Container::open() {
  // Open runs once: the flag is set before any step can fail, so a second call answers
  // RZ3_ERR_MISSING even after a failed first one.
  if (m_opened) return RZ3_ERR_MISSING;
  m_opened = true;
  if (!m_lock.isInitialized()) {
    VXStatus st = m_lock.init();
    if (st != VX_OK) return st;
  }
  m_db.reset(new (std::nothrow) RZ3PacketDB());
  if (!m_db) return RZ3_ERR_CREATE;
  VXStatus st = readDatabase();
  if (st != VX_OK) return st;

  try {
    m_images = std::make_unique<RZ3List<RZ3ImageDesc>>();
    const int32_t headerKind = m_db->compareVersion();
    // One entry per image id, in database order; when several packets carry the same id, the first
    // packet's kind is kept.
    for (DBObjectProxy* p : m_db->proxies()) {
      const auto& h = static_cast<const RZ3PacketType&>(p->header());
      int32_t kind;
      if (h.type == kRZ3PacketHeader)
        kind = headerKind;
      else if (h.type == kRZ3PacketRZ2)
        kind = RZ3PacketDB::kKindRZ2;
      else
        continue;
      bool known = false;
      for (const RZ3ImageDesc& d : *m_images)
        if (d.imageId == h.imageId) known = true;
      if (!known) m_images->pushBack({h.imageId, kind});
    }
  } catch (...) {
    return RZ3_ERR_CREATE;
  }

  RZ3Packet* contents = nullptr;
  st = findFirst(RZ3PacketType::query(kRZ3PacketContents, RZ3PacketType::kAny), contents);
  m_contentsImageId = -1;
  // A contents packet that cannot be read names no image; the file still
  // opens, as it does without one.
  if (auto* c = dynamic_cast<RZ3ContentsPacket*>(contents); st == VX_OK && c != nullptr)
    m_contentsImageId = static_cast<int32_t>(c->imageId);

  m_metadata.reset(new (std::nothrow) RZ3MetadataSupport(this));
  if (!m_metadata) return RZ3_ERR_CREATE;
  // The metadata search's status becomes the result of open.
  return m_metadata->findAll();
}

VXStatus RZ3Container::queryAll(const RZ3PacketType& query, RZ3List<DBObjectProxy*>& out) {
  if (!m_db) return RZ3_ERR_MISSING;
  VXSectionGuard guard(&m_lock);
  try {
    m_db->query(query, out);
  } catch (...) {
    return RZ3_ERR_CREATE;
  }
  return VX_OK;
}

VXStatus RZ3Container::findFirst(const RZ3PacketType& query, RZ3Packet*& out) {
  out = nullptr;
  if (!m_db) return RZ3_ERR_MISSING;
  VXSectionGuard guard(&m_lock);
  for (DBObjectProxy* p : m_db->proxies()) {
    if (!query.match(p->header())) continue;
    DBObject* body = nullptr;
    VXStatus st = p->getObject(body);
    if (st != VX_OK) return st;
    // Only the first matching proxy is tried: a body that fails to load ends the search with its
    // status, and one that is not an RZ3Packet leaves out null with VX_OK.
    out = dynamic_cast<RZ3Packet*>(body);
    return VX_OK;
  }
  return VX_OK;
}

VXStatus RZ3Container::getImageDesc(uint32_t imageId, RZ3ImageDesc& out) const {
  if (m_images) {
    for (const RZ3ImageDesc& d : *m_images) {
      if (d.imageId == imageId) {
        out = d;
        return VX_OK;
      }
    }
  }
  // Also the answer before open, when no list exists.
  return RZ3_ERR_RANGE;
}

}  // namespace Vantrel
