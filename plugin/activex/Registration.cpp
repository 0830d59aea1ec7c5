/*
 * Writes and removes the registry entries for the control, the protocol handler, the type library,
 * the file types and the component categories. Class and ProgID keys come from static registrar
 * scripts. runRegistrar applies a script in order to register and in reverse to unregister,
 * expanding the module token to the module path and keeping keys that now name another class.
 * RegisterServer runs each object map script, then the type library, the file associations and the
 * categories. UnregisterServer undoes these in the same order, removing only the file types in
 * kRemovedTypes. DeleteRegistryTree does every recursive removal.
 */
#include "plugin/activex/Registration.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "plugin/resources/PluginResources.h"

namespace Vantrel {

using namespace win;

namespace {

constexpr const char* kControlId = "{6A1F0C3E-93B2-4D7A-A5E4-1C2B7D9E0F58}";
constexpr const char* kProtocolId = "{C47E2A91-5D0B-4F36-8E1A-72B9F3D6A04C}";
constexpr const char* kLibId = "{9D3B6E15-2A7C-4E80-B1F9-5C48A0E2D7B3}";
constexpr const char* kInterfaceId = "{3E7B94C2-0D5A-4F61-9C83-A1E60B27D4F5}";
constexpr const char* kDispatchProxy = "{00020424-0000-0000-C000-000000000046}";
// This placeholder is replaced with the module path in any default or named value.
constexpr const char* kModuleToken = "%MODULE%";
// The buffer size for module paths. A path that needs the whole buffer counts as too long.
constexpr DWORD kModulePathCapacity = 260;
constexpr LCID kEnglishLocale = 0x409;
constexpr size_t kCategoryDescriptionMax = 127;

using K = RegistrarKey;

std::string substitute(const char* text, const std::string& modulePath) {
  std::string s = text;
  for (size_t at = s.find(kModuleToken); at != std::string::npos; at = s.find(kModuleToken, at)) {
    s.replace(at, std::strlen(kModuleToken), modulePath);
    at += modulePath.size();
  }
  return s;
}

// The length includes the terminating zero, as REG_SZ data requires.
LONG setString(HKEY key, const char* name, const std::string& value) {
  return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>(value.size() + 1));
}

// A string value, or false when absent or not a string.
bool readString(HKEY root, const std::string& key, const char* name, std::string& out) {
  HKEY k = nullptr;
  if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  char buffer[1024] = {};
  // One byte short of the buffer, so the zero set by the initializer still ends the text when the
  // stored value has none. A value longer than 1023 bytes fails the query and reads as absent.
  DWORD type = 0, size = sizeof buffer - 1;
  const LONG e = RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(k);
  if (e != ERROR_SUCCESS || type != REG_SZ) return false;
  out = buffer;
  return true;
}

// Only checks that the key can be opened for reading.
bool keyExists(HKEY root, const std::string& key) {
  HKEY k = nullptr;
  if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  RegCloseKey(k);
  return true;
}

bool startsWithKey(const std::string& path, const std::string& prefix) {
  // A case-insensitive prefix that must end at a key boundary. For example, CLSID\{A} covers
  // CLSID\{A} and CLSID\{A}\ProgID but not CLSID\{A}B.
  return path.size() >= prefix.size() && strncasecmp(path.c_str(), prefix.c_str(), prefix.size()) == 0 &&
         (path.size() == prefix.size() || path[prefix.size()] == '\\');
}

bool fileExists(const std::string& path) {
  struct stat st {};
  // Only regular files count; a directory at the path gives false.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Registry calls return Win32 codes, which become HRESULTs for the COM entry points.
HRESULT hresultOf(LONG e) { return HRESULT_FROM_WIN32(static_cast<DWORD>(e)); }

}  // namespace

// Must stay equal to kControlId, which the scripts write and the protocol page embeds as the
// object's classid.
const CLSID CLSID_VeltroPlugin =
    makeGuid(0x6A1F0C3E, 0x93B2, 0x4D7A, 0xA5, 0xE4, 0x1C, 0x2B, 0x7D, 0x9E, 0x0F, 0x58);
// Must stay equal to kProtocolId, and the two ids below to kLibId and kInterfaceId.
const CLSID CLSID_InternetProtocol =
    makeGuid(0xC47E2A91, 0x5D0B, 0x4F36, 0x8E, 0x1A, 0x72, 0xB9, 0xF3, 0xD6, 0xA0, 0x4C);
const GUID LIBID_VELTROLib =
    makeGuid(0x9D3B6E15, 0x2A7C, 0x4E80, 0xB1, 0xF9, 0x5C, 0x48, 0xA0, 0xE2, 0xD7, 0xB3);
const IID IID_IVeltroPlugin =
    makeGuid(0x3E7B94C2, 0x0D5A, 0x4F61, 0x9C, 0x83, 0xA1, 0xE6, 0x0B, 0x27, 0xD4, 0xF5);

const std::vector<RegistrarKey>& registrarScript113() {
  // Rows apply top to bottom when registering and bottom to top when unregistering, so each parent
  // row precedes its subkeys. The ProgID rows also carry "CLSID" and kControlId, which
  // unregistration compares with the ProgID's CLSID subkey before removing it.
  static const std::vector<RegistrarKey> script = {
      K{"Vantrel.PelloraView.1", "PelloraView Class", {}, K::kRemove, "CLSID", nullptr, kControlId},
      K{"Vantrel.PelloraView.1\\CLSID", kControlId, {}},
      K{"Vantrel.PelloraView", "PelloraView Class", {}, K::kRemove, "CLSID", nullptr, kControlId},
      K{"Vantrel.PelloraView\\CLSID", kControlId, {}},
      K{"Vantrel.PelloraView\\CurVer", "Vantrel.PelloraView.1", {}},
      K{"CLSID", nullptr, {}, K::kNoRemove},
      K{"CLSID\\{6A1F0C3E-93B2-4D7A-A5E4-1C2B7D9E0F58}", "PelloraView Class", {}, K::kForceRemove},
      K{"CLSID\\{6A1F0C3E-93B2-4D7A-A5E4-1C2B7D9E0F58}\\ProgID", "Vantrel.PelloraView.1", {}},
      K{"CLSID\\{6A1F0C3E-93B2-4D7A-A5E4-1C2B7D9E0F58}\\VersionIndependentProgID", "Vantrel.PelloraView", {}},
      K{"CLSID\\{6A1F0C3E-93B2-4D7A-A5E4-1C2B7D9E0F58}\\Programmable", nullptr, {}},
      K{"CLSID\\{6A1F0C3E-93B2-4D7A-A5E4-1C2B7D9E0F58}\\InprocServer32",
        kModuleToken,
        {{"ThreadingModel", "Apartment"}}},
      K{"CLSID\\{6A1F0C3E-93B2-4D7A-A5E4-1C2B7D9E0F58}\\Control", nullptr, {}},
      K{"CLSID\\{6A1F0C3E-93B2-4D7A-A5E4-1C2B7D9E0F58}\\Insertable", nullptr, {}},
      K{"CLSID\\{6A1F0C3E-93B2-4D7A-A5E4-1C2B7D9E0F58}\\ToolboxBitmap32", "%MODULE%, 102", {}},
      K{"CLSID\\{6A1F0C3E-93B2-4D7A-A5E4-1C2B7D9E0F58}\\MiscStatus", "0", {}},
      K{"CLSID\\{6A1F0C3E-93B2-4D7A-A5E4-1C2B7D9E0F58}\\MiscStatus\\1", "131473", {}},
      K{"CLSID\\{6A1F0C3E-93B2-4D7A-A5E4-1C2B7D9E0F58}\\TypeLib", kLibId, {}},
      K{"CLSID\\{6A1F0C3E-93B2-4D7A-A5E4-1C2B7D9E0F58}\\Version", "1.0", {}},
  };
  return script;
}

const std::vector<RegistrarKey>& registrarScript119() {
  // Same layout for the protocol handler, plus a handler key for each scheme whose CLSID value
  // must still be kProtocolId for unregistration to remove it.
  static const std::vector<RegistrarKey> script = {
      K{"Vantrel.InternetProtocol.1",
        "jpip,orxlet Pluggable Protocol",
        {},
        K::kRemove,
        "CLSID",
        nullptr,
        kProtocolId},
      K{"Vantrel.InternetProtocol.1\\CLSID", kProtocolId, {}},
      K{"Vantrel.InternetProtocol",
        "jpip,orxlet Pluggable Protocol",
        {},
        K::kRemove,
        "CLSID",
        nullptr,
        kProtocolId},
      K{"Vantrel.InternetProtocol\\CLSID", kProtocolId, {}},
      K{"Vantrel.InternetProtocol\\CurVer", "Vantrel.InternetProtocol.1", {}},
      K{"CLSID", nullptr, {}, K::kNoRemove},
      K{"CLSID\\{C47E2A91-5D0B-4F36-8E1A-72B9F3D6A04C}",
        "jpip,orxlet Pluggable Protocol",
        {},
        K::kForceRemove},
      K{"CLSID\\{C47E2A91-5D0B-4F36-8E1A-72B9F3D6A04C}\\ProgID", "Vantrel.InternetProtocol.1", {}},
      K{"CLSID\\{C47E2A91-5D0B-4F36-8E1A-72B9F3D6A04C}\\VersionIndependentProgID",
        "Vantrel.InternetProtocol",
        {}},
      K{"CLSID\\{C47E2A91-5D0B-4F36-8E1A-72B9F3D6A04C}\\Programmable", nullptr, {}},
      K{"CLSID\\{C47E2A91-5D0B-4F36-8E1A-72B9F3D6A04C}\\InprocServer32",
        kModuleToken,
        {{"ThreadingModel", "Apartment"}}},
      K{"CLSID\\{C47E2A91-5D0B-4F36-8E1A-72B9F3D6A04C}\\TypeLib", kLibId, {}},
      K{"PROTOCOLS", nullptr, {}, K::kNoRemove},
      K{"PROTOCOLS\\Handler", nullptr, {}, K::kNoRemove},
      K{"PROTOCOLS\\Handler\\jpip",
        "jpip: pluggable protocol",
        {{"CLSID", kProtocolId}},
        K::kForceRemove,
        "",
        "CLSID",
        kProtocolId},
      K{"PROTOCOLS\\Handler\\orxlet",
        "orxlet: pluggable protocol",
        {{"CLSID", kProtocolId}},
        K::kForceRemove,
        "",
        "CLSID",
        kProtocolId},
  };
  return script;
}

HRESULT runRegistrar(const std::vector<RegistrarKey>& script, bool doRegister,
                     const std::string& modulePath) {
  if (doRegister) {
    for (const auto& k : script) {
      // A force-removed key is cleared first, so no value or subkey from an earlier install
      // survives.
      if (k.removal == K::kForceRemove) (void)DeleteRegistryTree(HKEY_CLASSES_ROOT, k.path);  // may be absent
      HKEY key = nullptr;
      const LONG e = RegCreateKeyExA(HKEY_CLASSES_ROOT, k.path, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                     KEY_ALL_ACCESS, nullptr, &key, nullptr);
      // The first failure stops registration and leaves the earlier rows written.
      if (e != ERROR_SUCCESS) return hresultOf(e);
      LONG v = ERROR_SUCCESS;
      if (k.defaultValue) v = setString(key, nullptr, substitute(k.defaultValue, modulePath));
      for (const auto& [name, value] : k.values) {
        // Once a write fails, the remaining values are skipped, and the error is returned after
        // the key is closed.
        if (v == ERROR_SUCCESS) v = setString(key, name, substitute(value, modulePath));
      }
      RegCloseKey(key);
      if (v != ERROR_SUCCESS) return hresultOf(v);
    }
    return S_OK;
  }
  // Keys that another program has taken over since stay, with all below.
  std::vector<std::string> foreign;
  for (const auto& k : script) {
    if (!k.ownerValue) continue;
    // The owner value is read from the named subkey, or from the key itself when that name is
    // empty. Example: for Vantrel.PelloraView.1, the default value of its CLSID subkey is compared
    // with kControlId.
    const std::string holder =
        k.ownerSubKey && *k.ownerSubKey ? std::string(k.path) + "\\" + k.ownerSubKey : k.path;
    std::string value;
    // A missing key is not foreign. An existing key is foreign when its owner value is missing or
    // differs, ignoring case.
    if (keyExists(HKEY_CLASSES_ROOT, k.path) &&
        (!readString(HKEY_CLASSES_ROOT, holder, k.ownerValueName, value) ||
         strcasecmp(value.c_str(), k.ownerValue) != 0))
      foreign.emplace_back(k.path);
  }
  // Reverse order removes subkeys before their parents, which matters because RegDeleteKeyA fails
  // on a key that still has subkeys.
  for (auto it = script.rbegin(); it != script.rend(); ++it) {
    // Shared roots such as CLSID, PROTOCOLS and PROTOCOLS\Handler are never removed.
    if (it->removal == K::kNoRemove) continue;
    bool keep = false;
    // Anything at or below a foreign key is kept.
    for (const auto& f : foreign) keep = keep || startsWithKey(it->path, f);
    if (keep) continue;
    if (it->removal == K::kForceRemove)
      (void)DeleteRegistryTree(HKEY_CLASSES_ROOT, it->path);  // absent is as good as removed
    else
      (void)RegDeleteKeyA(HKEY_CLASSES_ROOT, it->path);  // a key with foreign subkeys stays
  }
  return S_OK;
}

// Writes the type library's version key with its win32 path, flags and help folder, then the
// IVeltroPlugin interface key naming the dispatch proxy and the library. It stops at the first key
// that fails.
HRESULT registerTypeLib(const std::string& modulePath) {
  const std::string lib = std::string("TypeLib\\") + kLibId;
  const size_t slash = modulePath.find_last_of('/');
  // The folder is the path up to and including the last '/', or empty when the path has none.
  const std::string folder = slash == std::string::npos ? std::string() : modulePath.substr(0, slash + 1);
  const std::vector<RegistrarKey> keys = {
      K{"", "Veltro 1.0 Type Library", {}},
      K{"0\\win32", modulePath.c_str(), {}},
      K{"FLAGS", "0", {}},
      K{"HELPDIR", folder.c_str(), {}},
  };
  for (const auto& k : keys) {
    // The empty row names the 1.0 key itself; "0\win32" gives TypeLib\<kLibId>\1.0\0\win32.
    const std::string path = lib + "\\1.0" + (*k.path ? std::string("\\") + k.path : std::string());
    HKEY key = nullptr;
    const LONG e = RegCreateKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                   KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (e != ERROR_SUCCESS) return hresultOf(e);
    // The pointers in keys refer to modulePath and folder, which are still in scope here.
    const LONG v = setString(key, nullptr, k.defaultValue);
    RegCloseKey(key);
    if (v != ERROR_SUCCESS) return hresultOf(v);
  }
  const std::string iface = std::string("Interface\\") + kInterfaceId;
  const std::vector<std::pair<std::string, std::string>> ifaceKeys = {
      {iface, "IVeltroPlugin"},
      {iface + "\\ProxyStubClsid", kDispatchProxy},
      {iface + "\\ProxyStubClsid32", kDispatchProxy},
      {iface + "\\TypeLib", kLibId},
  };
  for (const auto& [path, value] : ifaceKeys) {
    HKEY key = nullptr;
    const LONG e = RegCreateKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                   KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (e != ERROR_SUCCESS) return hresultOf(e);
    LONG v = setString(key, nullptr, value);
    // Only the TypeLib subkey also gets a Version value.
    if (v == ERROR_SUCCESS && path == iface + "\\TypeLib") v = setString(key, "Version", "1.0");
    RegCloseKey(key);
    if (v != ERROR_SUCCESS) return hresultOf(v);
  }
  return S_OK;
}

// Removes the interface key and the whole type library key, always reporting S_OK.
HRESULT unregisterTypeLib() {
  // A key that is not there is as good as deleted.
  (void)DeleteRegistryTree(HKEY_CLASSES_ROOT, (std::string("Interface\\") + kInterfaceId).c_str());
  (void)DeleteRegistryTree(HKEY_CLASSES_ROOT, (std::string("TypeLib\\") + kLibId).c_str());  // likewise
  return S_OK;
}

std::string formatClassId(const CLSID& g) {
  char text[40];
  // 38 characters plus the zero fit the 40-byte buffer. The hex digits are upper case, matching
  // the text constants.
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2,
                g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                g.Data4[7]);
  return text;
}

