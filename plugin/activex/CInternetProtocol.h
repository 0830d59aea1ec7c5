#pragma once

#include <string>
#include <vector>

#include "platform/ui/VXComLite.h"

namespace Vantrel {

// The handler of the "jpip" and "orxlet" schemes: it fetches nothing and
// serves a small page that embeds the control with the address as its
// "src". The address is HTML-escaped where it is inserted, and the title
// shows it without user name or password.
class CInternetProtocol final : public win::VXComObject<win::IInternetProtocol, win::IID_IInternetProtocol> {
 public:
  // Each live handler keeps the module loaded (DllCanUnloadNow).
  CInternetProtocol();

  win::HRESULT Start(win::LPCOLESTR url, win::IInternetProtocolSink* sink, void* bindInfo, win::DWORD flags,
                     uintptr_t reserved) override;
  win::HRESULT Continue(void*) override { return win::E_NOTIMPL; }
  win::HRESULT Abort(win::HRESULT, win::DWORD) override { return win::E_NOTIMPL; }
  win::HRESULT Terminate(win::DWORD) override { return win::E_NOTIMPL; }
  win::HRESULT Suspend() override { return win::E_NOTIMPL; }
  win::HRESULT Resume() override { return win::E_NOTIMPL; }
  win::HRESULT Read(void* buffer, win::ULONG count, win::ULONG* read) override;
  win::HRESULT Seek(int64_t, win::DWORD, uint64_t*) override { return win::E_NOTIMPL; }
  win::HRESULT LockRequest(win::DWORD) override { return win::S_OK; }
  win::HRESULT UnlockRequest() override { return win::S_OK; }

  // The page for an address (UTF-8), closing zero byte included.
  static std::vector<char> buildPage(const std::string& address);
  // &, <, >, " and ' as character references.
  static std::string escapeHtml(const std::string& text);
  // The address without the user information of its authority.
  static std::string withoutUserInfo(const std::string& address);

  size_t size() const { return m_page.size(); }

 private:
  ~CInternetProtocol();

  std::vector<char> m_page;
  size_t m_position = 0;
};

}  // namespace Vantrel
