/*
 * Tests the eorx message framing: a stream header of the four magic bytes and a big-endian 32-bit
 * byte count, then messages made of a version byte, a flag byte, a type byte, an optional
 * big-endian body length and id, and the body. RawMessage carries fixed body bytes, so the
 * writer's layout can be compared byte for byte, and hand-built streams drive the reader through
 * walking, peeking, rejecting bad input and staying in step after a refused body. Further tests
 * round-trip compressed and plain MSE reply bodies, check RZ3MessageCodec's inflation cap and
 * corruption handling, and cover foreign, data and error messages.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/base/VXIODynamicMemStream.h"
#include "foundation/base/VXIOStreamUtils.h"
#include "rz3/net/RZ3DataReplyMessage.h"
#include "rz3/net/RZ3ErrorMessage.h"
#include "rz3/net/RZ3ForeignMessage.h"
#include "rz3/net/RZ3MSEReplyMessage.h"
#include "rz3/net/RZ3MessageCodec.h"
#include "rz3/net/RZ3MessageReader.h"
#include "rz3/net/RZ3MessageWriter.h"

namespace Vantrel {
namespace {

using Bytes = std::vector<uint8_t>;

// Rewinds after writing so a reader starts at offset 0; an empty vector skips the write.
std::unique_ptr<VXIODynamicMemStream> memOf(const Bytes& b) {
  std::unique_ptr<VXIODynamicMemStream> s(newMemoryStream());
  if (!b.empty()) s->write(b.data(), static_cast<uint32_t>(b.size()));
  EXPECT_EQ(s->seek(0, VX_SEEK_BEGIN), VX_OK);
  return s;
}

Bytes bytesOf(VXIODynamicMemStream& s) { return Bytes(s.data(), s.data() + s.length()); }

// Wraps message bytes in a stream header; three message bytes give 'e', 'o', 'r', 'x', 0, 0, 0, 3
// followed by them.
Bytes streamOf(const Bytes& messages) {
  Bytes out = {'e', 'o', 'r', 'x'};
  const uint32_t n = static_cast<uint32_t>(messages.size());
  out.push_back(static_cast<uint8_t>(n >> 24));
  out.push_back(static_cast<uint8_t>(n >> 16));
  out.push_back(static_cast<uint8_t>(n >> 8));
  out.push_back(static_cast<uint8_t>(n));
  out.insert(out.end(), messages.begin(), messages.end());
  return out;
}

// A message whose body is fixed bytes.
class RawMessage : public RZ3Message {
 public:
  RawMessage(int32_t type, uint32_t id, Bytes body) : RZ3Message(type, id), m_body(std::move(body)) {}
  // Resizes to the announced length and reads exactly that many bytes; a short read returns
  // VX_ERR_RZ3_READ.
  VXStatus readBody(VXIOStreamInf& s, uint32_t n) override {
    m_body.resize(n);
    return n == 0 || s.read(m_body.data(), n) == n ? VX_OK : VX_ERR_RZ3_READ;
  }
  VXStatus writeBody(VXIOStreamInf& s) override {
    return m_body.empty() || s.write(m_body.data(), static_cast<uint32_t>(m_body.size())) == m_body.size()
               ? VX_OK
               : VX_ERR_RZ3_WRITE;
  }
  Bytes m_body;
};

TEST(MessageWriter, LayoutWithAndWithoutId) {
  for (uint32_t id : {0u, 7u}) {
    std::unique_ptr<VXIODynamicMemStream> s(newMemoryStream());
    RZ3MessageWriter w(s.get());
    ASSERT_EQ(w.begin(), VX_OK);
    RawMessage m(9, id, Bytes{1, 2, 3});
    ASSERT_EQ(w.writeMessage(m), VX_OK);
    ASSERT_EQ(w.end(), VX_OK);
    // Flag 0x40 marks a length-only header and 0x60 adds the id; both the length and the id are
    // big-endian.
    Bytes expect = {1, static_cast<uint8_t>(id ? 0x60 : 0x40), 9, 0, 0, 0, 3};
    if (id) expect.insert(expect.end(), {0, 0, 0, 7});
    expect.insert(expect.end(), {1, 2, 3});
    EXPECT_EQ(bytesOf(*s), streamOf(expect)) << id;
    // 8 stream header bytes, 3 for version, flags and type, 4 for the length, 4 more with an id,
    // and 3 body bytes: 18 or 22.
    EXPECT_EQ(s->length(), 8u + 3 + 4 + (id ? 4 : 0) + 3);
  }
}

TEST(MessageReader, WalksMessagesAndReadsFlagsZeroHeaders) {
  // Type 4 without length or id, then type 9 with both and a 2-byte body.
  auto s = memOf(streamOf({1, 0x00, 4, 0, 0x60, 9, 0, 0, 0, 2, 0, 0, 1, 0, 0xAA, 0xBB}));
  RZ3MessageReader r(s.get());
  ASSERT_EQ(r.open(), VX_OK);
  ASSERT_TRUE(r.hasMessage());
  EXPECT_EQ(r.type, 4);
  EXPECT_EQ(r.bodyLength, 0u);
  EXPECT_EQ(r.id, 0u);
  ASSERT_EQ(r.next(), VX_OK);
  ASSERT_TRUE(r.hasMessage());
  EXPECT_EQ(r.type, 9);
  // The id bytes 0, 0, 1, 0 read big-endian give 256.
  EXPECT_EQ(r.id, 256u);
  RawMessage m(9, 0, {});
  ASSERT_EQ(r.readBody(m), VX_OK);
  EXPECT_EQ(m.m_body, (Bytes{0xAA, 0xBB}));
  EXPECT_EQ(m.id, 256u);
  // The whole 2-byte body was consumed, so nothing of the stream is left.
  EXPECT_EQ(r.remaining(), 0);
  ASSERT_EQ(r.next(), VX_OK);
  EXPECT_FALSE(r.hasMessage());
}

TEST(MessageReader, EmptyStreamOpensWithoutMessage) {
  auto s = memOf(streamOf({}));
  RZ3MessageReader r(s.get());
  ASSERT_EQ(r.open(), VX_OK);
  EXPECT_EQ(r.remaining(), 0);
  EXPECT_FALSE(r.hasMessage());
}

TEST(MessageReader, BadInputStatuses) {
  struct Case {
    const char* name;
    Bytes stream;
    VXStatus status;
  } cases[] = {
      {"short magic", {'e', 'o', 'r'}, 2001},
      {"other magic", {'v', 'o', 'r', 'x', 0, 0, 0, 0}, 2005},
      {"short length", {'e', 'o', 'r', 'x', 0, 0}, 2001},
      {"flag 0x80", streamOf({1, 0x80, 3}), 2005},
      {"flag 0x01", streamOf({1, 0x01, 3}), 2005},
      {"version 2", streamOf({2, 0x00, 3}), 2006},
      {"length past the stream", {'e', 'o', 'r', 'x', 0, 0, 0, 9, 1, 0x40, 3}, 2001},
      {"body past the announced length", streamOf({1, 0x40, 3, 0, 0, 0, 9, 1}), 2005},
      {"header past the announced length", {'e', 'o', 'r', 'x', 0, 0, 0, 2, 1, 0x40, 3, 0, 0, 0, 0}, 2005},
  };
  for (const Case& c : cases) {
    auto s = memOf(c.stream);
    RZ3MessageReader r(s.get());
    // Only open() is checked, so every case must fail while reading the stream header or the first
    // message header.
    EXPECT_EQ(r.open(), c.status) << c.name;
  }
}

// isMessageStream checks the magic and leaves the position at 0 whether the answer is true, false,
// or the input is too short.
TEST(MessageReader, IsMessageStreamPeeksWithoutMoving) {
  auto rz3 = memOf({'v', 'o', 'r', 'x', 3, 4, 0, 97});
  EXPECT_FALSE(RZ3MessageReader::isMessageStream(*rz3));
  EXPECT_EQ(rz3->tell(), 0);
  auto eorx = memOf(streamOf({}));
  EXPECT_TRUE(RZ3MessageReader::isMessageStream(*eorx));
  EXPECT_EQ(eorx->tell(), 0);
  auto tiny = memOf({'e', 'o'});
  EXPECT_FALSE(RZ3MessageReader::isMessageStream(*tiny));
  EXPECT_EQ(tiny->tell(), 0);
}

TEST(MessageReader, BodyReadShortOfItsLengthKeepsTheWalkInStep) {
  // An error message with a 5-byte body is refused without reading it; the
  // next message is still found.
  auto s = memOf(streamOf({1, 0x40, 1, 0, 0, 0, 5, 1, 2, 3, 4, 5, 1, 0x40, 1, 0, 0, 0, 4, 0, 0, 0, 42}));
  RZ3MessageReader r(s.get());
  ASSERT_EQ(r.open(), VX_OK);
  RZ3ErrorMessage e1;
  EXPECT_EQ(r.readBody(e1), 2005);
  // next skips by the announced body length, so the unread 5 bytes do not throw the walk out of
  // step.
  ASSERT_EQ(r.next(), VX_OK);
  RZ3ErrorMessage e2;
  ASSERT_EQ(r.readBody(e2), VX_OK);
  // The 4-byte body 0, 0, 0, 42 is read big-endian as 42.
  EXPECT_EQ(e2.errorCode, 42);
}

Bytes pattern(size_t n) {
  Bytes b(n);
  // Bytes whose sequence shifts every 100 positions, so reordered or dropped chunks change the
  // result.
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i * 7 + i / 100) & 0xFF);
  return b;
}

TEST(CompressedBody, RoundTripsCompressedAndPlainAndEmpty) {
  // Sizes include empty, both sides of 1024 and above 1 << 16, each with and without compression.
  for (size_t n : {size_t(0), size_t(1), size_t(1023), size_t(1024), size_t(5000), size_t(70000)}) {
    for (bool compressed : {false, true}) {
      auto source = memOf(pattern(n));
      std::unique_ptr<VXIODynamicMemStream> s(newMemoryStream());
      RZ3MessageWriter w(s.get());
      ASSERT_EQ(w.begin(), VX_OK);
      RZ3MSEReplyMessage out(5, source.get());
      out.setCompressed(compressed);
      ASSERT_EQ(w.writeMessage(out), VX_OK);
      ASSERT_EQ(w.end(), VX_OK);
      if (n == 0) {
        // 8 stream header bytes plus 11 header bytes (id 5 is present) plus the single flag byte
        // of an empty body.
        EXPECT_EQ(s->length(), 8u + 11 + 1);  // the flag byte alone
      }
      EXPECT_EQ(s->seek(0, VX_SEEK_BEGIN), VX_OK);
      RZ3MessageReader r(s.get());
      ASSERT_EQ(r.open(), VX_OK);
      RZ3MSEReplyMessage in;
      ASSERT_EQ(r.readBody(in), VX_OK) << n << compressed;
      EXPECT_EQ(in.isCompressed(), compressed);
      EXPECT_EQ(bytesOf(*in.received()), pattern(n)) << n << " " << compressed;
      // The received body is handed back rewound to offset 0.
      EXPECT_EQ(in.received()->tell(), 0);
    }
  }
}

TEST(CompressedBody, InflationIsCappedAndCorruptionIsAnError) {
  auto source = memOf(Bytes(100000, 0));
  std::unique_ptr<VXIODynamicMemStream> deflated(newMemoryStream());
  ASSERT_EQ(RZ3MessageCodec::deflateBody(*deflated, *source, 100000), VX_OK);
  const uint64_t size = deflated->length();
  // A run of zeros deflates to under 1000 bytes, so the inflated size is far larger than the
  // input.
  EXPECT_LT(size, 1000u);

  std::unique_ptr<VXIODynamicMemStream> out(newMemoryStream());
  EXPECT_EQ(deflated->seek(0, VX_SEEK_BEGIN), VX_OK);
  // A cap one byte below the true size must fail, and the output may overshoot the cap by at most
  // 1024 bytes.
  EXPECT_EQ(RZ3MessageCodec::inflateBody(*out, *deflated, size, 99999), 2005);
  EXPECT_LE(out->length(), 99999u + 1024u);

  out.reset(newMemoryStream());
  EXPECT_EQ(deflated->seek(0, VX_SEEK_BEGIN), VX_OK);
  EXPECT_EQ(RZ3MessageCodec::inflateBody(*out, *deflated, size, 100000), VX_OK);
  EXPECT_EQ(out->length(), 100000u);

  // Truncated: the end marker never arrives.
  out.reset(newMemoryStream());
  EXPECT_EQ(deflated->seek(0, VX_SEEK_BEGIN), VX_OK);
  // Dropping the last 4 compressed bytes must fail rather than return partial data as complete.
  EXPECT_NE(RZ3MessageCodec::inflateBody(*out, *deflated, size - 4, 1u << 20), VX_OK);

  // Garbage.
  auto junk = memOf(Bytes{0x12, 0x34, 0x56, 0x78, 0x9A});
  out.reset(newMemoryStream());
  EXPECT_NE(RZ3MessageCodec::inflateBody(*out, *junk, 5, 1u << 20), VX_OK);
}

TEST(ForeignMessage, PlainBodyYieldsBodyMinusFlagAndCallerTakesIt) {
  // Flags 0x60, type 13, a 4-byte body and id 3; the body is a flag byte 0 followed by "abc".
  auto s = memOf(streamOf({1, 0x60, 13, 0, 0, 0, 4, 0, 0, 0, 3, 0, 'a', 'b', 'c'}));
  RZ3MessageReader r(s.get());
  ASSERT_EQ(r.open(), VX_OK);
  std::unique_ptr<VXIOStreamInf> body;
  ASSERT_EQ(r.readForeignBody(body, 1 << 20), VX_OK);
  ASSERT_TRUE(body);
  char buf[8] = {};
  // Only the 3 bytes after the flag are handed to the caller, who owns the returned stream.
  EXPECT_EQ(body->read(buf, 8), 3u);
  EXPECT_STREQ(buf, "abc");
}

TEST(ForeignMessage, WriteForeignRoundTrip) {
  auto payload = memOf(Bytes{'r', 'z', '2'});
  std::unique_ptr<VXIODynamicMemStream> s(newMemoryStream());
  RZ3MessageWriter w(s.get());
  ASSERT_EQ(w.begin(), VX_OK);
  // Id 3 and type 12 land in the header as type byte 12 and id bytes 0, 0, 0, 3, with a 0 flag
  // byte before the payload.
  ASSERT_EQ(w.writeForeign(3, 12, *payload), VX_OK);
  ASSERT_EQ(w.end(), VX_OK);
  EXPECT_EQ(bytesOf(*s), streamOf({1, 0x60, 12, 0, 0, 0, 4, 0, 0, 0, 3, 0, 'r', 'z', '2'}));
}

TEST(DataAndErrorMessages, RoundTrip) {
  auto payload = memOf(pattern(300));
  std::unique_ptr<VXIODynamicMemStream> s(newMemoryStream());
  RZ3MessageWriter w(s.get());
  ASSERT_EQ(w.begin(), VX_OK);
  RZ3DataReplyMessage d(4, payload.get());
  RZ3ErrorMessage e(4, -17);
  ASSERT_EQ(w.writeMessage(d), VX_OK);
  ASSERT_EQ(w.writeMessage(e), VX_OK);
  ASSERT_EQ(w.end(), VX_OK);
  EXPECT_EQ(s->seek(0, VX_SEEK_BEGIN), VX_OK);
  RZ3MessageReader r(s.get());
  ASSERT_EQ(r.open(), VX_OK);
  RZ3DataReplyMessage din;
  ASSERT_EQ(r.readBody(din), VX_OK);
  EXPECT_EQ(bytesOf(*din.received()), pattern(300));
  ASSERT_EQ(r.next(), VX_OK);
  // Type 1 is the error message, as in the short-body test above.
  EXPECT_EQ(r.type, 1);
  RZ3ErrorMessage ein;
  ASSERT_EQ(r.readBody(ein), VX_OK);
  // The negative code and the id both survive the round trip.
  EXPECT_EQ(ein.errorCode, -17);
  EXPECT_EQ(ein.id, 4u);
}

}  // namespace
}  // namespace Vantrel
