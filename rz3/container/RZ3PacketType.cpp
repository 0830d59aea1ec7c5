/*
 * Encodes and decodes the variable-width packet header. The width byte holds two-bit codes for the
 * widths of idA and idB (0, 1, 2 or 4 bytes) and of the body length (1, 2, 4 or 8 bytes), plus
 * flags for the extra word and the image id. The lead byte's 0x40 flag adds the two format bytes.
 * write always uses the 8-byte length with a placeholder and returns its offset; patchLength
 * overwrites it once the body size is known. match treats kAny on either side as a wildcard.
 */
#include "rz3/container/RZ3PacketType.h"

#include <new>

#include "rz3/container/RZ3Status.h"
#include "rz3/container/RZ3StreamIO.h"

namespace Vantrel {

namespace {
constexpr int kWidthOfCode[4] = {0, 1, 2, 4};
constexpr int kLengthWidthOfCode[4] = {1, 2, 4, 8};
// Inverse of kWidthOfCode for the widths fieldWidth yields; any other width maps to code 3, which
// is 4 bytes.
uint8_t codeOfWidth(int w) { return w == 0 ? 0 : w == 1 ? 1 : w == 2 ? 2 : 3; }
}  // namespace

std::unique_ptr<DBObjectType> RZ3PacketType::clone() const {
  std::unique_ptr<RZ3PacketType> c(new (std::nothrow)
                                       RZ3PacketType(type, idA, idB, imageId, formatA, formatB));
  if (!c) return nullptr;
  // Position fields are copied only when read set them; a clone of a built header keeps the
  // defaults.
  if (positionKnown) {
    c->positionKnown = true;
    c->headerOffset = headerOffset;
    c->headerSize = headerSize;
  }
  return c;
}

bool RZ3PacketType::match(const DBObjectType& o) const {
  const auto* other = dynamic_cast<const RZ3PacketType*>(&o);
  if (other == nullptr) return false;
  // Format bytes are not compared, so a query's 255 format bytes never prevent a match; query(2,
  // kAny) matches a type-2 header of any image.
  auto eq = [](uint32_t a, uint32_t b) { return a == kAny || b == kAny || a == b; };
  return eq(static_cast<uint32_t>(type), static_cast<uint32_t>(other->type)) && eq(idA, other->idA) &&
         eq(idB, other->idB) && eq(imageId, other->imageId);
}

uint32_t RZ3PacketType::encodedSize() const {
  // The fixed 8 is the length field, which write always emits at full width; for example, idA 300
  // with everything else zero gives 2 + 2 + 0 + 8 = 12.
  uint32_t n = 2 + fieldWidth(idA) + fieldWidth(idB);
  if (extraWord != 0) n += 4;
  if (imageId != 0) n += 4;
  if (formatA != 0 || formatB != 0) n += 2;
  return n + 8;
}

VXStatus RZ3PacketType::read(VXIOStreamInf& s, int64_t& bodyLength) {
  // Set at the start, so the position is kept even if the read fails part way.
  positionKnown = true;
  headerOffset = s.tell();
  if (headerOffset < 0) return RZ3_ERR_READ;
  uint8_t lead = 0, widths = 0;
  if (!RZ3StreamIO::readU8(s, lead)) return RZ3_ERR_READ;
  type = lead & 0x0F;
  const bool hasFormat = (lead & kLeadFormatBytes) != 0;
  const bool reserved = (lead & kLeadReserved) != 0;
  if (!RZ3StreamIO::readU8(s, widths)) return RZ3_ERR_READ;
  uint64_t v = 0;
  if (!RZ3StreamIO::readUN(s, kWidthOfCode[(widths >> 6) & 3], v)) return RZ3_ERR_READ;
  idA = static_cast<uint32_t>(v);
  if (!RZ3StreamIO::readUN(s, kWidthOfCode[(widths >> 4) & 3], v)) return RZ3_ERR_READ;
  idB = static_cast<uint32_t>(v);
  extraWord = 0;
  if ((widths & 0x08) != 0 && !RZ3StreamIO::readU32(s, extraWord)) return RZ3_ERR_READ;
  imageId = 0;
  if ((widths & 0x04) != 0 && !RZ3StreamIO::readU32(s, imageId)) return RZ3_ERR_READ;
  formatA = formatB = 0;
  if (hasFormat && (!RZ3StreamIO::readU8(s, formatA) || !RZ3StreamIO::readU8(s, formatB)))
    return RZ3_ERR_READ;
  // The low two bits of the width byte choose the width of the length field.
  if (!RZ3StreamIO::readUN(s, kLengthWidthOfCode[widths & 3], v)) return RZ3_ERR_READ;
  // Only the 8-byte form can carry the all-ones "to the end" value (-1);
  // the narrower forms are zero-extended.
  bodyLength = static_cast<int64_t>(v);
  int64_t now = s.tell();
  if (now < 0) return RZ3_ERR_READ;
  headerSize = now - headerOffset;
  // Reserved bits are reported only after the whole header is consumed, so the caller still gets
  // headerSize and bodyLength.
  return reserved ? RZ3_ERR_FORMAT : VX_OK;
}

VXStatus RZ3PacketType::write(VXIOStreamInf& s, int64_t& lengthPosition) {
  const bool hasFormat = formatA != 0 || formatB != 0;
  const int wa = fieldWidth(idA);
  const int wb = fieldWidth(idB);
  uint8_t lead = static_cast<uint8_t>((type & 0x0F) | (hasFormat ? kLeadFormatBytes : 0));
  // The low bits 0x03 always select the 8-byte length form; for example, idA 5, idB 0 and image id
  // 7 give 0x40 | 0x04 | 0x03 = 0x47.
  uint8_t widths = static_cast<uint8_t>((codeOfWidth(wa) << 6) | (codeOfWidth(wb) << 4) |
                                        (extraWord ? 0x08 : 0) | (imageId ? 0x04 : 0) | 0x03);
  if (!RZ3StreamIO::writeU8(s, lead) || !RZ3StreamIO::writeU8(s, widths)) return RZ3_ERR_WRITE;
  if (!RZ3StreamIO::writeUN(s, wa, idA) || !RZ3StreamIO::writeUN(s, wb, idB)) return RZ3_ERR_WRITE;
  if (extraWord && !RZ3StreamIO::writeU32(s, extraWord)) return RZ3_ERR_WRITE;
  if (imageId && !RZ3StreamIO::writeU32(s, imageId)) return RZ3_ERR_WRITE;
  if (hasFormat && (!RZ3StreamIO::writeU8(s, formatA) || !RZ3StreamIO::writeU8(s, formatB)))
    return RZ3_ERR_WRITE;
  // Offset of the length field, which patchLength needs after the body has been written.
  lengthPosition = s.tell();
  if (lengthPosition < 0) return RZ3_ERR_WRITE;
  // Placeholder, patched once the body has been written.
  static const uint8_t kPlaceholder[8] = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  if (!RZ3StreamIO::writeBytes(s, kPlaceholder, 8)) return RZ3_ERR_WRITE;
  return VX_OK;
}

VXStatus RZ3PacketType::patchLength(VXIOStreamInf& s, int64_t lengthPosition, int64_t bodyLength) {
  // Saves the current position and returns to it afterwards, so writing continues after the body.
  const int64_t here = s.tell();
  if (here < 0) return RZ3_ERR_SEEK;
  VXStatus st = s.seek(lengthPosition, VX_SEEK_BEGIN);
  if (st != VX_OK) return st;
  // Writes 8 bytes, which matches the length width that write always chooses.
  if (!RZ3StreamIO::writeU64(s, static_cast<uint64_t>(bodyLength))) return RZ3_ERR_WRITE;
  return s.seek(here, VX_SEEK_BEGIN);
}

}  // namespace Vantrel
