/*
 * Plays the server side of an Orxlet exchange in process. sendMessage records the request size,
 * rewinds the request and hands it to answer, which turns each distortion or data request into a
 * reply built by recordsFor from the plane-store client. Fault settings make it fail the
 * transport, reply with an error, swap the reply type, shift the id or cut the records in half.
 * The counters are atomic, and m_mutex lets only one request read the plane source at a time.
 */
#include "tests/support/FakeOrxletServer.h"

#include <new>

#include "foundation/base/VXIOStreamUtils.h"
#include "rz3/container/RZ3PlaneDescIter.h"
#include "rz3/container/RZ3Status.h"
#include "rz3/container/RZ3SubblockPlane.h"
#include "rz3/net/RZ3DataReplyMessage.h"
#include "rz3/net/RZ3ErrorMessage.h"
#include "rz3/net/RZ3MSEReplyMessage.h"
#include "rz3/net/RZ3MessageReader.h"
#include "rz3/net/RZ3MessageWriter.h"
#include "rz3/net/RZ3PlaneRequestMessage.h"
#include "rz3/net/RZ3PlaneRequestReader.h"

namespace Vantrel {

FakeOrxletServer::FakeOrxletServer(const RZ3ImageInfo& info, RZ3PlaneStoreClient& planes, uint32_t imageId)
    : m_info(info), m_planes(planes), m_imageId(imageId) {}

// The schema reply is the stored first reply, or an empty stream when none was set.
VXStatus FakeOrxletServer::getSchema(std::unique_ptr<VXIOStreamInf>& reply) {
  std::unique_ptr<VXIODynamicMemStream> s(newMemoryStream());
  if (!s) return VX_ERR_NO_MEMORY;
  if (!m_firstReply.empty()) s->write(m_firstReply.data(), static_cast<uint32_t>(m_firstReply.size()));
  reply = std::move(s);
  return VX_OK;
}

VXStatus FakeOrxletServer::sendMessage(VXIOStreamInf& request, std::unique_ptr<VXIOStreamInf>& reply) {
  reply.reset();
  // A transport failure returns 5 before the request is measured, so largestRequest and requests
  // stay unchanged.
  if (m_fault == Fault::kTransportFailure) return 5;
  const int64_t size = streamSize(&request);
  // Raises largestRequest to size with a compare-exchange loop. After a lost race, seen holds the
  // newer value, and the loop ends once the stored value is at least size, so concurrent calls
  // keep the maximum.
  int64_t seen = largestRequest.load();
  while (size > seen && !largestRequest.compare_exchange_weak(seen, size)) {
  }
  // The request is read from its start, wherever the caller left its position.
  if (request.seek(0, VX_SEEK_BEGIN) != VX_OK) return VX_ERR_RZ3_READ;
  std::unique_ptr<VXIODynamicMemStream> out(newMemoryStream());
  if (!out) return VX_ERR_NO_MEMORY;
  const VXStatus st = answer(request, *out);
  if (st != VX_OK) return st;
  reply = std::move(out);
  return VX_OK;
}

// Walks the image's planes in the payload's order kind and takes the payload as runs of planes
// that are either wanted or skipped. It writes one record to out for each wanted plane.
VXStatus FakeOrxletServer::recordsFor(int type, RZ3PlaneRequestReader& payload, VXIODynamicMemStream& out) {
  std::lock_guard<std::mutex> lock(m_mutex);
  RZ3PlaneDescIter it;
  if (!it.init(m_info, payload.orderKind())) return RZ3_ERR_RANGE;
  it.reset();
  payload.rewind();
  // A subblock holds 32 planes per band, so a 2-band image needs 64 records.
  const size_t n = size_t{m_info.bandCount} * 32;
  std::unique_ptr<RZ3SubblockPlane[]> recs(new RZ3SubblockPlane[n]);
  int curSubband = -1;
  int32_t curIndex = -1;
  while (!payload.atEnd() && !it.isDone()) {
    uint64_t count = 0;
    bool wanted = false;
    VXStatus st = payload.nextRun(count, wanted);
    if (st != VX_OK) return st;
    if (!wanted) {
      it.skip(count);
      continue;
    }
    for (uint64_t i = 0; i < count && !it.isDone(); ++i, it.next()) {
      const RZ3PlaneDesc& d = it.desc();
      // Consecutive planes of one subblock reuse the records already read, and the source is read
      // again only when the subband or index changes.
      if (d.subband != curSubband || d.index != curIndex) {
        st = m_planes.readSubblock(d.subband, d.index, recs.get());
        if (st != VX_OK) return st;
        curSubband = d.subband;
        curIndex = d.index;
      }
      // Records run band after band, 32 planes each: band 1, plane 5 is record 37.
      const RZ3SubblockPlane& r = recs[size_t{d.band} * 32 + d.plane];
      // A plane with neither flag set is sent as a default-constructed record.
      const bool has =
          (r.flags & (RZ3SubblockPlane::kFlagPresent | RZ3SubblockPlane::kFlagDistortionKnown)) != 0;
      RZ3SubblockPlane sent;
      if (has) {
        // Distortion requests get the length, value and raw state without the bytes. Data requests
        // get a full copy, marked both present and distortion-known.
        if (type == RZ3Message::kMSERequest) {
          sent.set(nullptr, false, r.length, r.value16, r.isRaw());
        } else {
          sent.copyFrom(r);
          sent.flags |= RZ3SubblockPlane::kFlagDistortionKnown | RZ3SubblockPlane::kFlagPresent;
        }
      }
      st = sent.write(out);
      if (st != VX_OK) return st;
      ++planesSent;
    }
  }
  return VX_OK;
}

VXStatus FakeOrxletServer::answer(VXIOStreamInf& request, VXIODynamicMemStream& reply) {
  ++requests;
  RZ3MessageReader r(&request);
  VXStatus st = r.open();
  if (st != VX_OK) return st;
  RZ3MessageWriter w(&reply);
  st = w.begin();
  if (st != VX_OK) return st;
  // Each step's status is checked at the top of the next pass, so a failing next() returns before
  // its message is used.
  for (; r.hasMessage(); st = r.next()) {
    if (st != VX_OK) return st;
    const int type = r.type;
    const uint32_t id = r.id;
    // Messages of other types are skipped without a reply.
    if (type != RZ3Message::kMSERequest && type != RZ3Message::kDataRequest) {
      if (!r.skipBody()) return RZ3_ERR_READ;
      continue;
    }
    // Both request types are read into an RZ3MSERequestMessage body.
    RZ3MSERequestMessage req;
    st = r.readBody(req);
    if (st != VX_OK) return st;
    // A wrong image id is answered the same way as the error fault, with an error message carrying
    // m_errorCode, and the loop goes on to the next message.
    if (m_fault == Fault::kErrorReply || id != m_imageId) {
      RZ3ErrorMessage e(id, m_errorCode);
      st = w.writeMessage(e);
      if (st != VX_OK) return st;
      continue;
    }
    std::unique_ptr<VXIODynamicMemStream> records(newMemoryStream());
    st = recordsFor(type, *req.receivedPayload(), *records);
    if (st != VX_OK) return st;
    // The truncated fault keeps the first half of the record bytes, rounded down, so 7 bytes
    // become 3. A one-byte payload is kept whole.
    if (m_fault == Fault::kTruncatedReply && records->length() > 1) {
      std::unique_ptr<VXIODynamicMemStream> half(newMemoryStream());
      half->write(records->data(), records->length() / 2);
      records = std::move(half);
    }
    const uint32_t replyId = m_fault == Fault::kWrongId ? id + 1 : id;
    const bool mse = type == RZ3Message::kMSERequest;
    const bool wrongType = m_fault == Fault::kWrongType;
    // The reply type follows the request unless the wrong-type fault swaps it, so an MSE request
    // then gets a data reply. Only MSE replies take the compression setting.
    if (mse != wrongType) {
      RZ3MSEReplyMessage m(replyId, records.get());
      m.setCompressed(m_compress);
      st = w.writeMessage(m);
    } else {
      RZ3DataReplyMessage m(replyId, records.get());
      st = w.writeMessage(m);
    }
    if (st != VX_OK) return st;
  }
  return w.end();
}

}  // namespace Vantrel
