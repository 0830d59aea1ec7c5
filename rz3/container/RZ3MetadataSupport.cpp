/*
 * Indexes a container's metadata packets and copies chosen ones into another database. findAll
 * collects the distinct descriptors of the container's type-2 packets. scheduleCopy and
 * scheduleAll queue one CopyAction per descriptor, and execute runs the queue against a target DB.
 * Each CopyAction pulls its block into a memory stream when it runs, then registers an indirect
 * object whose delegate writes the u32 length and the block into the target. readImageProperties
 * uses the same extraction to parse a kind-3 block.
 */
#include "rz3/container/RZ3MetadataSupport.h"

#include <new>

#include "foundation/base/VXIODynamicMemStream.h"
#include "rz3/container/RZ3Container.h"
#include "rz3/container/RZ3ImageProperties.h"
#include "rz3/container/RZ3MetadataPacket.h"
#include "rz3/container/RZ3PacketType.h"
#include "rz3/container/RZ3Status.h"
#include "rz3/container/RZ3StreamIO.h"

namespace Vantrel {

namespace {
// Linear scan using the descriptor's field-by-field equality; it serves both for deduplicating and
// for the scheduling checks.
bool contains(const RZ3List<RZ3MetadataDesc>& list, const RZ3MetadataDesc& d) {
  for (const RZ3MetadataDesc& e : list)
    if (e == d) return true;
  return false;
}
}  // namespace

VXStatus CopierDelegate::copyTo(const RZ3MetadataDesc&, VXIOStreamInf& target) {
  if (!m_stream) return VX_ERR_FAILURE;
  // Copies the rest of the held stream; CopyAction rewinds it to 0 before handing it over, so the
  // whole block goes out.
  return RZ3StreamIO::copyBytes(target, *m_stream, -1);
}

VXStatus RZ3MetadataInternalAdderDelegate::writeTo(VXIOStreamInf& target) {
  if (!m_copier->wantsLengthPrefix()) return m_copier->copyTo(m_desc, target);
  // The block is staged in memory because its length must be written before it.
  auto mem = RZ3StreamIO::newMemoryStream();
  if (!mem) return RZ3_ERR_WRITE;
  VXStatus st = m_copier->copyTo(m_desc, *mem);
  if (st != VX_OK) return st;
  // Writing began at the start of a new stream, so the position now equals the block length.
  const int64_t size = mem->tell();
  // A block whose length does not fit the 32-bit prefix cannot be written:
  // that is a failure, not an empty body.
  if (size < 0 || size > 0xFFFFFFFFll) return RZ3_ERR_WRITE;
  if (!RZ3StreamIO::writeU32(target, static_cast<uint32_t>(size))) return RZ3_ERR_WRITE;
  // Rewinds the staged stream; otherwise the copy would start at its end and move nothing.
  if (mem->seek(0, VX_SEEK_BEGIN) != VX_OK) return RZ3_ERR_WRITE;
  st = RZ3StreamIO::copyBytes(target, *mem, size);
  (void)mem->close();  // a memory stream closes without failing
  return st;
}

// The block is read from the source container now and held in memory; the target database pulls it
// later through the adder delegate.
VXStatus RZ3MetadataSupport::CopyAction::applyTo(DB& database) {
  auto mem = RZ3StreamIO::newMemoryStream();
  if (!mem) return RZ3_ERR_CREATE;
  VXStatus st = support.writeMetadata(desc, *mem);
  if (st != VX_OK) return st;
  if (mem->seek(0, VX_SEEK_BEGIN) != VX_OK) return RZ3_ERR_SEEK;
  // The memory stream moves into the copier, and the copier moves into the adder, so each owner
  // releases the next.
  std::unique_ptr<CopierDelegate> copier(new (std::nothrow) CopierDelegate(std::move(mem)));
  if (!copier) return RZ3_ERR_CREATE;
  auto* adder = new (std::nothrow) RZ3MetadataInternalAdderDelegate(desc, std::move(copier));
  if (adder == nullptr) return RZ3_ERR_CREATE;
  // Format bytes 0 and 0 keep the written header free of the optional format pair.
  RZ3PacketType header(kRZ3PacketMetadata, desc.idA, desc.idB, desc.imageId, 0, 0);
  return database.addIndirectObject(header, adder) != nullptr ? VX_OK : RZ3_ERR_CREATE;
}

// Actions are raw pointers owned by the queue; any that execute did not consume are deleted here.
RZ3MetadataSupport::~RZ3MetadataSupport() {
  for (Action* a : m_actions) delete a;
}

VXStatus RZ3MetadataSupport::findAll() {
  // With no container there is nothing to index, and this is not an error.
  if (m_container == nullptr) return VX_OK;
  RZ3List<DBObjectProxy*> found;
  // Image id kAny makes the query match metadata packets of every image.
  VXStatus st = m_container->queryAll(RZ3PacketType::query(kRZ3PacketMetadata, RZ3PacketType::kAny), found);
  if (st != VX_OK) return st;
  for (DBObjectProxy* p : found) {
    const auto& h = static_cast<const RZ3PacketType&>(p->header());
    // A repeated descriptor names the same block as its first packet.
    const RZ3MetadataDesc d{h.idA, h.idB, h.imageId};
    if (!contains(m_available, d)) m_available.pushBack(d);
  }
  return VX_OK;
}

bool RZ3MetadataSupport::hasDescriptor(const RZ3MetadataDesc& d) const { return contains(m_available, d); }

VXStatus RZ3MetadataSupport::writeMetadata(const RZ3MetadataDesc& d, VXIOStreamInf& stream) {
  // Only descriptors found by findAll are served, so before findAll every request is refused with
  // RZ3_ERR_RANGE.
  if (!hasDescriptor(d) || m_container == nullptr) return RZ3_ERR_RANGE;
  RZ3Packet* body = nullptr;
  // The first packet with the descriptor answers: a file that repeats a
  // descriptor still opens.
  VXStatus st =
      m_container->findFirst(RZ3PacketType(kRZ3PacketMetadata, d.idA, d.idB, d.imageId, 255, 255), body);
  if (st != VX_OK) return st;
  // A missing or differently typed body gives a null cast and is reported as out of range.
  auto* packet = dynamic_cast<RZ3MetadataPacket*>(body);
  if (packet == nullptr) return RZ3_ERR_RANGE;
  const auto& data = packet->data();
  return RZ3StreamIO::writeBytes(stream, data.data(), data.size()) ? VX_OK : RZ3_ERR_WRITE;
}

VXStatus RZ3MetadataSupport::scheduleCopy(const RZ3MetadataDesc& d) {
  // A descriptor can be scheduled only once, and only if findAll saw it.
  if (contains(m_scheduled, d) || !contains(m_available, d)) return RZ3_ERR_RANGE;
  auto* a = new (std::nothrow) CopyAction(d, *this);
  if (a == nullptr) return RZ3_ERR_CREATE;
  // pushBack reports memory failure by throwing, and that is turned back into a status here.
  try {
    m_actions.pushBack(a);
    m_scheduled.pushBack(d);
  } catch (...) {
    return RZ3_ERR_CREATE;
  }
  return VX_OK;
}

VXStatus RZ3MetadataSupport::scheduleAll(bool excludeOnly) {
  for (const RZ3MetadataDesc& d : m_available) {
    // Marks each descriptor as scheduled without queueing a copy, so later scheduleCopy calls for
    // them are refused.
    if (excludeOnly) {
      if (!contains(m_scheduled, d)) m_scheduled.pushBack(d);
      continue;
    }
    // A descriptor that is already scheduled stops the loop with RZ3_ERR_RANGE, and the ones
    // queued earlier stay queued.
    VXStatus st = scheduleCopy(d);
    if (st != VX_OK) return st;
  }
  return VX_OK;
}

VXStatus RZ3MetadataSupport::execute(DB* target) {
  if (target == nullptr) return RZ3_ERR_RANGE;
  while (!m_actions.empty()) {
    // The action is taken off the queue and owned here before it runs, so it is deleted whether it
    // succeeds or fails; after a failure the rest stay queued for the destructor.
    std::unique_ptr<Action> a(m_actions.front());
    m_actions.popFront();
    VXStatus st = a->applyTo(*target);
    if (st != VX_OK) return st;
  }
  return VX_OK;
}

VXStatus RZ3MetadataSupport::readImageProperties(uint32_t imageId, uint32_t colorCode,
                                                 RZ3ImageProperties& props, bool& found) {
  found = false;
  const RZ3MetadataDesc d{RZ3MetadataDesc::kKindProperties, 0, imageId};
  // A missing properties record is not an error: found stays false and the result is VX_OK.
  if (!hasDescriptor(d)) return VX_OK;
  auto mem = RZ3StreamIO::newMemoryStream();
  if (!mem) return RZ3_ERR_SEEK;
  VXStatus st = writeMetadata(d, *mem);
  if (st != VX_OK) return st;
  // Rewinds so props.read parses from the first byte of the block.
  if (mem->seek(0, VX_SEEK_BEGIN) != VX_OK) return RZ3_ERR_SEEK;
  st = props.read(*mem, colorCode);
  if (st != VX_OK) return st;
  found = true;
  return VX_OK;
}

}  // namespace Vantrel
