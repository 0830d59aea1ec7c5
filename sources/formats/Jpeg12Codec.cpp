#include "sources/formats/Jpeg12Codec.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>

#include "foundation/base/VXNumericLocaleGuard.h"
#include "foundation/geo/VXGdalApi.h"
#include "sources/formats/JpegDamage.h"

namespace Vantrel {

namespace {

constexpr uint16_t kMax12 = 4095;
std::atomic<unsigned> g_memCounter{0};
constexpr char kToRgbOption[] = "GDAL_JPEG_TO_RGB";

// A thread-local configuration value for the guard's life.
class ThreadConfig {
 public:
  ThreadConfig(const char* key, const char* value) : m_key(key) {
    const char* old = CPLGetThreadLocalConfigOption(key, nullptr);
    if (old != nullptr) m_old = old, m_had = true;
    CPLSetThreadLocalConfigOption(key, value);
  }
  ~ThreadConfig() { CPLSetThreadLocalConfigOption(m_key, m_had ? m_old.c_str() : nullptr); }

 private:
  const char* m_key;
  std::string m_old;
  bool m_had = false;
};

// Collects, for the calls of one thread, whether the JPEG driver passed on
// one of libjpeg's damage warnings.
void CPL_STDCALL noteDamage(CPLErr, CPLErrorNum, const char* message) {
  auto* damaged = static_cast<bool*>(CPLGetErrorHandlerUserData());
  if (damaged != nullptr && isJpegDamageText(message)) *damaged = true;
}

// Installs noteDamage on this thread for the guard's life.
class DamageWatch {
 public:
  DamageWatch() { CPLPushErrorHandlerEx(noteDamage, &damaged); }
  ~DamageWatch() { CPLPopErrorHandler(); }
  DamageWatch(const DamageWatch&) = delete;
  DamageWatch& operator=(const DamageWatch&) = delete;
  bool damaged = false;
};

}  // namespace

Jpeg12Encoder::~Jpeg12Encoder() {
  if (m_mem != nullptr) GDALClose(m_mem);
}

VXStatus Jpeg12Encoder::begin(int width, int height, int bands) {
  if (!loadGdal()) return VX_ERR_WRITER_LONGJMP;
  VXNumericLocaleGuard locale;
  GDALAllRegister();
  if (m_mem != nullptr) GDALClose(m_mem);
  GDALDriverH mem = GDALGetDriverByName("MEM");
  m_mem = mem ? GDALCreate(mem, "", width, height, bands, GDT_UInt16, nullptr) : nullptr;
  m_width = width;
  m_height = height;
  return m_mem != nullptr ? VX_OK : VX_ERR_NO_MEMORY;
}

VXStatus Jpeg12Encoder::putRows(int band, int row, int rows, const uint16_t* samples, int64_t stride) {
  if (m_mem == nullptr || row < 0 || rows <= 0 || row + rows > m_height) return VX_ERR_BAD_PARAM;
  std::vector<uint16_t> clamped(size_t(m_width) * size_t(rows));
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < m_width; ++c)
      clamped[size_t(r) * m_width + c] = std::min<uint16_t>(samples[r * stride + c], kMax12);
  VXNumericLocaleGuard locale;
  const CPLErr e = GDALRasterIO(GDALGetRasterBand(m_mem, band + 1), GF_Write, 0, row, m_width, rows,
                                clamped.data(), m_width, rows, GDT_UInt16, 0, 0);
  return e == CE_None ? VX_OK : VX_ERR_WRITER_LONGJMP;
}

