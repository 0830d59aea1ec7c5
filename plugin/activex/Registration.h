#pragma once

#include <string>
#include <vector>

#include "platform/ui/VXComLite.h"
#include "platform/ui/VXWinRegistry.h"

namespace Vantrel {

// Class ids and the type library of the module.
extern const win::CLSID CLSID_VeltroPlugin;
extern const win::CLSID CLSID_InternetProtocol;
extern const win::GUID LIBID_VELTROLib;
extern const win::IID IID_IVeltroPlugin;

// One key of a registrar script, under HKEY_CLASSES_ROOT. "%MODULE%" in a
// value stands for the module's path.
struct RegistrarKey {
  enum Removal {
    kRemove,       // removed on unregistration when empty and still naming us
    kForceRemove,  // replaced on registration, removed with its subkeys
    kNoRemove,     // created when missing, never removed
  };
  const char* path;
  const char* defaultValue;  // null: none
  std::vector<std::pair<const char*, const char*>> values;
  Removal removal = kRemove;
  // A value that must still be ours for the key (and everything below it)
  // to be removed, since another program may have taken the key over:
  // the subkey holding it ("" for the key itself), its name (null for the
  // default value) and what it must be.
  const char* ownerSubKey = nullptr;
  const char* ownerValueName = nullptr;
  const char* ownerValue = nullptr;
};

// The control's script (resource 113) and the protocol handler's (119).
const std::vector<RegistrarKey>& registrarScript113();
const std::vector<RegistrarKey>& registrarScript119();

// Runs a script: registration writes every key; unregistration removes the
// keys the script allows, parents after children.
win::HRESULT runRegistrar(const std::vector<RegistrarKey>& script, bool doRegister,
                          const std::string& modulePath);

// The type library's keys (TypeLib and the scripting interface).
win::HRESULT registerTypeLib(const std::string& modulePath);
win::HRESULT unregisterTypeLib();

// "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}".
std::string formatClassId(const win::CLSID& clsid);

// Deletes a key with all its subkeys; the first error is the result.
win::LONG DeleteRegistryTree(win::HKEY root, const char* key);

// One file-type row. Null pointers are absent parts.
win::LONG RegisterFileType(const char* description, const char* typeName, const char* extension,
                           const char* mimeType, const char* openCommand, const char* iconText,
                           const win::CLSID& clsid);
void UnregisterFileType(const char* typeName, const char* extension, const char* mimeType,
                        const win::CLSID& clsid);

// The whole registration as DllRegisterServer and DllUnregisterServer do
// it, for the module at modulePath.
win::HRESULT RegisterServer(const std::string& modulePath);
win::HRESULT UnregisterServer();

// The module's own path, "" when it cannot be had (the buffer of 260 bytes
// filled counts as not had).
std::string currentModulePath();

}  // namespace Vantrel
