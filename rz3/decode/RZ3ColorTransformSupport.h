#pragma once

#include <cstdint>
#include <memory>

namespace Vantrel {

class RZ3ImageInfo;
class RZ3BandSet;

// The exactly reversible RGB <-> YIQ lifting transform (Q14 fixed point) of
// the first three bands, applied to wavelet coefficients per subblock.
namespace RZ3ColorTransformSupport {

class Transformer {
 public:
  virtual ~Transformer() = default;
  // Transforms, in place, height rows of width words starting at column
  // `columnOffset` of row 0; rows are `rowStride` words apart. Only bands
  // 0-2 are touched.
  virtual void apply(int32_t* const* bands, int32_t rowStride, int32_t columnOffset, int32_t width,
                     int32_t height) const = 0;
};

class RGB2YIQ : public Transformer {
 public:
  void apply(int32_t* const* bands, int32_t rowStride, int32_t columnOffset, int32_t width,
             int32_t height) const override;
  // One position; the caller's encoder checks each against the inverse.
  static void forward(int32_t& r, int32_t& g, int32_t& b, bool use32BitForm);
  static bool chooses32BitForm(int32_t r, int32_t g, int32_t b);
};

class YIQ2RGB : public Transformer {
 public:
  void apply(int32_t* const* bands, int32_t rowStride, int32_t columnOffset, int32_t width,
             int32_t height) const override;
  static void inverse(int32_t& a0, int32_t& a1, int32_t& a2);
};

// A transformer exists only for transform codes 4, 7, 10 and 13; with a band
// selection whose size differs from the image's, the image must have at
// least 3 bands and the selection must hold bands 0, 1 and 2.
bool appliesTo(uint32_t transformCode, uint16_t imageBands, const RZ3BandSet* selection);
std::unique_ptr<Transformer> create(const RZ3ImageInfo& info, bool decode, const RZ3BandSet* selection);

}  // namespace RZ3ColorTransformSupport
}  // namespace Vantrel