VXStatus Jpeg12Encoder::finish(int quality, std::vector<uint8_t>& out) {
  if (m_mem == nullptr) return VX_ERR_NOT_INITIALIZED;
  VXNumericLocaleGuard locale;
  const std::string name = "/vsimem/vx-jpeg12-" + std::to_string(::getpid()) + "-" +
                           std::to_string(g_memCounter.fetch_add(1)) + ".jpg";
  char q[32];
  std::snprintf(q, sizeof q, "QUALITY=%d", quality >= 1 && quality <= 100 ? quality : 75);
  char* options[] = {q, nullptr};
  GDALDriverH jpeg = GDALGetDriverByName("JPEG");
  GDALDatasetH copy =
      jpeg ? GDALCreateCopy(jpeg, name.c_str(), m_mem, FALSE, options, nullptr, nullptr) : nullptr;
  VXStatus status = VX_ERR_WRITER_LONGJMP;
  if (copy != nullptr) {
    GDALClose(copy);
    vsi_l_offset length = 0;
    GByte* bytes = VSIGetMemFileBuffer(name.c_str(), &length, FALSE);
    if (bytes != nullptr) {
      out.assign(bytes, bytes + length);
      status = VX_OK;
    }
  }
  VSIUnlink(name.c_str());
  // The aux file GDAL may add beside it.
  VSIUnlink((name + ".aux.xml").c_str());
  GDALClose(m_mem);
  m_mem = nullptr;
  return status;
}

Jpeg12Decoder::~Jpeg12Decoder() {
  if (m_dataset != nullptr) GDALClose(m_dataset);
}

VXStatus Jpeg12Decoder::open(const char* path) {
  if (!loadGdal()) return VX_ERR_JPEG_LIBRARY;
  VXNumericLocaleGuard locale;
  GDALAllRegister();
  const char* const drivers[] = {"JPEG", nullptr};
  {
    // Switched off, the driver leaves four-component files as CMYK (the
    // 8-bit decoder's delivery), but it would also leave YCbCr unconverted.
    ThreadConfig noRgb(kToRgbOption, "NO");
    m_dataset = GDALOpenEx(path, GDAL_OF_RASTER | GDAL_OF_READONLY, drivers, nullptr, nullptr);
  }
  if (m_dataset == nullptr) return VX_ERR_JPEG_LIBRARY;
  m_toRgb = GDALGetRasterCount(m_dataset) != 4;
  if (m_toRgb) {
    // Every other file as the library's defaults decode it: YCbCr as RGB.
    GDALClose(m_dataset);
    ThreadConfig rgb(kToRgbOption, "YES");
    m_dataset = GDALOpenEx(path, GDAL_OF_RASTER | GDAL_OF_READONLY, drivers, nullptr, nullptr);
    if (m_dataset == nullptr) return VX_ERR_JPEG_LIBRARY;
  }
  m_width = GDALGetRasterXSize(m_dataset);
  m_height = GDALGetRasterYSize(m_dataset);
  m_bands = GDALGetRasterCount(m_dataset);
  if (m_bands < 1 || GDALGetRasterDataType(GDALGetRasterBand(m_dataset, 1)) != GDT_UInt16)
    return VX_ERR_JPEG_LIBRARY;
  const char* adobe = GDALGetMetadataItem(m_dataset, "SOURCE_COLOR_SPACE", "IMAGE_STRUCTURE");
  m_adobe = m_bands == 4 && adobe != nullptr && std::string(adobe) == "CMYK";
  return VX_OK;
}

VXStatus Jpeg12Decoder::readRows(int band, int col, int row, int cols, int rows, uint16_t* out,
                                 int64_t stride) {
  if (m_dataset == nullptr) return VX_ERR_JPEG_LIBRARY;
  if (row + rows > m_damagedFrom) return VX_ERR_JPEG_DAMAGED;
  VXNumericLocaleGuard locale;
  // A restart of the decode reads the option again: the same as at open.
  ThreadConfig toRgb(kToRgbOption, m_toRgb ? "YES" : "NO");
  DamageWatch watch;
  const CPLErr e = GDALRasterIO(GDALGetRasterBand(m_dataset, band + 1), GF_Read, col, row, cols, rows, out,
                                cols, rows, GDT_UInt16, 2, int(stride * 2));
  if (watch.damaged) {
    m_damagedFrom = std::min(m_damagedFrom, row);
    return VX_ERR_JPEG_DAMAGED;
  }
  if (e != CE_None) return VX_ERR_JPEG_LIBRARY;
  if (m_adobe)
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c)
        out[r * stride + c] = uint16_t(kMax12 - std::min<uint16_t>(out[r * stride + c], kMax12));
  return VX_OK;
}

}  // namespace Vantrel
