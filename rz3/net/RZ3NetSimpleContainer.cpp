/*
 * Builds the container's database from the first reply by walking its messages in order. Version
 * replies are read and passed over, and packet replies add header and metadata packets. Every
 * header packet also gets an empty planeset packet for its image, with subband-by-subband order
 * and data-first layout. Foreign header messages are kept in m_foreignHeaders, owned by the
 * container and deleted in the destructor, and each one adds an RZ2 packet for its image id. A
 * std::bad_alloc thrown during the walk becomes RZ3_ERR_CREATE.
 */
#include "rz3/net/RZ3NetSimpleContainer.h"

#include <memory>
#include <new>

#include "rz3/container/RZ3HeaderPacket.h"
#include "rz3/container/RZ3MetadataPacket.h"
#include "rz3/container/RZ3PacketType.h"
#include "rz3/container/RZ3PlanesetPacket.h"
#include "rz3/container/RZ3RZ2Packet.h"
#include "rz3/container/RZ3Status.h"
#include "rz3/container/RZ3SubblockIter.h"
#include "rz3/net/RZ3ForeignMessage.h"
#include "rz3/net/RZ3MessageReader.h"
#include "rz3/net/RZ3PacketReplyMessage.h"
#include "rz3/net/RZ3VersionReplyMessage.h"

namespace Vantrel {

namespace {
// An RZ2 header is small; a foreign header that inflates past this is not one.
constexpr uint64_t kForeignHeaderLimit = 16ull << 20;
}  // namespace

RZ3NetSimpleContainer::RZ3NetSimpleContainer(VXIOStreamInf* replyStream) : m_replyStream(replyStream) {}

RZ3NetSimpleContainer::~RZ3NetSimpleContainer() {
  // Each stored message was released into this list by readDatabase, so the list is its only
  // owner.
  for (RZ3ForeignHeaderMessage* m : m_foreignHeaders) delete m;
}

VXIOStreamInf* RZ3NetSimpleContainer::foreignHeaderStream(uint32_t imageId) const {
  // A linear search; if an image sent more than one header, the first with a matching id wins.
  for (RZ3ForeignHeaderMessage* m : m_foreignHeaders)
    if (m->id == imageId) return m->received();
  return nullptr;
}

VXStatus RZ3NetSimpleContainer::readDatabase() {
  if (m_replyStream == nullptr) return VX_ERR_NULL_ARG;
  RZ3MessageReader reader(m_replyStream);
  VXStatus st = reader.open();
  if (st != VX_OK) return st;
  try {
    // next() runs at the end of each pass and its status is tested at the top of the next; when it
    // fails after clearing the current message, the loop ends and the failure is returned after
    // it.
    for (; reader.hasMessage(); st = reader.next()) {
      if (st != VX_OK) return st;
      switch (reader.type) {
        case RZ3Message::kVersionReply: {
          // Only tested: the database keeps 3.4.0.97, so every image of a
          // stream is listed as RZ4 and a saved copy carries that version.
          RZ3VersionReplyMessage m;
          st = reader.readBody(m);
          if (st != VX_OK) return st;
          break;
        }
        case RZ3Message::kPacketReply: {
          RZ3PacketReplyMessage m;
          st = reader.readBody(m);
          if (st != VX_OK) return st;
          // Packet types other than header and metadata are read and dropped.
          if (m.packetHeader.type == kRZ3PacketHeader) {
            std::unique_ptr<RZ3HeaderPacket> header(new RZ3HeaderPacket(m.packetHeader));
            st = m.loadBody(*header);
            if (st != VX_OK) return st;
            const uint32_t imageId = m.packetHeader.imageId;
            // release() comes after loadBody, so a failed load frees the packet; the database
            // takes it over only in this call.
            if (m_db->addObject(header.release()) == nullptr) return RZ3_ERR_CREATE;
            RZ3PacketType ph(kRZ3PacketPlaneset, 0xFFFFFFFFu, 0xFFFFFFFFu, imageId, 0, 0);
            std::unique_ptr<RZ3PlanesetPacket> planeset(new RZ3PlanesetPacket(ph));
            planeset->orderKind = RZ3SubblockIter::kOrderSubbandBySubband;
            planeset->layout = RZ3PlanesetPacket::kLayoutDataFirst;
            if (m_db->addObject(planeset.release()) == nullptr) return RZ3_ERR_CREATE;
          } else if (m.packetHeader.type == kRZ3PacketMetadata) {
            std::unique_ptr<RZ3MetadataPacket> meta(new RZ3MetadataPacket(m.packetHeader));
            st = m.loadBody(*meta);
            if (st != VX_OK) return st;
            if (m_db->addObject(meta.release()) == nullptr) return RZ3_ERR_CREATE;
          }
          break;
        }
        case RZ3Message::kForeignHeader: {
          std::unique_ptr<RZ3ForeignHeaderMessage> m(new RZ3ForeignHeaderMessage());
          // A tighter limit than the 64 MiB default applies, so a header that inflates beyond 16
          // MiB fails the whole read.
          m->setInflateLimit(kForeignHeaderLimit);
          st = reader.readBody(*m);
          if (st != VX_OK) return st;
          const uint32_t imageId = m->id;
          // pushBack runs while m still owns the message, so if it throws bad_alloc the message is
          // freed; release follows only once the message is listed.
          m_foreignHeaders.pushBack(m.get());
          m.release();
          RZ3PacketType ph(kRZ3PacketRZ2, 0, 0, imageId, 0, 0);
          if (m_db->addObject(new RZ3RZ2Packet(ph)) == nullptr) return RZ3_ERR_CREATE;
          break;
        }
        default:
          // Unknown message types are passed over by their length, which keeps the walk aligned.
          if (!reader.skipBody()) return VX_ERR_FAILURE;
          break;
      }
    }
  } catch (const std::bad_alloc&) {
    return RZ3_ERR_CREATE;
  }
  // st holds the status of the last next(), which is VX_OK when the message area ran out cleanly.
  return st;
}

}  // namespace Vantrel
