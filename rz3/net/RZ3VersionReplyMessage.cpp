/*
 * Carries a version through the container's lead record; reading needs at least eight body bytes
 * and takes the version even when readLead fails.
 */
#include "rz3/net/RZ3VersionReplyMessage.h"

#include "rz3/container/RZ3Status.h"

namespace Vantrel {

VXStatus RZ3VersionReplyMessage::readBody(VXIOStreamInf& stream, uint32_t bodyLength) {
  if (bodyLength < 8) return RZ3_ERR_READ;
  RZ3PacketDB db;
  const VXStatus st = db.readLead(stream);
  version = db.version();
  return st;
}

VXStatus RZ3VersionReplyMessage::writeBody(VXIOStreamInf& stream) {
  RZ3PacketDB db;
  db.setVersion(version);
  return db.writeLead(stream);
}

}  // namespace Vantrel
