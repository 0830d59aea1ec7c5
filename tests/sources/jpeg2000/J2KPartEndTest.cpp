// Where a tile-part ends: its length where it ends at a tile-part or the
// codestream's end, else (or where it is 0) the next SOT found from its
// body on.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "sources/jpeg2000/J2KPartEnd.h"

namespace vxtest {
namespace {

using namespace Vantrel;
using Bytes = std::vector<uint8_t>;

// A tile-part of tile index: SOT with the given Psot, SOD, then the body.
Bytes tilePart(uint16_t index, uint32_t psot, const Bytes& body) {
  Bytes b = {0xFF,
             0x90,
             0x00,
             0x0A,
             uint8_t(index >> 8),
             uint8_t(index),
             uint8_t(psot >> 24),
             uint8_t(psot >> 16),
             uint8_t(psot >> 8),
             uint8_t(psot),
             0x00,
             0x01,
             0xFF,
             0x93};
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

// Packet data as an encoder leaves it: no 0xFF followed by a byte above
// 0x8F, but SOP and EPH markers between packets.
Bytes packets(size_t n) {
  Bytes b;
  for (size_t i = 0; b.size() < n; ++i) {
    if (i % 50 == 0) b.insert(b.end(), {0xFF, 0x91, 0x00, 0x04, uint8_t(i >> 8), uint8_t(i)});
    b.push_back(uint8_t(i * 37));
    if (b.back() == 0xFF) b.push_back(0x7F);
    if (i % 50 == 7) b.insert(b.end(), {0xFF, 0x92});
  }
  b.resize(n);
  if (b.back() == 0xFF) b.back() = 0;
  return b;
}

TEST(J2KPartEnd, DamagedLengthsEndAtTheNextTilePartFoundByItsMarker) {
  const size_t body = 3000;
  const uint32_t psot = uint32_t(14 + body);
  struct Case {
    std::string name;
    uint32_t firstPsot;
    bool lastPart;  // the part is the codestream's last: EOC follows
    bool stray;     // a 0xFF 0x90 without Lsot 10 in the body
    bool found;     // by its marker
    bool damaged;   // its length named another end
  } cases[] = {
      {"as declared", psot, false, false, false, false},
      {"too long, into the next part's body", psot + 100, false, false, true, true},
      {"too short, inside its own body", psot - 100, false, false, true, true},
      {"past the end", 0x7FFFFFF0, false, false, true, true},
      {"shorter than its header", 4, false, false, true, true},
      {"the last, too long: ends at EOC", psot + 1, true, false, true, true},
      {"a stray marker in the body is passed over", psot - 1, false, true, true, true},
      // A length of 0 runs to the EOC only as the last: amid the
      // codestream, the next tile-part ends it, and the length is untold,
      // not damaged.
      {"0 amid the codestream: at the next tile-part", 0, false, false, true, false},
      {"0, the last: at the EOC", 0, true, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes data(40, 0x11);  // a main header's place
    const size_t at = data.size();
    Bytes first = packets(body);
    if (c.stray) first[1000] = 0xFF, first[1001] = 0x90, first[1002] = 0x00, first[1003] = 0x07;
    const Bytes part = tilePart(0, c.firstPsot, first);
    data.insert(data.end(), part.begin(), part.end());
    const size_t next = data.size();
    if (!c.lastPart) {
      const Bytes second = tilePart(1, psot, packets(body));
      data.insert(data.end(), second.begin(), second.end());
    }
    data.insert(data.end(), {0xFF, 0xD9});
    uint64_t bytesRead = 0;
    auto read = [&](uint64_t offset, uint8_t* out, size_t n) {
      if (offset > data.size() || data.size() - offset < n) return false;
      std::memcpy(out, data.data() + offset, n);
      bytesRead += n;
      return true;
    };
    J2KPartEnd end;
    ASSERT_TRUE(findPartEnd(read, data.size(), at, c.firstPsot, at + 14, end));
    EXPECT_EQ(end.end, next);
    EXPECT_EQ(end.found, c.found);
    EXPECT_EQ(end.damaged, c.damaged);
    // The body is read once, whatever the length declares.
    EXPECT_LE(bytesRead, 3 * 16 + (c.found ? body + 4096 : 0));
  }
}

TEST(J2KPartEnd, NoTilePartNorEndAfterItIsACodestreamCutShort) {
  Bytes data = tilePart(0, 5000, packets(3000));
  auto read = [&](uint64_t offset, uint8_t* out, size_t n) {
    if (offset > data.size() || data.size() - offset < n) return false;
    std::memcpy(out, data.data() + offset, n);
    return true;
  };
  J2KPartEnd end;
  EXPECT_FALSE(findPartEnd(read, data.size(), 0, 5000, 14, end));
  EXPECT_EQ(end.end, data.size());
  // Of a length of 0, what came: all of it.
  EXPECT_FALSE(findPartEnd(read, data.size(), 0, 0, 14, end));
  EXPECT_EQ(end.end, data.size());
  // A lone 0xFF at the end is no EOC.
  data.push_back(0xFF);
  EXPECT_FALSE(findPartEnd(read, data.size(), 0, 5000, 14, end));
  // A codestream whose bytes cannot be read.
  auto unreadable = [](uint64_t, uint8_t*, size_t) { return false; };
  EXPECT_FALSE(findPartEnd(unreadable, data.size(), 0, 5000, 14, end));
}

}  // namespace
}  // namespace vxtest
