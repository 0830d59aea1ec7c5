#pragma once

#include <cstdint>

namespace Vantrel {

// Two's-complement wrapping arithmetic for the decoder's integer paths:
// coefficients come from files, and damaged data must give some value, not
// undefined behaviour. Valid images never wrap.
namespace RZ3WrapMath {
inline int32_t add(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }
inline int32_t sub(int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); }
}  // namespace RZ3WrapMath

}  // namespace Vantrel
