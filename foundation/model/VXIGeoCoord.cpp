#include "foundation/model/VXIGeoCoord.h"

#include <locale.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/base/VXFilePath.h"
#include "foundation/base/VXFileSystem.h"
#include "foundation/base/VXFileTarget.h"
#include "foundation/base/VXIOStreamUtils.h"
#include "foundation/base/VXUtilException.h"
#include "foundation/model/VXIScene.h"

namespace Vantrel {

namespace {

char* copyText(const char* text) {
  if (text == nullptr) return nullptr;
  size_t n = std::strlen(text) + 1;
  char* copy = static_cast<char*>(std::malloc(n));
  if (copy != nullptr) std::memcpy(copy, text, n);
  return copy;
}

// World files are exchanged with other programs and must use '.' as the
// decimal point whatever the process locale says. The switch is per thread,
// so other threads keep their own setting.
class CNumericScope {
 public:
  CNumericScope() : m_c(newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0))) {
    if (m_c != static_cast<locale_t>(0)) m_old = uselocale(m_c);
  }
  ~CNumericScope() {
    if (m_c == static_cast<locale_t>(0)) return;
    uselocale(m_old);
    freelocale(m_c);
  }
  CNumericScope(const CNumericScope&) = delete;
  CNumericScope& operator=(const CNumericScope&) = delete;

 private:
  locale_t m_c;
  locale_t m_old = static_cast<locale_t>(0);
};

// A world file is six short numbers; anything of 2 GiB or more is not one.
constexpr int64_t kMaxWorldFileSize = int64_t(1) << 31;
// Six numbers fit in far less than this; only the head of a longer file is
// read, so that a huge file next to an image costs neither time nor memory.
constexpr int64_t kWorldFileReadLimit = 8192;
constexpr size_t kWorldFileExtensionSize = 4;

}  // namespace

VXIGeoCoord::VXIGeoCoord() = default;

VXIGeoCoord::VXIGeoCoord(double x, double y, double xRes, double yRes, double xRot, double yRot,
                         const char* wkt)
    : m_x(x), m_y(y), m_xRes(xRes), m_yRes(yRes), m_xRot(xRot), m_yRot(yRot) {
  setWKT(wkt);
}

VXIGeoCoord::VXIGeoCoord(const VXIGeoCoord& other)
    : m_x(other.m_x),
      m_y(other.m_y),
      m_xRes(other.m_xRes),
      m_yRes(other.m_yRes),
      m_xRot(other.m_xRot),
      m_yRot(other.m_yRot) {
  setWKT(other.m_wkt);
}

VXIGeoCoord& VXIGeoCoord::operator=(const VXIGeoCoord& other) {
  if (this != &other) {
    setWKT(other.m_wkt);
    set(other.m_x, other.m_y, other.m_xRes, other.m_yRes, other.m_xRot, other.m_yRot);
  }
  return *this;
}

VXIGeoCoord::~VXIGeoCoord() { std::free(m_wkt); }

void VXIGeoCoord::set(double x, double y, double xRes, double yRes, double xRot, double yRot) {
  m_x = x;
  m_y = y;
  m_xRes = xRes;
  m_yRes = yRes;
  m_xRot = xRot;
  m_yRot = yRot;
}

void VXIGeoCoord::setWKT(const char* wkt) {
  // Copy before freeing: the text handed in may be our own.
  char* copy = copyText(wkt);
  std::free(m_wkt);
  m_wkt = copy;
  if (wkt != nullptr && copy == nullptr) throw VXUtilException(VX_ERR_NO_MEMORY);
}

VXStatus VXIGeoCoord::pixelToGeo(double column, double row, double mag, double& geoX, double& geoY) const {
  double k = 1.0 / mag;
  geoX = (m_xRes * column + m_xRot * row) * k + m_x;
  geoY = (m_yRot * column + m_yRes * row) * k + m_y;
  return VX_OK;
}

VXStatus VXIGeoCoord::geoToPixel(double geoX, double geoY, double mag, double& column, double& row) const {
  double d = m_xRes * m_yRes - m_yRot * m_xRot;
  if (d == 0.0) return VX_ERR_FAILURE;
  double dx = geoX - m_x;
  double dy = geoY - m_y;
  double k = mag / d;
  column = (m_yRes * dx - m_xRot * dy) * k;
  row = k * (m_xRes * dy - m_yRot * dx);
  return VX_OK;
}

VXIGeoCoord VXIGeoCoord::getGeoCoordAtScene(const VXIScene& scene) const {
  // Pixel (c, r) at magnification m shows the full-resolution position
  // (c / m, r / m) counted between pixel centres: the resampler places
  // destination pixel i at start + i * step with no half-pixel shift, and a
  // wavelet level's low band is centred on the even samples of the level
  // above. So the centre of the scene's first pixel is pixelToGeo (c, r, m),
  // not the centre of the area that pixel would cover at full resolution.
  const double k = 1.0 / scene.getMagnification();
  const double c = scene.getFirstCol();
  const double r = scene.getFirstRow();
  VXIGeoCoord out(*this);
  out.set((m_xRes * c + m_xRot * r) * k + m_x, (m_yRes * r + m_yRot * c) * k + m_y, k * m_xRes, k * m_yRes,
          k * m_xRot, k * m_yRot);
  return out;
}

