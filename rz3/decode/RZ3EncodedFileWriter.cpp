/*
 * Writes one encoded image as a packet database: a header packet built from a copy of the
 * encoder's image info, an optional image-properties metadata packet for the georeference, an
 * optional classic metadata packet, and an indirect planeset packet. The planeset's body is not
 * built ahead of time. The database writes it during writeAll by calling PlanesetDelegate, which
 * runs writePlaneset straight into the output stream. writeFile hands write to replaceFileWith, so
 * the stream it fills is the replacement file.
 */
#include "rz3/decode/RZ3EncodedFileWriter.h"

#include <memory>
#include <new>

#include "foundation/base/VXFileTarget.h"
#include "foundation/base/VXIODynamicMemStream.h"
#include "foundation/base/VXUtilException.h"
#include "rz3/container/DB.h"
#include "rz3/container/RZ3HeaderPacket.h"
#include "rz3/container/RZ3ImageProperties.h"
#include "rz3/container/RZ3MetadataPacket.h"
#include "rz3/container/RZ3Packet.h"
#include "rz3/container/RZ3PacketDB.h"
#include "rz3/container/RZ3PacketType.h"
#include "rz3/container/RZ3PlaneWriter.h"
#include "rz3/container/RZ3SubblockIter.h"
#include "rz3/container/RZ3SubblockPlane.h"
#include "rz3/decode/RZ3DecodeStatus.h"

namespace Vantrel {

namespace {

// These two values go in the second field of a metadata packet's type: the classic block and the
// image-properties block respectively.
constexpr uint32_t kMetadataClassic = 1;
constexpr uint32_t kMetadataImageProperties = 3;
// The writer always uses the wide forms (64-bit offsets, 8-byte varints).
constexpr uint8_t kFormatWide = 1;

// Produces the planeset body straight into the output when the database
// writes it.
class PlanesetDelegate final : public DBIndirectStreamDelegate {
 public:
  // Holds a reference to the encoder result, so that result must stay alive until the database has
  // written everything; write keeps the database local, so it does.
  explicit PlanesetDelegate(const RZ3LosslessEncoder::Result& r) : m_r(r) {}

  // Called by the database when it reaches the planeset packet, with the stream the packet body
  // goes to.
  VXStatus writeTo(VXIOStreamInf& stream) override {
    return RZ3EncodedFileWriter::writePlaneset(m_r, stream);
  }