// Removes a key and everything below it, depth first. It returns ERROR_SUCCESS only when the key
// itself is gone; an absent key returns the open error.
LONG DeleteRegistryTree(HKEY root, const char* key) {
  HKEY k = nullptr;
  LONG e = RegOpenKeyExA(root, key, 0, KEY_ALL_ACCESS, &k);
  if (e != ERROR_SUCCESS) return e;
  for (;;) {
    char name[257] = {};
    DWORD size = 256;
    // Index 0 is read each time because deleting a subkey shifts the rest down. The loop ends when
    // no subkey is left.
    const LONG en = RegEnumKeyExA(k, 0, name, &size, nullptr, nullptr, nullptr, nullptr);
    if (en == ERROR_NO_MORE_ITEMS) break;
    if (en != ERROR_SUCCESS) {
      e = en;
      break;
    }
    // The first failure stops the walk and is returned, and the key itself is then kept.
    e = DeleteRegistryTree(k, name);
    if (e != ERROR_SUCCESS) break;
  }
  RegCloseKey(k);
  if (e != ERROR_SUCCESS) return e;
  // Deleted through its parent once it is empty.
  return RegDeleteKeyA(root, key);
}

LONG RegisterFileType(const char* description, const char* typeName, const char* extension,
                      const char* mimeType, const char* openCommand, const char* iconText,
                      const CLSID& clsid) {
  // Single registry failures are not reported: a partial association still
  // opens what it names.
  auto put = [](const std::string& path, const char* name, const char* value) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                        nullptr, &key, nullptr) != ERROR_SUCCESS)
      return;
    if (value) (void)setString(key, name, value);  // see above
    RegCloseKey(key);
  };
  // When clsid equals GUID{}, the MIME type gets no CLSID value and no EnableFullPage key is made.
  const bool haveClass = !(clsid == GUID{});
  const std::string classId = formatClassId(clsid);
  if (typeName) {
    put(typeName, nullptr, description);
    put(std::string(typeName) + "\\Shell\\Open\\Command", nullptr, openCommand);
    put(std::string(typeName) + "\\DefaultIcon", nullptr, iconText);
  }
  if (extension) {
    // The extension's default value names the type, linking the extension to its type key.
    put(extension, nullptr, typeName);
    put(extension, "Content Type", mimeType);
  }
  if (mimeType) {
    const std::string key = std::string("MIME\\DataBase\\Content Type\\") + mimeType;
    // The MIME key is created even when it gets no values.
    put(key, nullptr, nullptr);
    if (extension) put(key, "Extension", extension);
    if (haveClass) put(key, "CLSID", classId.c_str());
  }
  // Requires an existing class key, so no CLSID\{id} key is created here for an unregistered
  // class. RegisterServer runs the control's script before this point.
  if (haveClass && extension && keyExists(HKEY_CLASSES_ROOT, "CLSID\\" + classId))
    put("CLSID\\" + classId + "\\EnableFullPage\\" + extension, nullptr, nullptr);
  // Always ERROR_SUCCESS, whatever the writes above returned.
  return ERROR_SUCCESS;
}

