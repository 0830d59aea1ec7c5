#pragma once

#include "foundation/base/VXStatus.h"

namespace Vantrel {

class VXISceneBuffer;

// The buffer's window, band-interleaved by pixel, into out (rows x columns
// x bytes per pixel). Bands of one sample size take a typed path that keeps
// the output sequential; other layouts go through
// VXISceneBuffer::exportInterleaved (and its refusals: 50001 for 8-byte
// samples).
VXStatus interleaveRows(const VXISceneBuffer& buffer, void* out);

}  // namespace Vantrel
