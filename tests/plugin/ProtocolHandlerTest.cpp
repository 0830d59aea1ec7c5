/*
 * Tests the internet protocol handler through serve(). serve() starts a handler on an address with
 * a recording sink, reads the page in 64-byte pieces until Read returns anything but S_OK, and
 * then releases the handler. The tests check the page's size and closing NUL, the order of the
 * sink's notifications, which operations are unsupported, the hold a live handler keeps on the
 * module, and that the page escapes the address so Python's HTML parser recovers it exactly.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/ui/VXComLite.h"
#include "plugin/activex/CInternetProtocol.h"
#include "plugin/activex/CVeltroApp.h"
#include "tests/support/TestPaths.h"

using namespace Vantrel;
using namespace Vantrel::win;

namespace {

// Lives on the stack. AddRef and Release only return 1 and count nothing, so the handler releasing
// the sink cannot destroy it. Each report is recorded as text, in call order.
struct RecordingSink final : IInternetProtocolSink {
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT ReportProgress(ULONG status, LPCOLESTR text) override {
    calls.push_back("progress " + std::to_string(status) + " " + utf16ToUtf8(text));
    return S_OK;
  }
  HRESULT ReportData(DWORD flags, ULONG progress, ULONG max) override {
    calls.push_back("data " + std::to_string(flags) + " " + std::to_string(progress) + "/" +
                    std::to_string(max));
    return S_OK;
  }
  // Only the fact of the call is recorded. None of the tests expect it.
  HRESULT ReportResult(HRESULT, DWORD, LPCOLESTR) override {
    calls.push_back("result");
    return S_OK;
  }
  std::vector<std::string> calls;
};

// Serves the page for an address and returns it, reading in small pieces.
std::string serve(const std::string& address, RecordingSink* sink, std::vector<HRESULT>* reads = nullptr) {
  // Heap-allocated and given up through Release rather than delete.
  auto* p = new CInternetProtocol();
  const std::u16string wide = utf8ToUtf16(address);
  EXPECT_EQ(p->Start(wide.c_str(), sink, nullptr, 0, 0), S_OK);
  std::string page;
  char buffer[64];
  for (;;) {
    ULONG got = 0;
    // A read that returns S_FALSE may still carry bytes. They are appended before the loop stops,
    // so the last piece is kept.
    const HRESULT hr = p->Read(buffer, sizeof buffer, &got);
    if (reads) reads->push_back(hr);
    page.append(buffer, got);
    if (hr != S_OK) break;
  }
  p->Release();
  return page;
}

TEST(InternetProtocol, TwentyByteAddressServesTwoHundredTwentyTwoBytesAndTellsTheSinkInOrder) {
  const std::string address = "orxlet://h/p/img.rz3";
  ASSERT_EQ(address.size(), 20u);
  RecordingSink sink;
  std::vector<HRESULT> reads;
  const std::string page = serve(address, &sink, &reads);
  // 222 = 2 × (20 + 1) + 180, the same size formula checked at the end.
  EXPECT_EQ(page.size(), 222u);
  EXPECT_EQ(page.back(), '\0');
  EXPECT_EQ(page.find('\0'), 221u);
  // 222 = 3 x 64 + 30: the last full read, then the rest with S_OK, then 0 bytes with S_FALSE.
  EXPECT_EQ(reads, (std::vector<HRESULT>{S_OK, S_OK, S_OK, S_OK, S_FALSE}));
  // The expected statuses (1, 2 and 11 with the address, then 22 with the MIME type) are followed
  // by the two data reports, in this order.
  EXPECT_EQ(sink.calls, (std::vector<std::string>{"progress 1 " + address, "progress 2 " + address,
                                                  "progress 11 " + address, "progress 22 text/html",
                                                  "data 1 0/222", "data 12 222/222"}));
  // The 19-character opening tag sequence is followed directly by the address.
  EXPECT_EQ(page.substr(0, 19 + 20), "<html><head><title>" + address);
}

TEST(InternetProtocol, UnsupportedOperationsAndLocks) {
  auto* p = new CInternetProtocol();
  // While this handler exists the module reports it cannot unload. After the Release below it
  // reports S_OK.
  EXPECT_EQ(CVeltroApp::CanUnloadNow(), S_FALSE);  // a live handler keeps the module
  EXPECT_EQ(p->Continue(nullptr), E_NOTIMPL);
  EXPECT_EQ(p->Abort(S_OK, 0), E_NOTIMPL);
  EXPECT_EQ(p->Terminate(0), E_NOTIMPL);
  EXPECT_EQ(p->Suspend(), E_NOTIMPL);
  EXPECT_EQ(p->Resume(), E_NOTIMPL);
  EXPECT_EQ(p->Seek(0, 0, nullptr), E_NOTIMPL);
  // The lock calls succeed even though every other operation tested here is E_NOTIMPL.
  EXPECT_EQ(p->LockRequest(0), S_OK);
  EXPECT_EQ(p->UnlockRequest(), S_OK);
  p->Release();
  EXPECT_EQ(CVeltroApp::CanUnloadNow(), S_OK);
}

// Python's HTML parser reads the page back: the "src" parameter must be the
// exact address and the title the address without user information.
TEST(InternetProtocol, HtmlParserReadsTheExactAddressBack) {
  if (!vxtest::haveProgram("python3")) GTEST_SKIP() << "needs python3";
  const std::string dir = vxtest::scratchDir();
  {
    // The script strips the trailing NUL bytes, decodes the page as UTF-8, and prints the src
    // value and the title text on separate lines. If no src parameter is found, p.src is None, the
    // script fails, and the exit-code assertion fails with it.
    std::ofstream py(dir + "/readpage.py");
    py << "import sys, html.parser\n"
          "class P(html.parser.HTMLParser):\n"
          "    def __init__(s):\n"
          "        super().__init__(); s.title=''; s.src=None; s.intitle=False\n"
          "    def handle_starttag(s, tag, attrs):\n"
          "        a=dict(attrs)\n"
          "        if tag=='title': s.intitle=True\n"
          "        if tag=='param' and a.get('name')=='src': s.src=a.get('value')\n"
          "    def handle_endtag(s, tag):\n"
          "        if tag=='title': s.intitle=False\n"
          "    def handle_data(s, d):\n"
          "        if s.intitle: s.title+=d\n"
          "p=P(); p.feed(open(sys.argv[1],'rb').read().rstrip(b'\\0').decode('utf-8')); p.close()\n"
          "sys.stdout.write(p.src+'\\n'+p.title+'\\n')\n";
  }
  // Quotes, angle brackets, ampersands and UTF-8 bytes must survive the round trip. The title
  // drops user information up to the last '@' before the host, so "a@b@host" keeps only host, but
  // an '@' in the path stays.
  struct Case {
    const char* address;
    const char* title;
  } cases[] = {
      {"orxlet://h/a\"b<c>&d'e.rz3", "orxlet://h/a\"b<c>&d'e.rz3"},
      {"jpip://user:se\"cret@h:80/i.jp2?x=\"1\"&y=<2>", "jpip://h:80/i.jp2?x=\"1\"&y=<2>"},
      {"orxlet://a@b@host/p@q", "orxlet://host/p@q"},
      {"jpip://h/plain.jp2", "jpip://h/plain.jp2"},
      {"orxlet://h/\xC3\xA9t\xC3\xA9.rz3", "orxlet://h/\xC3\xA9t\xC3\xA9.rz3"},
  };
  int i = 0;
  for (const auto& c : cases) {
    RecordingSink sink;
    const std::string page = serve(c.address, &sink);
    // Each page is written to its own numbered file.
    const std::string file = dir + "/page" + std::to_string(i++) + ".html";
    std::ofstream(file, std::ios::binary) << page;
    std::string out;
    ASSERT_EQ(vxtest::runCommand("python3 " + dir + "/readpage.py " + file, &out), 0);
    EXPECT_EQ(out, std::string(c.address) + "\n" + c.title + "\n") << c.address;
  }
  // Nothing to escape: the size still follows 2n + 180.
  RecordingSink sink;
  // 2 × (18 + 1) + 180 = 218 for this 18-character address.
  EXPECT_EQ(serve("jpip://h/plain.jp2", &sink).size(), 2 * (18 + 1) + 180u);
}

}  // namespace
