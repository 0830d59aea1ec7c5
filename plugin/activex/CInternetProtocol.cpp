/*
 * Answers a pluggable-protocol request without any network access. Start turns the requested
 * address into a complete HTML page held in m_page and tells the sink that the whole page is
 * already available. Read then hands the page out in chunks, starting from m_position. The page is
 * fixed markup with the address placed twice, each time escaped: once as the title, with user
 * information stripped, and once as the control's parameter value. Each handler counts as a module
 * lock from construction to destruction.
 */
#include "plugin/activex/CInternetProtocol.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "plugin/activex/CVeltroApp.h"

namespace Vantrel {

using namespace win;

namespace {

constexpr const char* kPageStart = "<html><head><title>";
// The address goes between these pieces twice, so the page is kPageStart, title, kPageMiddle,
// parameter value, kPageEnd.
constexpr const char* kPageMiddle =
    "</title></head><body><object classid=\"CLSID:6A1F0C3E-93B2-4D7A-A5E4-1C2B7D9E0F58\" width=\"100%\" "
    "height=\"100%\" /><param name=\"src\" value=\"";
constexpr const char* kPageEnd = "\"/></object></body></html>";
constexpr char16_t kHtmlMimeType[] = u"text/html";

}  // namespace

CInternetProtocol::CInternetProtocol() { CVeltroApp::lock(); }

CInternetProtocol::~CInternetProtocol() { CVeltroApp::unlock(); }

std::string CInternetProtocol::escapeHtml(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string CInternetProtocol::withoutUserInfo(const std::string& address) {
  // scheme ":" "//" authority; the user information ends at the authority's
  // last '@'.
  const size_t colon = address.find(':');
  if (colon == std::string::npos || address.compare(colon + 1, 2, "//") != 0) return address;
  const size_t start = colon + 3;
  const size_t end = std::min(address.find_first_of("/?#", start), address.size());
  const size_t at = address.rfind('@', end == 0 ? 0 : end - 1);
  if (at == std::string::npos || at < start) return address;
  return address.substr(0, start) + address.substr(at + 1);
}

std::vector<char> CInternetProtocol::buildPage(const std::string& address) {
  std::string page = kPageStart;
  page += escapeHtml(withoutUserInfo(address));
  page += kPageMiddle;
  page += escapeHtml(address);
  page += kPageEnd;
  // The closing zero is counted in the size reported to the sink, and Read delivers it like any
  // other byte.
  std::vector<char> bytes(page.begin(), page.end());
  bytes.push_back('\0');
  return bytes;
}

HRESULT CInternetProtocol::Start(LPCOLESTR url, IInternetProtocolSink* sink, void*, DWORD, uintptr_t) {
  if (!url) return E_POINTER;
  try {
    m_page = buildPage(utf16ToUtf8(std::u16string_view(url, olestrlen(url))));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  // A repeated Start serves the new page from its beginning.
  m_position = 0;
  if (sink) {
    // Progress is a courtesy to the browser; what it answers changes nothing.
    (void)sink->ReportProgress(BINDSTATUS_FINDINGRESOURCE, url);
    (void)sink->ReportProgress(BINDSTATUS_CONNECTING, url);
    (void)sink->ReportProgress(BINDSTATUS_SENDINGREQUEST, url);
    (void)sink->ReportProgress(BINDSTATUS_VERIFIEDMIMETYPEAVAILABLE, kHtmlMimeType);
    const ULONG size = static_cast<ULONG>(m_page.size());
    // The sink's answer does not change what is sent.
    (void)sink->ReportData(BSCF_FIRSTDATANOTIFICATION, 0, size);
    (void)sink->ReportData(BSCF_LASTDATANOTIFICATION | BSCF_DATAFULLYAVAILABLE, size, size);
  }
  return S_OK;
}

HRESULT CInternetProtocol::Read(void* buffer, ULONG count, ULONG* read) {
  // Each step adds at most what is left, so m_position never passes the page size and this
  // subtraction cannot wrap.
  const size_t left = m_page.size() - m_position;
  const size_t n = std::min<size_t>(count, left);
  if (n && !buffer) return E_POINTER;
  if (n) std::memcpy(buffer, m_page.data() + m_position, n);
  m_position += n;
  if (read) *read = static_cast<ULONG>(n);
  // S_FALSE whenever nothing was copied, which is how the end of the page is signalled.
  return n == 0 ? S_FALSE : S_OK;
}

}  // namespace Vantrel
