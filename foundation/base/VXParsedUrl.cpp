/*
 * Splits URL text into its parts and puts them back together, as URL text or as a local file path.
 * The text constructor runs parse, which hands "file" URLs to parseFileUrl and otherwise finds the
 * authority, path and query by searching for ':', '/', '@', '?', '=' and '&'. Nothing is decoded.
 * The kind is set by parse, or by recomputeKind when setScheme or setFileName runs. compose uses
 * the kind to choose full, path-only or empty output. The free functions below percent-encode and
 * decode text and swap path separators.
 */
#include "foundation/base/VXParsedUrl.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "foundation/base/VXTextConvert.h"

namespace Vantrel {

namespace {

constexpr size_t npos = std::string::npos;

bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The C run time's text-to-integer reading (leading blanks, a sign, digits;
// 0 when no digit comes first), with the value held to the int range instead
// of being undefined on overflow.
int textToInt(const std::string& s) {
  errno = 0;
  // strtol stops at the first non-digit, so "8080abc" reads 8080 and "" reads 0.
  long v = std::strtol(s.c_str(), nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

// Value of one hexadecimal digit in either case; -1 for any other character, the terminator
// included, which encodeText relies on.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Only the letter and the colon are checked, so "c:", "C:/dir" and "C:x" all count.
bool isDrivePrefix(const std::string& s) { return s.size() >= 2 && isAsciiLetter(s[0]) && s[1] == ':'; }

}  // namespace

// A null text parses as empty: no ':' is found, so the result is a relative URL with every part
// empty.
VXParsedUrl::VXParsedUrl(const char* text) { parse(text ? text : ""); }

VXParsedUrl::VXParsedUrl(const VXFilePath& path) {
  m_kind = path.isAbsolute() ? VX_URL_ABSOLUTE : VX_URL_RELATIVE;
  m_scheme = "file";
  m_separator = "://";
  std::string dir = makeString(path.parent().text());
  // One trailing separator goes; '/' as well as '\' so that the Linux root
  // "/" adds no second slash to "file:///".
  if (!dir.empty() && (dir.back() == '\\' || dir.back() == '/')) dir.pop_back();
  slashesFromBackslashes(dir);
  m_directory = dir;
  std::string name = path.fileName();
  if (!name.empty() && name.back() == '\\') name.pop_back();
  if (!name.empty() && name.front() == '\\') name.erase(0, 1);
  m_fileName = name;
}

void VXParsedUrl::parse(const std::string& t) {
  // -1 means absent, which authority() omits; the authority branch sets a port only when it finds
  // one.
  m_port = -1;
  const size_t end = t.size();
  size_t p;
  size_t c = t.find(':');
  // Without ':' the whole text is a path. setScheme("") clears the scheme and recomputes a kind
  // that the next lines override.
  if (c == npos) {
    setScheme("");
    m_kind = VX_URL_RELATIVE;
    p = 0;
  } else {
    // The scheme keeps its case here; only setScheme lower-cases it.
    m_scheme = t.substr(0, c);
    m_kind = VX_URL_ABSOLUTE;
    size_t a = c + 1;
    while (a < end && t[a] == '/' && a - c - 1 < 2) ++a;
    m_separator = t.substr(c, a - c);
    // Compared ignoring case, so "FILE:" also takes the file rules.
    if (compareNoCase(m_scheme, "file") == 0) {
      parseFileUrl(t, a);
      return;
    }
    // Authority.
    size_t s = t.find('/', a);
    size_t at = t.find('@', a);
    size_t h = a;
    if (at != npos && (s == npos || at < s)) {
      std::string userPart = t.substr(a, at - a);
      size_t colon = userPart.find(':');
      if (colon != npos) {
        m_user = userPart.substr(0, colon);
        m_password = userPart.substr(colon + 1);
      } else {
        m_user = userPart;
      }
      h = at + 1;
    }
    size_t colon = t.find(':', h);
    size_t question = t.find('?', h);
    if (colon != npos && (s == npos || colon < s) && (question == npos || colon < question)) {
      m_host = t.substr(h, colon - h);
      if (s != npos && s == colon + 1) {
        // An empty port keeps its colon in the host.
        m_host += ':';
      } else {
        // With no '/', the port text runs to the end; "80?x" still reads 80, because strtol stops
        // at '?'.
        m_port = textToInt(t.substr(colon + 1, s == npos ? npos : s - colon - 1));
      }
    } else {
      m_host = s == npos ? t.substr(h) : t.substr(h, s - h);
    }
    // p is one past the slash that ends the authority, so the directory never starts with that
    // slash.
    p = s == npos ? end : s + 1;
  }

  // Path and query.
  if (p >= end) return;
  // Only a '?' before the first '=' can open the query. In "a.rz3?x=b?c" the query starts at the
  // first '?', and the second stays in the value.
  size_t e = t.find('=', p);
  if (e == npos) e = end;
  size_t q = t.rfind('?', e);
  if (q != npos && q < p) q = npos;
  // The directory ends at the last '/' before the query: "dir/sub/a.rz3?x=1" gives directory
  // "dir/sub" and file name "a.rz3".
  size_t d = t.rfind('/', q == npos ? end : q);
  if (d != npos && d < p) d = npos;
  size_t fileEnd = q == npos ? end : q;
  // A '/' exactly at p gives no directory, and the file name keeps that slash: "//a" after the
  // authority gives file name "/a".
  if (d == npos || d <= p) {
    m_fileName = t.substr(p, fileEnd - p);
  } else {
    m_directory = t.substr(p, d - p);
    m_fileName = t.substr(d + 1, fileEnd - d - 1);
  }
  if (q == npos) return;
  std::string query = t.substr(q + 1);
  // o <= size lets a trailing '&' end the loop with nothing added, so "x=1&" gives one parameter.
  size_t o = 0;
  while (o <= query.size()) {
    size_t y = query.find('=', o);
    if (y == npos) {
      // The rest holds no '=' ("?token", "a=1&b"): kept as a parameter with
      // no separator, so that the address composes as it was written and a
      // server still receives it.
      if (o < query.size()) {
        VXUrlQueryParam bare;
        bare.name = query.substr(o);
        bare.separator.clear();
        m_query.push_back(std::move(bare));
      }
      break;
    }
    // The value runs to the next '&' after the '='; a pair without '=' so
    // joins the following pair's name.
    size_t x = query.find('&', y);
    VXUrlQueryParam param;
    param.name = query.substr(o, y - o);
    param.value = x == npos ? query.substr(y + 1) : query.substr(y + 1, x - y - 1);
    m_query.push_back(std::move(param));
    if (x == npos) break;
    o = x + 1;
  }
}

void VXParsedUrl::parseFileUrl(const std::string& t, size_t a) {
  const size_t end = t.size();
  std::string r = t.substr(a);
  bool drive;
  if (!r.empty() && r[0] == '/' && (r.size() < 2 || r[1] != '/')) {
    ++a;
    drive = true;
  } else {
    drive = isDrivePrefix(r);
  }
  std::string rest = t.substr(a);
  // '/' is tried first, and '\' only when no '/' occurs: "C:\dir\a.rz3" gives "C:/dir". The last
  // separator and the file name after it are dropped.
  std::string d = replaceSeparators(rest, '/');
  if (d.empty()) d = replaceSeparators(rest, '\\');
  // A '|' before the first '/' stands for the drive colon: "C|/dir" becomes "C:/dir".
  size_t bar = d.find('|');
  if (bar != npos) {
    size_t slash = d.find('/');
    if (slash == npos || bar < slash) d[bar] = ':';
  }
  // A text with no separator at all is a bare file name: "file:a.rz3" gives "a.rz3".
  if (d.empty() && rest.find_first_of("/\\") == npos) {
    m_fileName = rest;
    return;
  }
  // Without a drive, the first segment is the host: "server/share" gives host "server" and
  // directory "share". Leading slashes are skipped only when looking for the host's end, so they
  // stay in m_host. a advances past the host so that the file name can still be found by offset.
  if (!drive) {
    size_t k = 0;
    while (k < d.size() && d[k] == '/') ++k;
    size_t slash = d.find('/', k);
    if (slash == npos) {
      m_host = d;
      a += d.size();
      d.clear();
    } else {
      m_host = d.substr(0, slash);
      a += slash + 1;
      d = d.substr(slash + 1);
    }
  }
  m_directory = d;
  size_t fileStart = a + d.size() + 1;
  m_fileName = fileStart < end ? t.substr(fileStart) : std::string();
}

void VXParsedUrl::recomputeKind() {
  if (!m_scheme.empty() && !m_host.empty()) {
    m_kind = VX_URL_ABSOLUTE;
  } else if ((!m_directory.empty() || !m_fileName.empty()) && m_user.empty() && m_password.empty()) {
    m_kind = VX_URL_RELATIVE;
  } else {
    m_kind = VX_URL_UNUSABLE;
  }
}

void VXParsedUrl::setScheme(const char* scheme) {
  // Any other scheme keeps the separator it had.
  static const std::string kSlashes = "://", kOneSlash = ":/", kColon = ":";
  m_scheme = toLowerString(scheme);
  if (m_scheme == "http" || m_scheme == "ftp") {
    m_separator = kSlashes;
  } else if (m_scheme == "file") {
    m_separator = kOneSlash;
  } else if (m_scheme == "mailto") {
    m_separator = kColon;
  }
  recomputeKind();
}

void VXParsedUrl::setSchemeSeparator(const char* separator) { m_separator = makeString(separator); }

void VXParsedUrl::setFileName(const char* fileName) {
  m_fileName = makeString(fileName);
  recomputeKind();
}

void VXParsedUrl::setPort(int port) { m_port = port < 0 ? -1 : port; }

// Case-sensitive lookup. The pointer stays valid only until that parameter or the list changes.
const char* VXParsedUrl::queryParamValue(const char* name) const {
  const VXUrlQueryParam* p = findQueryParam(m_query, name, true);
  return p ? p->value.c_str() : nullptr;
}

std::string VXParsedUrl::authority() const {
  std::string out;
  // A password is written only with a user: all four parts give "u:p@h:80", and a host alone gives
  // "h".
  if (!m_user.empty()) {
    out += m_user;
    if (!m_password.empty()) {
      out += ':';
      out += m_password;
    }
    out += "@";
  }
  out += m_host;
  if (m_port != -1) {
    out += ':';
    out += std::to_string(m_port);
  }
  return out;
}

std::string VXParsedUrl::queryString() const {
  std::string out;
  for (size_t i = 0; i < m_query.size(); ++i) {
    if (i) out += '&';
    out += m_query[i].text();
  }
  return out;
}

std::string VXParsedUrl::queryStringEncoded() const {
  std::string out;
  for (size_t i = 0; i < m_query.size(); ++i) {
    if (i) out += '&';
    // Only blanks and ':' change; '&', '=' and every other byte pass as they are. "q=a b:c" gives
    // "q=a+b%3Ac".
    for (char ch : m_query[i].text()) {
      if (ch == ' ') {
        out += '+';
      } else if (ch == ':') {
        out += "%3A";
      } else {
        out += ch;
      }
    }
  }
  return out;
}

// Parsing keeps the path as written, so a page's address may hold escapes
// already: they are kept, or "a%20b" would be asked for as "a%2520b".
std::string VXParsedUrl::pathAndQuery(bool encode) const {
  std::string out;
  // The '/' between directory and file name is added here, which is why parse leaves it out of
  // both.
  if (!m_directory.empty()) {
    out += encode ? percentEncodeKeepingEscapes(m_directory.c_str()) : m_directory;
    out += '/';
  }
  out += encode ? percentEncodeKeepingEscapes(m_fileName.c_str()) : m_fileName;
  if (!m_query.empty()) {
    out += '?';
    out += encode ? queryStringEncoded() : queryString();
  }
  return out;
}

std::string VXParsedUrl::compose(bool encode) const {
  if (m_kind == VX_URL_ABSOLUTE) {
    std::string out = m_scheme + m_separator + authority();
    if (m_directory.empty() || m_directory[0] != '/') out += '/';
    return out + pathAndQuery(encode);
  }
  // An unusable URL composes to an empty text.
  if (m_kind == VX_URL_RELATIVE) return pathAndQuery(encode);
  return std::string();
}

VXStatus VXParsedUrl::toFilePath(VXFilePath& path, int encoding) const {
  if (m_kind == VX_URL_ABSOLUTE && m_scheme != "file") return VX_ERR_URL_NOT_FILE;
  std::string file = m_fileName;
  // A file URL's name runs to the end of the text, so a query is cut off here.
  size_t q = file.rfind('?');
  if (q != npos) file.erase(q);

  // "localhost" names this machine, as no host does (RFC 8089): the file
  // is a local one, not one of a network share of that name.
  const bool local = m_host.empty() || compareNoCase(m_host, "localhost") == 0;
  std::string out;
  if (m_kind == VX_URL_ABSOLUTE && local && !isDrivePrefix(m_directory)) {
    // A local file URL without a drive names a Linux absolute path
    // ("file:///tmp/a.rz3" is /tmp/a.rz3): it keeps '/' separators.
    std::string dir = m_directory;
    slashesFromBackslashes(dir);
    size_t k = 0;
    while (k < dir.size() && dir[k] == '/') ++k;
    out = '/';
    out.append(dir, k, std::string::npos);
    // A directory made only of slashes adds no second '/': directory "" and file a.rz3 give
    // "/a.rz3".
    if (k < dir.size()) out += '/';
    out += file;
  } else {
    // Windows form. Host "server", directory "share" and file a.rz3 give "\\server\share\a.rz3"; a
    // local "C:/dir" gives "C:\dir\a.rz3"; a relative "dir/a.rz3" gives "dir\a.rz3".
    std::string host = m_host;
    std::string dir = m_directory;
    for (char& ch : host) {
      if (ch == '/') ch = '\\';
    }
    for (char& ch : dir) {
      if (ch == '/') ch = '\\';
    }
    if (!local) {
      // Leading backslashes of the host are dropped, so exactly two stand before it.
      size_t k = 0;
      while (k < host.size() && host[k] == '\\') ++k;
      out += "\\\\";
      out.append(host, k, std::string::npos);
      out += '\\';
    }
    if (!dir.empty()) {
      out += dir;
      out += '\\';
    }
    out += file;
  }
  path = VXFilePath(out.c_str(), encoding);
  return VX_OK;
}

const VXUrlQueryParam* findQueryParam(const std::vector<VXUrlQueryParam>& list, const char* name,
                                      bool caseSensitive) {
  if (!name) return nullptr;
  for (const auto& p : list) {
    // The first match in list order is returned, even when later parameters share the name.
    if (caseSensitive ? p.name == name : compareNoCase(p.name.c_str(), name) == 0) return &p;
  }
  return nullptr;
}

namespace {

std::string encodeText(const char* text, bool keepEscapes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  if (!text) return out;
  // Read as unsigned, so bytes of 0x80 and above compare as such and index kHex correctly.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    unsigned char ch = *p;
    // p[1] is the terminator at worst, so p[2] is only read when p[1] is a digit.
    const bool escape = ch == '%' && keepEscapes && hexValue(char(p[1])) >= 0 && hexValue(char(p[2])) >= 0;
    // The loop stops at the terminator, so ch is never 0 here, where strchr would match the set's
    // own end. With escapes kept, "a b%20c%zz" gives "a%20b%20c%25zz".
    if (!escape && (ch >= 0x80 || std::strchr(" \"#%+<>[\\]^`{|}~", ch))) {
      out += '%';
      out += kHex[ch >> 4];
      out += kHex[ch & 15];
    } else {
      out += static_cast<char>(ch);
    }
  }
  return out;
}

}  // namespace

std::string percentEncode(const char* text) { return encodeText(text, false); }

std::string percentEncodeKeepingEscapes(const char* text) { return encodeText(text, true); }

namespace {

std::string decodeText(const char* text, bool plusIsBlank) {
  std::string out;
  if (!text) return out;
  size_t n = std::strlen(text);
  for (size_t i = 0; i < n; ++i) {
    char ch = text[i];
    // Both digits must stand before the end of the text.
    if (ch == '%' && i + 2 < n) {
      int hi = hexValue(text[i + 1]);
      int lo = hexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>((hi << 4) | lo);
        i += 2;
        // continue skips the '+' rule, so an escaped plus stays '+' in form data: "a%2Bb+c" gives
        // "a+b c".
        continue;
      }
    }
    out += plusIsBlank && ch == '+' ? ' ' : ch;
  }
  return out;
}

}  // namespace

std::string percentDecode(const char* text) { return decodeText(text, true); }

std::string percentDecodeAddress(const char* text) { return decodeText(text, false); }

void slashesFromBackslashes(std::string& text) {
  for (char& ch : text) {
    if (ch == '\\') ch = '/';
  }
}

void slashesFromBackslashesInPlace(char* text) {
  if (!text) return;
  for (; *text; ++text) {
    if (*text == '\\') *text = '/';
  }
}

// For example, "a\b\c.rz3" with '\' gives "a/b".
std::string replaceSeparators(const std::string& text, char c) {
  size_t last = text.rfind(c);
  if (last == npos) return std::string();
  std::string out = text.substr(0, last);
  for (char& ch : out) {
    if (ch == c) ch = '/';
  }
  return out;
}

// False for a null text, which is never compared.
bool stringEqualsText(const std::string& s, const char* text) { return text && s == text; }

std::string concatStrings(const std::string& a, const std::string& b) { return a + b; }

}  // namespace Vantrel