void UnregisterFileType(const char* typeName, const char* extension, const char* mimeType,
                        const CLSID& clsid) {
  const std::string classId = formatClassId(clsid);
  std::string value;
  // Each key goes only while it still names this control; an extension or
  // MIME type another program has taken since stays its.
  if (typeName) (void)DeleteRegistryTree(HKEY_CLASSES_ROOT, typeName);  // our own name; absent is fine
  // Example: .jp2 is removed only while its default value is still "jp2Image".
  if (extension && typeName && readString(HKEY_CLASSES_ROOT, extension, nullptr, value) &&
      strcasecmp(value.c_str(), typeName) == 0)
    (void)DeleteRegistryTree(HKEY_CLASSES_ROOT, extension);  // absent is fine
  if (mimeType) {
    const std::string key = std::string("MIME\\DataBase\\Content Type\\") + mimeType;
    // Removed only while its CLSID value still matches this control's class id, ignoring case.
    if (readString(HKEY_CLASSES_ROOT, key, "CLSID", value) && strcasecmp(value.c_str(), classId.c_str()) == 0)
      (void)DeleteRegistryTree(HKEY_CLASSES_ROOT, key.c_str());  // absent is fine
  }
  if (extension)
    // A key that is not there is as good as deleted.
    (void)DeleteRegistryTree(HKEY_CLASSES_ROOT,
                             ("CLSID\\" + classId + "\\EnableFullPage\\" + extension).c_str());  // likewise
}

