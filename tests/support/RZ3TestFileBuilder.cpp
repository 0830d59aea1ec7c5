/*
 * Builds RZ3 container bytes in memory from test descriptions, using the production packet and
 * plane writers. Each image gets a header packet from makeTestInfo, optional metadata packets and
 * a planeset packet whose bytes PatternPlanesetDelegate writes when the database writes everything
 * out; a contents packet and a raw packet may follow. Plane contents come from expectedPlane,
 * which is a pure function of the seed and the plane descriptor built on mix, so a test can
 * recompute every stored plane.
 */
#include "tests/support/RZ3TestFileBuilder.h"

#include <memory>

#include "rz3/container/RZ3ContentsPacket.h"
#include "rz3/container/RZ3HeaderPacket.h"
#include "rz3/container/RZ3ImageProperties.h"
#include "rz3/container/RZ3MetadataPacket.h"
#include "rz3/container/RZ3PacketType.h"
#include "rz3/container/RZ3PlaneDescIter.h"
#include "rz3/container/RZ3PlaneWriter.h"
#include "rz3/container/RZ3SubblockPlane.h"
#include "rz3/container/RZ3UnknownPacket.h"
#include "tests/support/MemStreamBytes.h"

using namespace Vantrel;

namespace vxtest {

namespace {
// Multiplies, xors and shifts two values into one; unsigned arithmetic wraps, so the result is the
// same for the same inputs on every run.
uint32_t mix(uint32_t a, uint32_t b) {
  uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u + (a << 6) + (a >> 2));
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  return h;
}

// Walks every plane descriptor of the image in its order kind and either writes the pattern's
// plane or skips it, so the writer sees one call per descriptor.
class PatternPlanesetDelegate final : public DBIndirectStreamDelegate {
 public:
  PatternPlanesetDelegate(const RZ3TestImage& image) : m_image(image), m_info(makeTestInfo(image)) {}
  VXStatus writeTo(VXIOStreamInf& s) override {
    // A null writer or an iterator that will not start gives status 1; any writer failure returns
    // at once without calling end().
    auto w = createFilePlaneWriter(m_image.orderKind, m_image.layout, &s, nullptr, m_image.has16BitField);
    if (!w) return 1;
    VXStatus st = w->begin();
    if (st != VX_OK) return st;
    RZ3PlaneDescIter it;
    if (!it.init(m_info, m_image.orderKind)) return 1;
    std::vector<uint8_t> data;
    for (; !it.isDone(); it.next()) {
      uint16_t v16;
      bool raw;
      if (!expectedPlane(m_image, it.desc(), data, v16, raw)) {
        st = w->skipPlane();
      } else {
        RZ3SubblockPlane p;
        p.set(data.data(), false, static_cast<int32_t>(data.size()), v16, raw);
        st = w->writePlane(it.desc(), p);
      }
      if (st != VX_OK) return st;
    }
    return w->end();
  }

 private:
  RZ3TestImage m_image;
  RZ3ImageInfo m_info;
};
}  // namespace

// The geometry is finished before the crop and band ranges are set, so those apply to the finished
// info; planeCount and the 0..255 range are fixed for every test image.
RZ3ImageInfo makeTestInfo(const RZ3TestImage& im) {
  RZ3ImageInfo info;
  info.imageId = im.imageId;
  info.width = im.width;
  info.height = im.height;
  info.levelCount = im.levels;
  info.bandCount = im.bands;
  info.planeCount = 32;
  info.subblockSize = im.subblockSize;
  info.sampleType = im.sampleType;
  info.rangeMin = 0;
  info.rangeMax = 255;
  info.colorCode = im.colorCode;
  info.transformCode = 0;
  info.codingWord = 0;
  info.codingByte = 0;
  info.localValueA = 0;
  info.has16BitField = im.has16BitField;
  (void)info.finish();  // fixed, valid geometry; the tests check the files built from it
  if (im.cropped) {
    info.setValidRect(im.valid.x0, im.valid.y0, im.valid.x1, im.valid.y1);
    info.setLevelOffset(im.levelOffset);
  }
  if (im.bandRanges) {
    std::vector<RZ3BandRange> r(im.bands);
    for (uint16_t b = 0; b < im.bands; ++b) {
      // Band b gets step 0.5+b and base -b; for example, band 2 has step 2.5 and base -2.
      r[b].step = 0.5f + b;
      r[b].base = -1.0f * b;
    }
    (void)info.setBandRanges(r.data(), false);  // no validation asked: only memory can fail
  }
  return info;
}

