#pragma once

#include <cstdint>
#include <memory>

#include "foundation/base/VXIODynamicMemStream.h"
#include "foundation/base/VXIOStreamInf.h"
#include "foundation/base/VXStatus.h"

namespace Vantrel {

// Small exact-count helpers for the Orxlet message code: a peer's stream is
// read only through these, so every short transfer becomes a status.
namespace RZ3NetIO {

inline constexpr int kSeekBegin = VX_SEEK_BEGIN;
inline constexpr int kSeekCurrent = VX_SEEK_CURRENT;
inline constexpr int kSeekEnd = VX_SEEK_END;

bool readExact(VXIOStreamInf& s, void* buf, uint32_t n);
bool writeExact(VXIOStreamInf& s, const void* buf, uint32_t n);
bool readU8(VXIOStreamInf& s, uint8_t& v);
bool readU32(VXIOStreamInf& s, uint32_t& v);
bool writeU8(VXIOStreamInf& s, uint8_t v);
bool writeU32(VXIOStreamInf& s, uint32_t v);

// Copies exactly n bytes from source to target: 2001 when the source runs
// short, 2002 when the target refuses bytes.
VXStatus copyExact(VXIOStreamInf& target, VXIOStreamInf& source, uint64_t n);

// Size of the stream, position preserved; -1 on failure.
int64_t sizeOf(VXIOStreamInf& s);

// A received body: growable memory stream of 4096 bytes and factor 1.6, open.
// Null when memory runs out.
std::unique_ptr<VXIODynamicMemStream> newBodyStream(float growth = 1.6f);

}  // namespace RZ3NetIO
}  // namespace Vantrel
