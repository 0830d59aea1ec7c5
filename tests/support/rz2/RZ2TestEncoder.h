#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "rz2/RZ2Quantizer.h"
#include "tests/support/ClassicMetadataBuilder.h"

namespace vxtest {

// An image to code: one plane per band, row-major, values in the output's
// terms (gray; R, G, B; or R, G, B and the fourth band).
struct RZ2TestImage {
  int32_t width = 0;
  int32_t height = 0;
  int bands = 1;
  std::vector<std::vector<double>> planes;
};

struct RZ2EncodeOptions {
  int levels = 3;
  // Quantisation step; 0 or less picks the least whole step of at least 1
  // at which every coefficient fits the 16 bits a block codes it in.
  double step = 1.0;
  // What a finer step does to the coefficients that do not fit: tests
  // clamp them to reach the codes' ends.
  Vantrel::RZ2Overflow overflow = Vantrel::RZ2Overflow::kClamp;
  int blockWidth = 32;
  int blockHeight = 32;
  int groupSize = 64;
  // False writes "IMAGE::NO_DITHER".
  bool dither = true;
  uint8_t version[3] = {1, 1, 0};
  // Metadata block at the end (with its FF D0 marker); else two trailing
  // bytes close the file.
  bool metadata = true;
  // Output sample type the metadata announces: 0 uint8, 2 uint16, 1 float32.
  int dataTypeCode = 0;
  // Records added to the metadata block.
  std::function<void(ClassicMetadataBuilder&)> records;
  // Optional header markers in the order written (0xD0, 0xD2, 0xD3); the
  // reader only follows D0, D2, D3 in that order. D0 is written only with
  // metadata.
  std::vector<uint8_t> markers = {0xD0, 0xD3};
  // FF D2 window: x0, y0, x1, y1 at level `levelOffset`.
  bool window = false;
  uint32_t windowRect[4] = {0, 0, 0, 0};
  uint32_t levelOffset = 0;
  std::set<int> absentSubbands;
  // (subband, group, band) pairs whose band is left out.
  std::function<bool(int, int64_t, int)> missingBand;
  // All-zero blocks written as blocks without coefficients.
  bool emptyBlocks = false;
  // Odd rows of groups split half a group further left, so that groups span
  // cells of the grid.
  bool irregularGrid = false;
};

// One coded block: where it is, its table and the integers coded.
struct RZ2CodedBlock {
  int subband = 0;
  int64_t group = 0;
  int band = 0;
  int64_t block = 0;
  int64_t x0 = 0, y0 = 0, x1 = -1, y1 = -1;
  int64_t offset = 0;      // of its marker in the file
  int64_t bandOffset = 0;  // of its band's data
  int64_t byteCount = 0;   // marker and data
  uint8_t counts[16] = {};
  std::vector<uint8_t> symbols;
  std::vector<int32_t> values;  // raster order over the block
};

struct RZ2EncodeResult {
  std::vector<uint8_t> bytes;
  std::vector<RZ2CodedBlock> blocks;
  // The step the file was coded with, and the least step at which every
  // coefficient fits 16 bits (a finer step given is refused).
  double step = 0;
  double leastStep = 0;
};

// Codes the image: colour transform (YIQ for 3 and 4 bands), forward 9/7 of
// the decoder's lifting undone in reverse order, the quantiser
// i = sign(v) floor(|v| + 0.44) with v = c * gain / step, Huffman tables
// limited to 16 bits from each band's symbol frequencies, and the layout
// with back-patched offsets. False when the options cannot be met, among
// them a step too fine for the coefficients when they are not clamped
// (result.leastStep says the least).
bool encodeRZ2(const RZ2TestImage& image, const RZ2EncodeOptions& options, RZ2EncodeResult& result);

// The same bytes as a type-7 packet (image id `imageId`) of an RZ3
// container of no other images.
std::vector<uint8_t> embedRZ2InContainer(const std::vector<uint8_t>& rz2, uint32_t imageId);

// A deterministic test picture: smooth gradients, a few edges and noise.
RZ2TestImage makeRZ2TestPicture(int32_t width, int32_t height, int bands, uint32_t seed,
                                double maxValue = 255.0);

// Code-length counts (16) and symbols of a canonical Huffman code for the
// frequencies of the 256 symbols, limited to 16 bits.
void huffmanFromFrequencies(const std::vector<uint64_t>& frequencies, uint8_t counts[16],
                            std::vector<uint8_t>& symbols);

}  // namespace vxtest
