#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/base/VXParsedUrl.h"

using namespace Vantrel;

namespace {

using Params = std::vector<std::pair<std::string, std::string>>;

Params params(const VXParsedUrl& url) {
  Params out;
  for (const auto& p : url.queryParams()) out.emplace_back(p.name, p.value);
  return out;
}

}  // namespace

TEST(ParsedUrl, ParsesParts) {
  struct Case {
    const char* text;
    const char* scheme;
    const char* separator;
    const char* user;
    const char* password;
    const char* host;
    int port;
    const char* directory;
    const char* fileName;
    Params query;
    int kind;
  } cases[] = {
      {"http://host/dir/sub/img.rz3?x=1&y=a b",
       "http",
       "://",
       "",
       "",
       "host",
       -1,
       "dir/sub",
       "img.rz3",
       {{"x", "1"}, {"y", "a b"}},
       VX_URL_ABSOLUTE},
      {"http://bob:s3cret@maps.example.com:8080/f.rz3",
       "http",
       "://",
       "bob",
       "s3cret",
       "maps.example.com",
       8080,
       "",
       "f.rz3",
       {},
       VX_URL_ABSOLUTE},
      {"http://bob@host/f", "http", "://", "bob", "", "host", -1, "", "f", {}, VX_URL_ABSOLUTE},
      {"http://host:8080", "http", "://", "", "", "host", 8080, "", "", {}, VX_URL_ABSOLUTE},
      {"http://host/a:b", "http", "://", "", "", "host", -1, "", "a:b", {}, VX_URL_ABSOLUTE},
      {"http://host:/x", "http", "://", "", "", "host:", -1, "", "x", {}, VX_URL_ABSOLUTE},
      {"http://host:abc/x", "http", "://", "", "", "host", 0, "", "x", {}, VX_URL_ABSOLUTE},
      {"http://host:99999999999/x", "http", "://", "", "", "host", 2147483647, "", "x", {}, VX_URL_ABSOLUTE},
      {"http://host?q/x", "http", "://", "", "", "host?q", -1, "", "x", {}, VX_URL_ABSOLUTE},
      {"mailto:bob@example.com", "mailto", ":", "bob", "", "example.com", -1, "", "", {}, VX_URL_ABSOLUTE},
      {"dir/f.rz3", "", "", "", "", "", -1, "dir", "f.rz3", {}, VX_URL_RELATIVE},
      {"f.rz3?a&b=1", "", "", "", "", "", -1, "", "f.rz3", {{"a&b", "1"}}, VX_URL_RELATIVE},
      {"f?a=1&b", "", "", "", "", "", -1, "", "f", {{"a", "1"}, {"b", ""}}, VX_URL_RELATIVE},
      {"http://h/earth.rz4?token",
       "http",
       "://",
       "",
       "",
       "h",
       -1,
       "",
       "earth.rz4",
       {{"token", ""}},
       VX_URL_ABSOLUTE},
      {"p/q?k=v?w&z=%20", "", "", "", "", "", -1, "p", "q", {{"k", "v?w"}, {"z", "%20"}}, VX_URL_RELATIVE},
      {"", "", "", "", "", "", -1, "", "", {}, VX_URL_RELATIVE},
      {"http://cat.example/getimage?cat=2&img=7",
       "http",
       "://",
       "",
       "",
       "cat.example",
       -1,
       "",
       "getimage",
       {{"cat", "2"}, {"img", "7"}},
       VX_URL_ABSOLUTE},
  };
  for (const auto& c : cases) {
    VXParsedUrl url(c.text);
    SCOPED_TRACE(c.text);
    EXPECT_EQ(url.scheme(), c.scheme);
    EXPECT_EQ(url.schemeSeparator(), c.separator);
    EXPECT_EQ(url.user(), c.user);
    EXPECT_EQ(url.password(), c.password);
    EXPECT_EQ(url.host(), c.host);
    EXPECT_EQ(url.port(), c.port);
    EXPECT_EQ(url.directory(), c.directory);
    EXPECT_EQ(url.fileName(), c.fileName);
    EXPECT_EQ(params(url), c.query);
    EXPECT_EQ(url.kind(), c.kind);
  }
}

