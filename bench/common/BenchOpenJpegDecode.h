#pragma once

// The peer's side of the wavelet decode benchmarks: what a viewer asks of a
// decoder (the whole image, an eighth of it, a region, a view made of
// tiles) and OpenJPEG timed doing it on a one-tile codestream file, so that
// every benchmark measures the peer the same way.

#include <openjpeg.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace vxbench {

enum ViewCase { kFull, kEighth, kRegion, kTiles };
inline constexpr const char* kViewCaseNames[] = {"full", "1/8", "region 1024", "tiles 256"};

inline constexpr int kRegionSide = 1024;
inline constexpr int kTileSide = 256;
inline constexpr int kTilesAcross = 4;  // a 1024 x 1024 view made of 16 tiles

// Off the centre and off the block grid, so a region straddles blocks.
inline int regionOrigin(int n) { return std::max(0, n / 2 - kRegionSide / 2 + 37); }

// A codestream file opened for decoding, header read; all freed together.
struct OpjFile {
  opj_codec_t* codec = opj_create_decompress(OPJ_CODEC_J2K);
  opj_stream_t* stream = nullptr;
  opj_image_t* image = nullptr;
  bool ok = false;

  OpjFile(const std::string& path, int threads) {
    opj_dparameters_t p;
    opj_set_default_decoder_parameters(&p);
    stream = opj_stream_create_default_file_stream(path.c_str(), OPJ_TRUE);
    ok = stream && opj_setup_decoder(codec, &p) && opj_codec_set_threads(codec, threads) &&
         opj_read_header(stream, codec, &image);
  }
  ~OpjFile() {
    if (image) opj_image_destroy(image);
    if (stream) opj_stream_destroy(stream);
    opj_destroy_codec(codec);
  }
  OpjFile(const OpjFile&) = delete;
  OpjFile& operator=(const OpjFile&) = delete;
};

// One OpenJPEG decode of an area at a reduction, from opening the file on;
// with out, the decoded components are copied out (full image only).
inline bool opjDecode(const std::string& path, int threads, int x0, int y0, int x1, int y1, int reduce,
                      std::vector<std::vector<int32_t>>* out = nullptr) {
  OpjFile f(path, threads);
  const bool ok = f.ok && opj_set_decoded_resolution_factor(f.codec, OPJ_UINT32(reduce)) &&
                  opj_set_decode_area(f.codec, f.image, x0, y0, x1, y1) &&
                  opj_decode(f.codec, f.stream, f.image) && opj_end_decompress(f.codec, f.stream);
  if (ok && out) {
    out->clear();
    for (unsigned c = 0; c < f.image->numcomps; ++c)
      out->emplace_back(f.image->comps[c].data,
                        f.image->comps[c].data + size_t(f.image->comps[c].w) * f.image->comps[c].h);
  }
  return ok;
}

// One run of a case by OpenJPEG on an n x n image; adds the pixels the case
// delivers to `pixels`. The tiles are read from one open codestream, area
// by area, as a viewer would keep it (allowed for single-tile images).
inline bool opjDecodeCase(const std::string& path, ViewCase c, int threads, int n, double& pixels) {
  const int o = regionOrigin(n);
  switch (c) {
    case kFull:
      pixels += double(n) * n;
      return opjDecode(path, threads, 0, 0, n, n, 0);
    case kEighth: {
      const int side = (n + 7) / 8;
      pixels += double(side) * side;
      return opjDecode(path, threads, 0, 0, n, n, 3);
    }
    case kRegion:
      pixels += double(kRegionSide) * kRegionSide;
      return opjDecode(path, threads, o, o, o + kRegionSide, o + kRegionSide, 0);
    case kTiles:
      break;
  }
  OpjFile f(path, threads);
  bool ok = f.ok;
  for (int ty = 0; ty < kTilesAcross && ok; ++ty)
    for (int tx = 0; tx < kTilesAcross && ok; ++tx) {
      const int x = o + tx * kTileSide, y = o + ty * kTileSide;
      ok = opj_set_decode_area(f.codec, f.image, x, y, x + kTileSide, y + kTileSide) &&
           opj_decode(f.codec, f.stream, f.image);
      pixels += double(kTileSide) * kTileSide;
    }
  return ok;
}

// Codes three 8-bit planes (n x n, one int32 sample each) as a one-tile RGB
// codestream with the colour transform: lossless 5/3 when ratio is 0, else
// 9/7 at that compression ratio.
inline bool opjEncodeRgb(const std::string& path, const std::vector<std::vector<int32_t>>& px, int n,
                         int levels, int block, double ratio, int threads) {
  opj_cparameters_t p;
  opj_set_default_encoder_parameters(&p);
  p.tcp_numlayers = 1;
  p.tcp_rates[0] = float(ratio);  // 0: lossless
  p.cp_disto_alloc = 1;
  p.irreversible = ratio > 0 ? 1 : 0;
  p.numresolution = levels + 1;
  p.cblockw_init = block;
  p.cblockh_init = block;
  p.tcp_mct = 1;
  opj_image_cmptparm_t cp[3];
  std::memset(cp, 0, sizeof cp);
  for (auto& c : cp) {
    c.dx = c.dy = 1;
    c.w = c.h = OPJ_UINT32(n);
    c.prec = 8;
    c.sgnd = 0;
  }
  opj_image_t* image = opj_image_create(3, cp, OPJ_CLRSPC_SRGB);
  if (!image) return false;
  image->x0 = image->y0 = 0;
  image->x1 = image->y1 = OPJ_UINT32(n);
  for (int b = 0; b < 3; ++b) std::memcpy(image->comps[b].data, px[size_t(b)].data(), size_t(n) * n * 4);
  opj_codec_t* codec = opj_create_compress(OPJ_CODEC_J2K);
  bool ok = opj_setup_encoder(codec, &p, image);
  opj_codec_set_threads(codec, threads);
  opj_stream_t* stream = ok ? opj_stream_create_default_file_stream(path.c_str(), OPJ_FALSE) : nullptr;
  ok = ok && stream && opj_start_compress(codec, image, stream) && opj_encode(codec, stream) &&
       opj_end_compress(codec, stream);
  if (stream) opj_stream_destroy(stream);
  opj_destroy_codec(codec);
  opj_image_destroy(image);
  return ok;
}

}  // namespace vxbench
