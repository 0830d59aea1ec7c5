#pragma once

#include <memory>
#include <vector>

#include "foundation/base/VXFilePath.h"
#include "foundation/model/VXIGeoImageReader.h"
#include "sources/formats/TiffStreamClient.h"

namespace Vantrel {

class VXIOStreamInf;
class VXTiffTagDirectory;

// Reader of the first image of a TIFF or GeoTIFF file through libtiff, at
// full resolution. The stream is open only while the reader initialises and
// while it decodes a strip.
class TIFFXImageReader : public VXIGeoImageReader {
 public:
  // A new reader holding one reference, null when memory runs out.
  static TIFFXImageReader* create();

  // Opens the file and reads its description. 7012 the file cannot be
  // opened; 7349 libtiff refused it; 7339, 7340, 7341, 7346, 7014 layouts
  // the reader does not map. A read fails where a block it needs is short
  // (7349: its bytes run past the file's end, or an uncompressed block
  // holds fewer than its rows) or corrupt: its decoder failed, or warned
  // that it filled in what it could not decode (7253 for JPEG data, as the
  // JPEG reader says; 7350 for the other codecs). Other blocks still read.
  VXStatus initialize(const VXFilePath& path, bool useWorldFile);
  // The same over a stream the reader takes over (it opens and closes it;
  // memory streams keep their data across a close). name names the source;
  // no world file is looked for without a path.
  VXStatus initializeStream(std::unique_ptr<VXIOStreamInf> stream, const char* name, bool useWorldFile);

  const char* getSourceName() const override { return m_name.c_str(); }
  VXIOStreamInf* getSourceStream() const override { return m_stream.get(); }

  // A transparency mask of the image: a later directory of the file marked
  // as one (NewSubfileType bit 2), or a file beside it named after it with
  // ".msk" added. The reader does not read it: the masked pixels are read
  // as the file holds them.
  enum class Mask { None, Internal, Beside };
  Mask getMask() const { return m_mask; }
  // Directories after the first looked at for a mask.
  static constexpr int kMaxMaskDirectories = 64;

  // Most bytes one decoded strip or tile may take; larger chunks are
  // refused (7349) rather than allocated.
  static constexpr uint64_t kMaxChunkBytes = uint64_t{256} << 20;

 protected:
  explicit TIFFXImageReader(bool readGeoKeys);
  ~TIFFXImageReader() override;

  VXStatus decodeBegin(const VXIPixel& pixel, const VXIScene& scene) override;
  VXStatus decodeStrip(VXISceneBuffer& buffer, const VXIScene& stripScene) override;
  VXStatus decodeEnd() override;

 private:
  VXStatus initializeUnguarded(bool useWorldFile);
  // Looks through the directories after the first for a mask, then reads
  // the first again; with the stream open.
  VXStatus findInternalMask();
  VXStatus describePixel(VXTiffTagDirectory& tags);
  VXStatus describeLayout();
  VXStatus readDynamicRange(VXTiffTagDirectory& tags);
  VXStatus readMetadataAndGeo(VXTiffTagDirectory& tags);
  // For keys that gave no georeference: a pixel scale that gives the pixels
  // no area is said so; other tie points are ground control points,
  // counted in gcps.
  VXStatus noteUnusedGeoTags(const VXTiffTagDirectory& tags, uint32_t& gcps);
  // Decodes chunk index (rows rows) into m_unpacked.
  VXStatus readChunk(uint32_t index, uint32_t rows);
  // The same for YCbCr samples of codecs other than JPEG, converted to RGB
  // by libtiff's RGBA reading.
  VXStatus readChunkAsRgb(uint32_t index, uint32_t rows);
  // Why chunk index did not decode, pending being what libtiff's errors
  // left: its data is short, or corrupt in a way its decoder saw.
  VXStatus chunkFailure(uint32_t index, VXStatus pending);
  // Whether chunk index has no data in the file (byte count or offset 0,
  // or past the end of a short count array). A failed look-up leaves its
  // status pending and answers false.
  bool isSparse(uint32_t index) const;
  // Fills rows rows of m_unpacked with m_sparseSample.
  void fillSparse(uint32_t rows);
  VXStatus decodeStripUnguarded(VXISceneBuffer& buffer, const VXIScene& stripScene);

  bool m_readGeoKeys;
  VXFilePath m_path;
  bool m_hasPath = false;
  std::string m_name;
  TIFF* m_tif = nullptr;
  // Bytes in the file, -1 when the stream could not tell.
  int64_t m_fileBytes = -1;
  Mask m_mask = Mask::None;
  std::unique_ptr<VXIOStreamInf> m_stream;
  std::unique_ptr<TiffStreamClient> m_client;
  uint32_t m_compression = 1;
  uint16_t m_photometric = 0;
  bool m_tiled = false;
  bool m_chunky = false;
  uint16_t m_samplesPerPixel = 1;
  uint16_t m_bitsPerSample = 1;
  uint32_t m_bytesPerSample = 1;  // of the unpacked samples
  uint32_t m_width = 0;
  uint32_t m_height = 0;
  uint32_t m_chunkWidth = 0;
  uint32_t m_chunkHeight = 0;
  uint32_t m_chunksAcross = 0;
  uint32_t m_chunksDown = 0;
  uint64_t m_packedRowBytes = 0;
  uint64_t m_unpackedRowBytes = 0;
  // Samples go through m_paletteTable: colour maps, and gray maps other
  // than the identity ramp.
  bool m_palette = false;
  // Output bands the map gives: 3 for a colour map, 1 for a gray one.
  uint16_t m_paletteBands = 0;
  // The file sample that holds opacity, -1 without one.
  int m_alphaSample = -1;
  // One unpacked sample as a block without data holds it (byte count or
  // offset 0, as GDAL writes blocks it was never given): the no-data value
  // where the file has one, else 0.
  std::vector<uint8_t> m_sparseSample;
  // SampleFormat 2: samples narrower than a byte or word are widened with their sign.
  bool m_signedSamples = false;
  // Palette entries as bytes, band-separate (red, green, blue).
  std::vector<uint8_t> m_paletteTable;
  std::vector<uint8_t> m_packed;
  std::vector<uint8_t> m_unpacked;
  // YCbCr not in JPEG: chunks read through libtiff's RGBA conversion, into
  // m_rgba, then as RGB bytes into m_unpacked.
  bool m_ycbcrToRgb = false;
  std::vector<uint32_t> m_rgba;
};

// The reader as the image server's replies use it: no GeoTIFF keys.
class TIFFImageReader : public TIFFXImageReader {
 public:
  static TIFFImageReader* create();

 protected:
  TIFFImageReader() : TIFFXImageReader(false) {}
  ~TIFFImageReader() override = default;
};

}  // namespace Vantrel
