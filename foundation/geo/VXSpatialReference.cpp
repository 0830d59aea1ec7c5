#include "foundation/geo/VXSpatialReference.h"

#include <dlfcn.h>
#include <ogr_spatialref.h>
#include <proj.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "foundation/base/VXFilePath.h"
#include "foundation/base/VXFileSystem.h"
#include "foundation/geo/VXGdalApi.h"
#include "foundation/geo/VXGeoLock.h"

namespace Vantrel {

namespace {

constexpr const char* kGdalDataOption = "GDAL_DATA";
constexpr const char* kProjSoOption = "PROJSO";
constexpr size_t kEnvTextCapacity = 512;

// Set while GDAL's own data folder is to be looked up when GDAL loads;
// cleared by a folder set in between.
std::atomic<bool> systemDataPending{false};

// Both caches are keyed by texts that may come from files or servers, so they
// hold a bounded number of entries (least recently used goes first) and do
// not remember texts longer than kMaxCachedKey.
constexpr size_t kCacheCapacity = 256;
constexpr size_t kMaxCachedKey = 64 * 1024;

template <typename Value>
class BoundedCache {
 public:
  Value* find(const std::string& key) {
    auto it = index_.find(key);
    if (it == index_.end()) return nullptr;
    order_.splice(order_.begin(), order_, it->second);
    return &it->second->second;
  }
  // Inserts (or replaces) and returns the stored value; null when the key is
  // too long to be remembered.
  Value* put(const std::string& key, Value value) {
    if (key.size() > kMaxCachedKey) return nullptr;
    if (Value* v = find(key)) {
      *v = std::move(value);
      return v;
    }
    if (index_.size() >= kCacheCapacity) {
      index_.erase(order_.back().first);
      order_.pop_back();
    }
    order_.emplace_front(key, std::move(value));
    index_.emplace(key, order_.begin());
    return &order_.front().second;
  }
  void erase(const std::string& key) {
    auto it = index_.find(key);
    if (it == index_.end()) return;
    order_.erase(it->second);
    index_.erase(it);
  }