std::string currentModulePath() {
  char buffer[kModulePathCapacity] = {};
  const DWORD n =
      GetModuleFileNameA(reinterpret_cast<HMODULE>(pluginInstance()), buffer, kModulePathCapacity);
  // Zero means failure and a full buffer means the path was cut off; both give an empty path.
  if (n == 0 || n >= kModulePathCapacity) return "";
  return std::string(buffer, n);
}

namespace {

// Pairs a class id with the function that returns its registrar script.
struct ObjectMapEntry {
  const CLSID* clsid;
  const std::vector<RegistrarKey>& (*script)();
};
// The control appears twice (its NPAPI twin shares the class id); the
// first entry answers every request.
const ObjectMapEntry kObjectMap[] = {
    {&CLSID_VeltroPlugin, registrarScript113},
    {&CLSID_VeltroPlugin, registrarScript113},
    {&CLSID_InternetProtocol, registrarScript119},
};

struct FileTypeRow {
  const char* description;
  const char* typeName;
  const char* extension;
  const char* mimeType;
  // Selects the second icon for these types.
  bool jpeg2000Icon;
};
// Rows that share a type name rewrite the same type keys. The stream MIME types get no extension.
const FileTypeRow kFileTypes[] = {
    {"Vantrel Orvex Image", "orxImage", ".rz2", "image/x-orvex-image", false},
    {"Vantrel Orvex Image", "orxImage", ".rz3", "image/x-orvex-image", false},
    {"Vantrel Orvex Image", "orxImage", ".orx", "image/x-orvex-image", false},
    {"Vantrel JPEG 2000 Image", "jp2Image", ".jpx", "image/jpeg2000", true},
    {"Vantrel JPEG 2000 Image", "jp2Image", ".jp2", "image/jpeg2000", true},
    {"Vantrel Orvex Image Stream", "orxletImage", nullptr, "image/x-orxlet-image", false},
    {"Vantrel JPIP Image Stream", "jpipImage", nullptr, "image/jpp-stream", true},
    {"Vantrel JPIP Image Stream", "jpipImage", nullptr, "image/jpt-stream", true},
    {"Vantrel JPIP Image Stream", "jpipImage", nullptr, "image/jpip-stream", true},
};

struct RemovedType {
  const char* typeName;
  const char* extension;
  const char* mimeType;
};
// Only these types are removed at unregistration; .rz2, .rz3 and the stream MIME types stay
// registered.
const RemovedType kRemovedTypes[] = {{"orxImage", ".orx", "image/x-orvex-image"},
                                     {"jp2Image", ".jp2", "image/jpeg2000"},
                                     {"jp2Image", ".jpx", "image/jpeg2000"}};

CATEGORYINFO category(const CATID& id, const char* description) {
  CATEGORYINFO info;
  info.catid = id;
  info.lcid = kEnglishLocale;
  const std::u16string text = utf8ToUtf16(description);
  // Descriptions longer than 127 UTF-16 units are cut, leaving room for the closing zero.
  const size_t n = std::min(text.size(), kCategoryDescriptionMax);
  std::memcpy(info.szDescription, text.data(), n * sizeof(OLECHAR));
  info.szDescription[n] = 0;
  return info;
}

}  // namespace