 private:
  const RZ3LosslessEncoder::Result& m_r;
};

}  // namespace

// Visits subblocks in the order the iterator of info.orderKind gives, and within each subblock
// every band and then planes 0 to 31. blocks[subband] holds bandCount entries per subblock; with 3
// bands, subblock 2 band 1 is element 2*3+1 = 7.
VXStatus RZ3EncodedFileWriter::writePlaneset(const RZ3LosslessEncoder::Result& image, VXIOStreamInf& stream) {
  const RZ3ImageInfo& info = image.info;
  auto writer = createFilePlaneWriter(uint8_t(info.orderKind), uint8_t(info.planesetLayout), &stream, nullptr,
                                      info.has16BitField);
  if (!writer) return RZ3_DEC_ERR_NO_OBJECT;
  auto it = RZ3SubblockIter::create(info.orderKind);
  // An iterator that cannot be made or cannot accept this image info fails the whole planeset with
  // a range error.
  if (!it || !it->init(info)) return RZ3_DEC_ERR_RANGE;
  VXStatus st = writer->begin();
  if (st != VX_OK) return st;
  RZ3SubblockPlane rec;
  for (it->reset(); !it->isDone(); it->advance(1)) {
    const RZ3PlaneDesc cur = it->desc();
    for (uint16_t b = 0; b < info.bandCount; ++b) {
      const auto& bp = image.blocks[cur.subband][size_t(cur.index) * info.bandCount + b];
      // The encoder empties a band's plane list when none of its planes is present, so one skip
      // covers all 32 planes of that band.
      if (bp.planes.empty()) {
        st = writer->skipPlanes(32);
        if (st != VX_OK) return st;
        continue;
      }
      for (int p = 0; p < 32; ++p) {
        const auto& ep = bp.planes[size_t(p)];
        if (!ep.present) {
          st = writer->skipPlane();
        } else {
          // The record only borrows the encoder's bytes for the write.
          rec.set(const_cast<uint8_t*>(ep.bytes.data()), false, int32_t(ep.bytes.size()), ep.value16, ep.raw);
          RZ3PlaneDesc d = cur;
          d.band = b;
          d.plane = uint8_t(p);
          st = writer->writePlane(d, rec);
          // Drops the borrowed pointer right after the write so the record never refers to encoder
          // bytes outside that call.
          rec.set(nullptr, false, 0, 0, false);
        }
        // Any failed skip or write stops the planeset at once with that status.
        if (st != VX_OK) return st;
      }
    }
  }
  return writer->end();
}

// Serialises the properties into a memory stream, reads the bytes back and stores them as the data
// of a metadata packet for imageId.
VXStatus RZ3EncodedFileWriter::addGeoreference(RZ3PacketDB& db, const Georeference& geo, uint32_t imageId) {
  RZ3ImageProperties props;
  props.hasGeo = true;
  props.upperLeftX = geo.upperLeftX;
  props.upperLeftY = geo.upperLeftY;
  props.xResolution = geo.xResolution;
  props.yResolution = geo.yResolution;
  VXIODynamicMemStream mem;
  VXStatus st = mem.open();
  if (st != VX_OK) return st;
  st = props.write(mem);
  if (st != VX_OK) return st;
  // The position after writing is the byte count; a negative position is treated as an empty
  // block.
  const int64_t n = mem.tell();
  std::vector<uint8_t> bytes(size_t(n > 0 ? n : 0));
  // Rewinds before reading, since the stream sits at its end after the write.
  if (mem.seek(0, VX_SEEK_BEGIN) != VX_OK) return RZ3_DEC_ERR_READ;
  if (n > 0 && mem.read(bytes.data(), uint32_t(n)) != uint32_t(n)) return RZ3_DEC_ERR_READ;
  auto* meta =
      new RZ3MetadataPacket(RZ3PacketType(kRZ3PacketMetadata, kMetadataImageProperties, 0, imageId, 0, 0));
  meta->setData(std::move(bytes));
  return db.addObject(meta) ? VX_OK : RZ3_DEC_ERR_NO_OBJECT;
}

VXStatus RZ3EncodedFileWriter::write(const RZ3LosslessEncoder::Result& image, const Georeference& geo,
                                     bool rz4, VXIOStreamInf& stream) {
  try {
    RZ3PacketDB db;
    RZ3Version v;
    // rz4 only selects which of two fixed container versions is recorded; the packets that follow
    // are the same.
    if (rz4) {
      v = RZ3Version{3, 4, 0, 97};
    } else {
      v = RZ3Version{3, 0, 26, 111};
    }
    db.setVersion(v);

    auto info = std::make_unique<RZ3ImageInfo>(image.info);
    auto* header = new RZ3HeaderPacket(RZ3HeaderPacket::headerFor(*info));
    header->setInfo(std::move(info));
    if (!db.addObject(header)) return RZ3_DEC_ERR_NO_OBJECT;

    // geo.present governs only the image-properties packet; classic metadata is stored whenever it
    // is non-empty, even without a georeference.
    if (geo.present) {
      const VXStatus st = addGeoreference(db, geo, image.info.imageId);
      if (st != VX_OK) return st;
    }
    if (!geo.classicMetadata.empty()) {
      auto* meta = new RZ3MetadataPacket(
          RZ3PacketType(kRZ3PacketMetadata, kMetadataClassic, 0, image.info.imageId, 0, 0));
      meta->setData(geo.classicMetadata);
      if (!db.addObject(meta)) return RZ3_DEC_ERR_NO_OBJECT;
    }

    // The database owns the delegate.
    const RZ3PacketType planesetHeader(kRZ3PacketPlaneset, 0, 0, image.info.imageId, 0, kFormatWide);
    // The planeset packet is added last, after the header and metadata packets.
    if (!db.addIndirectObject(planesetHeader, new (std::nothrow) PlanesetDelegate(image)))
      return RZ3_DEC_ERR_NO_OBJECT;

    // The lead record comes first, from the database's own write.
    return db.writeAll(stream);
  } catch (const VXUtilException& e) {
    // Thrown library errors and memory exhaustion become statuses, so write never throws to its
    // caller.
    return e.getCode();
  } catch (const std::bad_alloc&) {
    return RZ3_DEC_ERR_NO_OBJECT;
  }
}

VXStatus RZ3EncodedFileWriter::writeFile(const RZ3LosslessEncoder::Result& image, const Georeference& geo,
                                         bool rz4, const char* path, int* systemError) {
  if (path == nullptr) return VX_ERR_STREAM_BAD_ARG;
  const VXFilePath file(path, VX_TEXT_ANSI);
  // A null text means the path could not be converted for lack of memory.
  if (file.text() == nullptr) return VX_ERR_NO_MEMORY;
  // The lambda captures by reference and runs write on the stream replaceFileWith supplies.
  return replaceFileWith(
      file, [&](VXIOStreamInf& out) { return write(image, geo, rz4, out); }, systemError);
}

}  // namespace Vantrel
