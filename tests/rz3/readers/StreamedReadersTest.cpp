#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "foundation/base/VXIODynamicMemStream.h"
#include "foundation/base/VXIOStreamUtils.h"
#include "foundation/model/VXIPixel.h"
#include "foundation/model/VXIScene.h"
#include "foundation/model/VXISceneBuffer.h"
#include "rz3/decode/RZ3EncodedFileWriter.h"
#include "rz3/decode/RZ3LosslessEncoder.h"
#include "rz3/net/RZ3NetSimpleContainer.h"
#include "rz3/readers/RZ4letSingleImageReader.h"
#include "tests/support/OrxletFileServer.h"
#include "tests/support/TestPaths.h"

namespace Vantrel {
namespace {

std::string encodeFile(const char* name, int32_t w, int32_t h, uint16_t bands) {
  RZ3LosslessEncoder::Image img;
  img.width = w;
  img.height = h;
  img.bands = bands;
  img.colorCode = RZ3LosslessEncoder::colorCodeFor(bands);
  std::mt19937 rng(5);
  img.samples.assign(bands, std::vector<int32_t>(size_t(w) * h));
  for (auto& band : img.samples)
    for (size_t i = 0; i < band.size(); ++i) band[i] = int32_t((i * 3 + rng() % 17) & 0xFF);
  RZ3LosslessEncoder::Settings s;
  s.levels = 2;
  s.subblockSize = 16;
  s.has16BitField = true;
  RZ3LosslessEncoder::Result enc;
  EXPECT_EQ(RZ3LosslessEncoder::encode(img, s, enc), VX_OK);
  const std::string path = vxtest::scratchDir() + "/" + name;
  EXPECT_EQ(RZ3EncodedFileWriter::writeFile(enc, RZ3EncodedFileWriter::Georeference{}, true, path.c_str()), VX_OK);
  return path;
}

struct Streamed {
  std::unique_ptr<VXIOStreamInf> reply;
  std::unique_ptr<RZ3NetSimpleContainer> container;
  RZ4letSingleImageReader* reader = nullptr;
  ~Streamed() {
    if (reader) reader->release();
  }
  VXStatus open(VXIServerConnection& c) {
    VXStatus st = c.getSchema(reply);
    if (st) return st;
    reply->seek(0, VX_SEEK_BEGIN);
    container = std::make_unique<RZ3NetSimpleContainer>(reply.get());
    if ((st = container->open())) return st;
    reader = RZ4letSingleImageReader::create();
    return reader->initialize(nullptr, container.get(), 0, nullptr, 1, 3, 50000, 9973);
  }
};

std::vector<uint8_t> readAll(VXIImageStage& stage, const VXIScene& scene) {
  const VXIPixel pixel = *stage.getPixelProps();
  VXISceneBuffer buf(pixel, scene.getNumCols(), scene.getNumRows());
  EXPECT_EQ(stage.read(scene, buf), VX_OK);
  std::vector<uint8_t> out;
  for (int b = 0; b < pixel.getNumBands(); ++b)
    for (int r = 0; r < scene.getNumRows(); ++r) {
      const uint8_t* p = static_cast<const uint8_t*>(buf.getBandData(b)) + r * buf.getRowBytes(b);
      out.insert(out.end(), p, p + scene.getNumCols());
    }
  return out;
}

TEST(RZ4letSingleImageReader, FetchesUntilBestQualityAndSavesTheCache) {
  const std::string path = encodeFile("reader_stream.rz4", 90, 70, 3);
  OrxletFileServer server;
  ASSERT_EQ(server.open(path), VX_OK);
  Streamed s;
  ASSERT_EQ(s.open(server.server()), VX_OK);
  OrxletImageReaderInterface& face = *s.reader;
  EXPECT_EQ(face.setMaxRequestSize(768), VX_OK);
  EXPECT_EQ(face.getMaxRequestSize(), 768u);
  const VXIScene scene(0, 0, 90, 70, 1.0);
  EXPECT_FALSE(face.isBestQuality(scene));
  for (int i = 0; i < 1000 && !face.isBestQuality(scene); ++i) {
    bool changed = false;
    ASSERT_EQ(face.fetchDataForScene(scene, &server.server(), changed), VX_OK);
  }
  EXPECT_TRUE(face.isBestQuality(scene));
  EXPECT_LE(server.server().largestRequest.load(), 768);
  const std::vector<uint8_t> streamed = readAll(*s.reader, scene);

  std::unique_ptr<VXIODynamicMemStream> cache(newMemoryStream());
  ASSERT_EQ(face.writeData(*cache), VX_OK);
  Streamed again;
  ASSERT_EQ(again.open(server.server()), VX_OK);
  cache->seek(0, VX_SEEK_BEGIN);
  ASSERT_EQ(again.reader->readData(*cache), VX_OK);
  EXPECT_EQ(readAll(*again.reader, scene), streamed);
}

TEST(RZ4letSingleImageReader, StreamedFaceSettings) {
  OrxletFileServer server;
  ASSERT_EQ(server.open(encodeFile("reader_settings.rz4", 32, 32, 1)), VX_OK);
  Streamed s;
  ASSERT_EQ(s.open(server.server()), VX_OK);
  OrxletImageReaderInterface& face = *s.reader;
  EXPECT_FLOAT_EQ(face.getQualityThreshold(), 1.0f);
  EXPECT_EQ(face.setQualityThreshold(0.0f), 1);
  EXPECT_EQ(face.setQualityThreshold(1.5f), 1);
  EXPECT_EQ(face.setQualityThreshold(0.5f), VX_OK);
  EXPECT_FLOAT_EQ(face.getQualityThreshold(), 0.5f);
  EXPECT_FLOAT_EQ(face.getLumaWeight(), 2.0f);
  EXPECT_FLOAT_EQ(face.getFourthBandWeight(), -1.0f);
  EXPECT_FLOAT_EQ(face.getLevelWeight(), 2.0f);
  EXPECT_FLOAT_EQ(face.getEstimateBlend(), 0.0f);
  EXPECT_EQ(face.setLevelWeight(3.0f), VX_OK);
  EXPECT_FLOAT_EQ(face.getLevelWeight(), 3.0f);
  EXPECT_EQ(face.setTargetSize(5000), VX_OK);
  EXPECT_EQ(face.getTargetSize(), 5000);
  EXPECT_EQ(face.setMaxRequestSize(0xFFFFFFFFu), VX_OK);
}

}  // namespace
}  // namespace Vantrel
