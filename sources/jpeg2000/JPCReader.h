#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/base/VXIODynamicMemStream.h"
#include "foundation/model/VXICountedRef.h"
#include "foundation/model/VXIGeoImageReader.h"
#include "foundation/model/VXIImageStageManager.h"
#include "sources/jpeg2000/J2KCodec.h"

namespace Vantrel {

class Jpeg2000ReaderSource;
class J2KBytesStream;
class VXIMetadataDatabase;

// The image reader of one codestream of a JPEG 2000 source. A scene at
// magnification 2^-r is decoded with r resolution levels discarded and the
// decoder restricted to the scene's region, so no resolution above the one
// asked for is ever reconstructed.
class JPCReader : public VXIGeoImageReader {
 public:
  // Decoded samples are held as int32 planes in row bands of at most this
  // many bytes; a larger scene is decoded band by band.
  static constexpr uint64_t kMaxBandBytes = uint64_t{64} << 20;
  // Smallest side the lowest magnification keeps.
  static constexpr uint32_t kMinSide = 16;

  static JPCReader* create();

  // rate: bits per pixel limiting the bytes read (-1: no limit). 50902 more
  // than 65535 components, 50903 more than 16 bits, 50926 components that
  // differ, 50920 an unknown progression order, 50905 a decoder error.
  VXStatus initialize(VXIImageStageManager* manager, Jpeg2000ReaderSource* source, int index, bool persistent,
                      double rate, const VXIMetadataDatabase* metadata);

  // 50015 outside the magnification range.
  VXStatus getDimsAtMag(double magnification, uint32_t& width, uint32_t& height) const override;
  uint32_t getModifications(const VXIScene& scene) const override;
  const char* getSourceName() const override;

  // How the decoder's warnings and errors are taken (J2KErrorHandler modes);
  // the manager's are silent warnings and errors raised as 50905.
  void setMessageModes(int warningMode, int errorMode) {
    m_warningMode = warningMode;
    m_errorMode = errorMode;
  }

  // The limit the rate gave (0 for none).
  uint64_t getByteLimit() const { return m_byteLimit; }
  int getCodestreamIndex() const { return m_index; }

 protected:
  JPCReader();
  ~JPCReader() override;

  VXStatus decodeBegin(const VXIPixel& pixel, const VXIScene& scene) override;
  VXStatus decodeStrip(VXISceneBuffer& buffer, const VXIScene& stripScene) override;
  VXStatus decodeEnd() override;

 private:
  VXStatus readCodestreamParams(double rate);
  VXStatus initImageProps(const VXIMetadataDatabase* metadata);
  VXIColorSpace colourSpace() const;
  // Decodes the band of region rows starting at row (level coordinates).
  VXStatus decodeBand(int64_t row);
  VXStatus copyStrip(VXISceneBuffer& buffer, const VXIScene& stripScene);

  Jpeg2000ReaderSource* m_source = nullptr;
  int m_index = 0;
  VXICountedRef<VXIImageStageManager> m_manager;
  bool m_persistent = false;
  int32_t m_x0 = 0, m_y0 = 0;
  J2KCodestreamInfo m_info;
  int m_layers = 0;
  int m_decodes = 0;
  uint64_t m_byteLimit = 0;
  int m_warningMode = J2KErrorHandler::kSilent;
  int m_errorMode = J2KErrorHandler::kRaise;

  // The scene being read: level, region at that level [rx0, rx1) x [ry0, ry1)
  // in canvas coordinates, the components decoded and the band held.
  int m_reduce = 0;
  int64_t m_rx0 = 0, m_ry0 = 0, m_rx1 = 0, m_ry1 = 0;
  int32_t m_x0r = 0, m_y0r = 0;
  std::vector<uint32_t> m_decoded;  // ascending; empty: all components
  std::unique_ptr<J2KCodec> m_band;
  // The completion of what the rate's limit keeps, made once per scene.
  std::shared_ptr<J2KBytesStream> m_limited;
  int64_t m_bandY0 = 0, m_bandY1 = 0;
  bool m_active = false;
};

}  // namespace Vantrel
