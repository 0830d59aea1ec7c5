#pragma once

#include <cstdint>

#include "foundation/base/VXIOStreamInf.h"
#include "foundation/base/VXStatus.h"

namespace Vantrel {

// zlib coding of the compressible message bodies: level 9, 1024-byte chunks
// in and out.
namespace RZ3MessageCodec {

inline constexpr uint32_t kChunk = 1024;
inline constexpr int kLevel = 9;

// Deflates n bytes of source into target. 0 on success; 1 for a compressor
// failure; the source's or target's last error when a transfer falls short.
VXStatus deflateBody(VXIOStreamInf& target, VXIOStreamInf& source, uint64_t n);

// Inflates n compressed bytes of source into target. A compressed body comes
// from a peer: its output is capped at maxOutput bytes (2005 beyond it), and
// a stream that is corrupt or ends before its end marker gives 1.
VXStatus inflateBody(VXIOStreamInf& target, VXIOStreamInf& source, uint64_t n, uint64_t maxOutput);

}  // namespace RZ3MessageCodec
}  // namespace Vantrel
