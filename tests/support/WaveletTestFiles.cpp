/*
 * Generates RZ3 wavelet container files for tests from image descriptions. Each image's samples
 * come from waveletTestSample, are losslessly encoded on one thread, and its packets (header,
 * optional georeference and classic metadata, optional planeset) are added to a packet database,
 * with a contents packet last when asked for. The planeset is added as an indirect object whose
 * delegate writes the shared encoder result when the database writes. Any failed step gives empty
 * bytes, which writeWaveletTestFile reports as VX_ERR_FAILURE.
 */
#include "tests/support/WaveletTestFiles.h"

#include <cstdio>
#include <memory>
#include <new>

#include "foundation/base/VXIODynamicMemStream.h"
#include "foundation/model/VXIMetadataClassicalWriter.h"
#include "rz3/container/DB.h"
#include "rz3/container/RZ3ContentsPacket.h"
#include "rz3/container/RZ3HeaderPacket.h"
#include "rz3/container/RZ3MetadataPacket.h"
#include "rz3/container/RZ3Packet.h"
#include "rz3/container/RZ3PacketDB.h"
#include "rz3/container/RZ3PacketType.h"
#include "rz3/container/RZ3PlaneWriter.h"
#include "rz3/container/RZ3SubblockIter.h"
#include "rz3/container/RZ3SubblockPlane.h"
#include "rz3/decode/RZ3EncodedFileWriter.h"
#include "rz3/decode/RZ3LosslessEncoder.h"
#include "tests/support/LosslessTestImage.h"
#include "tests/support/MemStreamBytes.h"

using namespace Vantrel;

namespace vxtest {

namespace {

// Shares ownership of the encoder result so it stays alive until the database calls writeTo.
class Planeset final : public DBIndirectStreamDelegate {
 public:
  explicit Planeset(std::shared_ptr<RZ3LosslessEncoder::Result> r) : m_r(std::move(r)) {}

  VXStatus writeTo(VXIOStreamInf& stream) override {
    return RZ3EncodedFileWriter::writePlaneset(*m_r, stream);
  }

 private:
  std::shared_ptr<RZ3LosslessEncoder::Result> m_r;
};

}  // namespace

// A deterministic sample with wrapping uint32 arithmetic: x 2, y 3, band 0, seed 0 gives 14 + 39 +
// (6 >> 3 = 0) = 53. sampleType 7 keeps 16 bits of v x 37, any other type the low 8 bits.
int32_t waveletTestSample(const WaveletTestImage& im, uint16_t band, int32_t x, int32_t y) {
  if (int(band) == im.zeroBand) return 0;
  const uint32_t v = uint32_t(x) * 7u + uint32_t(y) * 13u + uint32_t(band) * 61u + im.seed * 29u +
                     ((uint32_t(x) * uint32_t(y)) >> 3);
  return im.sampleType == 7 ? int32_t((v * 37u) & 0xFFFFu) : int32_t(v & 0xFFu);
}

std::vector<uint8_t> buildWaveletTestFile(const WaveletTestFile& file) {
  RZ3PacketDB db;
  db.setVersion(file.rz4 ? RZ3Version{3, 4, 0, 97} : RZ3Version{3, 0, 26, 111});
  // A non-zero first part of file.version replaces the default chosen by rz4.
  if (file.version[0] != 0)
    db.setVersion(RZ3Version{file.version[0], file.version[1], file.version[2], file.version[3]});
  for (const WaveletTestImage& im : file.images) {
    const RZ3LosslessEncoder::Image img =
        losslessTestImage(im.width, im.height, im.bands, im.sampleType,
                          [&](uint16_t b, int32_t x, int32_t y) { return waveletTestSample(im, b, x, y); });
    RZ3LosslessEncoder::Settings set;
    set.levels = im.levels;
    set.subblockSize = im.subblockSize;
    set.yiq = im.yiq;
    set.layout = im.layout;
    set.threads = 1;
    auto enc = std::make_shared<RZ3LosslessEncoder::Result>();
    if (RZ3LosslessEncoder::encode(img, set, *enc) != VX_OK) return {};
    enc->info.imageId = im.imageId;

    // The overrides change the header's copy only, after encoding, so the header can describe
    // other data than the planes.
    auto info = std::make_unique<RZ3ImageInfo>(enc->info);
    if (im.colorCodeOverride != 0) info->colorCode = im.colorCodeOverride;
    if (im.sampleTypeOverride != 0) info->sampleType = im.sampleTypeOverride;
    auto* header = new RZ3HeaderPacket(RZ3HeaderPacket::headerFor(*info));
    header->setInfo(std::move(info));
    if (!db.addObject(header)) return {};
    if (im.geo) {
      RZ3EncodedFileWriter::Georeference geo;
      geo.present = true;
      geo.upperLeftX = im.upperLeftX;
      geo.upperLeftY = im.upperLeftY;
      geo.xResolution = im.xResolution;
      geo.yResolution = im.yResolution;
      if (RZ3EncodedFileWriter::addGeoreference(db, geo, im.imageId) != VX_OK) return {};
    }
    if (!im.classicMetadata.empty()) {
      auto* meta = new RZ3MetadataPacket(RZ3PacketType(kRZ3PacketMetadata, 1, 0, im.imageId, 0, 0));
      meta->setData(im.classicMetadata);
      if (!db.addObject(meta)) return {};
    }
    if (im.withPlaneset &&
        !db.addIndirectObject(RZ3PacketType(kRZ3PacketPlaneset, 0, 0, im.imageId, 0, 1), new Planeset(enc)))
      return {};
  }
  // A negative contentsImageId leaves the contents packet out.
  if (file.contentsImageId >= 0) {
    auto* cp = new RZ3ContentsPacket(RZ3PacketType(kRZ3PacketContents, 0, 0, 0, 1, 0), &db);
    cp->imageId = uint32_t(file.contentsImageId);
    if (!db.addObject(cp)) return {};
  }
  auto out = emptyMemStream();
  if (db.writeAll(*out) != VX_OK) return {};
  return bytesOf(*out);
}

// Empty bytes give VX_ERR_FAILURE; a file that cannot be opened, a short write or a failed close
// give VX_ERR_SYSTEM.
VXStatus writeWaveletTestFile(const WaveletTestFile& file, const std::string& path) {
  const std::vector<uint8_t> bytes = buildWaveletTestFile(file);
  if (bytes.empty()) return VX_ERR_FAILURE;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return VX_ERR_SYSTEM;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok ? VX_OK : VX_ERR_SYSTEM;
}

std::vector<uint8_t> classicGeoBlock(double x, double y, double xRes, double yRes, const std::string& wkt) {
  return Vantrel::VXIMetadataClassicalWriter::georeferenceBlock(x, y, xRes, yRes, wkt);
}

}  // namespace vxtest