TEST(ParsedUrl, ComposesBack) {
  struct Case {
    const char* text;
    const char* plain;
    const char* encoded;
  } cases[] = {
      {"http://host/dir/sub/img.rz3?x=1&y=a b", "http://host/dir/sub/img.rz3?x=1&y=a b",
       "http://host/dir/sub/img.rz3?x=1&y=a+b"},
      {"http://bob:s3cret@host:8080/f.rz3", "http://bob:s3cret@host:8080/f.rz3",
       "http://bob:s3cret@host:8080/f.rz3"},
      {"http://host/my dir/a%b.rz3?t=12:30", "http://host/my dir/a%b.rz3?t=12:30",
       "http://host/my%20dir/a%25b.rz3?t=12%3A30"},
      // Escapes already in the address are not encoded a second time.
      {"http://host/my%20dir/a%2Fb c.jp2", "http://host/my%20dir/a%2Fb c.jp2",
       "http://host/my%20dir/a%2Fb%20c.jp2"},
      {"dir/f.rz3", "dir/f.rz3", "dir/f.rz3"},
      // A query, or its last part, without '=' is kept as written.
      {"http://host/earth.rz4?token", "http://host/earth.rz4?token", "http://host/earth.rz4?token"},
      {"http://host/f.rz3?a=1&b c", "http://host/f.rz3?a=1&b c", "http://host/f.rz3?a=1&b+c"},
      {"http://host:8080", "http://host:8080/", "http://host:8080/"},
      {"file:///C:/data/f.rz3", "file:///C:/data/f.rz3", "file:///C:/data/f.rz3"},
  };
  for (const auto& c : cases) {
    VXParsedUrl url(c.text);
    EXPECT_EQ(url.composePlain(), c.plain) << c.text;
    EXPECT_EQ(url.composeEncoded(), c.encoded) << c.text;
  }
  EXPECT_EQ(VXParsedUrl().composePlain(), "");
}

