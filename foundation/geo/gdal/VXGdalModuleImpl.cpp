// Everything the library asks of GDAL but its rasters: configuration,
// messages, spatial references, GCTP projection records and GeoTIFF keys.
// The library frames each call (geo lock, numeric locale); this side only
// calls GDAL.

#include "foundation/geo/gdal/VXGdalModuleImpl.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>
#include <gdal.h>
#include <gdal_alg.h>
#include <ogr_spatialref.h>
#include <ogr_srs_api.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "foundation/geo/gdal/VXGdalGeoTiffApi.h"

namespace Vantrel {

namespace {

constexpr double kDegreesPerRadian = 57.29577951308232;
constexpr double kDefaultSemiMajor = 6378137.0;
constexpr double kDefaultSemiMinor = 6356752.3;

void CPL_STDCALL quietHandler(CPLErr, CPLErrorNum, const char*) {}

std::atomic<void (*)(int, int, const char*)> g_handler{nullptr};

void CPL_STDCALL forwardingHandler(CPLErr errorClass, CPLErrorNum number, const char* message) {
  if (auto handler = g_handler.load()) handler(int(errorClass), int(number), message);
}

bool isLocalNumber(int32_t number) { return number == VX_GCTP_GENERAL_VERTICAL || number > VX_GCTP_HOTINE; }

// The projection of a record onto S. Returns whether the setter brought a
// geographic base of its own (State Plane does; every other setter keeps
// the base that the projected system started with).
bool applyProjection(OGRSpatialReferenceH s, const VXGctpProjection& p, double semiMajor, int32_t usgsZone) {
  const double* q = p.parameters;
  auto deg = [q](int i) { return q[i] * kDegreesPerRadian; };
  const double fe = q[6], fn = q[7];
  switch (p.number) {
    case VX_GCTP_UTM:
      OSRSetUTM(s, p.zone, q[3] >= 0);
      break;
    case VX_GCTP_STATE_PLANE: {
      char* unitName = nullptr;
      const double factor = OSRGetLinearUnits(s, &unitName);
      const std::string unit = unitName ? unitName : "Meter";
      const bool nad83 = std::fabs(semiMajor - kDefaultSemiMajor) < 1.0;
      OSRSetStatePlaneWithUnits(s, usgsZone, nad83, unit.c_str(), factor);
      return OSRGetAttrValue(s, "GEOGCS", 0) != nullptr;
    }
    case VX_GCTP_ALBERS:
      OSRSetACEA(s, deg(2), deg(3), deg(5), deg(4), fe, fn);
      break;
    case VX_GCTP_LAMBERT_CONFORMAL:
      OSRSetLCC(s, deg(2), deg(3), deg(5), deg(4), fe, fn);
      break;
    case VX_GCTP_MERCATOR:
      OSRSetMercator(s, deg(5), deg(4), 1.0, fe, fn);
      break;
    case VX_GCTP_POLAR_STEREOGRAPHIC:
      OSRSetPS(s, deg(5), deg(4), 1.0, fe, fn);
      break;
    case VX_GCTP_POLYCONIC:
      OSRSetPolyconic(s, deg(5), deg(4), fe, fn);
      break;
    case VX_GCTP_EQUIDISTANT_CONIC:
      OSRSetEC(s, deg(2), q[8] == 0 ? deg(2) : deg(3), deg(5), deg(4), fe, fn);
      break;
    case VX_GCTP_TRANSVERSE_MERCATOR:
      OSRSetTM(s, deg(5), deg(4), q[2], fe, fn);
      break;
    case VX_GCTP_STEREOGRAPHIC:
      OSRSetStereographic(s, deg(5), deg(4), 1.0, fe, fn);
      break;
    case VX_GCTP_LAMBERT_AZIMUTHAL:
      OSRSetLAEA(s, deg(5), deg(4), fe, fn);
      break;
    case VX_GCTP_AZIMUTHAL_EQUIDISTANT:
      OSRSetAE(s, deg(5), deg(4), fe, fn);
      break;
    case VX_GCTP_GNOMONIC:
      OSRSetGnomonic(s, deg(5), deg(4), fe, fn);
      break;
    case VX_GCTP_ORTHOGRAPHIC:
      OSRSetOrthographic(s, deg(5), deg(4), fe, fn);
      break;
    case VX_GCTP_SINUSOIDAL:
      OSRSetSinusoidal(s, deg(4), fe, fn);
      break;
    case VX_GCTP_EQUIRECTANGULAR:
      OSRSetEquirectangular(s, deg(5), deg(4), fe, fn);
      break;
    case VX_GCTP_MILLER:
      OSRSetMC(s, 0.0, deg(4), fe, fn);
      break;
    case VX_GCTP_VAN_DER_GRINTEN:
      OSRSetVDG(s, deg(4), fe, fn);
      break;
    case VX_GCTP_HOTINE:
      if (q[12] > 0) OSRSetHOM(s, deg(5), deg(4), deg(3), 0.0, q[2], fe, fn);
      break;
    default:
      break;  // geographic: the base alone
  }
  return false;
}

struct DefnDeleter {
  void operator()(GTIFDefn* d) const {
    if (d) GTIFFreeDefn(d);
  }
};

// The text that libgeotiff's keys give when they name no real system: a
// local system named "unnamed" with the unit "unknown". Decided on the parsed
// system, since the writer's spelling (axis nodes, spacing) varies.
bool isNoCoordinateSystem(OGRSpatialReferenceH srs) {
  if (!OSRIsLocal(srs)) return false;
  const char* name = OSRGetAttrValue(srs, "LOCAL_CS", 0);
  char* unit = nullptr;
  OSRGetLinearUnits(srs, &unit);
  return name && unit && std::strcmp(name, "unnamed") == 0 && std::strcmp(unit, "unknown") == 0;
}

// A WKT text without its root node's AUTHORITY child (the one that names
// the whole system); the text as it was when the root has none. Quoted
// values are skipped as WKT writes them (a quote inside is doubled).
std::string withoutRootAuthority(const std::string& wkt) {
  static constexpr char kNode[] = "AUTHORITY[";
  int depth = 0;
  bool quoted = false;
  for (size_t i = 0; i < wkt.size(); ++i) {
    const char c = wkt[i];
    if (quoted) {
      if (c == '"') quoted = false;  // a doubled quote reopens at once
      continue;
    }
    if (c == '"') {
      quoted = true;
    } else if (c == '[' || c == '(') {
      ++depth;
    } else if (c == ']' || c == ')') {
      --depth;
    } else if (c == ',' && depth == 1 && wkt.compare(i + 1, sizeof kNode - 1, kNode) == 0) {
      // The child runs to the bracket that closes it.
      int inner = 0;
      bool q = false;
      for (size_t j = i + sizeof kNode; j < wkt.size(); ++j) {
        const char d = wkt[j];
        if (q) {
          if (d == '"') q = false;
        } else if (d == '"') {
          q = true;
        } else if (d == '[' || d == '(') {
          ++inner;
        } else if (d == ']' || d == ')') {
          if (inner-- == 0) return wkt.substr(0, i) + wkt.substr(j + 1);
        }
      }
      return wkt;
    }
  }
  return wkt;
}

// A transformation GDAL made; destroyed with it.
class ReprojectionTransform final : public VXGdalTransform {
 public:
  explicit ReprojectionTransform(void* transformer) : transformer_(transformer) {}
  ~ReprojectionTransform() override { GDALDestroyReprojectionTransformer(transformer_); }
  ReprojectionTransform(const ReprojectionTransform&) = delete;
  ReprojectionTransform& operator=(const ReprojectionTransform&) = delete;

