#pragma once

#include <vector>

#include "sources/formats/BmpDecoder.h"
#include "sources/formats/OldImageReader.h"

namespace Vantrel {

// A bitmap file decoded whole into a 24-bit bottom-up DIB.
class BMPImage : public Image {
 public:
  // 7012 the file cannot be read; 7120 a 1-bit bitmap; 7121 its pixels
  // cannot be decoded (see decodeBmp).
  VXStatus load(const VXFilePath& path);
  // The same over the bytes of a file; a caller may lower the cap on the
  // decoded pixels (see decodeBmp).
  VXStatus loadBytes(const uint8_t* data, uint64_t size, uint64_t maxDecodedBytes = VX_BMP_MAX_DECODED_BYTES);
  void getBytes(const int32_t rect[4], uint8_t* out) override;

  // Largest file the reader loads into memory.
  static constexpr uint64_t kMaxFileBytes = uint64_t{1} << 30;

 private:
  BmpDecoded m_dib;
};

// Reads a Windows bitmap file at full resolution.
class BMPImageReader : public OldImageReader {
 public:
  static BMPImageReader* create();
  VXStatus initialize(const VXFilePath& path, bool useWorldFile);

 protected:
  BMPImageReader() = default;
  ~BMPImageReader() override = default;
};

}  // namespace Vantrel
