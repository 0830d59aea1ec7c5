#pragma once

#include <cstdint>
#include <memory>

#include "foundation/base/VXIOStreamInf.h"
#include "foundation/base/VXStatus.h"
#include "rz3/net/RZ3MessageHeader.h"

namespace Vantrel {

class RZ3Message;

// Walks an "eorx" message stream message by message:
//   open(); while (hasMessage()) { readBody/readForeignBody/skipBody; next(); }
// The stream comes from a peer, so every header and body must fit in what
// the stream length announces (2005 otherwise), and after a body the reader
// stands at the body's end whatever the message consumed.
class RZ3MessageReader : public RZ3MessageHeader {
 public:
  explicit RZ3MessageReader(VXIOStreamInf* stream) : m_stream(stream) {}

  // Peeks at the first four bytes; the position is left unchanged.
  static bool isMessageStream(VXIOStreamInf& stream);

  VXStatus open();
  VXStatus next();
  VXStatus readBody(RZ3Message& message);
  // Reads the current body as a foreign message of the current type and id
  // and hands its decoded body to the caller. maxOutput caps an inflated body.
  VXStatus readForeignBody(std::unique_ptr<VXIOStreamInf>& out, uint64_t maxOutput);
  bool skipBody();

  // Bytes of the message area not yet consumed (-1 before open).
  int64_t remaining() const { return m_remaining; }
  // Whether a current message exists (its header was read and its body not
  // yet passed). Unlike remaining, true also for a last message whose body
  // is empty.
  bool hasMessage() const { return m_hasMessage; }
  VXIOStreamInf* stream() const { return m_stream; }

 private:
  VXStatus finishBody(int64_t bodyStart);

  VXIOStreamInf* m_stream;
  int64_t m_remaining = -1;
  bool m_hasMessage = false;
  bool m_bodyConsumed = false;
};

}  // namespace Vantrel
