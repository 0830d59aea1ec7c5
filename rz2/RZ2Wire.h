#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/base/VXIOStreamInf.h"

namespace Vantrel {

class VXIMetadataRecord;

// Big-endian primitives of the RZ2 section messages. Each one reports
// whether all of its bytes moved; none throws on bad data.
bool readWireU8(VXIOStreamInf& s, uint8_t& v);
bool readWireU16(VXIOStreamInf& s, uint16_t& v);
bool readWireU32(VXIOStreamInf& s, uint32_t& v);
bool readWireU64(VXIOStreamInf& s, uint64_t& v);
bool writeWireU8(VXIOStreamInf& s, uint8_t v);
bool writeWireU16(VXIOStreamInf& s, uint16_t v);
bool writeWireU32(VXIOStreamInf& s, uint32_t v);
bool writeWireU64(VXIOStreamInf& s, uint64_t v);
bool readWireBool(VXIOStreamInf& s, bool& v);
bool readWireU32Pair(VXIOStreamInf& s, uint32_t& first, uint32_t& second);
bool writeWireU32Pair(VXIOStreamInf& s, uint32_t first, uint32_t second);
// u32 n, then n bytes; the text is what comes before the first zero byte.
// A count beyond the bytes the stream has left is refused before anything
// is allocated.
bool readWireText(VXIOStreamInf& s, std::string& text);
bool writeWireText(VXIOStreamInf& s, const std::string& text);

// Bytes from the stream's position to its end; -1 when it cannot tell.
int64_t wireBytesLeft(VXIOStreamInf& s);

// rows x columns elements of `width` bytes (1, 2, 4 or 8) laid out as a
// record carries them: the first value directly (its code was read by the
// caller), every other value after its code byte, every later row after its
// u32 column count. The element count is checked against the stream's
// remaining bytes before the buffer is made.
bool readWireArray(VXIOStreamInf& s, uint32_t rows, uint32_t columns, int width,
                   std::unique_ptr<uint8_t[]>& out);

// Metadata records (wire codes 1, 2, 3, 5, 6, 7, 8, 9, 10). A record read
// is new and the caller's.
bool readMetadataRecord(VXIOStreamInf& s, std::unique_ptr<VXIMetadataRecord>& record);
bool writeMetadataRecord(VXIOStreamInf& s, const VXIMetadataRecord& record);

// The wire code of a metadata data type (0: not writable) and the reverse
// (0: not readable).
uint8_t wireCodeOfType(int32_t type);
int32_t typeOfWireCode(uint8_t code);

}  // namespace Vantrel