HRESULT RegisterServer(const std::string& modulePath) {
  // Both control rows name the same script, so it is applied twice.
  for (const auto& entry : kObjectMap) {
    if (HRESULT hr = runRegistrar(entry.script(), true, modulePath); FAILED(hr)) return hr;
  }
  // Any failure so far returns before the file types and categories are touched.
  if (HRESULT hr = registerTypeLib(modulePath); FAILED(hr)) return hr;

  std::string waveletIcon = "pelloraview.dll";
  std::string jpeg2000Icon = waveletIcon;
  // Icons point into the module only when its path is known, fits kModulePathCapacity and names a
  // regular file; otherwise the bare library file name is used.
  if (!modulePath.empty() && modulePath.size() < kModulePathCapacity && fileExists(modulePath)) {
    waveletIcon = modulePath + ",-211";
    jpeg2000Icon = modulePath + ",-225";
  }
  // The address goes in quotes: an unquoted %1 with blanks would reach the
  // browser as several arguments.
  std::string openCommand = "iexplore.exe -nohome \"%1\"";
  std::string browser;
  HKEY k = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE,
                    "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\iexplore.exe", 0, KEY_READ,
                    &k) == ERROR_SUCCESS) {
    char buffer[kModulePathCapacity + 1] = {};
    // One byte below the buffer, so the initial zero still ends the path.
    DWORD type = 0, size = kModulePathCapacity;
    if (RegQueryValueExA(k, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) ==
            ERROR_SUCCESS &&
        type == REG_SZ)
      openCommand = "\"" + std::string(buffer) + "\" -nohome \"%1\"";
    RegCloseKey(k);
  }
  for (const auto& row : kFileTypes) {
    // A file type that cannot be registered leaves the others registered.
    (void)RegisterFileType(row.description, row.typeName, row.extension, row.mimeType, openCommand.c_str(),
                           (row.jpeg2000Icon ? jpeg2000Icon : waveletIcon).c_str(),
                           CLSID_VeltroPlugin);  // always 0: row failures are not reported
  }

  ICatRegister* cats = nullptr;
  // The category step comes last, and its result becomes the function's result even when every
  // registry step before it succeeded.
  HRESULT hr = CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER,
                                IID_ICatRegister, reinterpret_cast<void**>(&cats));
  if (SUCCEEDED(hr)) {
    CATEGORYINFO infos[2] = {
        category(CATID_SafeForScripting, "Controls that are safely scriptable"),
        category(CATID_SafeForInitializing, "Controls safely initializable from persistent data")};
    hr = cats->RegisterCategories(2, infos);
    CATID scripting = CATID_SafeForScripting;
    CATID initializing = CATID_SafeForInitializing;
    // The control gets both categories, the second only if the first succeeded; the protocol
    // handler gets neither.
    if (SUCCEEDED(hr)) hr = cats->RegisterClassImplCategories(CLSID_VeltroPlugin, 1, &scripting);
    if (SUCCEEDED(hr)) hr = cats->RegisterClassImplCategories(CLSID_VeltroPlugin, 1, &initializing);
    cats->Release();
  }
  return hr;
}

HRESULT UnregisterServer() {
  // The results of the scripts and the type library removal are ignored; only the category step
  // decides the return value.
  for (const auto& entry : kObjectMap) (void)runRegistrar(entry.script(), false, "");  // result not used
  (void)unregisterTypeLib();                                                           // likewise
  // Each file type goes only where it still names this control, as UnregisterFileType checks.
  for (const auto& t : kRemovedTypes)
    UnregisterFileType(t.typeName, t.extension, t.mimeType, CLSID_VeltroPlugin);
  ICatRegister* cats = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER,
                                IID_ICatRegister, reinterpret_cast<void**>(&cats));
  if (SUCCEEDED(hr)) {
    CATID scripting = CATID_SafeForScripting;
    CATID initializing = CATID_SafeForInitializing;
    // The second category is removed only if the first removal succeeded.
    hr = cats->UnRegisterClassImplCategories(CLSID_VeltroPlugin, 1, &scripting);
    if (SUCCEEDED(hr)) hr = cats->UnRegisterClassImplCategories(CLSID_VeltroPlugin, 1, &initializing);
    cats->Release();
  }
  return hr;
}

}  // namespace Vantrel
