// vx-url: shows how the library reads a URL or a path: its parts, its kind,
// the file it maps to, and its composed, percent-encoded and decoded forms.
//
//   vx-url <url-or-path>...
//
// An argument that starts with '/', a drive letter and ':' and a separator,
// or two separators is taken as a path and turned into a "file" URL first;
// anything else is parsed as a URL. Passwords are never echoed.
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/base/VXFilePath.h"
#include "foundation/base/VXParsedUrl.h"
#include "foundation/base/VXStatusText.h"
#include "tools/VXToolProcess.h"

using namespace Vantrel;

namespace {

bool looksLikePath(const char* arg) {
  VXFilePath p(arg, VX_TEXT_UTF8);
  return p.isAbsolute();
}

const char* kindName(int kind) {
  switch (kind) {
    case VX_URL_RELATIVE:
      return "relative";
    case VX_URL_ABSOLUTE:
      return "absolute";
    default:
      return "unusable";
  }
}

void show(const char* arg) {
  const bool asPath = looksLikePath(arg);
  VXParsedUrl url = asPath ? VXParsedUrl(VXFilePath(arg, VX_TEXT_UTF8)) : VXParsedUrl(arg);
  VXParsedUrl masked = url;
  if (!masked.password().empty()) masked.setPassword("***");

  // Whole-text forms use the composed text when there is a password, so
  // that it stays masked.
  const std::string whole = asPath || url.password().empty() ? std::string(arg) : masked.composePlain();
  std::printf("input:        %s\n", whole.c_str());
  std::printf("read as:      %s\n", asPath ? "path" : "url");
  std::printf("scheme:       %s\n", url.scheme().c_str());
  std::printf("separator:    %s\n", url.schemeSeparator().c_str());
  std::printf("user:         %s\n", url.user().c_str());
  std::printf("password:     %s\n", url.password().empty() ? "" : "(given, not shown)");
  std::printf("host:         %s\n", url.host().c_str());
  std::printf("port:         %d\n", url.port());
  std::printf("directory:    %s\n", url.directory().c_str());
  std::printf("file name:    %s\n", url.fileName().c_str());
  std::printf("  decoded:    %s\n", percentDecode(url.fileName().c_str()).c_str());
  std::printf("query:        %zu parameter(s)\n", url.queryParams().size());
  for (const auto& p : url.queryParams()) {
    std::printf("  %s = %s  (decoded: %s = %s)\n", p.name.c_str(), p.value.c_str(),
                percentDecode(p.name.c_str()).c_str(), percentDecode(p.value.c_str()).c_str());
  }
  std::printf("kind:         %d (%s)\n", url.kind(), kindName(url.kind()));
  VXFilePath path;
  VXStatus st = url.toFilePath(path, VX_TEXT_UTF8);
  if (st == VX_OK) {
    std::printf("file path:    %s\n", path.text() ? path.text() : "");
    std::printf("system path:  %s\n", path.systemPath() ? path.systemPath() : "");
  } else {
    std::printf("file path:    none, not a file URL (status %d: %s)\n", int(st), statusText(st));
  }
  std::printf("composed:     %s\n", masked.composePlain().c_str());
  std::printf("encoded:      %s\n", masked.composeEncoded().c_str());
  std::printf("percent-enc:  %s\n", percentEncode(whole.c_str()).c_str());
  std::printf("percent-dec:  %s\n", percentDecode(whole.c_str()).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  static const char kUsage[] = "usage: vx-url [--] URL-OR-PATH...\n";
  static const char kHelp[] =
      "Shows how the library reads each address or path: its parts, its kind, the file it maps\n"
      "to, and its composed, percent-encoded and decoded forms. An argument that starts with '/',\n"
      "with a drive letter, ':' and a separator, or with two separators is a path, turned into a\n"
      "file URL first. Passwords are never shown. An argument that starts with '-' is an option:\n"
      "give -- first for an address that starts with '-'.\n"
      "  -h, --help   print this help and exit\n"
      "Exit status: 0; 2 for a wrong command (no URL or path).\n";
  if (Vantrel::tools::printHelpIfAsked(argc, argv, kUsage, kHelp)) return 0;
  if (argc < 2) {
    std::fprintf(stderr, "vx-url: no URL or path\n%s(vx-url --help explains it)\n", kUsage);
    return 2;
  }
  // An option it does not know is a wrong command, not an address: "--"
  // ends the options, for an address that starts with '-'.
  int first = 1;
  if (std::strcmp(argv[1], "--") == 0) {
    first = 2;
  } else {
    for (int i = 1; i < argc; ++i) {
      if (argv[i][0] == '-' && argv[i][1] != '\0') {
        std::fprintf(stderr, "vx-url: unknown option %s\n%s(vx-url --help explains it)\n", argv[i], kUsage);
        return 2;
      }
    }
  }
  if (first >= argc) {
    std::fprintf(stderr, "vx-url: no URL or path\n%s(vx-url --help explains it)\n", kUsage);
    return 2;
  }
  for (int i = first; i < argc; ++i) {
    if (i > first) std::printf("\n");
    show(argv[i]);
  }
  return 0;
}
