#pragma once

#include <memory>
#include <string>
#include <vector>

#include "foundation/model/VXIImageStage.h"
#include "foundation/model/VXIOverrideFullStack.h"

namespace Vantrel {

class VXIImage;
class VXIMetadataDatabase;
class VXIOStreamInf;
class VXISceneBuffer;

// Base of every reader: the full stack of stored properties, the geometry
// answers of a single image, and band selection for readers whose decode
// hooks always deliver all bands in the image's order.
class VXIImageReader : public VXIOverrideFullStack<VXIImageStage> {
 public:
  // selectsBands: true when the decode hooks handle any requested pixel
  // themselves; false when the base selects and orders bands for them.
  explicit VXIImageReader(bool selectsBands);

  // 50015 outside the stored magnification range, else the size at mag.
  VXStatus getDimsAtMag(double magnification, uint32_t& width, uint32_t& height) const override;
  // 0x10 (scaled) off magnification 1 inside the range; 0x4 (cropped) when
  // the scene is narrower or lower than the image at its magnification.
  uint32_t getModifications(const VXIScene& scene) const override;

  VXStatus readBegin(const VXIPixel& pixel, const VXIScene& scene) override;
  VXStatus readStrip(VXISceneBuffer& buffer, const VXIScene& stripScene) override;
  VXStatus readEnd() override;

  // columns x rows x bytes per pixel / 1024.
  int64_t getEncodingCost(const VXIScene& scene) const override;
  // The scene clipped to the image; the unchanged scene when nothing is left.
  bool getReaderScene(const VXIScene& scene, VXIScene& readerScene) const override;
  VXIMaskSource* getMaskSource() const override { return nullptr; }
  // Readers read power-of-two magnifications only.
  bool supportsMagnificationMode(int mode) const override { return false; }

  // Names the data source in messages (file name or stream identification);
  // borrowed.
  virtual const char* getSourceName() const = 0;
  // The stream the reader reads its image's bytes from, or one of its
  // clones (borrowed; null for a reader that reads no stream of its own
  // during a read). A read delivers only the file that stream first
  // opened: every strip asks it after its bytes are read, and a failed
  // read asks it before its failure is reported (see checkedRead).
  virtual VXIOStreamInf* getSourceStream() const { return nullptr; }

  bool selectsBands() const noexcept { return m_selectsBands; }

  // What the file holds that the image does not carry, each in words a
  // person acts on, without the file's name ("its no-data value -9999 is not
  // used: 8-bit unsigned samples cannot hold it"), in the order met, each
  // once: the tools tell them as warnings, so that nothing is dropped
  // without a word.
  const std::vector<std::string>& getNotes() const noexcept { return m_notes; }
  VXStatus addNote(const std::string& note);

  // geo as the image's georeference when it gives the pixels an area
  // (VXIGeoCoord::mapsArea). A map that gives none (a pixel size of 0 or
  // not finite, steps along one line) places the image nowhere, and a
  // writer would make up steps for it: the georeference stays as it was
  // (the implicit one when there was none) and a note says so, naming where
  // the map was read (source: "GeoTIFF keys", "world file").
  VXStatus adoptGeoCoord(const VXIGeoCoord& geo, const char* source);
  // The no-data pixel of values (one per band of the image's pixel) when
  // the samples hold every one (VXIImageUtils::sampleHolds); otherwise the
  // image has none and a note names the values. Wrapped into the samples'
  // range (-9999 as 241 in bytes) the value would hide every real pixel of
  // the wrapped value.
  VXStatus adoptNoDataValues(const std::vector<double>& values);

  // Copies every property of image (dimensions, pixel properties, special
  // pixels, table, dynamic range, georeference, magnification range,
  // metadata) and drops the metadata records that restate them. Null only
  // gives an empty metadata database. image may be this reader.
  VXStatus initFromImage(const VXIImage* image);
  // Properties from the reader's own, already filled metadata database:
  // pixel layout (when propsFromMetadata; pixelProps is adjusted in place),
  // dynamic range, background and no-data pixels, lookup table, georeference
  // (when geoFromMetadata, else untouched), then the restating records go.
  VXStatus initFromMetadata(VXIMetadataDatabase* metadata, VXIPixel& pixelProps, bool propsFromMetadata,
                            bool geoFromMetadata);

 protected:
  ~VXIImageReader() override;

 private:
  // The full-band buffer a selecting read decodes into; kept for the read so
  // that a large read does not allocate once per strip.
  VXStatus selectionScratch(int32_t cols, int32_t rows, VXISceneBuffer*& scratch);
  // What a step of a read (delivered: a strip's samples are in the buffer)
  // reports once the source stream's file was asked: 145014 or 145015 in
  // place of a strip read from a file that changed since the stream first
  // opened it, and in place of any failure (the failure may be the
  // change's: bytes cut short, another file's bytes at the old offsets).
  // An interrupt stays what it is.
  VXStatus checkedRead(VXStatus status, bool delivered) const;
  VXStatus readStripUnchecked(VXISceneBuffer& buffer, const VXIScene& stripScene);

  bool m_selectsBands;
  std::unique_ptr<VXISceneBuffer> m_scratch;
  std::vector<std::string> m_notes;
};

}  // namespace Vantrel