  bool transform(double* x, double* y) override {
    double px = *x, py = *y, pz = 0.0;
    int ok = 0;
    // The call reports success even when the point failed; the point's own
    // flag and a finite result are what count.
    if (!GDALReprojectionTransform(transformer_, FALSE, 1, &px, &py, &pz, &ok) || !ok) return false;
    if (!std::isfinite(px) || !std::isfinite(py)) return false;
    *x = px;
    *y = py;
    return true;
  }

 private:
  void* transformer_;
};

}  // namespace

std::string takeGdalText(char* text) {
  std::string copy = text != nullptr ? text : "";
  CPLFree(text);
  return copy;
}

VXGdalThreadOptionScope::VXGdalThreadOptionScope(const VXGdalThreadOptions& options) {
  saved_.reserve(options.size());
  for (const auto& [key, value] : options) {
    Saved s{key, false, {}};
    if (const char* old = CPLGetThreadLocalConfigOption(key.c_str(), nullptr)) {
      s.had = true;
      s.value = old;
    }
    saved_.push_back(std::move(s));
    CPLSetThreadLocalConfigOption(key.c_str(), value.c_str());
  }
}

VXGdalThreadOptionScope::~VXGdalThreadOptionScope() {
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
    CPLSetThreadLocalConfigOption(it->key.c_str(), it->had ? it->value.c_str() : nullptr);
}

void VXGdalModuleImpl::setConfigOption(const char* key, const char* value) { CPLSetConfigOption(key, value); }

bool VXGdalModuleImpl::configOption(const char* key, std::string* value) {
  const char* v = CPLGetConfigOption(key, nullptr);
  if (v == nullptr) return false;
  *value = v;
  return true;
}

void VXGdalModuleImpl::setProjSearchPath(const char* folder) {
  const char* const paths[] = {folder, nullptr};
  OSRSetPROJSearchPaths(paths);
}

std::string VXGdalModuleImpl::defaultDataFolder() {
  // A file every GDAL data folder holds; GDAL looks for it in its
  // compiled-in folder when no option names one.
  const char* found = CPLFindFile("gdal", "gdalvrt.xsd");
  const char* folder = found ? CPLGetPath(found) : nullptr;
  return folder ? folder : "";
}

void VXGdalModuleImpl::pushQuietErrors() { CPLPushErrorHandler(quietHandler); }

void VXGdalModuleImpl::popQuietErrors() {
  CPLPopErrorHandler();
  CPLErrorReset();
}

void VXGdalModuleImpl::setErrorHandler(void (*handler)(int errorClass, int number, const char* message)) {
  g_handler.store(handler);
  CPLSetErrorHandler(forwardingHandler);
}

void VXGdalModuleImpl::setCacheMax(int64_t bytes) { GDALSetCacheMax64(bytes); }

bool VXGdalModuleImpl::wktFromUserInput(const char* text, std::string* wkt) {
  OGRSpatialReference srs;
  // User input may name a file or a URL; neither may be followed.
  if (srs.SetFromUserInput(text, OGRSpatialReference::SET_FROM_USER_INPUT_LIMITATIONS_get()) != OGRERR_NONE ||
      srs.Validate() != OGRERR_NONE)
    return false;
  char* out = nullptr;
  const bool exported = srs.exportToWkt(&out) == OGRERR_NONE && out && *out;
  *wkt = takeGdalText(out);
  return exported;
}

bool VXGdalModuleImpl::wktFromEpsgCode(int code, std::string* wkt) {
  OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
  if (!srs) return false;
  bool made = false;
  if (OSRImportFromEPSG(srs, code) == OGRERR_NONE && OSRValidate(srs) == OGRERR_NONE) {
    char* out = nullptr;
    made = OSRExportToWkt(srs, &out) == OGRERR_NONE && out && *out;
    *wkt = takeGdalText(out);
  }
  OSRDestroySpatialReference(srs);
  return made;
}

bool VXGdalModuleImpl::epsgMatch(const char* wkt, int32_t* code, bool* exact) {
  *code = -1;
  *exact = false;
  OGRSpatialReferenceH srs = OSRNewSpatialReference(wkt);
  if (!srs) return false;
  bool settled = false;
  const char* authority = OSRGetAuthorityName(srs, nullptr);
  const char* authorityCode = OSRGetAuthorityCode(srs, nullptr);
  if (authority && authorityCode && EQUAL(authority, "EPSG")) {
    *code = std::atoi(authorityCode);
    OGRSpatialReferenceH reference = OSRNewSpatialReference(nullptr);
    if (reference && OSRImportFromEPSG(reference, *code) == OGRERR_NONE) {
      *exact = OSRIsSame(srs, reference) != 0;
      settled = true;
    }
    if (reference) OSRDestroySpatialReference(reference);
  }
  OSRDestroySpatialReference(srs);
  return settled;
}

bool VXGdalModuleImpl::crsName(const char* wkt, std::string* name) {
  OGRSpatialReferenceH srs = OSRNewSpatialReference(wkt);
  if (!srs) return false;
  // The name is the first value of the root node, as the system is written
  // in WKT: the root's keyword is what the text starts with.
  char* text = nullptr;
  bool found = false;
  if (OSRExportToWkt(srs, &text) == OGRERR_NONE && text) {
    const char* open = std::strchr(text, '[');
    const std::string keyword = open ? std::string(text, size_t(open - text)) : std::string();
    const char* value = keyword.empty() ? nullptr : OSRGetAttrValue(srs, keyword.c_str(), 0);
    if (value && *value) {
      *name = value;
      found = true;
    }
  }
  CPLFree(text);
  OSRDestroySpatialReference(srs);
  return found;
}

bool VXGdalModuleImpl::units(const char* wkt, bool* geographic, std::string* name, double* size) {
  OGRSpatialReferenceH srs = OSRNewSpatialReference(wkt);
  if (!srs) return false;
  char* unit = nullptr;
  *geographic = OSRIsGeographic(srs) != 0;
  *size = *geographic ? OSRGetAngularUnits(srs, &unit) : OSRGetLinearUnits(srs, &unit);
  *name = unit ? unit : "";  // the name belongs to the system
  OSRDestroySpatialReference(srs);
  return true;
}

bool VXGdalModuleImpl::utmWkt(int zone, bool north, std::string* wkt) {
  OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
  if (!srs) return false;
  bool made = false;
  if (OSRSetWellKnownGeogCS(srs, "WGS84") == OGRERR_NONE && OSRSetUTM(srs, zone, north) == OGRERR_NONE) {
    char* out = nullptr;
    made = OSRExportToWkt(srs, &out) == OGRERR_NONE && out && *out;
    *wkt = takeGdalText(out);
  }
  OSRDestroySpatialReference(srs);
  return made;
}

std::unique_ptr<VXGdalTransform> VXGdalModuleImpl::transformation(const char* fromWkt, const char* toWkt) {
  void* transformer = GDALCreateReprojectionTransformer(fromWkt, toWkt);
  if (!transformer) return nullptr;
  return std::make_unique<ReprojectionTransform>(transformer);
}

bool VXGdalModuleImpl::wktFromGctp(const VXGctpProjection* p, const VXGctpMapInfo& info, double metresPerUnit,
                                   int32_t usgsZone, std::string* wkt) {
  OGRSpatialReferenceH s = OSRNewSpatialReference(nullptr);
  if (!s) return false;

  // Naming. A projected system cannot be turned into a local one later, so
  // the projection numbers that give a local system are named local at once.
  const bool local = !p || p->type != 0 || isLocalNumber(p->number);
  if (!p)
    OSRSetLocalCS(s, info.projectionName ? info.projectionName : "");
  else if (local)
    OSRSetLocalCS(s, p->name ? p->name : "");
  else if (p->number != VX_GCTP_GEOGRAPHIC)
    OSRSetProjCS(s, p->name ? p->name : "");

  if (OSRIsProjected(s) || OSRIsLocal(s))
    OSRSetLinearUnits(s, info.unitName ? info.unitName : "Meter", metresPerUnit);

  bool exportIt = true;
  if (!p) {
    exportIt = OSRIsLocal(s) != 0;
  } else if (!local) {
    const double a = p->spheroid.semiMajorAxis != 0 ? p->spheroid.semiMajorAxis : kDefaultSemiMajor;
    const double b = p->spheroid.semiMinorAxis != 0 ? p->spheroid.semiMinorAxis : kDefaultSemiMinor;
    // A sphere (b = a) has no flattening: GDAL writes that as an inverse
    // flattening of 0, where 1 / (1 - b / a) would be infinite.
    double inverseFlattening = b < a ? 1.0 / (1.0 - b / a) : 0.0;
    if (!std::isfinite(inverseFlattening) || inverseFlattening < 0) inverseFlattening = 0.0;

    const bool ownBase = applyProjection(s, *p, a, usgsZone);
    // A projected system starts on a WGS 84 base of GDAL's choosing; the
    // record's own datum and spheroid replace it unless the projection
    // brought its datum (State Plane picks NAD27 or NAD83 itself).
    if (!ownBase && !OSRIsLocal(s)) {
      const char* datum = p->spheroid.name ? p->spheroid.name : "unnamed";
      OSRSetGeogCS(s, datum, datum, datum, a, inverseFlattening, nullptr, 0.0, nullptr, 0.0);
    }
  }

  char* out = nullptr;
  const bool made = exportIt && OSRExportToWkt(s, &out) == OGRERR_NONE && out && *out;
  *wkt = takeGdalText(out);
  OSRDestroySpatialReference(s);
  if (!made) wkt->clear();
  return made;
}

VXGdalKeysSystem VXGdalModuleImpl::wktFromGeoTiffKeys(gtiff* handle, std::string* wkt) {
  std::unique_ptr<GTIFDefn, DefnDeleter> definition(GTIFAllocDefn());
  if (!definition || !GTIFGetDefn(handle, definition.get())) return VXGdalKeysSystem::Failed;
  char* text = GTIFGetOGISDefn(handle, definition.get());
  if (!text || !*text) {
    CPLFree(text);
    return VXGdalKeysSystem::Failed;
  }
  std::string written = takeGdalText(text);

  OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
  char* parseable = written.data();  // the importer moves its own pointer along
  VXGdalKeysSystem result = VXGdalKeysSystem::Wkt;
  if (srs && OSRImportFromWkt(srs, &parseable) == OGRERR_NONE) {
    if (isNoCoordinateSystem(srs)) {
      result = VXGdalKeysSystem::None;
    } else {
      // Keys that name an EPSG code but override parts of its definition
      // must not claim the code.
      const char* authority = OSRGetAuthorityName(srs, nullptr);
      const char* code = OSRGetAuthorityCode(srs, nullptr);
      if (authority && code && std::strcmp(authority, "EPSG") == 0) {
        OGRSpatialReferenceH reference = OSRNewSpatialReference(nullptr);
        if (reference && OSRImportFromEPSG(reference, std::atoi(code)) == OGRERR_NONE &&
            !OSRIsSame(srs, reference)) {
          char* exported = nullptr;
          if (OSRExportToWkt(srs, &exported) == OGRERR_NONE && exported) {
            const std::string again = takeGdalText(exported);
            const std::string stripped = withoutRootAuthority(again);
            if (stripped.size() != again.size()) written = stripped;
          } else {
            CPLFree(exported);
          }
        }
        if (reference) OSRDestroySpatialReference(reference);
      }
    }
  }
  if (srs) OSRDestroySpatialReference(srs);
  if (result == VXGdalKeysSystem::Wkt) *wkt = std::move(written);
  return result;
}

bool VXGdalModuleImpl::setGeoTiffKeys(gtiff* handle, const char* wkt) {
  return GTIFSetFromOGISDefn(handle, wkt) != 0;
}

}  // namespace Vantrel

extern "C" __attribute__((visibility("default"))) Vantrel::VXGdalModule* vxGdalModule(int version) {
  // The one object, never destroyed: the module is never unloaded.
  static Vantrel::VXGdalModuleImpl* const module = new Vantrel::VXGdalModuleImpl();
  return version == Vantrel::kGdalModuleInterface ? module : nullptr;
}