bool expectedPlane(const RZ3TestImage& im, const RZ3PlaneDesc& d, std::vector<uint8_t>& data,
                   uint16_t& value16, bool& raw) {
  // The first hash depends only on the subband and subblock index; for example, a value of 10
  // drops every plane of that subblock, and 8 (8 % 7 == 1) drops band 0's planes 0..3, so its run
  // starts at plane 4.
  const uint32_t sb = mix(mix(im.seed, d.subband), static_cast<uint32_t>(d.index));
  if (sb % 5 == 0) return false;                                // some subblocks store nothing
  if (sb % 7 == 1 && d.band == 0 && d.plane < 4) return false;  // runs starting late
  const uint32_t h = mix(mix(sb, d.band), d.plane);
  // A second hash per band and plane drops single planes where it divides by 3.
  if (h % 3 == 0) return false;
  // Lengths run from 1 to 23 bytes; value16 takes bits 8..23 of the hash and raw takes bit 6.
  const size_t len = 1 + h % 23;
  data.resize(len);
  for (size_t i = 0; i < len; ++i) data[i] = static_cast<uint8_t>(mix(h, static_cast<uint32_t>(i)));
  value16 = static_cast<uint16_t>(h >> 8);
  raw = (h & 0x40) != 0;
  return true;
}

std::vector<uint8_t> testPropertiesBlock() {
  RZ3ImageProperties p;
  p.hasGeo = true;
  p.upperLeftX = 500000.5;
  p.upperLeftY = 4100000.25;
  p.xResolution = 0.5;
  p.yResolution = -0.5;
  p.noDataPixel = std::make_unique<VXIPixel>(0x0101, 1, 1, nullptr);
  p.noDataPixel->getSample(0)->setValueUint8(7);
  auto m = emptyMemStream();
  // An empty vector marks a failed write.
  if (p.write(*m) != VX_OK) return {};
  return bytesOf(*m);
}

// Packets go in this order: for each image its header, the kind-1 metadata, the kind-3 metadata
// and the planeset, then the contents packet, then the raw packet. An empty vector means writeAll
// failed.
std::vector<uint8_t> buildRZ3File(const RZ3TestFile& file) {
  RZ3PacketDB db;
  db.setVersion(file.version);
  for (const RZ3TestImage& im : file.images) {
    auto info = std::make_unique<RZ3ImageInfo>(makeTestInfo(im));
    auto* hp = new RZ3HeaderPacket(RZ3HeaderPacket::headerFor(*info));
    hp->setInfo(std::move(info));
    db.addObject(hp);
    if (im.withClassicMetadata) {
      auto* mp = new RZ3MetadataPacket(RZ3PacketType(kRZ3PacketMetadata, 1, 0, im.imageId, 0, 0));
      std::string text = "IMAGE::SOM\nIMAGE::EOM\n";
      mp->setData(std::vector<uint8_t>(text.begin(), text.end()));
      db.addObject(mp);
    }
    if (im.withProperties) {
      auto* mp = new RZ3MetadataPacket(RZ3PacketType(kRZ3PacketMetadata, 3, 0, im.imageId, 0, 0));
      mp->setData(testPropertiesBlock());
      db.addObject(mp);
    }
    if (im.withPlaneset)
      db.addIndirectObject(RZ3PacketType(kRZ3PacketPlaneset, 0, 0, im.imageId, 0, 1),
                           new PatternPlanesetDelegate(im));
  }
  if (file.contents) {
    auto* cp = new RZ3ContentsPacket(RZ3PacketType(kRZ3PacketContents, 0, 0, 0, 1, 0), &db);
    // A negative contentsImageId wraps in the cast; for example, -1 becomes 0xFFFFFFFF.
    cp->imageId = static_cast<uint32_t>(file.contentsImageId);
    db.addObject(cp);
  }
  if (file.rawPacketAtEnd) {
    auto* up = new RZ3UnknownPacket(RZ3PacketType(kRZ3PacketRaw, 0, 0, 0, 0, 0));
    up->setData({1, 2, 3, 4, 5});
    db.addObject(up);
  }
  auto out = emptyMemStream();
  if (db.writeAll(*out) != VX_OK) return {};
  return bytesOf(*out);
}

}  // namespace vxtest
