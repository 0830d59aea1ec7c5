/*
 * Binds the generic DB to the RZ3/RZ4 format. Reading and writing first handle the 8-byte lead
 * (four magic bytes, then the major, minor, revision and build bytes) and then pass the packet
 * sequence to DB. The factory hooks supply a blank header for parsing and choose the body class
 * from the header's type. The describe functions turn the DB's record of where a walk stopped into
 * text for a person. The version taken from the lead also sets compareVersion's image kind.
 */
#include "rz3/container/RZ3PacketDB.h"

#include <cstring>
#include <new>

#include "rz3/container/RZ3ContentsPacket.h"
#include "rz3/container/RZ3HeaderPacket.h"
#include "rz3/container/RZ3MetadataPacket.h"
#include "rz3/container/RZ3PacketType.h"
#include "rz3/container/RZ3PlanesetPacket.h"
#include "rz3/container/RZ3RZ2Packet.h"
#include "rz3/container/RZ3Status.h"
#include "rz3/container/RZ3StreamIO.h"
#include "rz3/container/RZ3UnknownPacket.h"

namespace Vantrel {

bool RZ3PacketDB::isAcceptedVersion(const RZ3Version& v) {
  if (v.major == 3 && v.minor == 0 && v.revision == 26)
    return v.build == 111 || (v.build >= 113 && v.build <= 117);
  return v.asNumber() == kRZ4Version;
}

VXStatus RZ3PacketDB::readLead(VXIOStreamInf& s) {
  uint8_t lead[8];
  if (!RZ3StreamIO::readBytes(s, lead, 8)) return RZ3_ERR_READ;
  if (std::memcmp(lead, kMagic, 4) != 0) return RZ3_ERR_FORMAT;
  // The version is stored before it is checked, so version() reports it even when the lead is
  // refused.
  m_version = {lead[4], lead[5], lead[6], lead[7]};
  return isAcceptedVersion(m_version) ? VX_OK : RZ3_ERR_FORMAT;
}

VXStatus RZ3PacketDB::writeLead(VXIOStreamInf& s) {
  const uint8_t lead[8] = {
      'v', 'o', 'r', 'x', m_version.major, m_version.minor, m_version.revision, m_version.build};
  return s.write(lead, 8) == 8 ? VX_OK : RZ3_ERR_WRITE;
}

// The length argument is ignored; after the lead, DB reads the packet sequence to the end.
VXStatus RZ3PacketDB::readAll(VXIOStreamInf& s, int64_t) {
  VXStatus st = readLead(s);
  if (st != VX_OK) return st;
  return DB::readAll(s, -1);
}

VXStatus RZ3PacketDB::writeAll(VXIOStreamInf& s) {
  VXStatus st = writeLead(s);
  if (st != VX_OK) return st;
  return DB::writeAll(s);
}

std::string RZ3PacketDB::describeWalkStop() const {
  const WalkStop& w = walkStop();
  // A negative offset means the walk did not stop on a packet, so there is nothing to describe.
  if (w.headerOffset < 0) return {};
  const std::string at = (w.headerCopy ? "the contents packet's copy of a packet header at byte "
                                       : "the packet header at byte ") +
                         std::to_string(w.headerOffset);
  const std::string end = std::to_string(w.streamEnd);
  // RZ3_ERR_FORMAT comes from RZ3PacketType::read finding reserved lead bits.
  if (w.status == RZ3_ERR_FORMAT)
    return at + " has reserved bits set: the packets before it do not end where their lengths say, as when " +
           "bytes were inserted, lost or overwritten before that header";
  if (w.status != RZ3_ERR_READ) return {};
  // A known body length means the header was read whole and its body overran; otherwise the header
  // itself ran out.
  if (w.bodyLength >= 0)
    return at + " gives a body of " + std::to_string(w.bodyLength) +
           " bytes, past the end of the file at byte " + end +
           ": the file is cut short, or bytes were inserted or lost before that header";
  return at + " runs past the end of the file at byte " + end +
         ": the file is cut short, or bytes were inserted or lost before that header";
}

std::string RZ3PacketDB::describeMissingPart(const std::string& what) const {
  const WalkStop& w = walkStop();
  // Applies only when the walk did not stop on a header and the stream end is known.
  if (w.headerOffset >= 0 || w.streamEnd < 0) return {};
  return "the file ends at byte " + std::to_string(w.streamEnd) + ", where a packet would begin, without " +
         what + ": the file is cut short, or was written without it";
}

std::unique_ptr<DBObjectType> RZ3PacketDB::newHeader() {
  // A blank header that RZ3PacketType::read overwrites field by field.
  std::unique_ptr<RZ3PacketType> h(new (std::nothrow) RZ3PacketType(
      0, RZ3PacketType::kAny, RZ3PacketType::kAny, RZ3PacketType::kAny, 255, 255));
  return h;
}

DBObject* RZ3PacketDB::newObject(const DBObjectType& header) {
  const auto* h = dynamic_cast<const RZ3PacketType*>(&header);
  if (h == nullptr) return nullptr;
  // Types with no case, such as 3 or 5, get no body object; null also results when the nothrow
  // allocation fails.
  switch (h->type) {
    case kRZ3PacketRaw:
      return new (std::nothrow) RZ3UnknownPacket(*h);
    case kRZ3PacketHeader:
      return new (std::nothrow) RZ3HeaderPacket(*h);
    case kRZ3PacketMetadata:
      return new (std::nothrow) RZ3MetadataPacket(*h);
    case kRZ3PacketPlaneset:
      return new (std::nothrow) RZ3PlanesetPacket(*h);
    case kRZ3PacketContents:
      return new (std::nothrow) RZ3ContentsPacket(*h, this);
    case kRZ3PacketRZ2:
      return new (std::nothrow) RZ3RZ2Packet(*h);
    default:
      return nullptr;
  }
}

bool RZ3PacketDB::isContentsObject(const DBObjectType& header) const {
  const auto* h = dynamic_cast<const RZ3PacketType*>(&header);
  // Only type-6 headers with formatA 1 count as the contents object.
  return h != nullptr && h->type == kRZ3PacketContents && h->formatA == 1;
}

bool RZ3PacketDB::listsEmptyBody(const DBObjectType& header) const {
  const auto* h = dynamic_cast<const RZ3PacketType*>(&header);
  // A header of another class is treated as listed.
  if (h == nullptr) return true;
  switch (h->type) {
    case kRZ3PacketHeader:
    case kRZ3PacketMetadata:
    case kRZ3PacketPlaneset:
    case kRZ3PacketContents:
    case kRZ3PacketRZ2:
      return true;
    default:
      return false;
  }
}

int32_t RZ3PacketDB::compareVersion() const {
  uint32_t v = m_version.asNumber();
  if (v < kRZ4Version) return kKindRZ3;
  if (v == kRZ4Version) return kKindRZ4;
  return kKindNewer;
}

}  // namespace Vantrel
