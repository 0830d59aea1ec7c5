#pragma once

#include <cstdint>
#include <vector>

#include "foundation/base/VXStatus.h"

namespace Vantrel {

class RZ3ImageInfo;
class RZ3SubblockPlane;

// Rebuilds the planes of one subblock from its coefficients, for the
// optimizer's region border and low-band boost: the exact inverse of the
// subblock bit-plane decoding, one MQ codeword per plane (raw where that is
// shorter), fresh lengths and 16-bit distortion values.
namespace RZ3SubblockReencoder {

// Coefficients (sign and magnitude as decoded, without midpoint
// reconstruction, before any colour transform) of the subblock: bands
// arrays of width x height, band-major, packed.
VXStatus decode(const RZ3ImageInfo& info, unsigned subband, int32_t index, uint16_t bands,
                RZ3SubblockPlane* records, std::vector<int32_t>& coefficients);

// Re-encodes coefficients into records (bands x 32, band-major). Per band,
// planes are coded from the band's top significant plane down to lastPlane[b]
// (31 when lastPlane is empty; typically the band's last stored plane before
// the rebuild); later planes are emptied. An all-zero subblock loses every
// plane. 2012 when memory runs out.
VXStatus encode(const RZ3ImageInfo& info, unsigned subband, int32_t index, uint16_t bands,
                const std::vector<int32_t>& coefficients, const std::vector<int>& lastPlane,
                RZ3SubblockPlane* records);

// The last plane of each band whose record has flag 0x40 or 0x80 (-1 when none).
std::vector<int> lastDataPlanes(const RZ3SubblockPlane* records, uint16_t bands);

// decode, then encode with the planes' own last data planes.
VXStatus reencodeSubblock(const RZ3ImageInfo& info, unsigned subband, int32_t index, uint16_t bands,
                          RZ3SubblockPlane* records);

}  // namespace RZ3SubblockReencoder
}  // namespace Vantrel
