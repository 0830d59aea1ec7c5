/*
 * Turns integer sample planes into the coefficients and bit planes of a lossless RZ3 image. encode
 * checks the image and settings, then fills and completes the image info. It runs a wavelet
 * analysis per band, optionally applies an exactly invertible YIQ transform to the coefficients of
 * the first three bands, and then codes every band of every subblock of every subband in parallel.
 * The coded planes land in Result::blocks indexed as [subband][subblock * bands + band], with the
 * stored plane and byte totals alongside. RZ3EncodedFileWriter consumes that layout.
 */
#include "rz3/decode/RZ3LosslessEncoder.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <atomic>
#include <new>

#include "foundation/base/VXTsanHandoff.h"
#include "foundation/base/VXUtilException.h"
#include "rz3/decode/DecodeBase.h"
#include "rz3/decode/RZ3ColorTransformSupport.h"
#include "rz3/decode/RZ3DecodeStatus.h"
#include "rz3/decode/RZ3Wavelet53.h"
#include "rz3/decode/SubblockDecodeJob.h"

namespace Vantrel {

namespace {

// Stored as the image's transform code when Settings::yiq is set.
constexpr uint32_t kTransformYIQ = 4;

// Gives the inclusive sample bounds of the four accepted sample types; encode rejects any other
// type.
bool sampleRange(uint32_t type, int32_t& lo, int32_t& hi) {
  switch (type) {
    case 5:
      lo = 0, hi = 255;
      return true;
    case 6:
      lo = -128, hi = 127;
      return true;
    case 7:
      lo = 0, hi = 65535;
      return true;
    case 8:
      lo = -32768, hi = 32767;
      return true;
    default:
      return false;
  }
}

// Forward colour transform of one position, in the form the decoder will
// invert exactly: the forward transform's own choice of arithmetic first,
// the other one when the decoder's choice (made on the transformed values)
// would not give the input back.
bool forwardExact(int32_t& a, int32_t& b, int32_t& c) {
  using namespace RZ3ColorTransformSupport;
  // The forward transform picks its arithmetic from the input values, but the decoder picks from
  // the transformed ones, so both forms are tried in turn.
  const bool first = RGB2YIQ::chooses32BitForm(a, b, c);
  for (bool use32 : {first, !first}) {
    int32_t x = a, y = b, z = c;
    RGB2YIQ::forward(x, y, z, use32);
    int32_t u = x, v = y, w = z;
    // Each candidate is kept only if the decoder's own inverse returns exactly the original three
    // values.
    YIQ2RGB::inverse(u, v, w);
    if (u == a && v == b && w == c) {
      a = x, b = y, c = z;
      return true;
    }
  }
  // Neither form round-trips, and encode then fails with a range error rather than store a lossy
  // position.
  return false;
}

}  // namespace

uint32_t RZ3LosslessEncoder::colorCodeFor(uint16_t bands) {
  // Stored colour codes of what the decoded bands are (a YIQ coding is the
  // transform code's business).
  switch (bands) {
    case 1:
      return 1;  // gray
    case 2:
      return 65;  // gray + alpha
    case 3:
      return 10;  // RGB
    case 4:
      return 74;  // RGB + alpha
    default:
      return 5;  // multi-band
  }
}

// For example, RGB with alpha gives 10 + 64 = 74, the same code colorCodeFor gives for four bands.
uint32_t RZ3LosslessEncoder::colorCodeOf(VXIColorSpace colorSpace) {
  // A base code plus 64 for straight alpha.
  constexpr uint32_t kAlpha = 64;
  const uint32_t alpha = (colorSpace & VXI_CS_ALPHA_MASK) != 0 ? kAlpha : 0;
  switch (colorSpace & ~VXI_CS_ALPHA_MASK) {
    case VXI_CS_GRAY:
      return 1 + alpha;
    case VXI_CS_RGB:
      return 10 + alpha;
    case VXI_CS_CMYK:
      return kColorCodeCmyk + alpha;
    default:
      return 5 + alpha;
  }
}

VXStatus RZ3LosslessEncoder::encode(const Image& img, const Settings& set, Result& out) {
  int32_t lo, hi;
  // There must be exactly one sample vector per band.
  if (img.width < 1 || img.height < 1 || img.bands < 1 || img.samples.size() != img.bands)
    return VX_ERR_BAD_PARAM;
  if (!sampleRange(img.sampleType, lo, hi)) return VX_ERR_BAD_PARAM;
  if (set.levels < 0 || set.levels > RZ3ImageInfo::kMaxLevels || set.subblockSize < 1 ||
      uint32_t(set.subblockSize) > DecodeBase::kMaxSubblockSize)
    return VX_ERR_BAD_PARAM;
  if ((set.layout != 0 && set.layout != 2) || (set.order != 1 && set.order != 5)) return VX_ERR_BAD_PARAM;
  // The YIQ transform works on bands 0 to 2, so it needs at least three bands.
  if (set.dropPlanes < 0 || set.dropPlanes > 31 || (set.yiq && img.bands < 3)) return VX_ERR_BAD_PARAM;
  // Computed in size_t so that a large width times height does not overflow 32 bits.
  const size_t pixels = size_t(img.width) * size_t(img.height);
  for (const auto& s : img.samples)
    if (s.size() != pixels) return VX_ERR_BAD_PARAM;

  RZ3ImageInfo& info = out.info;
  // Resets every field, so nothing from an earlier use of out survives.
  info = RZ3ImageInfo();
  info.imageId = 0;
  info.width = img.width;
  info.height = img.height;
  info.levelCount = uint8_t(set.levels);
  info.bandCount = img.bands;
  info.planeCount = RZ3ImageInfo::kPlaneCount;
  info.subblockSize = uint16_t(set.subblockSize);
  info.sampleType = img.sampleType;
  info.rangeMin = lo;
  info.rangeMax = hi;
  info.colorCode = img.colorCode;
  info.transformCode = set.yiq ? kTransformYIQ : 0;
  info.codingWord = 0;
  info.codingByte = 0;
  info.has16BitField = set.has16BitField;
  info.orderKind = set.order;
  info.planesetLayout = set.layout;
  // Completes the info from the fields set above; a failure here ends the encode before any
  // transform work.
  VXStatus st = info.finish();
  if (st != VX_OK) return st;
  // The valid rectangle is optional and inclusive. It applies only when x1 >= x0 and y1 >= y0, so
  // x0 = 0 and x1 = -1 leaves the default, and its corners must lie inside the image.
  if (set.validX1 >= set.validX0 && set.validY1 >= set.validY0) {
    if (set.validX0 < 0 || set.validY0 < 0 || set.validX1 >= img.width || set.validY1 >= img.height)
      return VX_ERR_BAD_PARAM;
    info.setValidRect(set.validX0, set.validY0, set.validX1, set.validY1);
  }

  std::vector<RZ3Wavelet53::Subbands> bands;
  try {
    bands.reserve(img.bands);
    for (uint16_t b = 0; b < img.bands; ++b) {
      // An out-of-range sample rejects the image, and the bands analysed so far are discarded.
      for (int32_t v : img.samples[b])
        if (v < lo || v > hi) return VX_ERR_BAD_PARAM;
      bands.push_back(
          RZ3Wavelet53::analyze(img.samples[b].data(), img.width, img.height, unsigned(set.levels)));
    }
    // The colour transform is applied position by position to the wavelet coefficients of each
    // subband, not to the samples.
    if (set.yiq) {
      for (size_t s = 0; s < bands[0].data.size(); ++s) {
        auto& c0 = bands[0].data[s];
        auto& c1 = bands[1].data[s];
        auto& c2 = bands[2].data[s];
        for (size_t i = 0; i < c0.size(); ++i)
          if (!forwardExact(c0[i], c1[i], c2[i])) return RZ3_DEC_ERR_RANGE;
      }
    }

    const unsigned subbands = info.subbandCount;
    out.blocks.assign(subbands, {});
    // Work items: every subblock of every subband.
    std::vector<std::pair<unsigned, int32_t>> items;
    for (unsigned s = 0; s < subbands; ++s) {
      const RZ3SubbandInfo& e = info.subbandTable[s];
      const int32_t n = int32_t(e.subblockRows) * e.subblockCols;
      out.blocks[s].resize(size_t(n) * img.bands);
      for (int32_t i = 0; i < n; ++i) items.emplace_back(s, i);
    }
    // A failing item records its status and abandons only the rest of its own range. Other ranges
    // keep running, and the status is checked only after the join.
    std::atomic<VXStatus> failure{VX_OK};
    std::atomic<uint64_t> planes{0}, bytes{0};
    auto encodeRange = [&](const tbb::blocked_range<size_t>& r) {
      // One scratch block per range, resized for each subblock, since edge subblocks can be
      // smaller.
      std::vector<int32_t> block;
      for (size_t it = r.begin(); it != r.end(); ++it) {
        const auto [s, index] = items[it];
        const RZ3SubblockGeom g = info.subblockGeometry(int(s), index);
        RZ3BitplaneCoder::Window win;
        VXStatus ws = SubblockDecodeJob::decodeWindow(info, s, index, win);
        if (ws != VX_OK) {
          failure.store(ws);
          return;
        }
        // Subband dimensions come from band 0; every band has the same size and level count, so
        // they are the same for all bands.
        const RZ3Wavelet53::Dims d = bands[0].dims[s];
        block.resize(size_t(g.width) * g.height);
        RZ3BitplaneCoder::EncodeOptions opt;
        // For example, dropPlanes 3 makes plane 28 the last one coded.
        opt.lastPlane = 31 - set.dropPlanes;
        opt.scale = RZ3BitplaneCoder::subbandScale(s);
        for (uint16_t b = 0; b < img.bands; ++b) {
          const auto& src = bands[b].data[s];
          // Copies the subblock out of the subband. With subblockSize 64, row 1, column 2 and
          // subband width 300, position (0,0) reads index 64*300 + 128 = 19328.
          for (int32_t y = 0; y < g.height; ++y)
            for (int32_t x = 0; x < g.width; ++x)
              block[size_t(y) * g.width + x] =
                  src[size_t(g.row * set.subblockSize + y) * d.w + size_t(g.col) * set.subblockSize + x];
          BandPlanes& bp = out.blocks[s][size_t(index) * img.bands + b];
          bp.planes.resize(RZ3BitplaneCoder::kPlaneCount);
          VXStatus es = RZ3BitplaneCoder::encodeBand(block.data(), g.width, uint32_t(g.width),
                                                     uint32_t(g.height), win, s, opt, bp.planes.data());
          if (es != VX_OK) {
            failure.store(es);
            return;
          }
          bool any = false;
          for (const auto& p : bp.planes)
            if (p.present) {
              any = true;
              planes += 1;
              bytes += p.bytes.size();
            }
          // A band with no present plane is left empty, which the writer stores as 32 skipped
          // planes.
          if (!any) bp.planes.clear();
        }
      }
    };
    // The scheduler is not instrumented: its start and join are shown to
    // ThreadSanitizer (the body, which it copies into its tasks, by the
    // wrapper; the set-up by token items, the results by token out); ranges
    // never take each other's tokens, so a race between them shows.
    const auto work = vxHandedTask([&](const tbb::blocked_range<size_t>& r) {
      vxHandoffAcquire(&items);
      encodeRange(r);
      vxHandoffRelease(&out);
    });
    vxHandoffRelease(&items);
    // A positive thread count caps the work at that many threads in a dedicated arena; otherwise
    // the scheduler's default applies.
    if (set.threads > 0) {
      tbb::task_arena arena(set.threads);
      // Ranges are split down to no fewer than four subblocks each.
      arena.execute([&] { tbb::parallel_for(tbb::blocked_range<size_t>(0, items.size(), 4), work); });
    } else {
      tbb::parallel_for(tbb::blocked_range<size_t>(0, items.size(), 4), work);
    }
    vxHandoffAcquire(&out);
    // On failure the blocks may be partly filled and the plane and byte totals are left as they
    // were.
    if (failure.load() != VX_OK) return failure.load();
    out.storedPlanes = planes;
    out.storedBytes = bytes;
  } catch (const VXUtilException& e) {
    // Library exceptions and memory exhaustion during analysis or coding become statuses.
    return e.getCode();
  } catch (const std::bad_alloc&) {
    return RZ3_DEC_ERR_NO_OBJECT;
  }
  return VX_OK;
}

}  // namespace Vantrel
