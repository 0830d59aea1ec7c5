#pragma once

#include <string>
#include <vector>

#include "foundation/base/VXFilePath.h"
#include "foundation/base/VXStatus.h"

namespace Vantrel {

// Kinds of a parsed URL.
inline constexpr int VX_URL_RELATIVE = 1;  // a path without scheme and host
inline constexpr int VX_URL_ABSOLUTE = 2;  // scheme and authority
inline constexpr int VX_URL_UNUSABLE = 3;  // unusable or empty

// One name=value pair of a query.
struct VXUrlQueryParam {
  std::string name;
  std::string value;
  // "=", or empty for a trailing part of the query written without one.
  std::string separator = "=";

  std::string text() const { return name + separator + value; }
};

// A URL split into its parts. The parser is lenient and never fails: it
// classifies what it got by a kind, and decodes nothing (percent escapes
// and '+' stay as written). Composition puts the parts back together,
// plainly or percent-encoded.
class VXParsedUrl {
 public:
  VXParsedUrl() = default;
  explicit VXParsedUrl(const char* text);
  // A "file" URL for a path: absolute paths give kind 2, others kind 1.
  explicit VXParsedUrl(const VXFilePath& path);

  std::string composePlain() const { return compose(false); }
  std::string composeEncoded() const { return compose(true); }

  // The path a "file" URL or a relative URL names; 3050 (path unchanged)
  // for an absolute URL whose scheme is not exactly "file". encoding is
  // that of the one-text VXFilePath constructor. The host "localhost" (any
  // case) is this machine, as an empty one is: file://localhost/tmp/a.rz3
  // is /tmp/a.rz3.
  VXStatus toFilePath(VXFilePath& path, int encoding) const;

  // Lower-cases the scheme and sets the separator for the schemes that fix
  // one ("http", "ftp": "://"; "file": ":/"; "mailto": ":"); then recomputes
  // the kind.
  void setScheme(const char* scheme);
  void setSchemeSeparator(const char* separator);
  void setFileName(const char* fileName);
  // Any negative port becomes -1 (absent).
  void setPort(int port);
  void setUser(const std::string& user) { m_user = user; }
  void setPassword(const std::string& password) { m_password = password; }
  void setHost(const std::string& host) { m_host = host; }
  void setDirectory(const std::string& directory) { m_directory = directory; }

  // Borrowed value of the first parameter named exactly `name`, or null.
  const char* queryParamValue(const char* name) const;
  void clearQueryParams() { m_query.clear(); }
  // Appends a parameter; parameters compose in the order added.
  void addQueryParam(const VXUrlQueryParam& param) { m_query.push_back(param); }
  // Callers append parameters directly, in order.
  std::vector<VXUrlQueryParam>& queryParams() { return m_query; }
  const std::vector<VXUrlQueryParam>& queryParams() const { return m_query; }

  // Pieces of composition.
  std::string authority() const;
  std::string pathAndQuery(bool encode) const;
  std::string queryString() const;
  std::string queryStringEncoded() const;

  const std::string& scheme() const { return m_scheme; }
  const std::string& user() const { return m_user; }
  const std::string& password() const { return m_password; }
  const std::string& host() const { return m_host; }
  int port() const { return m_port; }
  const std::string& directory() const { return m_directory; }
  const std::string& fileName() const { return m_fileName; }
  const std::string& schemeSeparator() const { return m_separator; }
  int kind() const { return m_kind; }

 private:
  void parse(const std::string& t);
  void parseFileUrl(const std::string& t, size_t a);
  void recomputeKind();
  std::string compose(bool encode) const;

  std::string m_scheme;
  std::string m_user;
  std::string m_password;
  std::string m_host;
  int m_port = -1;
  std::string m_directory;
  std::string m_fileName;
  std::string m_separator;
  std::vector<VXUrlQueryParam> m_query;
  int m_kind = VX_URL_UNUSABLE;
};

// The first parameter named `name` (exactly, or ignoring ASCII case), or
// null; null for a null name.
const VXUrlQueryParam* findQueryParam(const std::vector<VXUrlQueryParam>& list, const char* name,
                                      bool caseSensitive);

// Every byte of 0x80 and above and each of blank " # % + < > [ \ ] ^ ` { | } ~
// becomes '%' and two upper-case hexadecimal digits. Null gives "".
std::string percentEncode(const char* text);
// The same for a text that may hold escapes already (a browser's address):
// a '%' followed by two hexadecimal digits is kept as the escape it is, so
// nothing is encoded twice; a '%' without them is still encoded.
std::string percentEncodeKeepingEscapes(const char* text);
// '%' and two hexadecimal digits become their byte, '+' a blank; a '%'
// without two hexadecimal digits after it is kept as it is. Null gives "".
std::string percentDecode(const char* text);
// The same for a whole address: the escapes only. '+' is a blank in form
// data alone; in a path ("a+b.rz4") it is itself.
std::string percentDecodeAddress(const char* text);

// Text helpers of the URL code.
void slashesFromBackslashes(std::string& text);
void slashesFromBackslashesInPlace(char* text);
// The text before the last occurrence of c, with every earlier c made '/';
// empty when c does not occur.
std::string replaceSeparators(const std::string& text, char c);
bool stringEqualsText(const std::string& s, const char* text);
std::string concatStrings(const std::string& a, const std::string& b);

}  // namespace Vantrel