 private:
  std::list<std::pair<std::string, Value>> order_;
  std::unordered_map<std::string, typename std::list<std::pair<std::string, Value>>::iterator> index_;
};

// Parsing user input with limits has no C function: the member is called by
// its name in the library's C++ interface, on the object behind a handle.
using SetFromUserInputMember = OGRErr (*)(OGRSpatialReference*, const char*, CSLConstList);
static_assert(std::is_same_v<decltype(static_cast<OGRErr (OGRSpatialReference::*)(const char*, CSLConstList)>(
                                 &OGRSpatialReference::SetFromUserInput)),
                             OGRErr (OGRSpatialReference::*)(const char*, CSLConstList)>);
VXGdalFunction<SetFromUserInputMember> srsSetFromUserInput{
    "_ZN19OGRSpatialReference16SetFromUserInputEPKcPKS1_", OGRERR_FAILURE};
VXGdalFunction<CSLConstList (*)()> srsUserInputLimitations{
    "_ZN19OGRSpatialReference35SET_FROM_USER_INPUT_LIMITATIONS_getEv"};

struct EpsgEntry {
  int32_t code = -1;
  bool exact = false;
  VXStatus status = VX_ERR_SRS_PARSE;
};

// Touched only under the geo lock.
BoundedCache<std::string>& userInputCache() {
  static auto* cache = new BoundedCache<std::string>();
  return *cache;
}
BoundedCache<EpsgEntry>& epsgCache() {
  static auto* cache = new BoundedCache<EpsgEntry>();
  return *cache;
}

// Option texts are paths in the system code page.
bool isDirectoryText(const char* path) {
  return path && *path && isDirectory(VXFilePath(path, VX_TEXT_ANSI));
}

bool existsText(const char* path) { return path && *path && pathTextExists(path); }

char* copyText(const char* text) {
  size_t n = std::strlen(text) + 1;
  char* copy = static_cast<char*>(std::malloc(n));
  if (copy) std::memcpy(copy, text, n);
  return copy;
}

// Copies min(length + 1, size - 1) bytes; the buffer always ends in NUL.
void copyTruncated(const char* text, char* buffer, size_t size) {
  size_t n = std::strlen(text) + 1;
  if (n > size - 1) n = size - 1;
  std::memcpy(buffer, text, n);
  buffer[size - 1] = '\0';
}

}  // namespace

char* takeGdalText(char* gdalText) {
  if (!gdalText) return nullptr;
  char* copy = copyText(gdalText);
  VSIFree(gdalText);
  return copy;
}

// The options are read and set without loading GDAL for it.
VXStatus checkGdalData() {
  // GDAL's own folder, asked for and not yet looked up, is looked up now.
  if (systemDataPending.load()) (void)loadGdal();
  std::string folder;
  return readGdalConfigOption(kGdalDataOption, &folder) && isDirectoryText(folder.c_str())
             ? VX_OK
             : VX_ERR_SRS_GDAL_DATA;
}

VXStatus checkProjSupport() {
  VXStatus status = checkGdalData();
  if (status != VX_OK) return status;
  std::string file;
  return readGdalConfigOption(kProjSoOption, &file) && existsText(file.c_str()) ? VX_OK : VX_ERR_SRS_PROJSO;
}

VXStatus setGdalDataOption(const char* folder) {
  systemDataPending.store(false);
  setGdalConfigOption(kGdalDataOption, folder);
  return VX_OK;
}

VXStatus setProjSoOption(const char* file) {
  setGdalConfigOption(kProjSoOption, file);
  return VX_OK;
}

VXStatus setProjLibEnv(const char* folder) {
  if (!folder) return VX_ERR_FAILURE;
  char text[kEnvTextCapacity];
  int n = std::snprintf(text, sizeof text, "PROJ_LIB=%s", folder);
  if (n < 0 || static_cast<size_t>(n) >= sizeof text) return VX_ERR_FAILURE;
  // PROJ 9 reads PROJ_DATA first and PROJ_LIB only as a fallback; GDAL's
  // PROJ contexts read the environment once, so the search path is also
  // handed to GDAL, which passes it on to every context it has made.
  // GDAL not yet loaded gets the path when it loads.
  if (::setenv("PROJ_LIB", folder, 1) != 0 || ::setenv("PROJ_DATA", folder, 1) != 0) return VX_ERR_FAILURE;
  if (gdalIsLoaded()) {
    VXGeoScope scope;
    const char* const paths[] = {folder, nullptr};
    OSRSetPROJSearchPaths(paths);
    return VX_OK;
  }
  runWhenGdalLoads([path = std::string(folder)] {
    const char* const paths[] = {path.c_str(), nullptr};
    OSRSetPROJSearchPaths(paths);
  });
  return VX_OK;
}

namespace {

// GDAL's data folder where it looks by default, or empty. GDAL is loaded.
std::string systemDataFolder() {
  // A file every GDAL data folder holds; GDAL looks for it in its
  // compiled-in folder when no option names one.
  const char* found = CPLFindFile("gdal", "gdalvrt.xsd");
  const char* folder = found ? CPLGetPath(found) : nullptr;
  return folder ? folder : "";
}

}  // namespace

VXStatus useSystemGeoSupport() {
  std::string dataFolder;
  const bool now = gdalIsLoaded();
  if (now) {
    {
      VXGeoScope scope;
      dataFolder = systemDataFolder();
    }
    if (!isDirectoryText(dataFolder.c_str())) return VX_ERR_SRS_GDAL_DATA;
  }
  // The PROJ library is the one GDAL is linked with.
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&proj_info), &info) || !existsText(info.dli_fname))
    return VX_ERR_SRS_PROJSO;
  if (now) {
    if (VXStatus s = setGdalDataOption(dataFolder.c_str()); s != VX_OK) return s;
  } else {
    // Asking GDAL where its data is would load it: that is left to the first
    // operation that needs GDAL, which then finds the folder or fails for
    // the want of it.
    systemDataPending.store(true);
    runWhenGdalLoads([] {
      if (!systemDataPending.exchange(false)) return;
      const std::string folder = systemDataFolder();
      if (isDirectoryText(folder.c_str())) setGdalConfigOption(kGdalDataOption, folder.c_str());
    });
  }
  return setProjSoOption(info.dli_fname);
}

VXStatus wktFromUserInput(const char* text, char** wkt) {
  if (!wkt) return VX_ERR_NULL_ARG;
  *wkt = nullptr;
  if (!text) return VX_ERR_NULL_ARG;
  VXStatus status = checkGdalData();
  if (status != VX_OK) return status;
  if (!loadGdal()) return VX_ERR_SRS_TEXT;

  VXGeoScope scope;
  const std::string key(text);
  const std::string* cached = userInputCache().find(key);
  std::string parsed;
  if (!cached) {
    OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
    // User input may name a file or a URL; neither may be followed.
    CSLConstList limits = srsUserInputLimitations();
    if (srs && limits &&
        srsSetFromUserInput(OGRSpatialReference::FromHandle(srs), text, limits) == OGRERR_NONE &&
        OSRValidate(srs) == OGRERR_NONE) {
      char* out = nullptr;
      if (OSRExportToWkt(srs, &out) == OGRERR_NONE && out && *out) parsed = out;
      CPLFree(out);
    }
    if (srs) OSRDestroySpatialReference(srs);
    // A failing text is not remembered: the next call parses it again.
    if (parsed.empty()) return VX_ERR_SRS_TEXT;
    cached = userInputCache().put(key, parsed);
    if (!cached) cached = &parsed;
  }
  *wkt = copyText(cached->c_str());
  return *wkt ? VX_OK : VX_ERR_NO_MEMORY;
}

