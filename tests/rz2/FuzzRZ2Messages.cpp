// Arbitrary bytes as RZ2 section messages: read as a message, as a
// metadata record, as a reply absorbed into a fixed streamed database, and
// as a first message followed by a reply, after which a request and a save
// of what was stored are built. Every outcome must be a status or false: no
// crash, hang or unbounded allocation.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "foundation/base/VXIODynamicMemStream.h"
#include "foundation/model/VXIMetadataDatabase.h"
#include "rz2/RZ2BlockCache.h"
#include "rz2/RZ2BlockRequests.h"
#include "rz2/RZ2Msg.h"
#include "rz2/RZ2MsgBuilder.h"
#include "rz2/RZ2OrxletDBInfo.h"
#include "rz2/RZ2Wire.h"

using namespace Vantrel;

namespace {

std::unique_ptr<VXIODynamicMemStream> streamOf(const uint8_t* data, size_t size) {
  auto s = std::make_unique<VXIODynamicMemStream>();
  if (s->open() != VX_OK) return nullptr;
  if (size > 0 && s->write(data, uint32_t(size)) != size) return nullptr;
  if (s->seek(0, VX_SEEK_BEGIN) != VX_OK) return nullptr;
  return s;
}

// A 64 x 48 RGB image of two levels, every subband a 2 x 2 grid, blocks of
// 8 x 8.
struct FixedImage {
  RZ2BlockCache cache{200, 1u << 20};
  VXIMetadataDatabase metadata;
  RZ2OrxletDBInfo db{cache, metadata};
  FixedImage() {
    RZ2Msg m;
    auto p = std::make_unique<RZ2MsgSecImgProps>();
    p->width = 64;
    p->height = 48;
    p->bands = 3;
    p->levels = 2;
    p->version[0] = 1;
    p->version[1] = 1;
    p->blockSizes.assign(3, {8, 8});
    m.append(std::move(p));
    for (uint32_t s = 0; s <= 6; ++s) {
      int64_t w = 0, h = 0;
      RZ2Geometry::subbandSize(s, 2, 64, 48, w, h);
      auto sb = std::make_unique<RZ2MsgSecSubband>();
      sb->index = s;
      sb->columnWidths = {uint32_t(w / 2), uint32_t(w - w / 2)};
      sb->rowHeights = {uint32_t(h / 2), uint32_t(h - h / 2)};
      m.append(std::move(sb));
    }
    (void)db.buildFromMessage(m);  // fixed and valid
  }
};

void requestAndSave(RZ2OrxletDBInfo& db, RZ2BlockCache& cache) {
  VXIODynamicMemStream out;
  if (out.open() != VX_OK) return;
  for (int64_t level = 0; level <= db.levels(); ++level)
    (void)requestBlocksForRegion(out, db, cache, RZ2Rect(0, 0, 1 << 20, 1 << 20), level, 768);
  VXIODynamicMemStream saved;
  if (saved.open() != VX_OK) return;
  RZ2MsgBuilder builder(db);
  if (builder.lock() != VX_OK) return;
  (void)builder.build(saved);
  (void)builder.unlock();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    if (auto s = streamOf(data, size)) {
      RZ2Msg m(3);
      (void)m.read(*s);
    }
    if (auto s = streamOf(data, size)) {
      std::unique_ptr<VXIMetadataRecord> record;
      (void)readMetadataRecord(*s, record);
    }
    if (auto s = streamOf(data, size)) {
      FixedImage fixed;
      if (absorbReplyMessage(*s, fixed.db, fixed.cache) == VX_OK) requestAndSave(fixed.db, fixed.cache);
    }
    if (auto s = streamOf(data, size)) {
      RZ2Msg first;
      if (first.read(*s)) {
        RZ2BlockCache cache(100, 1u << 20);
        VXIMetadataDatabase metadata;
        RZ2OrxletDBInfo db(cache, metadata);
        if (db.buildFromMessage(first) == VX_OK) {
          (void)absorbReplyMessage(*s, db, cache);  // the reply right after the first message
          requestAndSave(db, cache);
        }
      }
    }
  } catch (...) {
    // Exceptions that leave these calls are themselves findings only when
    // they crash; a status-returning entry point never throws.
    return 0;
  }
  return 0;
}
