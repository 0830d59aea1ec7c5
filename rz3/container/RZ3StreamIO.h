#pragma once

#include <cstdint>
#include <memory>

#include "foundation/base/VXIOStreamInf.h"
#include "foundation/base/VXStatus.h"

namespace Vantrel {

class VXIODynamicMemStream;

// Big-endian reads and writes and the few stream chores the container
// repeats everywhere. Every read or write reports whether all bytes moved.
namespace RZ3StreamIO {

bool readBytes(VXIOStreamInf& s, void* buffer, uint64_t count);
bool readU8(VXIOStreamInf& s, uint8_t& v);
bool readU16(VXIOStreamInf& s, uint16_t& v);
bool readU32(VXIOStreamInf& s, uint32_t& v);
bool readU64(VXIOStreamInf& s, uint64_t& v);
bool readUN(VXIOStreamInf& s, int width, uint64_t& v);  // width 0, 1, 2, 4 or 8

bool writeBytes(VXIOStreamInf& s, const void* buffer, uint64_t count);
bool writeU8(VXIOStreamInf& s, uint8_t v);
bool writeU16(VXIOStreamInf& s, uint16_t v);
bool writeU32(VXIOStreamInf& s, uint32_t v);
bool writeU64(VXIOStreamInf& s, uint64_t v);
bool writeUN(VXIOStreamInf& s, int width, uint64_t v);

// Size of the stream with the position restored; -1 on failure.
int64_t streamSize(VXIOStreamInf& s);
// Bytes between the current position and the end; -1 on failure.
int64_t remaining(VXIOStreamInf& s);
// Copies count bytes (or everything to the end for a negative count) from
// the source's position to the target's. 0, or 1 when a write falls short,
// or the source's last error when a read falls short before the end.
VXStatus copyBytes(VXIOStreamInf& target, VXIOStreamInf& source, int64_t count);
// A clone opened and positioned where the source stands (closed clone for a
// closed source); null on failure.
VXIOStreamInf* cloneAtPosition(VXIOStreamInf& s);
// An open, empty growable memory stream; null on failure.
std::unique_ptr<VXIODynamicMemStream> newMemoryStream();

}  // namespace RZ3StreamIO
}  // namespace Vantrel
