#include "foundation/geo/VXSpatialReference.h"

#include <dlfcn.h>
#include <proj.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <string>
#include <unordered_map>
#include <utility>

#include "foundation/base/VXFilePath.h"
#include "foundation/base/VXFileSystem.h"
#include "foundation/geo/VXGdalLibrary.h"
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

char* copyText(const std::string& text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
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

VXStatus gdalMissingOr(VXStatus status) { return loadGdal() ? status : VX_ERR_GDAL_UNAVAILABLE; }

// The options are read and set without loading GDAL for it.
VXStatus checkGdalData() {
  // GDAL's own folder, asked for and not yet looked up, is looked up now.
  if (systemDataPending.load()) (void)loadGdal();  // a GDAL that cannot be loaded is told below
  std::string folder;
  if (readGdalConfigOption(kGdalDataOption, &folder) && isDirectoryText(folder.c_str())) return VX_OK;
  // Without GDAL its support files are not what is missing first.
  return gdalMissingOr(VX_ERR_SRS_GDAL_DATA);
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
    gdalModule()->setProjSearchPath(folder);
    return VX_OK;
  }
  runWhenGdalLoads(
      [path = std::string(folder)](VXGdalModule& gdal) { gdal.setProjSearchPath(path.c_str()); });
  return VX_OK;
}

VXStatus useSystemGeoSupport() {
  std::string dataFolder;
  const bool now = gdalIsLoaded();
  if (now) {
    {
      VXGeoScope scope;
      dataFolder = gdalModule()->defaultDataFolder();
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
    runWhenGdalLoads([](VXGdalModule& gdal) {
      if (!systemDataPending.exchange(false)) return;
      const std::string folder = gdal.defaultDataFolder();
      if (isDirectoryText(folder.c_str())) gdal.setConfigOption(kGdalDataOption, folder.c_str());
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
  VXGdalModule* gdal = gdalModule();
  if (!gdal) return VX_ERR_GDAL_UNAVAILABLE;

  VXGeoScope scope;
  const std::string key(text);
  const std::string* cached = userInputCache().find(key);
  std::string parsed;
  if (!cached) {
    // A failing text is not remembered: the next call parses it again.
    if (!gdal->wktFromUserInput(text, &parsed) || parsed.empty()) return VX_ERR_SRS_TEXT;
    cached = userInputCache().put(key, parsed);
    if (!cached) cached = &parsed;
  }
  *wkt = copyText(*cached);
  return *wkt ? VX_OK : VX_ERR_NO_MEMORY;
}

VXStatus lookupEpsgCode(const char* wkt, int32_t* code, bool* exact) {
  if (code) *code = -1;
  if (exact) *exact = false;
  if (!wkt || !code || !exact) return VX_ERR_NULL_ARG;
  VXGdalModule* gdal = gdalModule();
  if (!gdal) return VX_ERR_GDAL_UNAVAILABLE;

  VXGeoScope scope;
  const std::string key(wkt);
  EpsgEntry local;
  EpsgEntry* entry = epsgCache().find(key);
  if (!entry) {
    entry = epsgCache().put(key, EpsgEntry{});
    if (!entry) entry = &local;
  }
  if (entry->code == -1) {
    int32_t found = -1;
    bool same = false;
    if (gdal->epsgMatch(wkt, &found, &same)) {
      entry->exact = same;
      entry->status = VX_OK;
    }
    entry->code = found;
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
  VXGdalModule* gdal = gdalModule();
  if (!gdal) return VX_ERR_GDAL_UNAVAILABLE;

  VXGeoScope scope;
  std::string text;
  if (!gdal->wktFromEpsgCode(code, &text) || text.empty()) return VX_ERR_SRS_EPSG;
  *wkt = copyText(text);
  return *wkt ? VX_OK : VX_ERR_SRS_EPSG;
}

VXStatus wktCrsName(const char* wkt, char* buffer, size_t size) {
  if (!wkt || !buffer || size == 0) return VX_ERR_NULL_ARG;
  buffer[0] = '\0';
  buffer[size - 1] = '\0';
  VXGdalModule* gdal = gdalModule();
  if (!gdal) return VX_ERR_GDAL_UNAVAILABLE;
  VXGeoScope scope;
  std::string name;
  if (!gdal->crsName(wkt, &name) || name.empty()) return VX_ERR_SRS_PARSE;
  copyTruncated(name.c_str(), buffer, size);
  return VX_OK;
}

VXStatus wktUnitsName(const char* wkt, char* buffer, size_t size) {
  if (!wkt || !buffer || size == 0) return VX_ERR_NULL_ARG;
  buffer[0] = '\0';
  buffer[size - 1] = '\0';
  VXGdalModule* gdal = gdalModule();
  if (!gdal) return VX_ERR_GDAL_UNAVAILABLE;
  VXGeoScope scope;
  bool geographic = false;
  std::string name;
  double factor = 0.0;
  if (!gdal->units(wkt, &geographic, &name, &factor)) return VX_ERR_SRS_PARSE;
  if (name.empty()) return VX_ERR_FAILURE;
  copyTruncated(name.c_str(), buffer, size);
  return VX_OK;
}

}  // namespace Vantrel
