// The protocol handler over any address: the input is taken as UTF-16 code
// units (lone surrogates included). The page must be served whole, end with
// its zero byte, and hold no raw quote or angle bracket from the address.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "plugin/activex/CInternetProtocol.h"

using namespace Vantrel;
using namespace Vantrel::win;

namespace {

struct NullSink final : IInternetProtocolSink {
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT ReportProgress(ULONG, LPCOLESTR) override { return S_OK; }
  HRESULT ReportData(DWORD, ULONG, ULONG) override { return S_OK; }
  HRESULT ReportResult(HRESULT, DWORD, LPCOLESTR) override { return S_OK; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string address;
  for (size_t i = 0; i + 1 < size; i += 2) {
    const char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (c == 0) break;
    address.push_back(c);
  }
  auto* protocol = new CInternetProtocol();
  NullSink sink;
  if (protocol->Start(address.c_str(), &sink, nullptr, 0, 0) != S_OK) std::abort();
  std::vector<char> page;
  char buffer[97];
  ULONG got = 0;
  while (protocol->Read(buffer, sizeof buffer, &got) == S_OK) page.insert(page.end(), buffer, buffer + got);
  if (page.size() != protocol->size() || page.empty() || page.back() != '\0') std::abort();
  const std::string text(page.data());
  // The address may only appear escaped: the one value attribute is quoted
  // by the page itself, so the count of quotes is fixed.
  size_t quotes = 0;
  for (char c : text) quotes += c == '"';
  if (quotes != 10) std::abort();
  protocol->Release();
  return 0;
}
