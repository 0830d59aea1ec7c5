#pragma once

#include "foundation/base/VXStatus.h"
#include "foundation/model/VXICountedRef.h"
#include "foundation/model/VXIImageStage.h"
#include "foundation/model/VXIPixel.h"

namespace Vantrel {

// The steps by which a file written from an image (vx-scene's outputs, Save
// As) or a printed page gets the samples the display chain shows, where the
// writers would otherwise take the stage's samples as they are. Each step
// adds one filter to the head of a chain, or nothing when the image does not
// need it.
class VXIExportSamples {
 public:
  // What a pixel whose opacity is below the alpha mask's threshold (below
  // half: 127 of 255) becomes once the opacity band is dropped.
  enum class Masked {
    // The image's no-data value, else black (0 in every sample; every ink
    // at its most in CMYK, which converts to black): a file written from
    // the image (Save As, vx-scene).
    NoDataOrZero,
    // White, as the view shows it over its white background: a printed
    // page is paper where the screen is.
    White,
  };

  // An image with opacity (straight or premultiplied) through the alpha
  // mask, which drops the opacity band; images without it are left as they
  // are. Put before any resampling, as the view masks before it scales.
  static VXStatus maskOpacity(VXICountedRef<VXIImageStage>& chain, Masked masked);

  // Whether some sample of 8-bit words uses fewer of their bits (4-bit gray
  // in bytes 0 to 15). 1-bit TIFF samples come as 0x00 and 0xFF and use all
  // eight.
  static bool hasNarrowBytes(const VXIPixel& pixel);

  // Samples narrower than their bytes mapped from the image's range (that of
  // their precision when the file declares none) over the whole byte, as the
  // display's dynamic range filter shows them: 4-bit gray as 0, 17 .. 255.
  // Wider samples in 16-bit words keep their values (the writers record
  // their range).
  static VXStatus widenNarrowBytes(VXICountedRef<VXIImageStage>& chain);

  // Whether some sample is a signed integer (8 or 16 bits).
  static bool hasSignedIntegers(const VXIPixel& pixel);

  // Signed integer samples offset by half their precision's range into the
  // unsigned type of their width, the precision kept: a 4-bit sample's -8
  // .. 7 as 0 .. 15, a 12-bit one's -2048 .. 2047 as 0 .. 4095. The display
  // shows them from their range's least (black) to its most (white), which
  // the offset keeps as the order of an unsigned sample: for the outputs
  // that hold no signed samples (PNG, PPM/PGM, JPEG, GIF, BMP). The image's
  // dynamic range, background and no-data move with them. Other images are
  // left as they are.
  static VXStatus offsetSigned(VXICountedRef<VXIImageStage>& chain);

  // Whether some sample of 16-bit words uses fewer of their bits (12-bit
  // JPEG 2000 or JPEG samples, 0 to 4095).
  static bool hasNarrowWords(const VXIPixel& pixel);

  // Samples narrower than their 16-bit words mapped from the image's range
  // (that of their precision when the file declares none) over 8 bits, as
  // the display shows them and Save As writes them: for files whose readers
  // scale each sample by the file's depth (PNG), where 0 to 4095 in 16 bits
  // shows 16 times too dark. Full 16-bit samples keep their values.
  static VXStatus narrowWordsToBytes(VXICountedRef<VXIImageStage>& chain);

  // CMYK in anything but whole bytes (16-bit words of any precision, samples
  // narrower than their bytes) mapped from the image's range over the whole
  // byte, as the display maps every image for its screen, so that the colour
  // transformer converts it as it converts 8-bit CMYK. Other images are left
  // as they are; a type the mapping does not take fails (50201), as the
  // display's own mapping of it does.
  static VXStatus cmykToBytes(VXICountedRef<VXIImageStage>& chain);

  // CMYK to RGB through the colour transformer, as the display chain
  // converts it for its 8-bit screen pixel (CMYK of any depth as bytes
  // first); opacity and other bands after the colour bands travel
  // unchanged. Images the display does not convert (other colour spaces)
  // are left as they are.
  static VXStatus cmykToRgb(VXICountedRef<VXIImageStage>& chain);
};

}  // namespace Vantrel
