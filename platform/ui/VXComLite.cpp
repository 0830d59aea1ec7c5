/*
 * Provides the COM and OLE calls the hosted controls and the host rely on, built on the platform's
 * registry and dynamic loader. It covers GUID text, UTF-8/UTF-16 conversion, length-prefixed
 * BSTRs, variants that own their BSTR or interface, table-driven IDispatch, RFC 3986 reference
 * resolution for URL monikers, a component-category manager writing HKEY_CLASSES_ROOT, and module
 * file names. Most conversions route through utf8ToUtf16 and utf16ToUtf8. The only shared state is
 * a per-thread count of CoInitializeEx calls.
 */
#include "platform/ui/VXComLite.h"

#include <dlfcn.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/ui/VXWinRegistry.h"
#include "platform/ui/VXWinUser.h"

namespace Vantrel::win {

namespace {}  // namespace

const IID IID_NULL{};
// Interface and class ids that QueryInterface and CoCreateInstance implementations compare
// against. guidToString gives their braced registry form.
const IID IID_IUnknown = makeGuid(0x00000000, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
const IID IID_IDispatch = makeGuid(0x00020400, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
const IID IID_IClassFactory = makeGuid(0x00000001, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
const IID IID_IPropertyBag =
    makeGuid(0x55272A00, 0x42CB, 0x11CE, 0x81, 0x35, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51);
const IID IID_IMoniker = makeGuid(0x0000000F, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
const IID IID_ICatRegister = makeGuid(0x0002E012, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
const IID IID_IInternetProtocol =
    makeGuid(0x79EAC9E4, 0xBAF9, 0x11CE, 0x8C, 0x82, 0x00, 0xAA, 0x00, 0x4B, 0xA9, 0x0B);
const IID IID_IOleClientSite = makeGuid(0x00000118, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
const IID IID_IOleObject = makeGuid(0x00000112, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
const IID IID_IPersistPropertyBag =
    makeGuid(0x37D84F60, 0x42CB, 0x11CE, 0x81, 0x35, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51);
const IID IID_IViewObject = makeGuid(0x0000010D, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
const IID IID_IOleInPlaceObject = makeGuid(0x00000113, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
const IID IID_IOleInPlaceActiveObject = makeGuid(0x00000117, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
const CLSID CLSID_StdComponentCategoriesMgr = makeGuid(0x0002E005, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
const CATID CATID_SafeForScripting =
    makeGuid(0x7DD95801, 0x9882, 0x11CF, 0x9F, 0xA9, 0x00, 0xAA, 0x00, 0x6C, 0x42, 0xC4);
const CATID CATID_SafeForInitializing =
    makeGuid(0x7DD95802, 0x9882, 0x11CF, 0x9F, 0xA9, 0x00, 0xAA, 0x00, 0x6C, 0x42, 0xC4);

// ---- GUIDs ----

bool guidFromString(std::string_view text, GUID* out) {
  // Accepts both the bare 36-character form and the braced 38-character form. Dashes must sit at
  // offsets 8, 13, 18 and 23.
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
  if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')
    return false;
  auto hex = [&](size_t pos, size_t len, uint64_t* v) {
    // The whole group must be hex digits; from_chars has to consume exactly len characters.
    auto [p, ec] = std::from_chars(text.data() + pos, text.data() + pos + len, *v, 16);
    return ec == std::errc() && p == text.data() + pos + len;
  };
  uint64_t a, b, c, d, e;
  if (!hex(0, 8, &a) || !hex(9, 4, &b) || !hex(14, 4, &c) || !hex(19, 4, &d) || !hex(24, 12, &e))
    return false;
  out->Data1 = static_cast<uint32_t>(a);
  out->Data2 = static_cast<uint16_t>(b);
  out->Data3 = static_cast<uint16_t>(c);
  // The last two groups fill Data4 most significant byte first. For example, "-1122-334455667788"
  // gives Data4 bytes 11 22 33 44 55 66 77 88.
  out->Data4[0] = static_cast<uint8_t>(d >> 8);
  out->Data4[1] = static_cast<uint8_t>(d);
  for (int i = 0; i < 6; ++i) out->Data4[2 + i] = static_cast<uint8_t>(e >> (40 - 8 * i));
  return true;
}

std::string guidToString(const GUID& g) {
  char b[40];
  // Uppercase and braced, 38 characters: the form guidFromString reads back and the form used in
  // registry key names.
  std::snprintf(b, sizeof b, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                g.Data4[7]);
  return b;
}

// ---- Strings ----

std::u16string utf8ToUtf16(std::string_view s) {
  std::u16string out;
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    // Starts as the replacement character. Any byte that begins no valid sequence, such as C0, C1,
    // F5 and above, or a stray continuation byte, yields one U+FFFD and advances one byte.
    uint32_t cp = 0xFFFD;
    size_t len = 1;
    auto cont = [&](size_t k) {
      return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    };
    if (c < 0x80) {
      cp = c;
    } else if (c >= 0xC2 && c <= 0xDF && cont(1)) {
      cp = ((c & 0x1Fu) << 6) | (s[i + 1] & 0x3F);
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF && cont(1) && cont(2)) {
      cp = ((c & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3F);
      len = 3;
      // Overlong three-byte forms (E0 80 80 decodes below 0x800) and encoded surrogates also
      // become U+FFFD, consuming all three bytes.
      if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    } else if (c >= 0xF0 && c <= 0xF4 && cont(1) && cont(2) && cont(3)) {
      cp = ((c & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) | (s[i + 3] & 0x3F);
      len = 4;
      if (cp < 0x10000 || cp > 0x10FFFF) cp = 0xFFFD;
    }
    // For example, E2 82 followed by a non-continuation byte: E2 expects 3 bytes and one
    // continuation follows, so len becomes 2 and both bytes give a single U+FFFD.
    if (cp == 0xFFFD && len == 1 && c >= 0xC2 && c <= 0xF4) {
      // A cut-off sequence is one replacement character, not one per byte.
      const size_t expected = c <= 0xDF ? 2 : c <= 0xEF ? 3 : 4;
      while (len < expected && cont(len)) ++len;
    }
    // Above the BMP a pair is written. For example, U+1F600 minus 0x10000 is 0xF600, which gives
    // 0xD83D then 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    i += len;
  }
  return out;
}

std::string utf16ToUtf8(std::u16string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t cp = s[i];
    // Only a high surrogate directly followed by a low one combines. Any other surrogate becomes
    // U+FFFD, written as EF BF BD.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

// A null string counts as length 0.
size_t olestrlen(LPCOLESTR s) {
  size_t n = 0;
  while (s && s[n]) ++n;
  return n;
}

// Handles only CP_UTF8. A negative inLength includes the terminating zero in both the count and
// the output. An outLength of 0 asks only for the needed size in UTF-16 units.
int MultiByteToWideChar(UINT codePage, DWORD, const char* in, int inLength, OLECHAR* out, int outLength) {
  if (codePage != CP_UTF8 || !in) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const size_t n = inLength < 0 ? std::strlen(in) + 1 : static_cast<size_t>(inLength);
  const std::u16string w = utf8ToUtf16(std::string_view(in, n));
  if (outLength == 0) return static_cast<int>(w.size());
  if (!out || static_cast<size_t>(outLength) < w.size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(out, w.data(), w.size() * sizeof(OLECHAR));
  return static_cast<int>(w.size());
}

// The UTF-8 mirror of MultiByteToWideChar, with the same length rules. usedDefault is always
// reported FALSE, since bad input becomes U+FFFD rather than a default character.
int WideCharToMultiByte(UINT codePage, DWORD, const OLECHAR* in, int inLength, char* out, int outLength,
                        const char*, BOOL* usedDefault) {
  if (usedDefault) *usedDefault = FALSE;
  if (codePage != CP_UTF8 || !in) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const size_t n = inLength < 0 ? olestrlen(in) + 1 : static_cast<size_t>(inLength);
  const std::string u = utf16ToUtf8(std::u16string_view(in, n));
  if (outLength == 0) return static_cast<int>(u.size());
  if (!out || static_cast<size_t>(outLength) < u.size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(out, u.data(), u.size());
  return static_cast<int>(u.size());
}

// A BSTR has its byte length in the four bytes before the characters.
BSTR SysAllocStringLen(LPCOLESTR s, UINT length) {
  // The cap keeps length times two within the 32-bit prefix and the allocation sum. For example,
  // length 3 allocates 4 + 4×2 = 12 bytes and stores 6 as the prefix.
  if (length > (1u << 28)) return nullptr;
  auto* block = static_cast<uint8_t*>(std::malloc(4 + (static_cast<size_t>(length) + 1) * sizeof(OLECHAR)));
  if (!block) return nullptr;
  const uint32_t bytes = length * static_cast<uint32_t>(sizeof(OLECHAR));
  std::memcpy(block, &bytes, 4);
  auto* chars = reinterpret_cast<OLECHAR*>(block + 4);
  if (s) {
    std::memcpy(chars, s, length * sizeof(OLECHAR));
  } else {
    std::memset(chars, 0, length * sizeof(OLECHAR));
  }
  // A zero always follows the characters, so a BSTR also reads as a C string. A null source gives
  // zeroed characters.
  chars[length] = 0;
  return chars;
}

BSTR SysAllocString(LPCOLESTR s) {
  return s ? SysAllocStringLen(s, static_cast<UINT>(olestrlen(s))) : nullptr;
}

void SysFreeString(BSTR s) {
  // The block starts 4 bytes before the pointer handed out, so only a pointer from
  // SysAllocStringLen may be freed here.
  if (s) std::free(reinterpret_cast<uint8_t*>(s) - 4);
}

UINT SysStringLen(BSTR s) {
  if (!s) return 0;
  uint32_t bytes;
  std::memcpy(&bytes, reinterpret_cast<uint8_t*>(s) - 4, 4);
  return bytes / sizeof(OLECHAR);
}

// A zero size still yields a block, so a null result always means the allocation failed.
void* CoTaskMemAlloc(size_t size) { return std::malloc(size ? size : 1); }
void CoTaskMemFree(void* p) { std::free(p); }

// ---- VARIANT ----

void VariantInit(VARIANT* v) {
  v->vt = VT_EMPTY;
  v->dblVal = 0;
}

// Only a BSTR and a non-null IUnknown are owned by a variant here. Every other type is just reset
// to VT_EMPTY.
HRESULT VariantClear(VARIANT* v) {
  if (!v) return E_INVALIDARG;
  if (v->vt == VT_BSTR) SysFreeString(v->bstrVal);
  if (v->vt == VT_UNKNOWN && v->punkVal) v->punkVal->Release();
  VariantInit(v);
  return S_OK;
}

HRESULT VariantCopy(VARIANT* dst, const VARIANT* src) {
  if (!dst || !src) return E_INVALIDARG;
  // The copy is taken, and the BSTR duplicated, before dst is cleared, so copying a variant onto
  // itself keeps a valid value. A failed allocation leaves dst untouched.
  VARIANT tmp = *src;
  if (src->vt == VT_BSTR) {
    tmp.bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
    if (src->bstrVal && !tmp.bstrVal) return E_OUTOFMEMORY;
  }
  // AddRef comes before the clear so a self-copy never drops the last reference.
  if (src->vt == VT_UNKNOWN && src->punkVal) src->punkVal->AddRef();
  (void)VariantClear(dst);  // clearing frees what the variant holds; nothing to report
  *dst = tmp;
  return S_OK;
}

HRESULT VariantChangeType(VARIANT* dst, const VARIANT* src, WORD, VARTYPE vt) {
  if (!dst || !src) return E_INVALIDARG;
  double num = 0;
  bool numeric = true;
  std::string text;
  switch (src->vt) {
    case VT_I2:
      num = src->iVal;
      break;
    case VT_I4:
      num = src->lVal;
      break;
    case VT_UI4:
      num = src->ulVal;
      break;
    case VT_R8:
      num = src->dblVal;
      break;
    case VT_BOOL:
      // VT_BOOL true reads as -1, the value of VARIANT_TRUE.
      num = src->boolVal ? -1 : 0;
      break;
    case VT_BSTR: {
      numeric = false;
      text = utf16ToUtf8(std::u16string_view(src->bstrVal ? src->bstrVal : u"", SysStringLen(src->bstrVal)));
      break;
    }
    case VT_EMPTY:
      num = 0;
      break;
    default:
      return DISP_E_TYPEMISMATCH;
  }
  // Text to number skips leading spaces only, and the whole rest must parse. For example, " 42" as
  // VT_I4 gives 42, while "42 " or "4x" give DISP_E_TYPEMISMATCH.
  if (!numeric && vt != VT_BSTR) {
    const char* b = text.c_str();
    while (*b == ' ') ++b;
    auto [p, ec] = std::from_chars(b, text.c_str() + text.size(), num);
    if (ec != std::errc() || p == b || *p) return DISP_E_TYPEMISMATCH;
  }
  VARIANT out;
  out.vt = vt;
  switch (vt) {
    // Conversions to integer types truncate toward zero, so 2.9 as VT_I4 gives 2.
    case VT_I2:
      out.iVal = static_cast<int16_t>(num);
      break;
    case VT_I4:
      out.lVal = static_cast<LONG>(num);
      break;
    case VT_UI4:
      out.ulVal = static_cast<ULONG>(num);
      break;
    case VT_R8:
      out.dblVal = num;
      break;
    case VT_BOOL:
      out.boolVal = num != 0 ? VARIANT_TRUE : VARIANT_FALSE;
      break;
    case VT_BSTR: {
      if (numeric) {
        char b[64];
        // Seventeen significant digits keep a double exact through text; 0.1 becomes
        // "0.10000000000000001".
        std::snprintf(b, sizeof b, "%.17g", num);
        text = b;
      }
      const std::u16string w = utf8ToUtf16(text);
      out.bstrVal = SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
      if (!out.bstrVal) return E_OUTOFMEMORY;
      break;
    }
    default:
      return DISP_E_TYPEMISMATCH;
  }
  // out is complete before dst is touched, so any failure above leaves dst as it was.
  if (dst != src) (void)VariantClear(dst);  // clearing frees what the variant holds; nothing to report
  *dst = out;
  return S_OK;
}

// ---- Dispatch tables ----

HRESULT invokeFromTable(const std::vector<VXDispatchEntry>& table, DISPID id, WORD flags,
                        const DISPPARAMS* params, UINT* argErr,
                        const std::function<HRESULT(DISPID, const std::vector<VARIANT>&)>& call) {
  // Without a break, the last entry with a given id wins.
  const VXDispatchEntry* entry = nullptr;
  for (auto& e : table) {
    if (e.id == id) entry = &e;
  }
  if (!entry || !(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
  // Only plain method calls with positional arguments are served. The count must equal the entry's
  // declared parameter count exactly.
  const UINT given = params ? params->cArgs : 0;
  if (params && params->cNamedArgs) return DISP_E_NONAMEDARGS;
  if (given != entry->params.size()) return DISP_E_BADPARAMCOUNT;
  std::vector<VARIANT> args(given);
  HRESULT hr = S_OK;
  for (UINT i = 0; i < given && SUCCEEDED(hr); ++i) {
    // Arguments arrive last first.
    const VARIANT& src = params->rgvarg[given - 1 - i];
    hr = VariantChangeType(&args[i], &src, 0, entry->params[i]);
    if (FAILED(hr) && argErr) *argErr = given - 1 - i;
  }
  if (SUCCEEDED(hr)) hr = call(id, args);
  // The converted arguments are freed after call returns, so call must copy anything it keeps.
  for (auto& a : args) (void)VariantClear(&a);  // clearing frees what the variant holds; nothing to report
  return hr;
}

HRESULT idsOfNamesFromTable(const std::vector<VXDispatchEntry>& table, LPOLESTR* names, UINT count,
                            DISPID* ids) {
  if (!names || !ids) return E_POINTER;
  HRESULT hr = S_OK;
  for (UINT i = 0; i < count; ++i) {
    ids[i] = -1;
    const std::string want = utf16ToUtf8(std::u16string_view(names[i], olestrlen(names[i])));
    for (auto& e : table) {
      // Only names[0] is matched as a member name, without regard to ASCII case. Any later names
      // stay -1, which makes the result DISP_E_UNKNOWNNAME.
      if (i == 0 && strcasecmp(e.name, want.c_str()) == 0) ids[i] = e.id;
    }
    if (ids[i] == -1) hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

// ---- URL references (RFC 3986 section 5.2) ----

namespace {

struct UriParts {
  bool hasScheme = false, hasAuthority = false, hasQuery = false, hasFragment = false;
  std::string scheme, authority, path, query, fragment;
};

// The regular expression of appendix B, by hand.
UriParts parseUri(const std::string& s) {
  UriParts u;
  size_t i = 0;
  const size_t colon = s.find_first_of(":/?#");
  // A scheme exists only when the first of ":/?#" is a colon and not at the start. So "a/b:c" has
  // none, and ":x" is all path.
  if (colon != std::string::npos && colon > 0 && s[colon] == ':') {
    u.hasScheme = true;
    u.scheme = s.substr(0, colon);
    i = colon + 1;
  }
  if (s.compare(i, 2, "//") == 0) {
    u.hasAuthority = true;
    const size_t end = s.find_first_of("/?#", i + 2);
    u.authority = s.substr(i + 2, (end == std::string::npos ? s.size() : end) - i - 2);
    i = end == std::string::npos ? s.size() : end;
  }
  const size_t pathEnd = s.find_first_of("?#", i);
  u.path = s.substr(i, (pathEnd == std::string::npos ? s.size() : pathEnd) - i);
  i = pathEnd == std::string::npos ? s.size() : pathEnd;
  if (i < s.size() && s[i] == '?') {
    u.hasQuery = true;
    const size_t end = s.find('#', i);
    u.query = s.substr(i + 1, (end == std::string::npos ? s.size() : end) - i - 1);
    i = end == std::string::npos ? s.size() : end;
  }
  if (i < s.size() && s[i] == '#') {
    u.hasFragment = true;
    u.fragment = s.substr(i + 1);
  }
  return u;
}

// Works through the input the way RFC 3986 section 5.2.4 does. For example, "/a/b/../c" gives
// "/a", then "/a/b", then the "/../" drops "/b" and leaves "/a", and finally "/a/c".
std::string removeDotSegments(std::string in) {
  std::string out;
  while (!in.empty()) {
    if (in.rfind("../", 0) == 0) {
      in.erase(0, 3);
    } else if (in.rfind("./", 0) == 0) {
      in.erase(0, 2);
    } else if (in.rfind("/./", 0) == 0) {
      in.erase(0, 2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.rfind("/../", 0) == 0 || in == "/..") {
      in = in == "/.." ? "/" : in.substr(3);
      const size_t last = out.rfind('/');
      out.erase(last == std::string::npos ? 0 : last);
    } else if (in == "." || in == "..") {
      in.clear();
    } else {
      // Moves one segment, with its leading slash, from the input to the output.
      const size_t next = in.find('/', in[0] == '/' ? 1 : 0);
      out += in.substr(0, next);
      in.erase(0, next == std::string::npos ? in.size() : next);
    }
  }
  return out;
}

std::string merge(const UriParts& base, const std::string& ref) {
  // A base with an authority and an empty path resolves "x" to "/x". Otherwise the reference
  // replaces everything after the base path's last slash.
  if (base.hasAuthority && base.path.empty()) return "/" + ref;
  const size_t last = base.path.rfind('/');
  return last == std::string::npos ? ref : base.path.substr(0, last + 1) + ref;
}

std::string recompose(const UriParts& t) {
  std::string r;
  if (t.hasScheme) r += t.scheme + ":";
  if (t.hasAuthority) r += "//" + t.authority;
  r += t.path;
  if (t.hasQuery) r += "?" + t.query;
  if (t.hasFragment) r += "#" + t.fragment;
  return r;
}

}  // namespace

std::string resolveUrlReference(const std::string& base, const std::string& reference) {
  const UriParts b = parseUri(base);
  const UriParts r = parseUri(reference);
  // A base with no scheme cannot anchor anything, so the reference is returned unchanged.
  if (!b.hasScheme) return reference;
  UriParts t;
  if (r.hasScheme) {
    t = r;
    t.path = removeDotSegments(r.path);
  } else {
    if (r.hasAuthority) {
      t.hasAuthority = true;
      t.authority = r.authority;
      t.path = removeDotSegments(r.path);
      t.hasQuery = r.hasQuery;
      t.query = r.query;
    } else {
      if (r.path.empty()) {
        // An empty reference path keeps the base path, and keeps the base query unless the
        // reference has its own.
        t.path = b.path;
        t.hasQuery = r.hasQuery || b.hasQuery;
        t.query = r.hasQuery ? r.query : b.query;
      } else {
        t.path = r.path[0] == '/' ? removeDotSegments(r.path) : removeDotSegments(merge(b, r.path));
        t.hasQuery = r.hasQuery;
        t.query = r.query;
      }
      t.hasAuthority = b.hasAuthority;
      t.authority = b.authority;
    }
    t.hasScheme = true;
    t.scheme = b.scheme;
  }
  // The fragment always comes from the reference, never from the base.
  t.hasFragment = r.hasFragment;
  t.fragment = r.fragment;
  return recompose(t);
}

namespace {

class UrlMoniker final : public VXComObject<IMoniker, IID_IMoniker> {
 public:
  explicit UrlMoniker(std::string address) : m_address(std::move(address)) {}
  // The name is copied into CoTaskMemAlloc memory, and the caller frees it with CoTaskMemFree, as
  // CreateURLMoniker does with its context's name.
  HRESULT GetDisplayName(IBindCtx*, IMoniker*, LPOLESTR* name) override {
    if (!name) return E_POINTER;
    const std::u16string w = utf8ToUtf16(m_address);
    auto* p = static_cast<OLECHAR*>(CoTaskMemAlloc((w.size() + 1) * sizeof(OLECHAR)));
    if (!p) return E_OUTOFMEMORY;
    std::memcpy(p, w.c_str(), (w.size() + 1) * sizeof(OLECHAR));
    *name = p;
    return S_OK;
  }

 private:
  ~UrlMoniker() = default;
  std::string m_address;
};

}  // namespace

HRESULT CreateURLMoniker(IMoniker* context, LPCOLESTR url, IMoniker** out) {
  if (!out || !url) return E_POINTER;
  *out = nullptr;
  std::string address = utf16ToUtf8(std::u16string_view(url, olestrlen(url)));
  // With a context moniker, its display name is the base and url is resolved against it. Without
  // one, url is kept as given.
  if (context) {
    LPOLESTR base = nullptr;
    const HRESULT hr = context->GetDisplayName(nullptr, nullptr, &base);
    if (FAILED(hr)) return hr;
    address = resolveUrlReference(utf16ToUtf8(std::u16string_view(base, olestrlen(base))), address);
    CoTaskMemFree(base);
  }
  auto* m = new (std::nothrow) UrlMoniker(address);
  if (!m) return E_OUTOFMEMORY;
  *out = m;
  return S_OK;
}

// ---- Component categories over the registry ----

namespace {

// The stored size includes the terminating zero.
LONG setSz(HKEY key, const char* name, const std::string& value) {
  return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>(value.size() + 1));
}

class CategoryManager final : public VXComObject<ICatRegister, IID_ICatRegister> {
 public:
  // HKCR\Component Categories\{catid}, value "<lcid in hex>" = description.
  HRESULT RegisterCategories(ULONG count, CATEGORYINFO* infos) override {
    // Stops at the first registry failure. Categories written before it stay written.
    for (ULONG i = 0; i < count; ++i) {
      HKEY k;
      const std::string path = "Component Categories\\" + guidToString(infos[i].catid);
      LONG e = RegCreateKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                               nullptr);
      if (e) return HRESULT_FROM_WIN32(static_cast<DWORD>(e));
      char lcid[16];
      // The value name is the locale id in lowercase hex without padding, so 0x409 gives "409".
      // The description is cut at 127 UTF-16 units.
      std::snprintf(lcid, sizeof lcid, "%x", infos[i].lcid);
      const size_t n = std::min<size_t>(olestrlen(infos[i].szDescription), 127);
      e = setSz(k, lcid, utf16ToUtf8(std::u16string_view(infos[i].szDescription, n)));
      RegCloseKey(k);
      if (e) return HRESULT_FROM_WIN32(static_cast<DWORD>(e));
    }
    return S_OK;
  }
  HRESULT UnRegisterCategories(ULONG count, CATID* ids) override {
    for (ULONG i = 0; i < count; ++i) {
      const std::string path = "Component Categories\\" + guidToString(ids[i]);
      (void)RegDeleteTreeA(HKEY_CLASSES_ROOT, path.c_str());  // absent is as good as removed
    }
    return S_OK;
  }
  // HKCR\CLSID\{clsid}\Implemented Categories\{catid}.
  HRESULT RegisterClassImplCategories(REFCLSID clsid, ULONG count, CATID* ids) override {
    for (ULONG i = 0; i < count; ++i) {
      HKEY k;
      const std::string path =
          "CLSID\\" + guidToString(clsid) + "\\Implemented Categories\\" + guidToString(ids[i]);
      const LONG e = RegCreateKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                     &k, nullptr);
      if (e) return HRESULT_FROM_WIN32(static_cast<DWORD>(e));
      RegCloseKey(k);
    }
    return S_OK;
  }
  HRESULT UnRegisterClassImplCategories(REFCLSID clsid, ULONG count, CATID* ids) override {
    const std::string base = "CLSID\\" + guidToString(clsid) + "\\Implemented Categories";
    for (ULONG i = 0; i < count; ++i) {
      // A key that is not there is as good as deleted.
      (void)RegDeleteTreeA(HKEY_CLASSES_ROOT,
                           (base + "\\" + guidToString(ids[i])).c_str());  // absent: nothing to do
    }
    // An emptied "Implemented Categories" key goes too.
    HKEY k;
    // The name buffer holds a braced GUID. A longer subkey name makes the enumeration fail with a
    // different error, which still counts as not empty.
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, base.c_str(), 0, KEY_READ, &k) == 0) {
      char name[64];
      DWORD size = sizeof name;
      const bool empty =
          RegEnumKeyExA(k, 0, name, &size, nullptr, nullptr, nullptr, nullptr) == ERROR_NO_MORE_ITEMS;
      RegCloseKey(k);
      if (empty)
        (void)RegDeleteKeyA(HKEY_CLASSES_ROOT, base.c_str());  // best effort: an empty key is harmless
    }
    return S_OK;
  }

 private:
  ~CategoryManager() = default;
};

// Per-thread count of CoInitializeEx calls not yet matched by CoUninitialize.
thread_local int t_comInits = 0;

}  // namespace

// The first initialization on a thread answers S_OK, later ones S_FALSE. CoUninitialize never
// takes the count below zero.
HRESULT CoInitializeEx(void*, DWORD) { return t_comInits++ ? S_FALSE : S_OK; }

void CoUninitialize() {
  if (t_comInits > 0) --t_comInits;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  // The standard category manager is the only class this call creates. Any other class id is
  // REGDB_E_CLASSNOTREG.
  if (!(clsid == CLSID_StdComponentCategoriesMgr)) return REGDB_E_CLASSNOTREG;
  auto* m = new (std::nothrow) CategoryManager();
  if (!m) return E_OUTOFMEMORY;
  const HRESULT hr = m->QueryInterface(iid, out);
  // The object is released right after the query, so what keeps it alive is the reference
  // QueryInterface handed out.
  m->Release();
  return hr;
}

// ---- Module file names ----

DWORD GetModuleFileNameA(HMODULE module, char* buffer, DWORD size) {
  if (!buffer || size == 0) return 0;
  std::string path;
  if (!module || module == GetModuleHandleA(nullptr)) {
    char b[4096];
    // readlink writes no terminating zero, so the length it returns bounds the copy.
    const ssize_t n = ::readlink("/proc/self/exe", b, sizeof b - 1);
    if (n <= 0) return 0;
    path.assign(b, static_cast<size_t>(n));
  } else {
    Dl_info info{};
    // The handle must be the base address dladdr reports for its object. An address inside a
    // module, not at its base, gives ERROR_INVALID_HANDLE.
    if (!dladdr(module, &info) || !info.dli_fname || info.dli_fbase != static_cast<void*>(module)) {
      SetLastError(ERROR_INVALID_HANDLE);
      return 0;
    }
    path = info.dli_fname;
  }
  // A name too long for the buffer is cut to size - 1 characters plus a zero, and the call returns
  // size with ERROR_INSUFFICIENT_BUFFER. Otherwise the return is the length without the zero.
  if (path.size() + 1 > size) {
    std::memcpy(buffer, path.data(), size - 1);
    buffer[size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  return static_cast<DWORD>(path.size());
}

}  // namespace Vantrel::win
