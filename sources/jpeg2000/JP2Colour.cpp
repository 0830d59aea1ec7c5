#include "sources/jpeg2000/JP2Colour.h"

#include <algorithm>
#include <cstring>

#include "foundation/model/VXIPixelLookupTable.h"
#include "sources/jpeg2000/JP2Box.h"

namespace Vantrel {

namespace {

// Enumerated colour spaces of the colr box.
constexpr int kEnumCMY = 11, kEnumCMYK = 12, kEnumSRGB = 16, kEnumGray = 17, kEnumSYCC = 18, kEnumESRGB = 20,
              kEnumROMM = 21;
constexpr size_t kIccSpaceOffset = 16;
constexpr uint64_t kImageHeaderBytes = 14;
// What the palette box may declare: the standard's 1024 entries, and
// entries of at most 16 bits (the image's deepest samples).
constexpr uint32_t kMaxPaletteEntries = 1024;
constexpr int kMaxPaletteBits = 16;
constexpr uint64_t kMaxChannels = 65535;
// Channel definition values: the channel types, and the association of a
// channel with no colour.
constexpr int kChannelColour = 0, kChannelOpacity = 1, kChannelPremultiplied = 2;
constexpr int kNoAssociation = 65535;
// A placeholder box (phld): flags (4 bytes) and the identifier of the bin
// that holds the original box (8), then the original box's header, whose
// type is what the placeholder stands for.
constexpr uint64_t kPlaceholderTypeAt = 4 + 8 + 4;

uint32_t be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

// The first count bytes of a header box at most (a colour box, colr, needs
// its first 23, whatever profile follows); false when the stream fails.
bool readPrefix(JP2InputBox& box, uint64_t count, std::vector<uint8_t>& out) {
  out.resize(size_t(std::min(count, box.remaining())));
  return box.readExact(out.data(), out.size());
}

// The palette of a pclr box: 50928 for one the reader cannot apply.
VXStatus readPalette(JP2InputBox& box, J2KLayerDescription& layer) {
  uint8_t head[3];
  if (!box.readExact(head, sizeof head)) return VX_ERR_J2K_PALETTE;
  const uint32_t entries = be16(head);
  const uint32_t columns = head[2];
  if (entries == 0 || entries > kMaxPaletteEntries || columns == 0) return VX_ERR_J2K_PALETTE;
  std::vector<uint8_t> depths(columns);
  if (!box.readExact(depths.data(), columns)) return VX_ERR_J2K_PALETTE;
  uint64_t entryBytes = 0;
  layer.columnBits.clear();
  layer.columnSigned.clear();
  for (uint8_t d : depths) {
    const int bits = (d & 0x7F) + 1;
    if (bits > kMaxPaletteBits) return VX_ERR_J2K_PALETTE;
    layer.columnBits.push_back(uint8_t(bits));
    layer.columnSigned.push_back((d & 0x80) != 0);
    entryBytes += uint64_t(bits + 7) / 8;
  }
  // Checked against the box before anything is read or kept: at most
  // 1024 entries of 255 columns of 2 bytes.
  const uint64_t bytes = entryBytes * entries;
  if (box.remaining() < bytes) return VX_ERR_J2K_PALETTE;
  std::vector<uint8_t> raw(static_cast<size_t>(bytes));
  if (!box.readExact(raw.data(), raw.size())) return VX_ERR_J2K_PALETTE;
  layer.palette.resize(size_t(entries) * columns);
  const uint8_t* p = raw.data();
  for (uint32_t e = 0; e < entries; ++e)
    for (uint32_t c = 0; c < columns; ++c) {
      const int bits = layer.columnBits[c];
      uint32_t v = *p++;
      if (bits > 8) v = v << 8 | *p++;
      v &= (uint32_t{1} << bits) - 1;
      int32_t value = int32_t(v);
      if (layer.columnSigned[c] && (v >> (bits - 1)) != 0) value -= int32_t(1) << bits;
      layer.palette[size_t(e) * columns + c] = value;
    }
  layer.paletteEntries = entries;
  layer.hasPalette = true;
  return VX_OK;
}

// The type of the box a placeholder stands for, 0 when it does not say.
uint32_t placeholderType(JP2InputBox& box) {
  uint8_t head[kPlaceholderTypeAt + 4];
  return box.readExact(head, sizeof head) ? be32(head + kPlaceholderTypeAt) : 0;
}

// The value range of p bits in a sample type: [lo, hi].
template <class T>
void rangeOf(int p, int32_t& lo, int32_t& hi) {
  constexpr int width = int(sizeof(T)) * 8;
  const int bits = std::clamp(p, 1, width);
  if constexpr (T(-1) < T(0)) {
    lo = -(int32_t{1} << (bits - 1));
    hi = (int32_t{1} << (bits - 1)) - 1;
  } else {
    lo = 0;
    hi = (int32_t{1} << bits) - 1;
  }
}

// Calls f with a value of the C type of a sample type of 8 or 16 bits;
// nothing for another type.
template <class F>
void withType(VXIDataType type, F&& f) {
  switch (type) {
    case VXI_DT_UINT8:
      f(uint8_t{});
      break;
    case VXI_DT_SINT8:
      f(int8_t{});
      break;
    case VXI_DT_UINT16:
      f(uint16_t{});
      break;
    case VXI_DT_SINT16:
      f(int16_t{});
      break;
    default:
      break;
  }
}

// Samples of type In into a row of type Out, clamped to [lo, hi].
template <class Out, class In>
void sampleRow(uint8_t* out, const uint8_t* in, int64_t n, int32_t lo, int32_t hi) {
  const auto* from = reinterpret_cast<const In*>(in);
  auto* to = reinterpret_cast<Out*>(out);
  for (int64_t i = 0; i < n; ++i) to[i] = Out(std::min(std::max(int32_t(from[i]), lo), hi));
}

// Indices of type In into their entries of a palette column (stride apart,
// last the highest entry) in a row of type Out, clamped to [lo, hi].
template <class Out, class In>
void paletteRow(uint8_t* out, const uint8_t* in, int64_t n, const int32_t* column, size_t stride,
                int32_t last, int32_t lo, int32_t hi) {
  const auto* from = reinterpret_cast<const In*>(in);
  auto* to = reinterpret_cast<Out*>(out);
  for (int64_t i = 0; i < n; ++i) {
    const int32_t v = column[size_t(std::clamp(int32_t(from[i]), 0, last)) * stride];
    to[i] = Out(std::clamp(v, lo, hi));
  }
}

}  // namespace

int J2KLayerDescription::colourCount() const {
  if (!hasColour) return 0;
  if (enumerated < 0) return iccColours;
  switch (enumerated) {
    case kEnumGray:
      return 1;
    case kEnumCMYK:
      return 4;
    case kEnumCMY:
    case kEnumSRGB:
    case kEnumSYCC:
    case kEnumESRGB:
    case kEnumROMM:
      return 3;
    default:
      return 0;
  }
}

VXStatus JP2HeaderReader::take(JP2InputBox& box, bool afterCodestream) {
  switch (box.type()) {
    case JP2Type::kHeader:
      findCodestream(box);
      m_sawHeader = true;
      return readHeaderBox(box, false);
    case JP2Type::kLayerHeader:
      findCodestream(box);
      if (m_sawLayer) return VX_OK;
      m_sawLayer = true;
      m_sawHeader = true;
      return readHeaderBox(box, true);
    case JP2Type::kCodestreamHeader:
      findCodestream(box);
      if (afterCodestream || m_layer.hasComponentMap || m_layer.hasPalette) return VX_OK;
      return readHeaderBox(box, false);
    default:
      return VX_OK;
  }
}

const J2KLayerDescription& JP2HeaderReader::finish() {
  m_layer.hasChannels = m_layer.hasColour || !m_layer.channels.empty();
  return m_layer;
}

void JP2HeaderReader::findCodestream(const JP2InputBox& header) {
  JP2InputBox sub;
  for (VXStatus st = sub.openFirstSub(header); st == VX_OK && !m_codestreamInHeader; st = sub.openNext()) {
    if (sub.type() == JP2Type::kCodestream) m_codestreamInHeader = true;
    if (sub.type() != JP2Type::kColourGroup) continue;
    JP2InputBox inner;
    for (VXStatus in = inner.openFirstSub(sub); in == VX_OK && !m_codestreamInHeader; in = inner.openNext())
      m_codestreamInHeader = inner.type() == JP2Type::kCodestream;
  }
}

VXStatus JP2HeaderReader::readHeaderBox(JP2InputBox& header, bool layer) {
  bool cdefSeen = false;
  JP2InputBox sub;
  VXStatus st = sub.openFirstSub(header);
  // A colour group of a layer header holds the layer's colr boxes.
  JP2InputBox group;
  bool inGroup = false;
  for (;;) {
    if (st == VX_SIG_BOX_ABSENT && inGroup) {
      inGroup = false;
      sub = group;
      st = sub.openNext();
      continue;
    }
    if (st == VX_SIG_BOX_ABSENT) break;
    if (st != VX_OK) return st;
    std::vector<uint8_t> body;
    switch (sub.type()) {
      case JP2Type::kImageHeader:
        if (!layer && !m_layer.hasImageHeader) {
          if (!readPrefix(sub, kImageHeaderBytes, body)) return VX_ERR_J2K_BOX_READ;
          if (body.size() < kImageHeaderBytes) return VX_ERR_J2K_BOX_READ;
          m_layer.hasImageHeader = true;
          m_layer.height = be32(&body[0]);
          m_layer.width = be32(&body[4]);
          m_layer.components = be16(&body[8]);
          m_layer.depth = body[10];
        }
        break;
      case JP2Type::kColourGroup:
        if (layer && !inGroup) {
          group = sub;
          inGroup = true;
          st = sub.openFirstSub(group);
          continue;
        }
        break;
      case JP2Type::kColour:
        // The first colour description counts; a layer's replaces the
        // file header's.
        if (!m_layer.hasColour || (layer && !m_colourFromLayer)) {
          if (!readPrefix(sub, 3 + kIccSpaceOffset + 4, body)) return VX_ERR_J2K_BOX_READ;
          if (body.size() >= 7 && body[0] == 1) {
            m_layer.hasColour = true;
            m_layer.enumerated = int(be32(&body[3]));
            m_layer.iccColours = 0;
          } else if (body.size() >= 3 + kIccSpaceOffset + 4 && (body[0] == 2 || body[0] == 3)) {
            m_layer.hasColour = true;
            m_layer.enumerated = -1;
            const uint8_t* space = &body[3 + kIccSpaceOffset];
            m_layer.iccColours = std::memcmp(space, "RGB ", 4) == 0   ? 3
                                 : std::memcmp(space, "GRAY", 4) == 0 ? 1
                                                                      : 0;
          }
          if (layer && m_layer.hasColour) m_colourFromLayer = true;
        }
        break;
      case JP2Type::kChannelDef: {
        if (cdefSeen || (!layer && m_channelsFromLayer)) break;
        cdefSeen = true;
        uint8_t count[2];
        if (!sub.readExact(count, 2) || be16(count) == 0) return VX_ERR_J2K_CHANNELS;
        const size_t n = be16(count);
        // At most 65535 entries of 6 bytes, all there.
        if (sub.remaining() < 6 * n) return VX_ERR_J2K_CHANNELS;
        if (!readPrefix(sub, 6 * n, body)) return VX_ERR_J2K_BOX_READ;
        m_layer.channels.clear();
        for (size_t i = 0; i < n; ++i) {
          const uint8_t* e = &body[6 * i];
          J2KLayerDescription::Channel c;
          c.index = be16(e);
          c.type = be16(e + 2);
          c.association = be16(e + 4);
          m_layer.channels.push_back(c);
        }
        if (layer) m_channelsFromLayer = true;
        break;
      }
      case JP2Type::kPalette:
        if (!m_layer.hasPalette) {
          if (VXStatus p = readPalette(sub, m_layer); p != VX_OK) return p;
        }
        break;
      case JP2Type::kComponentMap:
        if (!m_layer.hasComponentMap) {
          // One entry a channel: at most 65535 of 4 bytes.
          if (sub.remaining() % 4 != 0 || sub.remaining() / 4 > kMaxChannels) return VX_ERR_J2K_PALETTE;
          if (!readPrefix(sub, sub.remaining(), body)) return VX_ERR_J2K_BOX_READ;
          m_layer.componentMap.clear();
          for (size_t i = 0; i + 4 <= body.size(); i += 4) {
            // Map type 0 takes the component directly, 1 through a column.
            if (body[i + 2] > 1) return VX_ERR_J2K_PALETTE;
            m_layer.componentMap.push_back({be16(&body[i]), body[i + 2] == 1 ? int(body[i + 3]) : -1});
          }
          m_layer.hasComponentMap = true;
        }
        break;
      default:
        break;
    }
    st = sub.openNext();
  }
  return VX_OK;
}

VXStatus JP2HeaderReader::readTopLevel(VXIOStreamInf* stream, uint64_t size, J2KLayerDescription& out,
                                       bool& found) {
  found = false;
  JP2HeaderReader reader;
  JP2InputBox box;
  bool afterCodestream = false;
  VXStatus st = box.openAt(stream, 0, size);
  for (; st == VX_OK; st = box.openNext()) {
    if (box.type() == JP2Type::kCodestream ||
        (box.type() == JP2Type::kPlaceholder && placeholderType(box) == JP2Type::kCodestream)) {
      afterCodestream = true;
      continue;
    }
    if (VXStatus taken = reader.take(box, afterCodestream); taken != VX_OK) return taken;
  }
  if (st != VX_SIG_BOX_ABSENT) return st;
  out = reader.finish();
  found = reader.sawHeader();
  return VX_OK;
}

VXStatus JP2Colour::plan(const J2KLayerDescription* described, bool layerOwnsPalette,
                         const std::vector<J2KComponentInfo>& components) {
  // The colour space needs both descriptions; the palette and the channel
  // definitions describe codestream 0 only.
  const J2KLayerDescription* layer =
      described != nullptr && described->hasColour && described->hasChannels ? described : nullptr;
  const J2KLayerDescription* first = layerOwnsPalette ? described : nullptr;
  m_bands.clear();
  m_palette.clear();
  m_columnBits.clear();
  m_columnSigned.clear();
  m_paletteColumns = m_paletteEntries = 0;
  m_sycc = false;
  m_componentBits.clear();
  m_componentSigned.clear();
  for (const J2KComponentInfo& c : components) {
    m_componentBits.push_back(int(std::max<uint32_t>(std::min<uint32_t>(c.precision, 32), 1)));
    m_componentSigned.push_back(c.isSigned);
  }
  const uint32_t count = uint32_t(components.size());

  // The channels: the component map's (a component through a palette
  // column or taken directly), else the components in order.
  if (first != nullptr && (first->hasPalette || first->hasComponentMap)) {
    if (!first->hasPalette || !first->hasComponentMap || first->componentMap.empty())
      return VX_ERR_J2K_PALETTE;
    const int columns = int(first->columnBits.size());
    for (const auto& m : first->componentMap) {
      if (m.component >= count || m.column >= columns) return VX_ERR_J2K_PALETTE;
      m_bands.push_back({m.component, m.column});
    }
    m_palette = first->palette;
    m_paletteColumns = uint32_t(columns);
    m_paletteEntries = first->paletteEntries;
    m_columnBits.assign(first->columnBits.begin(), first->columnBits.end());
    m_columnSigned = first->columnSigned;
  } else {
    for (uint32_t c = 0; c < count; ++c) m_bands.push_back({c, -1});
  }
  std::vector<const J2KLayerDescription::Channel*> defined;
  std::vector<size_t> order;
  if (VXStatus st = placeChannels(first, m_bands.size(), defined, order); st != VX_OK) return st;
  const bool hasDefinitions = first != nullptr && !first->channels.empty();
  return chooseColourSpace(layer, hasDefinitions, defined, order);
}

VXStatus JP2Colour::placeChannels(const J2KLayerDescription* first, size_t channels,
                                  std::vector<const J2KLayerDescription::Channel*>& defined,
                                  std::vector<size_t>& order) {
  // Each channel once, every one of them, each colour one that exists.
  // Colour channels are put where their colour goes, swapped one
  // definition after the other as the reference decoder swaps them
  // (order[p]: the channel at p).
  order.resize(channels);
  for (size_t i = 0; i < channels; ++i) order[i] = i;
  defined.assign(channels, nullptr);
  if (first == nullptr || first->channels.empty()) return VX_OK;
  for (const auto& c : first->channels) {
    if (size_t(c.index) >= channels || defined[size_t(c.index)] != nullptr) return VX_ERR_J2K_CHANNELS;
    if (c.association != kNoAssociation && size_t(c.association) > channels) return VX_ERR_J2K_CHANNELS;
    defined[size_t(c.index)] = &c;
  }
  if (std::find(defined.begin(), defined.end(), nullptr) != defined.end()) return VX_ERR_J2K_CHANNELS;
  std::vector<size_t> at(first->channels.size());
  for (size_t i = 0; i < at.size(); ++i) at[i] = size_t(first->channels[i].index);
  for (size_t i = 0; i < at.size(); ++i) {
    const auto& c = first->channels[i];
    if (c.association == 0 || c.association == kNoAssociation || c.type != kChannelColour) continue;
    const size_t from = at[i], to = size_t(c.association) - 1;
    if (from == to) continue;
    std::swap(order[from], order[to]);
    for (size_t j = i + 1; j < at.size(); ++j) {
      if (at[j] == from) {
        at[j] = to;
      } else if (at[j] == to) {
        at[j] = from;
      }
    }
  }
  std::vector<Band> placed;
  for (size_t p = 0; p < channels; ++p) placed.push_back(m_bands[order[p]]);
  m_bands = std::move(placed);
  return VX_OK;
}

VXStatus JP2Colour::chooseColourSpace(const J2KLayerDescription* layer, bool hasDefinitions,
                                      const std::vector<const J2KLayerDescription::Channel*>& defined,
                                      const std::vector<size_t>& order) {
  // The colours at the front, in their order, and at most one opacity
  // channel of the whole image after them.
  VXIColorSpace& cs = m_colourSpace;
  cs = VXI_CS_MULTISPECTRAL;
  const int n = int(m_bands.size());
  if (layer == nullptr) {
    if (n == 1) cs = VXI_CS_GRAY;
    if (n == 3) cs = VXI_CS_RGB;
    return VX_OK;
  }
  const int colours = layer->colourCount();
  uint32_t alpha = 0;
  if (colours <= 0 || colours > n) return VX_OK;
  if (hasDefinitions) {
    for (int k = 0; k < colours; ++k) {
      const auto* d = defined[order[size_t(k)]];
      if (d->type != kChannelColour || d->association != k + 1) return VX_OK;
    }
    if (n == colours + 1) {
      const auto* d = defined[order[size_t(colours)]];
      if (d->association != 0) return VX_OK;
      if (d->type == kChannelOpacity) {
        alpha = VXI_CS_ALPHA;
      } else if (d->type == kChannelPremultiplied) {
        alpha = VXI_CS_PREMULTIPLIED;
      } else {
        return VX_OK;
      }
    } else if (n != colours) {
      return VX_OK;
    }
  } else if (n != colours) {
    return VX_OK;
  }
  if (layer->enumerated < 0) {
    if (layer->iccColours == 3 && colours == 3) cs = VXI_CS_RGB;
    if (layer->iccColours == 1 && colours == 1) cs = VXI_CS_GRAY;
  } else {
    switch (layer->enumerated) {
      case kEnumCMY:
        cs = colours == 3 ? VXI_CS_CMY : cs;
        break;
      case kEnumCMYK:
        cs = colours == 4 ? VXI_CS_CMYK : cs;
        break;
      case kEnumSRGB:
      case kEnumESRGB:
      case kEnumROMM:
        cs = colours == 3 ? VXI_CS_RGB : cs;
        break;
      case kEnumSYCC:
        // Converted to RGB when decoded: three distinct components taken
        // directly.
        if (colours == 3) {
          for (int k = 0; k < 3; ++k) {
            if (m_bands[size_t(k)].column >= 0) return VX_ERR_J2K_PALETTE;
            m_syccComponents[k] = m_bands[size_t(k)].component;
          }
          if (m_syccComponents[0] == m_syccComponents[1] || m_syccComponents[0] == m_syccComponents[2] ||
              m_syccComponents[1] == m_syccComponents[2])
            return VX_ERR_J2K_PALETTE;
          m_sycc = true;
          cs = VXI_CS_RGB;
        }
        break;
      case kEnumGray:
        cs = colours == 1 ? VXI_CS_GRAY : cs;
        break;
      default:
        break;
    }
  }
  if (cs == VXI_CS_MULTISPECTRAL) return VX_OK;
  // Three colours looked up in the palette from one index whose every
  // entry is gray are one gray band, as the other readers' palettes are.
  if (cs == VXI_CS_RGB && !m_palette.empty()) {
    const Band& r = m_bands[0];
    bool gray = r.column >= 0;
    for (int k = 1; k < 3 && gray; ++k) {
      const Band& b = m_bands[size_t(k)];
      gray = b.column >= 0 && b.component == r.component;
    }
    for (uint32_t e = 0; gray && e < m_paletteEntries; ++e) {
      const int32_t* entry = &m_palette[size_t(e) * m_paletteColumns];
      gray = entry[m_bands[1].column] == entry[r.column] && entry[m_bands[2].column] == entry[r.column];
    }
    if (gray) {
      m_bands.erase(m_bands.begin() + 1, m_bands.begin() + 3);
      cs = VXI_CS_GRAY;
    }
  }
  cs = cs | VXIColorSpace(alpha);
  return VX_OK;
}

VXStatus JP2Colour::makePixel() {
  // The image's own type holds every band: a palette's colours may be
  // deeper or shallower than its indices.
  int deepest = 0;
  bool anySigned = false, anyUnsigned = false;
  std::vector<int> precisions;
  for (const Band& b : m_bands) {
    const int p = b.column >= 0 ? m_columnBits[size_t(b.column)] : m_componentBits[b.component];
    const bool sgn = b.column >= 0 ? m_columnSigned[size_t(b.column)] : m_componentSigned[b.component];
    deepest = std::max(deepest, p);
    (sgn ? anySigned : anyUnsigned) = true;
    precisions.push_back(p);
  }
  if (anySigned && anyUnsigned) return VX_ERR_J2K_PALETTE;
  const VXIDataType type =
      deepest <= 8 ? (anySigned ? VXI_DT_SINT8 : VXI_DT_UINT8) : (anySigned ? VXI_DT_SINT16 : VXI_DT_UINT16);
  m_pixel = VXIPixel(m_colourSpace, uint16_t(m_bands.size()), type, nullptr);
  for (uint16_t b = 0; b < m_pixel.getNumBands(); ++b)
    m_pixel.getSample(b)->setPrecision(int32_t(precisions[b]));
  return VX_OK;
}

VXIPixelLookupTable JP2Colour::lookupTable() const {
  const bool deep = !m_columnBits.empty() && *std::max_element(m_columnBits.begin(), m_columnBits.end()) > 8;
  const bool sgn = std::find(m_columnSigned.begin(), m_columnSigned.end(), true) != m_columnSigned.end();
  const VXIDataType entryType =
      deep ? (sgn ? VXI_DT_SINT16 : VXI_DT_UINT16) : (sgn ? VXI_DT_SINT8 : VXI_DT_UINT8);
  VXIPixelLookupTable table(VXIPixel(m_paletteColumns == 3 ? VXI_CS_RGB : VXI_CS_MULTISPECTRAL,
                                     uint16_t(m_paletteColumns), entryType, nullptr),
                            int32_t(m_paletteEntries));
  std::vector<uint8_t> bytes(table.getTableSize());
  const size_t size = deep ? 2 : 1;
  for (size_t i = 0; i < m_palette.size() && (i + 1) * size <= bytes.size(); ++i) {
    if (deep) {
      const uint16_t v = uint16_t(m_palette[i]);
      std::memcpy(&bytes[i * 2], &v, 2);
    } else {
      bytes[i] = uint8_t(m_palette[i]);
    }
  }
  table.setTable(bytes.data());
  return table;
}

void JP2Colour::syccToRGB(int32_t* y, int32_t* cb, int32_t* cr, size_t first, size_t last, int precision) {
  // The samples' range, from Y's precision; the decoder keeps samples
  // within it, and damage is clipped to it first.
  const int prec = std::clamp(precision, 1, 16);
  const int32_t offset = int32_t{1} << (prec - 1), top = (int32_t{1} << prec) - 1;
  for (size_t i = first; i < last; ++i) {
    const int32_t luma = std::clamp<int32_t>(y[i], 0, top);
    const int32_t u = std::clamp<int32_t>(cb[i], 0, top) - offset;
    const int32_t v = std::clamp<int32_t>(cr[i], 0, top) - offset;
    // The coefficients and their truncation are the reference tool's.
    const int32_t red = luma + int32_t(1.402 * double(float(v)));
    const int32_t green = luma - int32_t(0.344 * double(float(u)) + 0.714 * double(float(v)));
    const int32_t blue = luma + int32_t(1.772 * double(float(u)));
    y[i] = std::clamp(red, 0, top);
    cb[i] = std::clamp(green, 0, top);
    cr[i] = std::clamp(blue, 0, top);
  }
}

void JP2Colour::bandRow(uint32_t b, VXIDataType keptType, VXIDataType type, uint8_t* out, const uint8_t* in,
                        int64_t n) const {
  const Band& made = m_bands[b];
  if (made.column < 0 && type == keptType) {
    // The samples as kept, already within their range.
    const size_t bytes = keptType == VXI_DT_UINT8 || keptType == VXI_DT_SINT8 ? 1 : 2;
    std::memcpy(out, in, size_t(n) * bytes);
    return;
  }
  const int p = made.column >= 0 ? m_columnBits[size_t(made.column)] : m_componentBits[made.component];
  withType(keptType, [&](auto kept) {
    using In = decltype(kept);
    withType(type, [&](auto wanted) {
      using Out = decltype(wanted);
      int32_t lo = 0, hi = 0;
      rangeOf<Out>(p, lo, hi);
      if (made.column < 0) {
        sampleRow<Out, In>(out, in, n, lo, hi);
      } else {
        paletteRow<Out, In>(out, in, n, m_palette.data() + made.column, m_paletteColumns,
                            int32_t(m_paletteEntries) - 1, lo, hi);
      }
    });
  });
}

}  // namespace Vantrel
