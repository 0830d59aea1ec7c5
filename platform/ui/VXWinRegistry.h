#pragma once

// The registry stand-in: three hives (HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT,
// HKEY_CURRENT_USER) of keys with DWORD, string and binary values. In memory
// by default (a fresh registry per test host); a host may back it with a
// folder, one text file that is replaced whole (made with mode 0600; a
// link, pipe, device or socket at its name is refused) after each change.
// The same sorted text is the dump used for golden files.

#include <string>

#include "platform/ui/VXWinTypes.h"

namespace Vantrel::win {

struct HKEY__;
using HKEY = HKEY__*;
inline HKEY const HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000000u));
inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000001u));
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000002u));

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD KEY_QUERY_VALUE = 0x0001;
constexpr DWORD KEY_SET_VALUE = 0x0002;
constexpr DWORD KEY_READ = 0x20019;
constexpr DWORD KEY_WRITE = 0x20006;
constexpr DWORD KEY_ALL_ACCESS = 0xF003F;
constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;
constexpr LONG ERROR_KEY_DELETED = 1018;
constexpr LONG ERROR_NO_MORE_ITEMS = 259;
// The largest value we store; larger writes fail with ERROR_INVALID_PARAMETER.
constexpr DWORD kMaxRegistryValue = 1 << 20;

// All return ERROR_SUCCESS (0) or an error code: 2 for a missing key or
// value, 234 when the caller's buffer is too small (the size is set to what
// is needed), 87 for a value whose size does not fit its type, 5 for a write
// through a key opened read-only.
LONG RegOpenKeyExA(HKEY key, const char* subKey, DWORD options, DWORD access, HKEY* out);
LONG RegCreateKeyExA(HKEY key, const char* subKey, DWORD reserved, char* keyClass, DWORD options,
                     DWORD access, void* security, HKEY* out, DWORD* disposition);
LONG RegCloseKey(HKEY key);
LONG RegQueryValueExA(HKEY key, const char* name, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size);
LONG RegSetValueExA(HKEY key, const char* name, DWORD reserved, DWORD type, const BYTE* data, DWORD size);
LONG RegDeleteValueA(HKEY key, const char* name);
// Fails with ERROR_ACCESS_DENIED while the key has subkeys.
LONG RegDeleteKeyA(HKEY key, const char* subKey);
LONG RegDeleteTreeA(HKEY key, const char* subKey);
LONG RegEnumKeyExA(HKEY key, DWORD index, char* name, DWORD* nameSize, DWORD* reserved, char* keyClass,
                   DWORD* classSize, void* lastWrite);
LONG RegEnumValueA(HKEY key, DWORD index, char* name, DWORD* nameSize, DWORD* reserved, DWORD* type,
                   BYTE* data, DWORD* dataSize);

class VXWinRegistry {
 public:
  // Empties every hive and stops writing to any folder.
  static void useMemory();
  // Loads <folder>/registry.txt (a missing file is an empty registry; the
  // folder and its parents are made, private to the user) and writes every
  // later change back there. A file that does not load (a malformed line,
  // too large, unreadable, not a regular file) leaves the hives empty and
  // returns false with the reason in *error; the file is never written
  // then: later changes stay in memory.
  static bool useFolder(const std::string& folder, std::string* error);
  // The folder for a user: $VX_REGISTRY_DIR when set, else
  // $HOME/.local/share/vantrel/registry.
  static std::string defaultFolder();
  // All hives as sorted text (keys by path, values by name, case-insensitive).
  static std::string dump();
  // Replaces the hives with a dump's content. False (hives empty, reason in
  // *error) on any malformed line.
  static bool load(const std::string& text, std::string* error);
};

}  // namespace Vantrel::win
