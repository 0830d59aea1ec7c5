#pragma once

#include <memory>
#include <string>

#include "foundation/base/VXFilePath.h"
#include "foundation/model/VXIGeoImageReader.h"

namespace Vantrel {

class VXIOStreamInf;
class Jpeg12Decoder;
struct JpegDecompressState;
struct JpegScanScout;

// Reads a JPEG file at full resolution: 8-bit files through libjpeg, whose
// source manager opens the stream only while it fills its 64 KiB buffer;
// files the 8-bit decoder refuses are tried as 12-bit JPEG through GDAL and
// come out as uint16. Reading a scene top to bottom decodes the file once;
// a strip above the decoder's position starts it again from the beginning.
class JpegImageReader : public VXIGeoImageReader {
 public:
  static JpegImageReader* create();

  // 3 the file does not exist; 7012 it cannot be opened; 7251 a component
  // count other than 1, 3 or 4; 7252 neither decoder can read it; 7253 its
  // header ends early. A read fails with 7253 where the data ends early or
  // is corrupt, from the rows where libjpeg meets that on: it is never
  // delivered as the decoder's filler. A scan whose codes end before the
  // bytes written for them (bytes left before the next marker) fails the
  // reads that need the restart interval that holds them, or every read of
  // a file without restart markers; a read that ends above the last row
  // has the intervals it needs checked before it delivers a row.
  VXStatus initialize(const VXFilePath& path, bool useWorldFile);
  // The same over a stream the reader takes over (no 12-bit fallback and no
  // world file without a path).
  VXStatus initializeStream(std::unique_ptr<VXIOStreamInf> stream, const char* name);

  const char* getSourceName() const override;
  VXIOStreamInf* getSourceStream() const override { return m_stream.get(); }
  // How many times the 8-bit decoder started decompressing the file
  // (opening it reads the header only).
  int getDecodeStarts() const { return m_starts; }

  static constexpr uint32_t kFillBytes = 65536;

 protected:
  JpegImageReader();
  ~JpegImageReader() override;

  VXStatus decodeBegin(const VXIPixel& pixel, const VXIScene& scene) override;
  VXStatus decodeStrip(VXISceneBuffer& buffer, const VXIScene& stripScene) override;
  VXStatus decodeEnd() override { return VX_OK; }

 private:
  VXStatus setupDecoder();
  VXStatus decode12(VXISceneBuffer& buffer, const VXIScene& stripScene);

  std::unique_ptr<VXIOStreamInf> m_stream;
  std::string m_name;
  VXFilePath m_path;
  bool m_hasPath = false;
  int64_t m_fileSize = 0;
  std::unique_ptr<JpegDecompressState> m_state;
  // What a second decoder learnt of the scan ahead of the reads.
  std::unique_ptr<JpegScanScout> m_scout;
  std::unique_ptr<Jpeg12Decoder> m_decoder12;
  bool m_eightBit = true;
  int m_starts = 0;
};

}  // namespace Vantrel
