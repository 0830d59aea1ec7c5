/*
 * Keeps a path as one owned UTF-8 string: constructors and assignParts build it through joinParts,
 * converting other encodings first, queries read or slice it, and three other forms are built
 * lazily by cachedForm into atomic slots. Every change of the text goes through setOwned, which
 * frees the old text and, through discardForms, each cached form, so no form outlives its text.
 */
#include "foundation/base/VXFilePath.h"

#include <cstdlib>
#include <cstring>

#include "foundation/base/VXUtilException.h"

namespace Vantrel {

namespace {

bool isSep(char c) { return c == '/' || c == '\\'; }

bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

char* dupText(const char* s) {
  if (!s) return nullptr;
  size_t n = std::strlen(s);
  char* out = static_cast<char*>(std::malloc(n + 1));
  if (out) std::memcpy(out, s, n + 1);
  return out;
}

char* dupTextOrThrow(const char* s, size_t n) {
  char* out = static_cast<char*>(std::malloc(n + 1));
  if (!out) throw VXUtilException(VX_ERR_NO_MEMORY);
  std::memcpy(out, s, n);
  out[n] = '\0';
  return out;
}

// Joins up to three UTF-8 parts: trailing separators of the text so far
// are dropped and one separator inserted before each further part, whose
// own leading separators are kept. After a Linux absolute path the separator
// is '/', else '\'.
char* joinParts(const char* first, const char* second, const char* third) {
  // A null first part counts as empty; third is ignored without second.
  const char* parts[3] = {first ? first : "", second, second ? third : nullptr};
  // One extra byte per part pays for the separator put before it; dropping trailing separators
  // only shortens the text.
  size_t total = 1;
  for (const char* p : parts) {
    if (p) total += std::strlen(p) + 1;
  }
  char* out = static_cast<char*>(std::malloc(total));
  if (!out) throw VXUtilException(VX_ERR_NO_MEMORY);
  // Chosen once from the first part: "/home" gives '/', while "//server" and "C:" give '\'.
  const char sep = (parts[0][0] == '/' && parts[0][1] != '/' && parts[0][1] != '\\') ? '/' : '\\';
  size_t n = std::strlen(parts[0]);
  std::memcpy(out, parts[0], n);
  for (int i = 1; i < 3; ++i) {
    if (!parts[i]) continue;
    while (n > 0 && isSep(out[n - 1])) --n;
    out[n++] = sep;
    size_t m = std::strlen(parts[i]);
    std::memcpy(out + n, parts[i], m);
    n += m;
  }
  out[n] = '\0';
  return out;
}

// Steps 1 and 2 of the last-component search: trailing separators are
// skipped unless they end a drive root, then the component itself.
size_t lastComponentStart(const char* t, size_t n) {
  size_t k = n;
  while (k > 0 && isSep(t[k - 1]) && !(k > 1 && t[k - 2] == ':')) --k;
  while (k > 0 && !isSep(t[k - 1])) --k;
  return k;
}

}  // namespace

VXFilePath::VXFilePath(const char* text, int encoding) {
  if (!text) return;
  // A failed copy or conversion leaves the text null without throwing.
  m_utf8 = encoding == VX_TEXT_UTF8 ? dupText(text) : ansiToUtf8(text);
}

VXFilePath::VXFilePath(const char16_t* text) { m_utf8 = utf16ToUtf8(text); }

VXFilePath::VXFilePath(const char* first, const char* second, int encoding)
    : VXFilePath(first, second, nullptr, encoding) {}

VXFilePath::VXFilePath(const char* first, const char* second, const char* third, int encoding) {
  if (encoding == VX_TEXT_UTF8) {
    m_utf8 = joinParts(first, second, third);
    return;
  }
  char* a = ansiToUtf8(first);
  char* b = ansiToUtf8(second);
  char* c = ansiToUtf8(third);
  // A part that was given but came back null failed to convert; a null part stays null and
  // joinParts skips it.
  bool failed = (first && !a) || (second && !b) || (third && !c);
  char* joined = nullptr;
  if (!failed) {
    // Catching here lets the three converted parts be freed before the exception is raised below.
    try {
      joined = joinParts(a, b, c);
    } catch (...) {
      failed = true;
    }
  }
  std::free(a);
  std::free(b);
  std::free(c);
  if (failed) throw VXUtilException(VX_ERR_NO_MEMORY);
  m_utf8 = joined;
}

VXFilePath::VXFilePath(const VXFilePath& first, const VXFilePath& second) {
  // A null second path adds just the separator: "C:\dir" gives "C:\dir\".
  m_utf8 = joinParts(first.m_utf8, second.m_utf8 ? second.m_utf8 : "", nullptr);
}

VXFilePath::VXFilePath(const VXFilePath& first, const VXFilePath& second, const VXFilePath& third) {
  m_utf8 = joinParts(first.m_utf8, second.m_utf8 ? second.m_utf8 : "", third.m_utf8 ? third.m_utf8 : "");
}

VXFilePath::VXFilePath(const VXFilePath& other) { m_utf8 = dupText(other.m_utf8); }

VXFilePath& VXFilePath::operator=(const VXFilePath& other) {
  if (this != &other) setOwned(dupText(other.m_utf8));
  return *this;
}

VXFilePath::VXFilePath(VXFilePath&& other) noexcept {
  m_utf8 = other.m_utf8;
  other.m_utf8 = nullptr;
  // Cached forms are not moved; this path rebuilds them on request.
  other.discardForms();
}

VXFilePath& VXFilePath::operator=(VXFilePath&& other) noexcept {
  if (this != &other) {
    setOwned(other.m_utf8);
    other.m_utf8 = nullptr;
    other.discardForms();
  }
  return *this;
}

VXFilePath::~VXFilePath() { setOwned(nullptr); }

void VXFilePath::setOwned(char* utf8) {
  std::free(m_utf8);
  m_utf8 = utf8;
  discardForms();
}

void VXFilePath::discardForms() {
  std::free(m_ansi.exchange(nullptr));
  std::free(m_wide.exchange(nullptr));
  std::free(m_system.exchange(nullptr));
}

void VXFilePath::assignParts(const char* first, const char* second, const char* third) {
  // Built before the old text is released: a part may point into it.
  char* joined = joinParts(first, second, third);
  setOwned(joined);
}

bool VXFilePath::isAbsolute() const {
  const char* t = m_utf8;
  if (!t || !*t) return false;
  // t is non-empty, so t[1] is at worst the terminator, and t[2] is read only after t[1] matched
  // ':'.
  if (isSep(t[0]) && isSep(t[1])) return true;
  if (isAsciiLetter(t[0]) && t[1] == ':' && isSep(t[2])) return true;
  return t[0] == '/';
}

const char* VXFilePath::fileName() const {
  if (!m_utf8) return "";
  size_t n = std::strlen(m_utf8);
  size_t k = lastComponentStart(m_utf8, n);
  // For "C:\" the search stops after the root's separator, giving k == n; resetting k returns the
  // root whole.
  if (k > 1 && m_utf8[k - 2] == ':' && k == n) k = 0;
  return m_utf8 + k;
}

VXFilePath VXFilePath::parent() const {
  VXFilePath result;
  const char* t = m_utf8 ? m_utf8 : "";
  size_t n = std::strlen(t);
  size_t k = lastComponentStart(t, n);
  if (k > 0) {
    // The separator before the last component is dropped unless it follows a drive colon or is the
    // leading one: "C:\dir\file" gives "C:\dir", "C:\file" gives "C:\", "\file" gives "\".
    if (k > 1 && isSep(t[k - 1]) && t[k - 2] != ':') --k;
    result.m_utf8 = dupTextOrThrow(t, k);
  } else {
    // Text with no separator before the name gives ".", including empty text; a bare "/" gives
    // "/".
    const char single[2] = {isSep(t[0]) ? t[0] : '.', '\0'};
    result.m_utf8 = dupTextOrThrow(single, 1);
  }
  return result;
}

const char* VXFilePath::extension() const {
  if (!m_utf8) return "";
  const char* dot = std::strrchr(m_utf8, '.');
  return dot ? dot + 1 : "";
}

VXFilePath VXFilePath::replaceExtension(const char* extension) const {
  const char* t = m_utf8 ? m_utf8 : "";
  const char* name = fileName();
  // For a null path fileName() returns a separate empty string; pointing name at t keeps dot - t
  // within one string.
  if (!m_utf8) name = t;
  const char* dot = std::strrchr(name, '.');
  // The dot is sought only in the file name: "dir.v2\file" with "png" gives "dir.v2\file.png".
  size_t keep = dot ? static_cast<size_t>(dot - t) : std::strlen(t);
  // Memory exhaustion throws VXUtilException (8), as the other operations
  // that build a new path do.
  size_t extLength = extension ? std::strlen(extension) : 0;
  char* out = static_cast<char*>(std::malloc(keep + 1 + extLength + 1));
  if (!out) throw VXUtilException(VX_ERR_NO_MEMORY);
  std::memcpy(out, t, keep);
  // The dot is always written, so a null extension turns "a.txt" into "a.".
  out[keep] = '.';
  if (extLength) std::memcpy(out + keep + 1, extension, extLength);
  out[keep + 1 + extLength] = '\0';
  VXFilePath result;
  result.m_utf8 = out;
  return result;
}

namespace {

// The form built from text on first use and kept in slot. Threads may race to
// build it; the first to store wins and the others free their copy, so the
// form never changes once it is seen. Null when building fails.
template <class T, class Build>
T* cachedForm(std::atomic<T*>& slot, const char* text, Build build) {
  T* have = slot.load(std::memory_order_acquire);
  if (have || !text) return have;
  T* built = build(text);
  if (!built) return nullptr;
  // On failure have receives the winning pointer, returned after this thread's copy is freed.
  if (!slot.compare_exchange_strong(have, built, std::memory_order_acq_rel)) {
    std::free(built);
    return have;
  }
  return built;
}

}  // namespace

const char* VXFilePath::ansiPath() const { return cachedForm(m_ansi, m_utf8, utf8ToAnsi); }

const char16_t* VXFilePath::widePath() const { return cachedForm(m_wide, m_utf8, utf8ToUtf16); }

const char* VXFilePath::systemPath() const {
  // The copy comes from malloc, so cachedForm can release a losing copy with std::free.
  return cachedForm(m_system, m_utf8, [](const char* utf8) {
    char* built = dupText(utf8);
    if (built) {
      for (char* p = built; *p; ++p) {
        if (*p == '\\') *p = '/';
      }
    }
    return built;
  });
}

}  // namespace Vantrel
