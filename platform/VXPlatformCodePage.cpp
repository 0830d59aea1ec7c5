#include "platform/VXPlatformCodePage.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <strings.h>

#include <cerrno>
#include <mutex>

namespace Vantrel {

namespace {

std::mutex g_codePageLock;
std::string g_override;

std::string localeCodePage() {
  // The locale named by the environment, read without touching the
  // process's own locale (which may still be "C").
  std::string name = "UTF-8";
  locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
  if (loc) {
    const char* cs = nl_langinfo_l(CODESET, loc);
    if (cs && *cs && strcasecmp(cs, "ANSI_X3.4-1968") != 0 && strcasecmp(cs, "ASCII") != 0) name = cs;
    freelocale(loc);
  }
  return name;
}

// Length of the UTF-8 sequence that starts with byte b (1 for a stray byte).
size_t utf8SequenceLength(unsigned char b) {
  if (b >= 0xF0 && b <= 0xF4) return 4;
  if (b >= 0xE0) return b <= 0xEF ? 3 : 1;
  if (b >= 0xC2) return 2;
  return 1;
}

bool isUtf8(const std::string& cs) {
  return strcasecmp(cs.c_str(), "UTF-8") == 0 || strcasecmp(cs.c_str(), "UTF8") == 0;
}

}  // namespace

std::string platformAnsiCodePage() {
  std::lock_guard<std::mutex> guard(g_codePageLock);
  if (!g_override.empty()) return g_override;
  static const std::string fromLocale = localeCodePage();
  return fromLocale;
}

void platformSetAnsiCodePage(const char* iconvName) {
  std::lock_guard<std::mutex> guard(g_codePageLock);
  g_override = iconvName ? iconvName : "";
}

bool platformConvert(const std::string& from, const std::string& to, const std::string& in, std::string& out,
                     const std::string& replacement) {
  out.clear();
  iconv_t cd = iconv_open(to.c_str(), from.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  char buf[1024];
  while (srcLeft > 0) {
    char* dst = buf;
    size_t dstLeft = sizeof buf;
    size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    out.append(buf, dst - buf);
    if (rc != static_cast<size_t>(-1)) continue;
    if (errno == E2BIG) continue;
    // EILSEQ (a byte the source set cannot decode, or a character the
    // target lacks) and EINVAL (a sequence cut off at the end): emit the
    // replacement and step over one source character.
    size_t skip = 1;
    if (isUtf8(from)) {
      size_t want = utf8SequenceLength(static_cast<unsigned char>(*src));
      while (skip < want && skip < srcLeft && (static_cast<unsigned char>(src[skip]) & 0xC0) == 0x80) ++skip;
    }
    out += replacement;
    src += skip;
    srcLeft -= skip;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  // Flush any shift state of stateful target sets.
  char* dst = buf;
  size_t dstLeft = sizeof buf;
  iconv(cd, nullptr, nullptr, &dst, &dstLeft);
  out.append(buf, dst - buf);
  iconv_close(cd);
  return true;
}

}  // namespace Vantrel