VXStatus VXIGeoCoord::getWorldFileExtension(const VXFilePath& imagePath, char* out) {
  if (out == nullptr) return VX_ERR_WORLD_FILE_NAME;
  const char* e = imagePath.extension();
  size_t n = e != nullptr ? std::strlen(e) : 0;
  if (n < 2) {
    std::memcpy(out, "xxx", kWorldFileExtensionSize);
    return VX_OK;
  }
  char first = e[0];
  char last = e[n - 1];
  bool upper = first >= 'A' && first <= 'Z' && last >= 'A' && last <= 'Z';
  out[0] = first;
  out[1] = last;
  out[2] = upper ? 'W' : 'w';
  out[3] = '\0';
  return VX_OK;
}

VXStatus VXIGeoCoord::worldFilePath(const VXFilePath& path, bool deriveName, VXFilePath& out) {
  if (!deriveName) {
    out = path;
    return VX_OK;
  }
  char ext[kWorldFileExtensionSize];
  VXStatus status = getWorldFileExtension(path, ext);
  if (status != VX_OK) return status;
  out = path.replaceExtension(ext);
  return VX_OK;
}

VXStatus VXIGeoCoord::readWorldFile(VXIOStreamInf& stream) {
  int64_t size = streamSize(&stream);
  if (size < 0 || size >= kMaxWorldFileSize) return VX_ERR_WORLD_FILE_READ;
  size = std::min(size, kWorldFileReadLimit);
  char* text = static_cast<char*>(std::malloc(size_t(size) + 1));
  if (text == nullptr) return VX_ERR_NO_MEMORY;
  uint32_t got = size > 0 ? stream.read(text, uint32_t(size)) : 0;
  if (int64_t(got) < size) {
    std::free(text);
    int error = stream.lastError();
    // A stream that names no error for a short read must still not let the
    // read pass as a success.
    return error != VX_OK ? VXStatus(error) : VX_ERR_WORLD_FILE_READ;
  }
  text[size] = '\0';
  double v[6];
  int converted;
  {
    CNumericScope numeric;
    converted = std::sscanf(text, "%lf %lf %lf %lf %lf %lf", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
  }
  std::free(text);
  if (converted < 6) return VX_ERR_WORLD_FILE_READ;
  // File order: x resolution, y rotation, x rotation, y resolution, x, y.
  set(v[4], v[5], v[0], v[3], v[2], v[1]);
  return VX_OK;
}

VXStatus VXIGeoCoord::readWorldFileFor(const VXFilePath& path, bool deriveName, bool& found) {
  found = false;
  VXFilePath file;
  VXStatus status = worldFilePath(path, deriveName, file);
  if (status != VX_OK) return status;
  if (!pathExists(file)) return VX_OK;
  found = true;
  VXIOStreamInf* stream = openFileStream(file, "rb");
  if (stream == nullptr) return VX_ERR_WORLD_FILE_READ;
  status = readWorldFile(*stream);
  // Read only: a failed close loses nothing, and the parse result is the answer.
  (void)closeAndDelete(stream);
  return status;
}

VXStatus VXIGeoCoord::writeWorldFile(const VXFilePath& path, bool deriveName) const {
  VXFileTarget target;
  const VXStatus status = stageWorldFile(path, deriveName, target);
  if (status != VX_OK) return status;
  return target.commit() ? VX_OK : VX_ERR_WORLD_FILE_WRITE;
}

bool VXIGeoCoord::isFinite() const {
  for (double v : {m_x, m_y, m_xRes, m_yRes, m_xRot, m_yRot})
    if (!std::isfinite(v)) return false;
  return true;
}

double VXIGeoCoord::northUpYStep(double ySize) { return -std::fabs(ySize); }

bool VXIGeoCoord::mapsArea() const {
  // Products of doubles in long double: its exponent reaches far past a
  // double's, so that 1e-300 x 1e-300 stays above 0.
  const long double det =
      static_cast<long double>(m_xRes) * m_yRes - static_cast<long double>(m_xRot) * m_yRot;
  return isFinite() && det != 0.0L;
}

VXStatus VXIGeoCoord::stageWorldFile(const VXFilePath& path, bool deriveName, VXFileTarget& target) const {
  if (!isFinite()) return VX_ERR_GEOREFERENCE_VALUE;
  VXFilePath file;
  VXStatus status = statusOfCall([&] { return worldFilePath(path, deriveName, file); });
  if (status != VX_OK) return status;
  if (!target.begin(file)) return VX_ERR_WORLD_FILE_WRITE;
  FILE* f = openFile(target.writePath(), target.inPlace() ? "w" : "wx");
  if (f == nullptr) {
    target.noteError(errno);
    target.forget();
    return VX_ERR_WORLD_FILE_WRITE;
  }
  const double values[6] = {m_xRes, m_yRot, m_xRot, m_yRes, m_x, m_y};
  // The errno of the first call that failed.
  int error = 0;
  {
    CNumericScope numeric;
    for (double v : values)
      if (error == 0 && std::fprintf(f, "%.17g\n", v) <= 0) error = errno != 0 ? errno : EIO;
  }
  if (std::fflush(f) != 0 && error == 0) error = errno != 0 ? errno : EIO;
  // Closing writes what is still buffered: a full disk may only show here.
  if (std::fclose(f) != 0 && error == 0) error = errno != 0 ? errno : EIO;
  if (error != 0) {
    target.noteError(error);
    target.discard();
  }
  return error == 0 ? VX_OK : VX_ERR_WORLD_FILE_WRITE;
}

}  // namespace Vantrel
