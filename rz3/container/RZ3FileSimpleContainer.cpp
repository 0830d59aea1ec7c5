/*
 * Implements a container over a borrowed byte stream that is opened on demand and, without
 * keep-open, closed again after each operation that reads packets. open reads the packet database
 * through the base class and records the stream position after that read as streamSize.
 * openEmbeddedRZ2 finds an image's RZ2 packet and returns a sub-stream over its body built on a
 * cloned stream, so the container's own stream is closed again afterwards.
 */
#include "rz3/container/RZ3FileSimpleContainer.h"

#include <new>

#include "foundation/base/VXIOSubStream.h"
#include "rz3/container/RZ3PacketType.h"
#include "rz3/container/RZ3RZ2Packet.h"
#include "rz3/container/RZ3Status.h"
#include "rz3/container/RZ3StreamIO.h"

namespace Vantrel {

RZ3FileSimpleContainer::RZ3FileSimpleContainer(VXIOStreamInf* stream, bool keepOpen)
    : m_stream(stream), m_keepOpen(keepOpen) {}

const char* RZ3FileSimpleContainer::getSourceName() { return m_stream ? m_stream->idText() : ""; }

VXStatus RZ3FileSimpleContainer::readDatabase() {
  // Rewinding first makes the database read independent of where earlier operations left the
  // stream.
  if (m_stream->seek(0, VX_SEEK_BEGIN) != VX_OK) return RZ3_ERR_READ;
  return m_db->readAll(*m_stream, -1);
}

VXStatus RZ3FileSimpleContainer::open() {
  // A second open is refused with the same status as a missing stream.
  if (m_stream == nullptr || m_opened) return RZ3_ERR_MISSING;
  VXStatus st = openStream();
  if (st != VX_OK) return st;
  st = RZ3Container::open();
  if (st != VX_OK) return st;
  m_streamSize = m_stream->tell();
  if (m_streamSize < 0) return RZ3_ERR_READ;
  // Without keep-open the handle is released right after the database read, and later operations
  // reopen it through openStream.
  if (!m_keepOpen && m_stream->isOpen()) return m_stream->close();
  return VX_OK;
}

VXStatus RZ3FileSimpleContainer::openStream() {
  if (m_stream == nullptr) return RZ3_ERR_MISSING;
  return m_stream->isOpen() ? VX_OK : m_stream->open();
}

VXStatus RZ3FileSimpleContainer::closeStream() {
  if (m_keepOpen || m_stream == nullptr || !m_stream->isOpen()) return VX_OK;
  return m_stream->close();
}

VXIOStreamInf* RZ3FileSimpleContainer::cloneStream() {
  return m_stream ? RZ3StreamIO::cloneAtPosition(*m_stream) : nullptr;
}

VXStatus RZ3FileSimpleContainer::openEmbeddedRZ2(uint32_t imageId, std::unique_ptr<VXIOStreamInf>& out) {
  out.reset();
  const RZ3PacketType query(kRZ3PacketRZ2, RZ3PacketType::kAny, RZ3PacketType::kAny, imageId, 255, 255);
  VXStatus st = openStream();
  if (st != VX_OK) return st;
  RZ3Packet* body = nullptr;
  st = findFirst(query, body);
  // The stream is closed before the find result is checked, so it is released on failure too. A
  // find error wins over a close error.
  VXStatus closed = closeStream();
  if (st != VX_OK) return st;
  if (closed != VX_OK) return closed;
  auto* packet = dynamic_cast<RZ3RZ2Packet*>(body);
  // A match that is not an RZ2 packet is reported as RZ3_ERR_CREATE.
  if (packet == nullptr) return RZ3_ERR_CREATE;
  VXIOStreamInf* clone = cloneStream();
  if (clone == nullptr) return VX_ERR_FAILURE;
  std::unique_ptr<VXIOSubStream> sub(new (std::nothrow) VXIOSubStream());
  if (!sub) {
    delete clone;
    return RZ3_ERR_CREATE;
  }
  st = sub->init(clone, packet->bodyStart(), packet->bodyEnd(), true);
  if (st != VX_OK) return st;
  out = std::move(sub);
  return VX_OK;
}

}  // namespace Vantrel