TEST(ParsedUrl, FileUrls) {
  struct Case {
    const char* text;
    const char* host;
    const char* directory;
    const char* fileName;
    const char* path;
  } cases[] = {
      {"file:///C:/data/f.rz3", "", "C:/data", "f.rz3", "C:\\data\\f.rz3"},
      {"file://server/share/f.rz3", "server", "share", "f.rz3", "\\\\server\\share\\f.rz3"},
      {"file:///C|/data/f.rz3", "", "C:/data", "f.rz3", "C:\\data\\f.rz3"},
      {"file:///f.rz3", "", "", "f.rz3", "/f.rz3"},
      {"file://C:\\data\\f.rz3", "", "C:/data", "f.rz3", "C:\\data\\f.rz3"},
      {"file://server/f.rz3", "server", "", "f.rz3", "\\\\server\\f.rz3"},
      {"file://f.rz3", "", "", "f.rz3", "/f.rz3"},
      {"file:///tmp/a.rz3", "", "tmp", "a.rz3", "/tmp/a.rz3"},
      {"file:///tmp/x/a.rz3?q=1", "", "tmp/x", "a.rz3?q=1", "/tmp/x/a.rz3"},
      // "localhost" is this machine (RFC 8089), whatever its case: the
      // file is local, not on a share of that name.
      {"file://localhost/tmp/x/a.rz3", "localhost", "tmp/x", "a.rz3", "/tmp/x/a.rz3"},
      {"file://LocalHost/a.rz3", "LocalHost", "", "a.rz3", "/a.rz3"},
      {"file://localhost/C:/data/f.rz3", "localhost", "C:/data", "f.rz3", "C:\\data\\f.rz3"},
      {"file://localhostx/f.rz3", "localhostx", "", "f.rz3", "\\\\localhostx\\f.rz3"},
      {"File:///C:/x/y", "", "C:/x", "y", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    VXParsedUrl url(c.text);
    EXPECT_EQ(url.kind(), VX_URL_ABSOLUTE);
    EXPECT_EQ(url.host(), c.host);
    EXPECT_EQ(url.directory(), c.directory);
    EXPECT_EQ(url.fileName(), c.fileName);
    EXPECT_TRUE(url.queryParams().empty());
    VXFilePath path;
    if (c.path) {
      ASSERT_EQ(url.toFilePath(path, VX_TEXT_UTF8), VX_OK);
      EXPECT_STREQ(path.text(), c.path);
    } else {
      // The stored scheme keeps its case; only "file" exactly converts.
      EXPECT_EQ(url.toFilePath(path, VX_TEXT_UTF8), VX_ERR_URL_NOT_FILE);
    }
  }
  VXFilePath untouched("keep", VX_TEXT_UTF8);
  EXPECT_EQ(VXParsedUrl("http://h/x").toFilePath(untouched, VX_TEXT_UTF8), VX_ERR_URL_NOT_FILE);
  EXPECT_STREQ(untouched.text(), "keep");
  VXFilePath rel;
  ASSERT_EQ(VXParsedUrl("dir/f.rz3").toFilePath(rel, VX_TEXT_UTF8), VX_OK);
  EXPECT_STREQ(rel.text(), "dir\\f.rz3");
}

TEST(ParsedUrl, PathsRoundTripThroughFileUrls) {
  struct Case {
    const char* path;
    const char* url;
    int kind;
  } cases[] = {
      {"/tmp/a.rz3", "file:///tmp/a.rz3", VX_URL_ABSOLUTE},
      {"/a.rz3", "file:///a.rz3", VX_URL_ABSOLUTE},
      {"/srv/img dir/b.rz3", "file:///srv/img dir/b.rz3", VX_URL_ABSOLUTE},
      {"C:\\data\\f.rz3", "file:///C:/data/f.rz3", VX_URL_ABSOLUTE},
      {"\\\\server\\share\\f.rz3", "file:////server/share/f.rz3", VX_URL_ABSOLUTE},
      {"dir\\f.rz3", "dir/f.rz3", VX_URL_RELATIVE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    VXParsedUrl fromPath(VXFilePath(c.path, VX_TEXT_UTF8));
    EXPECT_EQ(fromPath.kind(), c.kind);
    EXPECT_EQ(fromPath.composePlain(), c.url);
    VXFilePath back;
    ASSERT_EQ(VXParsedUrl(fromPath.composePlain().c_str()).toFilePath(back, VX_TEXT_UTF8), VX_OK);
    EXPECT_STREQ(back.text(), c.path);
  }
}

TEST(ParsedUrl, SettersAndQueryLookup) {
  VXParsedUrl url("x://host/f?x=1&x=2&Name=v");
  url.setScheme("HTTPS");
  EXPECT_EQ(url.scheme(), "https");
  EXPECT_EQ(url.schemeSeparator(), "://") << "https keeps the old separator";
  url.setSchemeSeparator(":");
  url.setScheme("ftp");
  EXPECT_EQ(url.schemeSeparator(), "://");
  url.setScheme("file");
  EXPECT_EQ(url.schemeSeparator(), ":/");
  url.setScheme("mailto");
  EXPECT_EQ(url.schemeSeparator(), ":");
  url.setPort(-7);
  EXPECT_EQ(url.port(), -1);
  url.setPort(81);
  EXPECT_EQ(url.port(), 81);

  EXPECT_STREQ(url.queryParamValue("x"), "1") << "first of duplicates";
  EXPECT_EQ(url.queryParamValue("X"), nullptr);
  EXPECT_EQ(url.queryParamValue("name"), nullptr);
  EXPECT_EQ(url.queryParamValue(nullptr), nullptr);
  ASSERT_NE(findQueryParam(url.queryParams(), "NAME", false), nullptr);
  EXPECT_EQ(findQueryParam(url.queryParams(), "NAME", false)->value, "v");

  url.clearQueryParams();
  url.setScheme("http");
  url.addQueryParam({"cat", "2", "="});
  url.addQueryParam({"oif", "a b:c", "="});
  EXPECT_EQ(url.composeEncoded(), "http://host:81/f?cat=2&oif=a+b%3Ac");

  VXParsedUrl kindless;
  kindless.setFileName("f");
  EXPECT_EQ(kindless.kind(), VX_URL_RELATIVE);
  kindless.setUser("u");
  kindless.setFileName("g");
  EXPECT_EQ(kindless.kind(), VX_URL_UNUSABLE);
  kindless.setHost("h");
  kindless.setScheme("http");
  EXPECT_EQ(kindless.kind(), VX_URL_ABSOLUTE);
  kindless.setScheme(nullptr);
  EXPECT_EQ(kindless.scheme(), "");
}

TEST(PercentCoding, EncodeAndDecode) {
  struct Case {
    const char* text;
    const char* encoded;
  } enc[] = {
      {"a b%", "a%20b%25"},
      {"\"#+<>[\\]^`{|}~", "%22%23%2B%3C%3E%5B%5C%5D%5E%60%7B%7C%7D%7E"},
      {"caf\xC3\xA9", "caf%C3%A9"},
      {"ok/?:=&\x01\x7F", "ok/?:=&\x01\x7F"},
  };
  for (const auto& c : enc) EXPECT_EQ(percentEncode(c.text), c.encoded) << c.text;
  EXPECT_EQ(percentEncode(nullptr), "");

  struct DecCase {
    const char* text;
    std::string decoded;
  } dec[] = {
      {"a%2fb+c", "a/b c"},
      {"%41%4a%4A", "AJJ"},
      {"100%", "100%"},
      {"x%4", "x%4"},
      {"%zz%", "%zz%"},
      {"%", "%"},
      {"%%41", "%A"},
      {"%00x", std::string("\0x", 2)},
      {"caf%C3%A9", "caf\xC3\xA9"},
  };
  for (const auto& c : dec) EXPECT_EQ(percentDecode(c.text), c.decoded) << c.text;
  // An address keeps its '+': only form data writes a blank so.
  EXPECT_EQ(percentDecodeAddress("dir/a+b%20c.rz4?q=x+y"), "dir/a+b c.rz4?q=x+y");
  EXPECT_EQ(percentDecode(nullptr), "");
}

TEST(UrlTextHelpers, Separators) {
  EXPECT_EQ(replaceSeparators("a\\b\\c", '\\'), "a/b");
  EXPECT_EQ(replaceSeparators("abc", '/'), "");
  std::string s = "a\\b/c";
  slashesFromBackslashes(s);
  EXPECT_EQ(s, "a/b/c");
  char t[] = "x\\y";
  slashesFromBackslashesInPlace(t);
  EXPECT_STREQ(t, "x/y");
  EXPECT_TRUE(stringEqualsText("ab", "ab"));
  EXPECT_FALSE(stringEqualsText("ab", nullptr));
  EXPECT_EQ(concatStrings("a", "b"), "ab");
}
