/*
 * Tests the small COM and Win32 emulation layer that the UI code runs on. It covers URL reference
 * resolution, both directly and through URL monikers, and UTF-8/UTF-16 conversion with the
 * platform's length rules. It also covers table-driven IDispatch invocation, component-category
 * registration written into the emulated registry, and module file names taken from the dynamic
 * loader. Resolution is compared against two outside references: the standard's example table and
 * Python's urljoin.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/ui/VXComLite.h"
#include "platform/ui/VXHeadlessHost.h"
#include "platform/ui/VXWinRegistry.h"
#include "platform/ui/VXWinUser.h"
#include "tests/support/TestPaths.h"

using namespace Vantrel::win;

namespace {

struct Case {
  const char* reference;
  const char* expect;
};

TEST(ComLiteTest, ReferencesResolveAsRfc3986SectionFiveFourGivesThem) {
  // The base has a parameter (;p) and a query, so the cases show which parts each reference form
  // keeps. A query-only reference keeps the path, a fragment-only one keeps path and query, and an
  // empty one returns the base unchanged.
  const std::string base = "http://a/b/c/d;p?q";
  const Case cases[] = {
      // 5.4.1 normal examples
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"},
      {"g?y#s", "http://a/b/c/g?y#s"},
      {";x", "http://a/b/c/;x"},
      {"g;x", "http://a/b/c/g;x"},
      {"g;x?y#s", "http://a/b/c/g;x?y#s"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../", "http://a/"},
      {"../../g", "http://a/g"},
      // 5.4.2 abnormal examples (strict parser)
      {"../../../g", "http://a/g"},
      {"../../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {".g", "http://a/b/c/.g"},
      {"g..", "http://a/b/c/g.."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"./g/.", "http://a/b/c/g/"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"g?y/../x", "http://a/b/c/g?y/../x"},
      {"g#s/./x", "http://a/b/c/g#s/./x"},
      {"g#s/../x", "http://a/b/c/g#s/../x"},
      {"http:g", "http:g"},
  };
  // Dot segments are removed only from the path: '..' beyond the root stops at the root, while the
  // same segments after ? or # are kept verbatim. A reference with its own scheme, even http:g, is
  // taken as absolute.
  for (const Case& c : cases) EXPECT_EQ(resolveUrlReference(base, c.reference), c.expect) << c.reference;

  // The same through a moniker pair, as the ActiveX face resolves "src".
  IMoniker* page = nullptr;
  // The page moniker serves as the base for the second one. The resolved display name keeps the
  // non-ASCII character as is, not percent-encoded, and must be freed with CoTaskMemFree.
  ASSERT_EQ(CreateURLMoniker(nullptr, u"http://host/app/view.html?x=1", &page), S_OK);
  IMoniker* image = nullptr;
  ASSERT_EQ(CreateURLMoniker(page, u"../img/getimage?id=\u00e9", &image), S_OK);
  LPOLESTR name = nullptr;
  ASSERT_EQ(image->GetDisplayName(nullptr, nullptr, &name), S_OK);
  EXPECT_EQ(std::u16string(name), u"http://host/img/getimage?id=\u00e9");
  CoTaskMemFree(name);
  image->Release();
  page->Release();
}

TEST(ComLiteTest, ResolutionAgreesWithPythonsUrljoin) {
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"http://host/app/page.html", "getimage?x=1"},
      {"http://host/a/b/", "../c/d.orx"},
      {"https://h:8080/p/q?x=1#f", "?y=2"},
      {"http://h/p", "//other/x"},
      {"http://h/a/b/c", "../../../../d"},
      {"http://h/a/b/c", "./../x/./y/../z"},
      {"file:///home/u/page.html", "img/a.jp2"},
      {"http://h/a/b/c?q", "#frag"},
      {"http://h", "x"},
      {"http://h/dir/", ""},
      {"https://h/a;b/c", "d;e?f#g"},
      {"http://h/a/b", "orxlet://server/cat/img"},
  };
  // The pairs go to a tab-separated file, one pair per line, which the Python script reads.
  // python3 must be runnable for the command to exit with 0.
  const std::string dir = vxtest::scratchDir();
  {
    std::ofstream in(dir + "/urljoin.txt");
    for (auto& [b, r] : pairs) in << b << "\t" << r << "\n";
  }
  std::string out;
  ASSERT_EQ(vxtest::runCommand("python3 -c \"import sys, urllib.parse as u\n"
                               "for line in open(sys.argv[1]):\n"
                               "  b, r = line.rstrip('\\n').split('\\t')\n"
                               "  print(u.urljoin(b, r))\" '" +
                                   dir + "/urljoin.txt'",
                               &out),
            0);
  std::vector<std::string> lines;
  size_t start = 0;
  // Each printed line ends in a newline, so splitting at newlines gives one result per pair in the
  // same order. Any text after a final newline would be dropped.
  for (size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(out.substr(start, nl - start));
  ASSERT_EQ(lines.size(), pairs.size());
  for (size_t i = 0; i < pairs.size(); ++i) {
    EXPECT_EQ(resolveUrlReference(pairs[i].first, pairs[i].second), lines[i])
        << pairs[i].first << " + " << pairs[i].second;
  }
}

TEST(ComLiteTest, Utf8AndUtf16ConvertBothWays) {
  // Mixes one-, two-, three- and four-byte UTF-8 sequences. The last becomes a surrogate pair in
  // UTF-16 and must round-trip.
  const std::string text = "Lat 45\xC2\xB0 \xE2\x82\xAC \xF0\x9F\x97\xBA";
  const std::u16string wide = utf8ToUtf16(text);
  EXPECT_EQ(wide, u"Lat 45\u00b0 \u20ac \U0001F5FA");
  EXPECT_EQ(utf16ToUtf8(wide), text);
  // An invalid byte and a sequence cut off at the end each become one U+FFFD. An unpaired
  // surrogate comes back as U+FFFD's three UTF-8 bytes.
  EXPECT_EQ(utf8ToUtf16("a\xFF"
                        "b\xE2\x82"),
            u"a\uFFFDb\uFFFD");
  EXPECT_EQ(utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
  // Lengths as the platform counts them: -1 includes the terminating zero.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u00e9t\u00e9", -1, nullptr, 0, nullptr, nullptr), 6);
  char small[3];
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u00e9t\u00e9", -1, small, 3, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  OLECHAR buf[8];
  // Two characters plus the terminator give 3, and the terminator is written. Code page 1252 is
  // not converted, and the call returns 0.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "ab", -1, buf, 8), 3);
  EXPECT_EQ(buf[2], 0);
  EXPECT_EQ(MultiByteToWideChar(1252, 0, "ab", -1, buf, 8), 0);
  // SysStringLen counts characters, not bytes and not the terminator.
  BSTR b = SysAllocString(u"src");
  EXPECT_EQ(SysStringLen(b), 3u);
  SysFreeString(b);
}

TEST(ComLiteTest, InvokeFromATableConvertsArgumentsAndChecksCounts) {
  // Each entry maps a DISPID to a name and to the argument types its method takes, in declaration
  // order.
  const std::vector<VXDispatchEntry> table = {
      {2, "SetMode", {VT_I4}},
      {3, "ShowFullImage", {}},
      {4, "NavigateTo", {VT_R8, VT_R8, VT_R8}},
      {5, "ShowPartialImage", {VT_R8, VT_R8, VT_R8, VT_R8}},
  };
  std::vector<double> seen;
  DISPID called = 0;
  // The callback receives arguments already converted and in declaration order, so it can read
  // dblVal for every VT_R8.
  auto call = [&](DISPID id, const std::vector<VARIANT>& args) {
    called = id;
    seen.clear();
    for (auto& a : args) seen.push_back(a.vt == VT_I4 ? a.lVal : a.dblVal);
    return S_OK;
  };
  // NavigateTo(0.25, "0.75", 2): arguments arrive last first.
  VARIANT args[3];
  args[2].vt = VT_R8;
  args[2].dblVal = 0.25;
  args[1].vt = VT_BSTR;
  args[1].bstrVal = SysAllocString(u"0.75");
  args[0].vt = VT_I4;
  args[0].lVal = 2;
  DISPPARAMS p;
  p.rgvarg = args;
  p.cArgs = 3;
  // invokeFromTable reverses rgvarg and converts the BSTR "0.75" and the integer 2 to VT_R8, which
  // is why seen is 0.25, 0.75, 2.0.
  EXPECT_EQ(invokeFromTable(table, 4, DISPATCH_METHOD, &p, nullptr, call), S_OK);
  EXPECT_EQ(called, 4);
  EXPECT_EQ(seen, (std::vector<double>{0.25, 0.75, 2.0}));
  // The same three arguments fail entry 5, which wants four. Id 9 is not in the table.
  EXPECT_EQ(invokeFromTable(table, 5, DISPATCH_METHOD, &p, nullptr, call), DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(invokeFromTable(table, 9, DISPATCH_METHOD, &p, nullptr, call), DISP_E_MEMBERNOTFOUND);
  SysFreeString(args[1].bstrVal);
  args[1].bstrVal = SysAllocString(u"wide");
  UINT bad = 99;
  // A string that is not a number fails conversion. puArgErr receives its rgvarg index, 1, not its
  // position in the call.
  EXPECT_EQ(invokeFromTable(table, 4, DISPATCH_METHOD, &p, &bad, call), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(bad, 1u);
  VariantClear(&args[1]);
  DISPPARAMS none;
  EXPECT_EQ(invokeFromTable(table, 3, DISPATCH_METHOD, &none, nullptr, call), S_OK);
  EXPECT_EQ(called, 3);
  // Name lookup ignores case, so navigateto finds NavigateTo's id 4.
  OLECHAR nameBuf[] = u"navigateto";
  LPOLESTR names[1] = {nameBuf};
  DISPID id = 0;
  EXPECT_EQ(idsOfNamesFromTable(table, names, 1, &id), S_OK);
  EXPECT_EQ(id, 4);
}

TEST(ComLiteTest, CategoryManagerWritesTheRegistry) {
  VXHeadlessHost host;  // a fresh registry
  ICatRegister* cr = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER, IID_ICatRegister,
                             reinterpret_cast<void**>(&cr)),
            S_OK);
  CATEGORYINFO info[1];
  // The description and locale 0x409 become a value named 409 under the category's key in
  // Component Categories.
  info[0].catid = CATID_SafeForScripting;
  info[0].lcid = 0x409;
  std::u16string d = u"Controls that are safely scriptable";
  std::copy(d.begin(), d.end(), info[0].szDescription);
  ASSERT_EQ(cr->RegisterCategories(1, info), S_OK);
  CLSID control;
  ASSERT_TRUE(guidFromString("{6A1F0C3E-93B2-4D7A-A5E4-1C2B7D9E0F58}", &control));
  CATID both[2] = {CATID_SafeForScripting, CATID_SafeForInitializing};
  ASSERT_EQ(cr->RegisterClassImplCategories(control, 2, both), S_OK);
  // dump lists every key in sorted order with its values beneath. Registering the class adds an
  // Implemented Categories key holding one subkey per category.
  EXPECT_EQ(VXWinRegistry::dump(),
            "[HKEY_CLASSES_ROOT]\n"
            "[HKEY_CLASSES_ROOT\\CLSID]\n"
            "[HKEY_CLASSES_ROOT\\CLSID\\{6A1F0C3E-93B2-4D7A-A5E4-1C2B7D9E0F58}]\n"
            "[HKEY_CLASSES_ROOT\\CLSID\\{6A1F0C3E-93B2-4D7A-A5E4-1C2B7D9E0F58}\\Implemented Categories]\n"
            "[HKEY_CLASSES_ROOT\\CLSID\\{6A1F0C3E-93B2-4D7A-A5E4-1C2B7D9E0F58}\\Implemented Categories\\"
            "{7DD95801-9882-11CF-9FA9-00AA006C42C4}]\n"
            "[HKEY_CLASSES_ROOT\\CLSID\\{6A1F0C3E-93B2-4D7A-A5E4-1C2B7D9E0F58}\\Implemented Categories\\"
            "{7DD95802-9882-11CF-9FA9-00AA006C42C4}]\n"
            "[HKEY_CLASSES_ROOT\\Component Categories]\n"
            "[HKEY_CLASSES_ROOT\\Component Categories\\{7DD95801-9882-11CF-9FA9-00AA006C42C4}]\n"
            "\"409\"=\"Controls that are safely scriptable\"\n");
  // Unregistering removes both category subkeys and the now-empty Implemented Categories key. The
  // class key and the category description stay.
  ASSERT_EQ(cr->UnRegisterClassImplCategories(control, 2, both), S_OK);
  EXPECT_EQ(VXWinRegistry::dump(),
            "[HKEY_CLASSES_ROOT]\n"
            "[HKEY_CLASSES_ROOT\\CLSID]\n"
            "[HKEY_CLASSES_ROOT\\CLSID\\{6A1F0C3E-93B2-4D7A-A5E4-1C2B7D9E0F58}]\n"
            "[HKEY_CLASSES_ROOT\\Component Categories]\n"
            "[HKEY_CLASSES_ROOT\\Component Categories\\{7DD95801-9882-11CF-9FA9-00AA006C42C4}]\n"
            "\"409\"=\"Controls that are safely scriptable\"\n");
  cr->Release();
  GUID g;
  // Two strings are rejected: one is a hex digit short, and the other has no braces and also holds
  // a non-hex character.
  EXPECT_FALSE(guidFromString("{6A1F0C3E-93B2-4D7A-A5E4-1C2B7D9E0F5}", &g));
  EXPECT_FALSE(guidFromString("6A1F0C3E-93B2-4D7A-A5E4-1C2B7D9E0FZ8", &g));
}

TEST(ComLiteTest, ModuleFileNamesComeFromTheDynamicLoader) {
  char path[4096];
  // A null module means the running test executable. An address inside resolveUrlReference yields
  // the shared library that holds it.
  ASSERT_GT(GetModuleFileNameA(nullptr, path, sizeof path), 0u);
  EXPECT_NE(std::string(path).find("test_platform_ui"), std::string::npos) << path;
  HMODULE lib = GetModuleHandleForAddress(reinterpret_cast<const void*>(&resolveUrlReference));
  ASSERT_GT(GetModuleFileNameA(lib, path, sizeof path), 0u);
  EXPECT_NE(std::string(path).find("libvxui.so"), std::string::npos) << path;
  char tiny[4];
  // With a 4-byte buffer the call returns the buffer size and sets ERROR_INSUFFICIENT_BUFFER. It
  // leaves a terminated 3-character prefix.
  EXPECT_EQ(GetModuleFileNameA(lib, tiny, sizeof tiny), 4u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::strlen(tiny), 3u);
  // A second initialization on the same thread returns S_FALSE. Each of the two calls needs its
  // own CoUninitialize.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
  CoUninitialize();
  CoUninitialize();
}

}  // namespace
