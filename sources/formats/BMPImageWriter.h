#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/base/VXByteBuffer.h"
#include "sources/formats/VXIGeoFileImageWriter.h"

namespace Vantrel {

class VXIImageStage;

// Writes a scene as an uncompressed bottom-up Windows bitmap: 8-bit gray
// with a gray palette, or 24-bit colour. Strips arrive top first while the
// file stores the bottom row first, so the whole file is reserved and each
// strip is placed at its final position counted from the end.
class BMPImageWriter : public VXIGeoFileImageWriter {
 public:
  BMPImageWriter();
  ~BMPImageWriter() override;

  // 7 null source; 50403 not uint8; 50402 not gray or RGB, or with alpha.
  // RGB sources are read through a band selection 2, 1, 0 (blue, green,
  // red, the order of the file).
  VXStatus initialize(VXIImageStage* source);

  // 50417 (before anything is opened) for a bitmap whose size or side does
  // not fit the format's 32-bit fields.
  VXStatus writeBegin(const VXIScene& scene) override;
  VXStatus writeStrip(VXISceneBuffer& buffer, const VXIScene& stripScene) override;
  VXStatus writeEnd() override;

  static constexpr uint32_t kFileHeaderBytes = 14;
  static constexpr uint32_t kInfoHeaderBytes = 40;
  static constexpr uint32_t kPaletteBytes = 1024;
  // The format's size and offset fields are 32-bit; its width and height
  // signed 32-bit.
  static constexpr uint64_t kMaxFileBytes = UINT32_MAX;
  static constexpr uint64_t kMaxSide = INT32_MAX;

  // The size of the file of a cols x rows bitmap, gray (with its palette)
  // or colour: the headers and the rows, each padded to 4 bytes.
  static uint64_t fileBytes(uint64_t cols, uint64_t rows, bool gray);
  // Whether a cols x rows bitmap fits the format's fields (writeBegin
  // refuses one that does not).
  static bool fits(uint64_t cols, uint64_t rows, bool gray);

 protected:
  // The stream classes' own statuses (a memory stream that cannot grow)
  // pass through; anything else, above all the C run time's error numbers
  // of a file stream, which are no statuses of this system, is 50410, the
  // writers' status for a failed write.
  VXStatus writeFailureStatus(VXStatus streamStatus) const override;

 private:
  // writeFailureStatus of the stream's last error after a short write.
  VXStatus streamFailure();

  uint32_t m_paddedRowLength = 0;
  uint32_t m_rowLength = 0;
  uint32_t m_padLength = 0;
  uint64_t m_bytesWritten = 0;
  bool m_gray = false;
  std::unique_ptr<VXByteBuffer> m_stripBuffer;
};

}  // namespace Vantrel
