#pragma once

#include <cstdint>
#include <vector>

#include "foundation/base/VXIOStreamInf.h"
#include "foundation/base/VXStatus.h"
#include "foundation/model/VXIPixel.h"
#include "foundation/model/VXIPixelCodes.h"
#include "sources/jpeg2000/J2KCodec.h"

namespace Vantrel {

class JP2InputBox;
class VXIPixelLookupTable;

// The colour and channel description of compositing layer 0 of a JP2/JPX
// file, as its header boxes give it: the image header (ihdr), the colour
// box (colr), the palette (pclr) with its component map (cmap), and the
// channel definition (cdef). JP2Colour turns it into the bands of
// codestream 0.
struct J2KLayerDescription {
  // ihdr: what the codestream must declare.
  bool hasImageHeader = false;
  uint32_t width = 0, height = 0;
  uint32_t components = 0;
  uint8_t depth = 0;  // BPC: bits - 1, sign in the top bit; 255 when they vary

  bool hasColour = false;
  int enumerated = -1;  // enumerated colour space, -1 for an ICC profile
  int iccColours = 0;   // 3 for an "RGB " profile, 1 for "GRAY", else 0
  bool hasChannels = false;
  // cdef, as the box lists it.
  struct Channel {
    int index = 0;        // channel number
    int type = 0;         // 0 colour, 1 opacity, 2 premultiplied opacity
    int association = 0;  // 0 the whole image, k colour k (1-based)
  };
  std::vector<Channel> channels;

  // pclr: entries x columns values, entry-major, each within its column's
  // depth (signed columns sign-extended).
  bool hasPalette = false;
  uint32_t paletteEntries = 0;
  std::vector<uint8_t> columnBits;  // 1 to 16
  std::vector<bool> columnSigned;
  std::vector<int32_t> palette;
  // cmap: one channel an entry, a component taken directly (column -1) or
  // through a palette column.
  bool hasComponentMap = false;
  struct Mapping {
    uint32_t component = 0;
    int column = -1;
  };
  std::vector<Mapping> componentMap;

  // The number of colours the colour space has (0 when unknown).
  int colourCount() const;
};

// Where the colours of an image come from.
enum class J2KColourOrigin {
  kComponents,   // a raw codestream: its components as they are
  kHeaderBoxes,  // a JP2 family's header boxes, from its file or a JPIP server
  kUnknown,      // over JPIP, a server that sent no JP2 header boxes
};

// Reads compositing layer 0's description from the top-level boxes of a
// JP2-family file, one at a time as a walk meets them: the file's own, or
// those a JPIP server sends in metadata-bin 0. The first colour box
// counts, a layer's replacing the file header's; the first palette,
// component map and channel definition count.
class JP2HeaderReader {
 public:
  // What a top-level box tells (boxes of other types tell nothing): the
  // JP2 header (jp2h), the first compositing layer header (jplh), and a
  // codestream header (jpch) that comes before every codestream while no
  // palette or component map is known. 50910 for a sub-box that cannot be
  // read, 50928 a palette or component map that cannot be applied, 50929
  // a channel definition without channels or cut short.
  VXStatus take(JP2InputBox& box, bool afterCodestream);
  // Whether a codestream box (jp2c) stood inside a jp2h, jplh or jpch,
  // where the file format has none.
  bool codestreamInHeader() const { return m_codestreamInHeader; }
  // Whether a JP2 header or layer header was read.
  bool sawHeader() const { return m_sawHeader; }
  // The description once the walk is over: every family file has a
  // channel description (without cdef, the colours are the components in
  // order).
  const J2KLayerDescription& finish();

  // The description from the top-level boxes of stream's [0, size), a JPIP
  // server's metadata-bin 0, where placeholders (phld) stand for the boxes
  // it holds elsewhere, the codestream among them: false in found when no
  // JP2 header box stands there itself. The statuses of take, and 50910
  // for a box that leaves the bin.
  static VXStatus readTopLevel(VXIOStreamInf* stream, uint64_t size, J2KLayerDescription& out, bool& found);

 private:
  VXStatus readHeaderBox(JP2InputBox& header, bool layer);
  // Looks for a jp2c among the sub-boxes of a header box and of its colour
  // groups; what cannot be read is passed over (the box is not read).
  void findCodestream(const JP2InputBox& header);

