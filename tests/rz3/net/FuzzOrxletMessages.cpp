// Walks an arbitrary reply as an "eorx" message stream and reads every
// message with the class of its type, including plane-request payloads.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "foundation/base/VXIODynamicMemStream.h"
#include "foundation/base/VXIOStreamUtils.h"
#include "rz3/net/RZ3DataReplyMessage.h"
#include "rz3/net/RZ3ErrorMessage.h"
#include "rz3/net/RZ3ForeignMessage.h"
#include "rz3/net/RZ3MSEReplyMessage.h"
#include "rz3/net/RZ3MessageReader.h"
#include "rz3/net/RZ3PlaneRequestMessage.h"

using namespace Vantrel;

// Statuses of hostile input are dropped on purpose ((void)): only crashes,
// hangs, leaks and over-reads matter here.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  std::unique_ptr<VXIODynamicMemStream> s(newMemoryStream());
  if (!s) return 0;
  if (size > 0) s->write(data, static_cast<uint32_t>(size));
  (void)s->seek(0, VX_SEEK_BEGIN);  // a memory stream: cannot fail
  RZ3MessageReader r(s.get());
  if (r.open() != VX_OK) return 0;
  for (int guard = 0; r.hasMessage() && guard < 10000; ++guard) {
    VXStatus st = VX_OK;
    switch (r.type) {
      case RZ3Message::kError: {
        RZ3ErrorMessage m;
        st = r.readBody(m);
        break;
      }
      case RZ3Message::kMSEReply: {
        RZ3MSEReplyMessage m;
        m.setInflateLimit(1u << 16);
        st = r.readBody(m);
        break;
      }
      case RZ3Message::kDataReply: {
        RZ3DataReplyMessage m;
        st = r.readBody(m);
        break;
      }
      case RZ3Message::kMSERequest:
      case RZ3Message::kDataRequest: {
        RZ3MSERequestMessage m;
        st = r.readBody(m);
        if (st == VX_OK && m.receivedPayload() != nullptr) {
          uint64_t wanted = 0;
          (void)m.receivedPayload()->countWanted(wanted);
        }
        break;
      }
      case RZ3Message::kForeignHeader:
      case RZ3Message::kForeignRequest:
      case RZ3Message::kForeignReply: {
        std::unique_ptr<VXIOStreamInf> body;
        st = r.readForeignBody(body, 1u << 16);
        break;
      }
      default:
        if (!r.skipBody()) st = 1;
        break;
    }
    if (st != VX_OK) return 0;
    if (r.next() != VX_OK) return 0;
  }
  return 0;
}
