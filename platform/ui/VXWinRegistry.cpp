/*
 * Keeps three registry hives as trees of nodes in memory, guarded by one recursive mutex, and,
 * once a folder is chosen, writes the whole tree to that folder's registry.txt after every change.
 * Keys and values are found by lower-cased name but keep the spelling they were first given, and
 * that spelling is used in dumps and enumeration. An open handle maps to a hive and a path rather
 * than a node, so every call looks the node up again and a key deleted under a handle reports
 * ERROR_KEY_DELETED. The text format written by dumpAll is the one loadText reads back, and a load
 * only replaces the hives once every line has parsed.
 */
#include "platform/ui/VXWinRegistry.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

#include "platform/VXPlatformFiles.h"
#include "platform/VXPlatformReplacement.h"
#include "platform/ui/VXWinState.h"

namespace Vantrel::win {

namespace {

// Each byte goes through unsigned char because std::tolower on a negative char is undefined; only
// letters the current locale knows are changed.
std::string lower(const std::string& s) {
  std::string r = s;
  for (auto& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

// The name keeps the caller's spelling while the map key is its lower-case form; a REG_SZ value's
// data includes its terminating zero.
struct Value {
  std::string name;
  DWORD type = REG_NONE;
  std::vector<uint8_t> data;
};

// Both maps are ordered by lower-case name, which fixes the order of enumeration and of the dump.
struct Node {
  std::string name;
  std::map<std::string, std::unique_ptr<Node>> children;  // by lower-case name
  std::map<std::string, Value> values;                    // by lower-case name
};

// Indexed like hiveIndex and Registry::hives.
const char* const kHiveNames[3] = {"HKEY_LOCAL_MACHINE", "HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER"};

struct Registry {
  std::recursive_mutex mutex;
  Node hives[3];
  std::string folder;  // empty: memory only
  // Open keys: the hive and the path below it.
  struct Open {
    int hive;
    std::vector<std::string> path;
    bool writable;
  };
  // Handle id to key; the path is stored instead of a Node pointer, so a handle stays valid to
  // look at after its key is removed.
  std::map<uint64_t, Open> open;
};

// Never destroyed, so calls made while other statics are being torn down still find it.
Registry& reg() {
  static auto* r = new Registry();
  return *r;
}

// Any handle that is not one of the three hives gives -1, and resolve then looks it up among the
// open keys.
int hiveIndex(HKEY k) {
  if (k == HKEY_LOCAL_MACHINE) return 0;
  if (k == HKEY_CLASSES_ROOT) return 1;
  if (k == HKEY_CURRENT_USER) return 2;
  return -1;
}

// Splits "a\b\c" (empty parts ignored). False for a path that is absurdly
// deep or long.
bool splitPath(const char* sub, std::vector<std::string>* out) {
  // A null subpath means the key itself. For "a\\\\b\\" the parts are {"a", "b"}; more than 4096
  // characters or more than 64 parts gives false.
  out->clear();
  if (!sub) return true;
  std::string part;
  const size_t len = std::strlen(sub);
  if (len > 4096) return false;
  // Running to len inclusive flushes the last part.
  for (size_t i = 0; i <= len; ++i) {
    if (i == len || sub[i] == '\\') {
      if (!part.empty()) out->push_back(part);
      part.clear();
    } else {
      part += sub[i];
    }
  }
  return out->size() <= 64;
}

// Resolves a key handle plus a subpath: the hive and the full path.
bool resolve(Registry& r, HKEY key, const char* sub, int* hive, std::vector<std::string>* path,
             bool* writable) {
  std::vector<std::string> rest;
  if (!splitPath(sub, &rest)) return false;
  const int h = hiveIndex(key);
  // A hive handle is always writable.
  if (h >= 0) {
    *hive = h;
    *path = rest;
    *writable = true;
    return true;
  }
  auto it = r.open.find(detail::fromHandle(key));
  if (it == r.open.end()) return false;
  *hive = it->second.hive;
  *path = it->second.path;
  *writable = it->second.writable;
  // The subpath is appended to the opened key's path, and writability comes from the handle.
  path->insert(path->end(), rest.begin(), rest.end());
  return true;
}

// An empty path gives the hive's root; any missing component gives null.
Node* findNode(Registry& r, int hive, const std::vector<std::string>& path) {
  Node* n = &r.hives[hive];
  for (auto& p : path) {
    auto it = n->children.find(lower(p));
    if (it == n->children.end()) return nullptr;
    n = it->second.get();
  }
  return n;
}

// Backslash and quote get a backslash, control bytes and DEL become \xNN (a tab gives \x09), and
// other bytes, non-ASCII included, pass unchanged; unescape reverses this.
std::string escape(const std::string& s) {
  std::string o;
  for (unsigned char c : s) {
    if (c == '\\' || c == '"') {
      o += '\\';
      o += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02x", c);
      o += b;
    } else {
      o += static_cast<char>(c);
    }
  }
  return o;
}

// One "[path]" line per node, then one line per value: "@" for the unnamed value, dword:XXXXXXXX
// only for a 4-byte REG_DWORD, a quoted string for REG_SZ, and hex(type):bytes for anything else.
void dumpNode(const Node& n, const std::string& path, std::string& out) {
  out += "[" + path + "]\n";
  for (auto& [k, v] : n.values) {
    if (v.name.empty()) {
      out += '@';
    } else {
      out += '"';
      out += escape(v.name);
      out += '"';
    }
    out += '=';
    if (v.type == REG_DWORD && v.data.size() == 4) {
      uint32_t d;
      std::memcpy(&d, v.data.data(), 4);
      char b[32];
      std::snprintf(b, sizeof b, "dword:%08x", d);
      out += b;
    } else if (v.type == REG_SZ) {
      std::string s(v.data.begin(), v.data.end());
      // The terminating zero is dropped here and put back by loadText.
      if (!s.empty() && s.back() == 0) s.pop_back();
      out += '"';
      out += escape(s);
      out += '"';
    } else {
      char b[32];
      std::snprintf(b, sizeof b, "hex(%x):", static_cast<unsigned>(v.type));
      out += b;
      for (size_t i = 0; i < v.data.size(); ++i) {
        // No comma before the first byte: bytes 01 and ff give "01,ff"; empty data gives
        // "hex(3):", which parseHex reads back as empty.
        std::snprintf(b, sizeof b, i ? ",%02x" : "%02x", v.data[i]);
        out += b;
      }
    }
    out += "\n";
  }
  for (auto& [k, c] : n.children) dumpNode(*c, path + "\\" + c->name, out);
}

std::string dumpAll(Registry& r) {
  std::string out;
  // Hives in name order, so the dump is sorted throughout.
  int order[3] = {1, 2, 0};  // CLASSES_ROOT, CURRENT_USER, LOCAL_MACHINE
  for (int h : order) {
    const Node& n = r.hives[h];
    // Empty hives are skipped, so an empty registry dumps as an empty string.
    if (n.children.empty() && n.values.empty()) continue;
    dumpNode(n, kHiveNames[h], out);
  }
  return out;
}

// mkdir -p with the registry's private mode for every folder it makes.
bool makeFolders(const std::string& folder) {
  if (folder.empty()) return false;
  // Searching from index 1 keeps a leading '/' from making an empty first prefix: "/a/b" makes
  // "/a" then "/a/b". Folders that already exist keep their mode.
  for (size_t at = folder.find('/', 1);; at = folder.find('/', at + 1)) {
    const std::string part = folder.substr(0, at);
    if (!part.empty() && ::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (at == std::string::npos) break;
  }
  struct stat st {};
  // EEXIST is also reported for a file at the name, so the final stat confirms a folder.
  return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Called under the lock after each change; a failed write is only reported on stderr, and the
// memory state stays as changed.
void persist(Registry& r) {
  if (r.folder.empty()) return;
  const std::string text = dumpAll(r);
  const std::string path = r.folder + "/registry.txt";
  // Replaced whole, readable by the user only, so a crash never leaves half
  // a registry and nothing planted beside it is written through; the name
  // is ours, so a pipe there is refused rather than waited on.
  if (const int error =
          platformReplaceFile(path.c_str(), text.data(), text.size(), 0600, VXReplaceTarget::kOwnFile);
      error != 0)
    std::fprintf(stderr, "registry: cannot write %s: %s\n", path.c_str(),
                 platformWriteErrorText(error).c_str());
}

// On success *pos is just past the closing quote. A missing closing quote, a trailing backslash or
// any escape other than \\, \" and \x with two hex digits gives false.
bool unescape(const std::string& s, size_t* pos, std::string* out) {
  // At an opening quote; reads to the closing one.
  if (*pos >= s.size() || s[*pos] != '"') return false;
  ++*pos;
  out->clear();
  while (*pos < s.size()) {
    char c = s[(*pos)++];
    if (c == '"') return true;
    if (c != '\\') {
      *out += c;
      continue;
    }
    if (*pos >= s.size()) return false;
    c = s[(*pos)++];
    if (c == '\\' || c == '"') {
      *out += c;
    } else if (c == 'x' && *pos + 2 <= s.size() && std::isxdigit(static_cast<unsigned char>(s[*pos])) &&
               std::isxdigit(static_cast<unsigned char>(s[*pos + 1]))) {
      *out += static_cast<char>(std::stoi(s.substr(*pos, 2), nullptr, 16));
      *pos += 2;
    } else {
      return false;
    }
  }
  return false;
}

// Two hex digits per byte, each pair separated by one comma with no spaces: "0a,ff" gives {0x0a,
// 0xff}, while "0a," and "a" are refused, as is data longer than kMaxRegistryValue.
bool parseHex(const std::string& s, std::vector<uint8_t>* out) {
  out->clear();
  if (s.empty()) return true;
  size_t i = 0;
  while (i < s.size()) {
    if (i + 2 > s.size() || !std::isxdigit(static_cast<unsigned char>(s[i])) ||
        !std::isxdigit(static_cast<unsigned char>(s[i + 1]))) {
      return false;
    }
    out->push_back(static_cast<uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
    i += 2;
    if (i < s.size()) {
      if (s[i] != ',') return false;
      ++i;
      if (i == s.size()) return false;
    }
    if (out->size() > kMaxRegistryValue) return false;
  }
  return true;
}

// Missing nodes are created with the spelling given; an existing node keeps the spelling it
// already had.
Node* makePath(Node* n, const std::vector<std::string>& path) {
  for (auto& p : path) {
    auto& child = n->children[lower(p)];
    if (!child) {
      child = std::make_unique<Node>();
      child->name = p;
    }
    n = child.get();
  }
  return n;
}

// Parses into fresh hives and moves them in only after the last line, so a bad line leaves r
// untouched and error names the line number. Repeated key sections merge, and a repeated value
// name keeps its last line.
bool loadText(Registry& r, const std::string& text, std::string* error) {
  Node fresh[3];
  auto failAt = [&](size_t line, const char* why) {
    if (error) *error = "registry: line " + std::to_string(line) + ": " + why;
    return false;
  };
  std::istringstream in(text);
  std::string line;
  size_t number = 0;
  Node* current = nullptr;
  while (std::getline(in, line)) {
    ++number;
    if (line.empty()) continue;
    if (line.front() == '[') {
      // The first path part must equal a hive name exactly, case included.
      if (line.back() != ']') return failAt(number, "unterminated key");
      const std::string full = line.substr(1, line.size() - 2);
      std::vector<std::string> parts;
      if (!splitPath(full.c_str(), &parts) || parts.empty()) return failAt(number, "bad key path");
      int hive = -1;
      for (int h = 0; h < 3; ++h) {
        if (parts[0] == kHiveNames[h]) hive = h;
      }
      if (hive < 0) return failAt(number, "unknown hive");
      parts.erase(parts.begin());
      current = makePath(&fresh[hive], parts);
      continue;
    }
    if (!current) return failAt(number, "value outside a key");
    size_t pos = 0;
    std::string name;
    // "@" is the unnamed value, whose name stays empty.
    if (line[0] == '@') {
      pos = 1;
    } else if (!unescape(line, &pos, &name)) {
      return failAt(number, "bad value name");
    }
    if (pos >= line.size() || line[pos] != '=') return failAt(number, "missing '='");
    ++pos;
    Value v;
    v.name = name;
    const std::string rest = line.substr(pos);
    // Exactly eight hex digits; the number is stored in the machine's byte order, as dumpNode
    // reads it.
    if (rest.rfind("dword:", 0) == 0) {
      const std::string hex = rest.substr(6);
      if (hex.size() != 8 || !std::all_of(hex.begin(), hex.end(), [](char c) {
            return std::isxdigit(static_cast<unsigned char>(c));
          })) {
        return failAt(number, "bad dword");
      }
      const uint32_t d = static_cast<uint32_t>(std::stoul(hex, nullptr, 16));
      v.type = REG_DWORD;
      v.data.resize(4);
      std::memcpy(v.data.data(), &d, 4);
    } else if (!rest.empty() && rest[0] == '"') {
      size_t p = pos;
      std::string s;
      // The closing quote must end the line.
      if (!unescape(line, &p, &s) || p != line.size()) return failAt(number, "bad string");
      v.type = REG_SZ;
      v.data.assign(s.begin(), s.end());
      v.data.push_back(0);
    } else if (rest.rfind("hex(", 0) == 0) {
      const size_t close = rest.find("):");
      // Index 5 is the earliest the "):" can be (one hex digit, as in "hex(3):") and index 12
      // allows at most eight digits.
      if (close == std::string::npos || close < 5 || close > 12) return failAt(number, "bad binary type");
      const std::string t = rest.substr(4, close - 4);
      if (!std::all_of(t.begin(), t.end(),
                       [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
        return failAt(number, "bad binary type");
      }
      v.type = static_cast<DWORD>(std::stoul(t, nullptr, 16));
      if (!parseHex(rest.substr(close + 2), &v.data)) return failAt(number, "bad binary data");
    } else {
      return failAt(number, "unknown value kind");
    }
    // A later line with the same name in any case replaces the earlier value.
    current->values[lower(name)] = std::move(v);
  }
  for (int h = 0; h < 3; ++h) {
    r.hives[h].children = std::move(fresh[h].children);
    r.hives[h].values = std::move(fresh[h].values);
  }
  return true;
}

// Open handles are left in place; they resolve to ERROR_KEY_DELETED until callers drop them.
void clearHives(Registry& r) {
  for (auto& h : r.hives) {
    h.children.clear();
    h.values.clear();
  }
}

using Lock = std::lock_guard<std::recursive_mutex>;

// A handle on a key: the key it names, and whether the access asked lets
// it set values.
HKEY newHandle(Registry& r, int hive, const std::vector<std::string>& path, DWORD access) {
  // Whether the handle may set values comes only from the KEY_SET_VALUE bit of the access asked.
  const uint64_t id = detail::nextHandleValue();
  r.open[id] = Registry::Open{hive, path, (access & KEY_SET_VALUE) != 0};
  return detail::toHandle<HKEY>(id);
}

// The node an open key names, for the value and enumeration calls: an
// unknown handle, a key opened read-only when `write` is asked, or a key
// deleted since it was opened gives the code to return.
LONG keyNode(Registry& r, HKEY key, bool write, Node** node) {
  int hive;
  std::vector<std::string> path;
  bool writable;
  if (!resolve(r, key, nullptr, &hive, &path, &writable)) return static_cast<LONG>(ERROR_INVALID_HANDLE);
  if (write && !writable) return static_cast<LONG>(ERROR_ACCESS_DENIED);
  *node = findNode(r, hive, path);
  return *node ? static_cast<LONG>(ERROR_SUCCESS) : ERROR_KEY_DELETED;
}

// Copies a name with its terminating zero; on success *size is the length
// without it, and a buffer too small gets the size it needs.
LONG copyName(const std::string& s, char* name, DWORD* size) {
  if (!name || !size) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
  if (*size < s.size() + 1) {
    *size = static_cast<DWORD>(s.size() + 1);
    return static_cast<LONG>(ERROR_MORE_DATA);
  }
  std::memcpy(name, s.c_str(), s.size() + 1);
  *size = static_cast<DWORD>(s.size());
  return static_cast<LONG>(ERROR_SUCCESS);
}

// Copies a value's data when a buffer is given; *size (when given) always
// ends as the data's length, so a caller may ask for the size alone.
LONG copyData(const Value& v, BYTE* data, DWORD* size) {
  // With no data buffer and a size pointer, only the length is returned.
  const DWORD need = static_cast<DWORD>(v.data.size());
  if (data) {
    if (!size) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
    if (*size < need) {
      *size = need;
      return static_cast<LONG>(ERROR_MORE_DATA);
    }
    if (need) std::memcpy(data, v.data.data(), need);
  }
  if (size) *size = need;
  return static_cast<LONG>(ERROR_SUCCESS);
}

}  // namespace

// *out is cleared first so every failure leaves it null; the key must already exist.
LONG RegOpenKeyExA(HKEY key, const char* subKey, DWORD, DWORD access, HKEY* out) {
  if (!out) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
  *out = nullptr;
  Registry& r = reg();
  Lock g(r.mutex);
  int hive;
  std::vector<std::string> path;
  bool writable;
  if (!resolve(r, key, subKey, &hive, &path, &writable)) return static_cast<LONG>(ERROR_INVALID_HANDLE);
  if (!findNode(r, hive, path)) return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
  *out = newHandle(r, hive, path, access);
  return static_cast<LONG>(ERROR_SUCCESS);
}

LONG RegCreateKeyExA(HKEY key, const char* subKey, DWORD, char*, DWORD, DWORD access, void*, HKEY* out,
                     DWORD* disposition) {
  if (!out) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
  *out = nullptr;
  Registry& r = reg();
  Lock g(r.mutex);
  int hive;
  std::vector<std::string> path;
  bool writable;
  // Creating a missing key needs a writable handle; opening an existing one does not, and the new
  // handle's access comes from the access argument.
  if (!resolve(r, key, subKey, &hive, &path, &writable)) return static_cast<LONG>(ERROR_INVALID_HANDLE);
  const bool existed = findNode(r, hive, path) != nullptr;
  if (!existed) {
    if (!writable) return static_cast<LONG>(ERROR_ACCESS_DENIED);
    makePath(&r.hives[hive], path);
    // The file is rewritten only when a key was made.
    persist(r);
  }
  if (disposition) *disposition = existed ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
  *out = newHandle(r, hive, path, access);
  return static_cast<LONG>(ERROR_SUCCESS);
}

// Closing a hive handle does nothing and succeeds; closing never changes the key itself.
LONG RegCloseKey(HKEY key) {
  if (hiveIndex(key) >= 0) return static_cast<LONG>(ERROR_SUCCESS);
  Registry& r = reg();
  Lock g(r.mutex);
  return r.open.erase(detail::fromHandle(key)) ? static_cast<LONG>(ERROR_SUCCESS)
                                               : static_cast<LONG>(ERROR_INVALID_HANDLE);
}

LONG RegQueryValueExA(HKEY key, const char* name, DWORD*, DWORD* type, BYTE* data, DWORD* size) {
  Registry& r = reg();
  Lock g(r.mutex);
  Node* n = nullptr;
  if (const LONG e = keyNode(r, key, false, &n); e != static_cast<LONG>(ERROR_SUCCESS)) return e;
  // A null name reads the unnamed value.
  auto it = n->values.find(lower(name ? name : ""));
  if (it == n->values.end()) return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
  if (type) *type = it->second.type;
  return copyData(it->second, data, size);
}

LONG RegSetValueExA(HKEY key, const char* name, DWORD, DWORD type, const BYTE* data, DWORD size) {
  // Checked before taking the lock: REG_DWORD must be four bytes, REG_SZ must end in a zero, and
  // other types take any size up to kMaxRegistryValue.
  if (size > kMaxRegistryValue || (size && !data)) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
  if (type == REG_DWORD && size != 4) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
  // A string value carries its terminating zero.
  if (type == REG_SZ && (size == 0 || data[size - 1] != 0)) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
  Registry& r = reg();
  Lock g(r.mutex);
  Node* n = nullptr;
  if (const LONG e = keyNode(r, key, true, &n); e != static_cast<LONG>(ERROR_SUCCESS)) return e;
  Value v;
  v.name = name ? name : "";
  v.type = type;
  v.data.assign(data, data + size);
  n->values[lower(v.name)] = std::move(v);
  persist(r);
  return static_cast<LONG>(ERROR_SUCCESS);
}

LONG RegDeleteValueA(HKEY key, const char* name) {
  Registry& r = reg();
  Lock g(r.mutex);
  Node* n = nullptr;
  if (const LONG e = keyNode(r, key, false, &n); e != static_cast<LONG>(ERROR_SUCCESS)) return e;
  // A name that is not there gives ERROR_FILE_NOT_FOUND and writes nothing.
  if (!n->values.erase(lower(name ? name : ""))) return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
  persist(r);
  return static_cast<LONG>(ERROR_SUCCESS);
}

namespace {
LONG deleteKey(HKEY key, const char* subKey, bool tree) {
  Registry& r = reg();
  Lock g(r.mutex);
  int hive;
  std::vector<std::string> path;
  bool writable;
  if (!resolve(r, key, subKey, &hive, &path, &writable)) return static_cast<LONG>(ERROR_INVALID_HANDLE);
  // A path naming a hive itself is refused, so a hive root is never removed.
  if (path.empty()) return static_cast<LONG>(ERROR_ACCESS_DENIED);  // a hive stays
  std::vector<std::string> parentPath(path.begin(), path.end() - 1);
  Node* parent = findNode(r, hive, parentPath);
  if (!parent) return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
  auto it = parent->children.find(lower(path.back()));
  if (it == parent->children.end()) return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
  // RegDeleteKeyA refuses a key with subkeys; the tree form drops the whole subtree, and handles
  // under it then report ERROR_KEY_DELETED.
  if (!tree && !it->second->children.empty()) return static_cast<LONG>(ERROR_ACCESS_DENIED);
  parent->children.erase(it);
  persist(r);
  return static_cast<LONG>(ERROR_SUCCESS);
}
}  // namespace

LONG RegDeleteKeyA(HKEY key, const char* subKey) { return deleteKey(key, subKey, false); }
LONG RegDeleteTreeA(HKEY key, const char* subKey) { return deleteKey(key, subKey, true); }

LONG RegEnumKeyExA(HKEY key, DWORD index, char* name, DWORD* nameSize, DWORD*, char*, DWORD*, void*) {
  Registry& r = reg();
  Lock g(r.mutex);
  Node* n = nullptr;
  if (const LONG e = keyNode(r, key, false, &n); e != static_cast<LONG>(ERROR_SUCCESS)) return e;
  // Indexes follow lower-case name order, so adding or removing subkeys between calls shifts them.
  if (index >= n->children.size()) return ERROR_NO_MORE_ITEMS;
  auto it = std::next(n->children.begin(), index);
  return copyName(it->second->name, name, nameSize);
}

LONG RegEnumValueA(HKEY key, DWORD index, char* name, DWORD* nameSize, DWORD*, DWORD* type, BYTE* data,
                   DWORD* dataSize) {
  Registry& r = reg();
  Lock g(r.mutex);
  Node* n = nullptr;
  if (const LONG e = keyNode(r, key, false, &n); e != static_cast<LONG>(ERROR_SUCCESS)) return e;
  if (index >= n->values.size()) return ERROR_NO_MORE_ITEMS;
  const Value& v = std::next(n->values.begin(), index)->second;
  // The name is copied first; a name buffer too small returns before any data is copied.
  if (const LONG e = copyName(v.name, name, nameSize); e != static_cast<LONG>(ERROR_SUCCESS)) return e;
  if (type) *type = v.type;
  return copyData(v, data, dataSize);
}

// Drops every key and handle; nothing is written and later changes stay in memory.
void VXWinRegistry::useMemory() {
  Registry& r = reg();
  Lock g(r.mutex);
  clearHives(r);
  r.folder.clear();
  r.open.clear();
}

bool VXWinRegistry::useFolder(const std::string& folder, std::string* error) {
  Registry& r = reg();
  Lock g(r.mutex);
  // Everything is cleared before the folder is tried, so any failure leaves an empty registry that
  // writes nowhere.
  clearHives(r);
  r.open.clear();
  r.folder.clear();
  if (!makeFolders(folder)) {
    if (error) *error = "registry: cannot make folder " + folder;
    return false;
  }
  // The folder is taken for writing only once its file has loaded: a file
  // that cannot be read whole is the user's settings all the same, and the
  // next write would replace it with the little written since. A regular
  // file only: the open never waits on a pipe at the name.
  const std::string file = folder + "/registry.txt";
  std::FILE* in = platformOpenFile(file.c_str(), "rb");
  if (!in) {
    const int failed = errno;
    if (failed == ENOENT) {
      r.folder = folder;  // a first run: empty
      return true;
    }
    // A pipe, device or folder at the name (platformOpenFile's EINVAL), or
    // a file that cannot be opened: the user's all the same.
    const std::string why = failed == EINVAL ? file + " is not a regular file"
                                             : "cannot read " + file + ": " + std::strerror(failed);
    if (error) *error = "registry: " + why + "; it is left as it is and nothing is written to it";
    return false;
  }
  constexpr long kMaxFile = 64 << 20;
  // ftell gives -1 on failure, which joins the too-large case.
  const long size = std::fseek(in, 0, SEEK_END) == 0 ? std::ftell(in) : -1;
  if (size < 0 || size > kMaxFile || std::fseek(in, 0, SEEK_SET) != 0) {
    (void)std::fclose(in);  // read only: nothing to lose
    if (error) *error = "registry: " + file + " is too large; it is left as it is";
    return false;
  }
  // Files up to 64 MiB are read in one piece; a short read refuses the folder.
  std::string text(static_cast<size_t>(size), '\0');
  const bool whole = std::fread(text.data(), 1, text.size(), in) == text.size();
  (void)std::fclose(in);  // read only: nothing to lose
  if (!whole) {
    if (error)
      *error = "registry: cannot read " + file + " whole; it is left as it is and nothing is written to it";
    return false;
  }
  // The folder is not kept, so no later write touches the file that failed to parse.
  if (!loadText(r, text, error)) {
    clearHives(r);
    if (error) *error += "; " + folder + "/registry.txt is left as it is and nothing is written to it";
    return false;
  }
  r.folder = folder;
  return true;
}

std::string VXWinRegistry::defaultFolder() {
  // A non-empty VX_REGISTRY_DIR wins; otherwise the folder sits under HOME, or under the current
  // directory when HOME is unset or empty.
  if (const char* dir = std::getenv("VX_REGISTRY_DIR"); dir && *dir) return dir;
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : ".") + "/.local/share/vantrel/registry";
}

std::string VXWinRegistry::dump() {
  Registry& r = reg();
  Lock g(r.mutex);
  return dumpAll(r);
}

// Replaces the whole registry from text; on a parse error it is left empty. Open handles are kept
// and find keys again by path.
bool VXWinRegistry::load(const std::string& text, std::string* error) {
  Registry& r = reg();
  Lock g(r.mutex);
  if (!loadText(r, text, error)) {
    clearHives(r);
    return false;
  }
  persist(r);
  return true;
}

}  // namespace Vantrel::win