  J2KLayerDescription m_layer;
  bool m_sawLayer = false;
  bool m_sawHeader = false;
  bool m_colourFromLayer = false;
  bool m_channelsFromLayer = false;
  bool m_codestreamInHeader = false;
};

// The colour description of a JP2 as the image's bands: which component
// each band takes, directly or through a column of the palette; where the
// channel definition puts them; and the colour space, with sYCC turned
// into RGB. And how a sample becomes a band's value: its palette entry, or
// itself within the band's range. The same for a file and a JPIP stream.
class JP2Colour {
 public:
  // What image band b is made of: a component, taken directly or through
  // a column of the palette.
  struct Band {
    uint32_t component = 0;
    int column = -1;
  };

  // The bands of a codestream of these components from its layer's
  // description (null: none, its components in order). layerOwnsPalette:
  // the palette, component map and channel definitions describe this
  // codestream (codestream 0). 50928 a palette or component map that
  // cannot be applied, or sYCC whose colours are not three different
  // components taken directly; 50929 channel definitions that do not fit
  // the channels.
  VXStatus plan(const J2KLayerDescription* layer, bool layerOwnsPalette,
                const std::vector<J2KComponentInfo>& components);
  // The image's pixel from the plan (see pixel()): 50928 for bands that mix
  // signed and unsigned samples, which no one data type holds.
  VXStatus makePixel();

  VXIColorSpace colourSpace() const { return m_colourSpace; }
  size_t bandCount() const { return m_bands.size(); }
  const Band& band(uint32_t b) const { return m_bands[b]; }
  uint32_t componentOf(uint32_t b) const { return m_bands[b].component; }
  // The image's pixel: a data type that holds every band, each band's
  // precision its own.
  const VXIPixel& pixel() const { return m_pixel; }
  // The palette as the image's lookup table, its columns as bands; false
  // without one.
  bool hasPalette() const { return !m_palette.empty(); }
  VXIPixelLookupTable lookupTable() const;

  // sYCC: the components of Y, Cb and Cr, turned into red, green and blue
  // once decoded.
  bool isSYCC() const { return m_sycc; }
  const uint32_t (&syccComponents() const)[3] { return m_syccComponents; }
  // Y, Cb and Cr at i in [first, last) of three planes to red, green and
  // blue in place, as the reference decoder's tool converts them; samples
  // of precision bits (the range of Y's component).
  static void syccToRGB(int32_t* y, int32_t* cb, int32_t* cr, size_t first, size_t last, int precision);

  // n values of band b into out, a row of type, from its component's
  // samples kept in keptType: the palette entry of each (an index past the
  // palette takes its nearest entry, as the reference decoder has it), or
  // the sample itself; clamped to the band's range in type. Allocates
  // nothing.
  void bandRow(uint32_t b, VXIDataType keptType, VXIDataType type, uint8_t* out, const uint8_t* in,
               int64_t n) const;

 private:
  // The channel definitions' order, and the colour space they and the
  // colour box give.
  VXStatus placeChannels(const J2KLayerDescription* first, size_t channels,
                         std::vector<const J2KLayerDescription::Channel*>& defined,
                         std::vector<size_t>& order);
  VXStatus chooseColourSpace(const J2KLayerDescription* layer, bool hasDefinitions,
                             const std::vector<const J2KLayerDescription::Channel*>& defined,
                             const std::vector<size_t>& order);

  std::vector<Band> m_bands;
  // The palette the bands look up (entries x columns, entry-major).
  std::vector<int32_t> m_palette;
  uint32_t m_paletteColumns = 0, m_paletteEntries = 0;
  std::vector<int> m_columnBits;
  std::vector<bool> m_columnSigned;
  // The codestream's components' precisions (at least 1).
  std::vector<int> m_componentBits;
  std::vector<bool> m_componentSigned;
  bool m_sycc = false;
  uint32_t m_syccComponents[3] = {0, 1, 2};
  VXIColorSpace m_colourSpace = VXI_CS_MULTISPECTRAL;
  VXIPixel m_pixel;
};

}  // namespace Vantrel