VXStatus lookupEpsgCode(const char* wkt, int32_t* code, bool* exact) {
  if (code) *code = -1;
  if (exact) *exact = false;
  if (!wkt || !code || !exact) return VX_ERR_NULL_ARG;
  if (!loadGdal()) return VX_ERR_SRS_PARSE;

  VXGeoScope scope;
  const std::string key(wkt);
  EpsgEntry local;
  EpsgEntry* entry = epsgCache().find(key);
  if (!entry) {
    entry = epsgCache().put(key, EpsgEntry{});
    if (!entry) entry = &local;
  }
  if (entry->code == -1) {
    OGRSpatialReferenceH srs = OSRNewSpatialReference(wkt);
    if (srs) {
      const char* authority = OSRGetAuthorityName(srs, nullptr);
      const char* authorityCode = OSRGetAuthorityCode(srs, nullptr);
      if (authority && authorityCode && EQUAL(authority, "EPSG")) {
        entry->code = std::atoi(authorityCode);
        OGRSpatialReferenceH reference = OSRNewSpatialReference(nullptr);
        if (reference && OSRImportFromEPSG(reference, entry->code) == OGRERR_NONE) {
          entry->exact = OSRIsSame(srs, reference) != 0;
          entry->status = VX_OK;
        }
        if (reference) OSRDestroySpatialReference(reference);
      }
      OSRDestroySpatialReference(srs);
    }
  }
  *code = entry->code;
  *exact = entry->exact;
  return entry->status;
}

VXStatus epsgCodeFromWkt(const char* wkt, int32_t* code) {
  bool exact = false;
  VXStatus status = lookupEpsgCode(wkt, code, &exact);
  if (code && !exact) *code = -1;
  return status;
}

VXStatus wktFromEpsgCode(int code, char** wkt) {
  if (!wkt) return VX_ERR_NULL_ARG;
  *wkt = nullptr;
  VXStatus status = checkGdalData();
  if (status != VX_OK) return status;
  if (!loadGdal()) return VX_ERR_SRS_EPSG;

  VXGeoScope scope;
  OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
  if (!srs) return VX_ERR_SRS_EPSG;
  if (OSRImportFromEPSG(srs, code) == OGRERR_NONE && OSRValidate(srs) == OGRERR_NONE) {
    char* out = nullptr;
    if (OSRExportToWkt(srs, &out) == OGRERR_NONE)
      *wkt = takeGdalText(out);
    else
      VSIFree(out);
  }
  OSRDestroySpatialReference(srs);
  return *wkt ? VX_OK : VX_ERR_SRS_EPSG;
}

VXStatus wktCrsName(const char* wkt, char* buffer, size_t size) {
  if (!wkt || !buffer || size == 0) return VX_ERR_NULL_ARG;
  buffer[0] = '\0';
  buffer[size - 1] = '\0';
  if (!loadGdal()) return VX_ERR_SRS_PARSE;
  VXGeoScope scope;
  OGRSpatialReferenceH srs = OSRNewSpatialReference(wkt);
  if (!srs) return VX_ERR_SRS_PARSE;
  // The name is the first value of the root node, as the system is written
  // in WKT: the root's keyword is what the text starts with.
  VXStatus status = VX_ERR_SRS_PARSE;
  char* text = nullptr;
  if (OSRExportToWkt(srs, &text) == OGRERR_NONE && text) {
    const char* open = std::strchr(text, '[');
    const std::string keyword = open ? std::string(text, size_t(open - text)) : std::string();
    const char* name = keyword.empty() ? nullptr : OSRGetAttrValue(srs, keyword.c_str(), 0);
    if (name && *name) {
      copyTruncated(name, buffer, size);
      status = VX_OK;
    }
  }
  VSIFree(text);
  OSRDestroySpatialReference(srs);
  return status;
}

VXStatus wktUnitsName(const char* wkt, char* buffer, size_t size) {
  if (!wkt || !buffer || size == 0) return VX_ERR_NULL_ARG;
  buffer[0] = '\0';
  buffer[size - 1] = '\0';
  if (!loadGdal()) return VX_ERR_SRS_PARSE;
  VXGeoScope scope;
  OGRSpatialReferenceH srs = OSRNewSpatialReference(wkt);
  if (!srs) return VX_ERR_SRS_PARSE;
  char* name = nullptr;
  if (OSRIsGeographic(srs))
    OSRGetAngularUnits(srs, &name);
  else
    OSRGetLinearUnits(srs, &name);
  VXStatus status = VX_ERR_FAILURE;
  if (name && *name) {
    copyTruncated(name, buffer, size);
    status = VX_OK;
  }
  OSRDestroySpatialReference(srs);
  return status;
}

}  // namespace Vantrel
