/*
 * Builds an image whose bands are picked, in any order and with repeats, from bands of source
 * stages. A VXIBandSelectMap has one entry per output band and groups the entries by stage, so
 * that each stage is read once with just the bands it supplies; groupSources must run after the
 * entries change and before sources is used. initialize and setBandMap fill m_bandMap and call
 * setup, which publishes pixel props, dynamic range, background, no-data and a metadata summary.
 * On each read, decodeBegin builds m_readMap for the requested bands, decodeStrip reads every
 * source straight into the strip bands and then copies the repeated ones, and decodeEnd ends every
 * source read.
 */
#include "filters/VXIBandSelectFilter.h"

#include <cstring>
#include <new>
#include <string>

#include "filters/VXIFilterSupport.h"
#include "foundation/model/VXIImageUtils.h"
#include "foundation/model/VXIMetadataDatabase.h"
#include "foundation/model/VXISceneBuffer.h"

namespace Vantrel {

namespace {

// Copies the value of `from` into `to`: byte for byte when the types agree,
// else through a double.
void copyValue(VXISample& to, const VXISample& from) {
  if (to.getDataType() == from.getDataType()) {
    to.setValueFromBytes(from.getValueAddr());
  } else {
    to.setValueFromDouble(from.getValueAsDouble());
  }
}

}  // namespace

VXStatus VXIBandSelectMap::groupSources() {
  sources.clear();
  sources.reserve(entries.size());
  for (std::size_t d = 0; d < entries.size(); ++d) {
    VXIBandSelectEntry& e = entries[d];
    // Reset on every run, because the same entries are regrouped after a band map change.
    e.firstReader = -1;
    // An error returns at once, with sources only partly built.
    if (!e.stage || e.stage->getPixelProps() == nullptr) return VX_ERR_NOT_INITIALIZED;
    const uint16_t bandCount = e.stage->getPixelProps()->getNumBands();
    if (e.sourceBand >= bandCount) return VX_ERR_BAND_INDEX;
    VXIBandSelectSource* source = nullptr;
    // Stages are matched by identity, not by equal content.
    for (auto& s : sources) {
      if (s->stage.get() == e.stage.get()) source = s.get();
    }
    if (source == nullptr) {
      auto created = std::make_unique<VXIBandSelectSource>();
      created->stage = e.stage;
      // One slot per band of the stage, -1 until an entry reads that band.
      created->bandSlots.assign(bandCount, -1);
      source = created.get();
      sources.push_back(std::move(created));
    }
    // Example: entries reading bands 2, 0, 2 of one three-band stage give bandSlots [1, -1, 0],
    // and entry 2 gets firstReader 1, so its band is copied from output band 1.
    int32_t& slot = source->bandSlots[e.sourceBand];
    if (slot == -1) {
      slot = static_cast<int32_t>(d);
    } else {
      e.firstReader = slot;
    }
  }
  for (auto& s : sources) {
    std::vector<uint16_t> used;
    for (std::size_t b = 0; b < s->bandSlots.size(); ++b) {
      if (s->bandSlots[b] != -1) used.push_back(static_cast<uint16_t>(b));
    }
    // Used bands are kept in increasing band order, the same order in which decodeStrip hands them
    // strip bands; in the example above these are bands 0 and 2.
    s->pixel = VXIFilterSupport::selectBands(*s->stage->getPixelProps(), used);
  }
  return VX_OK;
}

VXIBandSelectFilter* VXIBandSelectFilter::create() { return new (std::nothrow) VXIBandSelectFilter; }

VXStatus VXIBandSelectFilter::initialize(VXIImageStage* source, const uint16_t* indices, uint16_t count,
                                         VXIColorSpace colorSpace) {
  // A count of 0 passes this check and is refused by setup, which then finds no source.
  if (source == nullptr || (indices == nullptr && count > 0)) return VX_ERR_NULL_ARG;
  return VXIFilterSupport::guarded([&]() -> VXStatus {
    m_bandMap = std::make_unique<VXIBandSelectMap>();
    m_bandMap->entries.resize(count);
    for (uint16_t i = 0; i < count; ++i) {
      m_bandMap->entries[i].stage.assign(source);
      m_bandMap->entries[i].sourceBand = indices[i];
    }
    return setup(count, colorSpace, true);
  });
}

VXStatus VXIBandSelectFilter::setup(uint16_t count, VXIColorSpace colorSpace, bool copyMetadata) {
  if (VXStatus s = m_bandMap->groupSources(); s != VX_OK) return s;
  if (m_bandMap->sources.empty()) return VX_ERR_BAD_PARAM;
  VXIImageStage* first = m_bandMap->sources[0]->stage.get();
  if (copyMetadata) {
    if (VXStatus s = VXIOverrideMetadataData::setMetadata(first->getMetadata()); s != VX_OK) return s;
    // The first source becomes the previous stage only when no previous stage is set yet.
    if (getPreviousStage() == nullptr) {
      if (VXStatus s = init(first); s != VX_OK) return s;
    }
  }
  const VXIDataType type = first->getPixelProps()->getDataType();
  // One type for every output band: the strip bands are read in place, so a
  // source whose bands differ in type cannot be served.
  if (type == VXI_DT_INVALID) return VX_ERR_PIXEL_DATA_TYPE;
  // The count may exceed the bands of the colour space, but may not fall short of them.
  if (count < VXIImageUtils::getColorSpaceNumBands(colorSpace)) return VX_ERR_PIXEL_BANDS;
  const VXIPixel props(colorSpace, count, type, nullptr);
  if (VXStatus s = setPixelProps(props); s != VX_OK) return s;

  // Each output band starts at its type's full range and takes its source band's range wherever
  // that source gives one reaching the band.
  VXIPixel lo(props);
  VXIPixel hi(props);
  lo.setSamplesToMin();
  hi.setSamplesToMax();
  for (uint16_t i = 0; i < count; ++i) {
    const VXIBandSelectEntry& e = m_bandMap->entries[i];
    if (const VXIPixel* p = e.stage->getMinDynamicRange(); p != nullptr && e.sourceBand < p->getNumBands()) {
      copyValue(*lo.getSample(i), *p->getSample(e.sourceBand));
    }
    if (const VXIPixel* p = e.stage->getMaxDynamicRange(); p != nullptr && e.sourceBand < p->getNumBands()) {
      copyValue(*hi.getSample(i), *p->getSample(e.sourceBand));
    }
  }
  if (VXStatus s = VXIOverridePixelPropsData::setDynamicRange(lo, hi); s != VX_OK) return s;

  bool anyBackground = false;
  bool anyNoData = false;
  const int stripHeight = first->getStripHeight();
  for (auto& s : m_bandMap->sources) {
    anyBackground = anyBackground || s->stage->getBackgroundPixel() != nullptr;
    anyNoData = anyNoData || s->stage->getNoDataPixel() != nullptr;
    // A source that keeps a strip height of its own still reads every strip
    // asked of it; the first source's height only saves re-cutting.
    (void)s->stage->setStripHeight(stripHeight);
  }
  // Sample i is the special sample of entry i's band, or the type minimum
  // where that source has none.
  auto fromSources = [&](bool background) {
    VXIPixel p(props);
    p.setSamplesToMin();
    for (uint16_t i = 0; i < count; ++i) {
      const VXIBandSelectEntry& e = m_bandMap->entries[i];
      const VXIPixel* special = background ? e.stage->getBackgroundPixel() : e.stage->getNoDataPixel();
      if (special != nullptr && e.sourceBand < special->getNumBands()) {
        copyValue(*p.getSample(i), *special->getSample(e.sourceBand));
      }
    }
    return p;
  };
  // A background is published when any source has one, with missing samples at the type minimum;
  // otherwise the override is set to null.
  if (anyBackground) {
    const VXIPixel p = fromSources(true);
    if (VXStatus s = VXIOverrideBackgroundPixelData::setBackgroundPixel(&p); s != VX_OK) return s;
  } else if (VXStatus s = VXIOverrideBackgroundPixelData::setBackgroundPixel(nullptr); s != VX_OK) {
    return s;
  }
  if (anyNoData) {
    const VXIPixel p = fromSources(false);
    if (VXStatus s = VXIOverrideBackgroundPixelData::setNoDataPixel(&p); s != VX_OK) return s;
  } else if (VXStatus s = VXIOverrideBackgroundPixelData::setNoDataPixel(nullptr); s != VX_OK) {
    return s;
  }

  // Summary of the sources: total input size (0.0 when none is known) and
  // their names joined by ", ".
  if (!m_metadata) {
    // Without a database, setMetadata(nullptr) is tried first, and the summary is added only if a
    // database is then in place.
    if (VXStatus s = VXIOverrideMetadataData::setMetadata(nullptr); s != VX_OK) return s;
  }
  if (m_metadata) {
    double total = 0.0;
    std::string names;
    for (auto& s : m_bandMap->sources) {
      const VXIMetadataDatabase* md = s->stage->getMetadata();
      if (md != nullptr) VXIFilterSupport::addInputSummary(*md, names, total);
    }
    (void)m_metadata->removeByTag(VXI_TAG_INPUT_FILE_SIZE);  // absent (50503) is as good as removed
    if (VXStatus s = m_metadata->add(VXIMetadataRecord(VXI_TAG_INPUT_FILE_SIZE, VXI_MD_FLOAT64, &total));
        s != VX_OK) {
      return s;
    }
    // The name record is replaced only when some source gave a name; otherwise any existing record
    // stays.
    if (!names.empty()) {
      // The record receives the address of a pointer to the joined text, which lives until the end
      // of this block.
      const char* text = names.c_str();
      (void)m_metadata->removeByTag(VXI_TAG_INPUT_NAME);  // absent (50503) is as good as removed
      if (VXStatus s = m_metadata->add(VXIMetadataRecord(VXI_TAG_INPUT_NAME, VXI_MD_ASCII, &text));
          s != VX_OK)
        return s;
    }
  }
  return VX_OK;
}

VXStatus VXIBandSelectFilter::getBandMap(uint16_t* out) const {
  // Only a single-source map can be written as band indices; out needs room for one value per
  // output band.
  if (!m_bandMap || m_bandMap->sources.size() != 1 || out == nullptr) return VX_ERR_NOT_INITIALIZED;
  for (std::size_t i = 0; i < m_bandMap->entries.size(); ++i) out[i] = m_bandMap->entries[i].sourceBand;
  return VX_OK;
}

VXStatus VXIBandSelectFilter::setBandMap(const uint16_t* indices) {
  if (!m_bandMap || m_bandMap->sources.size() != 1) return VX_ERR_NOT_INITIALIZED;
  if (indices == nullptr) return VX_ERR_NULL_ARG;
  return VXIFilterSupport::guarded([&]() -> VXStatus {
    const VXICountedRef<VXIImageStage> stage = m_bandMap->sources[0]->stage;
    // The band count and colour space stay those of the current output, and only the source bands
    // change.
    const uint16_t count = getPixelProps()->getNumBands();
    const VXIColorSpace colorSpace = getPixelProps()->getColorSpace();
    m_bandMap->entries.clear();
    m_bandMap->entries.resize(count);
    for (uint16_t i = 0; i < count; ++i) {
      m_bandMap->entries[i].stage = stage;
      m_bandMap->entries[i].sourceBand = indices[i];
    }
    // Metadata is not copied again, and the previous stage is left as it is.
    return setup(count, colorSpace, false);
  });
}

uint32_t VXIBandSelectFilter::getModifications(const VXIScene& scene) const {
  // Without a map, only VXI_MOD_FILTERED is reported.
  if (!m_bandMap || m_bandMap->sources.empty()) return VXI_MOD_FILTERED;
  uint32_t flags = 0;
  for (const auto& s : m_bandMap->sources) flags |= s->stage->getModifications(scene);
  bool identity = m_bandMap->sources.size() == 1;
  if (identity) {
    const auto& slots = m_bandMap->sources[0]->bandSlots;
    // Identity means one source whose every band i is first read by output band i: indices 0, 1, 2
    // of a three-band source pass, while 2, 1, 0 are reported as reordered.
    for (std::size_t i = 0; i < slots.size() && identity; ++i) identity = slots[i] == static_cast<int32_t>(i);
  }
  return identity ? flags : flags | VXI_MOD_REORDERED_BANDS;
}

int VXIBandSelectFilter::getStripHeight() const {
  if (!m_bandMap || m_bandMap->sources.empty()) return VXIImageFilter::getStripHeight();
  // The first source's strip height stands for the whole filter.
  return m_bandMap->sources[0]->stage->getStripHeight();
}

VXStatus VXIBandSelectFilter::setStripHeight(int rows) {
  if (!m_bandMap || m_bandMap->sources.empty()) return VXIImageFilter::setStripHeight(rows);
  VXStatus first = VX_OK;
  for (auto& s : m_bandMap->sources) {
    const VXStatus status = s->stage->setStripHeight(rows);
    // Every source is set even after a failure, and the first failing status is returned.
    if (first == VX_OK) first = status;
  }
  return first;
}

int64_t VXIBandSelectFilter::getEncodingCost(const VXIScene& scene) const {
  if (!m_bandMap) return 0;
  uint64_t total = 0;
  for (const auto& s : m_bandMap->sources) {
    const uint64_t used = s->pixel ? s->pixel->getNumBands() : 0;
    const uint64_t bands = s->bandSlots.size();
    if (used == 0 || bands == 0) continue;
    // Each source's cost is scaled by the share of its bands in use, truncated: a cost of 900 with
    // 1 of 3 bands used gives 300.
    total += static_cast<uint64_t>(s->stage->getEncodingCost(scene)) * used / bands;
  }
  return static_cast<int64_t>(total);
}

VXStatus VXIBandSelectFilter::decodeBegin(const VXIPixel& pixel, const VXIScene& scene) {
  if (!m_bandMap) return VX_ERR_NOT_INITIALIZED;
  return VXIFilterSupport::guarded([&]() -> VXStatus {
    m_readMap = std::make_unique<VXIBandSelectMap>();
    // One read entry per requested band, copied from the output entry that the sample's band index
    // names; a request for bands 1 and 0 gets entries in that order.
    m_readMap->entries.resize(pixel.getNumBands());
    for (uint16_t k = 0; k < pixel.getNumBands(); ++k) {
      const int32_t b = pixel.getSample(k)->getBandIndex();
      if (b < 0 || static_cast<std::size_t>(b) >= m_bandMap->entries.size()) return VX_ERR_PIXEL_BANDS;
      m_readMap->entries[k].stage = m_bandMap->entries[static_cast<std::size_t>(b)].stage;
      m_readMap->entries[k].sourceBand = m_bandMap->entries[static_cast<std::size_t>(b)].sourceBand;
    }
    // Regrouping finds sources and repeats among the requested bands only.
    if (VXStatus s = m_readMap->groupSources(); s != VX_OK) return s;
    for (auto& s : m_readMap->sources) {
      // Each source begins a read of only the bands it supplies.
      if (VXStatus status = s->stage->readBegin(*s->pixel, scene); status != VX_OK) return status;
    }
    return VX_OK;
  });
}

VXStatus VXIBandSelectFilter::decodeStrip(VXISceneBuffer& buffer, const VXIScene& stripScene) {
  if (!m_readMap) return VX_ERR_NOT_INITIALIZED;
  return VXIFilterSupport::guarded([&]() -> VXStatus {
    const int32_t cols = buffer.getNumCols();
    const int32_t rows = buffer.getNumRows();
    for (auto& s : m_readMap->sources) {
      // Each band read first lands directly in the strip band that wants it.
      std::vector<void*> bands;
      // Walking source bands in increasing order matches the band order of s->pixel, so
      // bands.size() is this band's index in the read pixel.
      for (std::size_t b = 0; b < s->bandSlots.size(); ++b) {
        const int32_t slot = s->bandSlots[b];
        if (slot == -1) continue;
        if (slot >= buffer.getNumBands()) return VX_ERR_PIXEL_BANDS;
        // The source writes into the strip band directly, so their sample sizes must agree.
        if (buffer.getPixelProps().getSample(slot)->getBytesPerSample() !=
            s->pixel->getSample(static_cast<int>(bands.size()))->getBytesPerSample()) {
          return VX_ERR_PIXEL_DATA_TYPE;
        }
        bands.push_back(buffer.getBandData(slot));
      }
      // The view shares the strip's band memory and row length, so the source fills the strip
      // bands in place.
      VXISceneBuffer view(*s->pixel, cols, rows, bands.data(), buffer.getTotalNumCols());
      if (VXStatus status = s->stage->readStrip(view, stripScene); status != VX_OK) return status;
    }
    // All output bands share one type, so the widest sample size is the size of every band.
    const std::size_t bytes = static_cast<std::size_t>(getPixelProps()->getMaxBytesPerSample());
    const std::size_t stride = static_cast<std::size_t>(buffer.getTotalNumCols()) * bytes;
    for (std::size_t d = 0; d < m_readMap->entries.size(); ++d) {
      // A repeated band is copied row by row from the strip band of its first reader, which the
      // source filled above.
      const int32_t g = m_readMap->entries[d].firstReader;
      if (g < 0) continue;
      const auto* from = static_cast<const uint8_t*>(buffer.getBandData(g));
      auto* to = static_cast<uint8_t*>(buffer.getBandData(static_cast<int>(d)));
      for (int32_t r = 0; r < stripScene.getNumRows() && r < rows; ++r) {
        std::memcpy(to + r * stride, from + r * stride, static_cast<std::size_t>(cols) * bytes);
      }
    }
    return VX_OK;
  });
}

VXStatus VXIBandSelectFilter::decodeEnd() {
  if (!m_readMap) return VX_OK;
  for (auto& s : m_readMap->sources) {
    // Stops at the first source whose read fails to end.
    if (VXStatus status = s->stage->readEnd(); status != VX_OK) return status;
  }
  return VX_OK;
}

}  // namespace Vantrel
