#include "tools/vx-host/VXOpenProbe.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "platform/ui/VXWin.h"
#include "plugin/resources/PluginDialogResources.h"

namespace Vantrel::win {

namespace {

// Answers the one menu and the one dialog the probe opens; everything else
// that would wait for a person is refused at once.
class ProbeScript : public VXWinUiScript {
 public:
  VXOpenProbe::Result result;
  bool aboutRead = false;

  UINT chooseMenuItem(const std::vector<VXMenuEntry>& items) override {
    bool hasAbout = false;
    const VXMenuEntry* fit = nullptr;
    for (const VXMenuEntry& e : items) {
      if (e.id == res::kCmdAbout) hasAbout = true;
      if (e.id == res::kCmdFitImage) fit = &e;
    }
    // Not the plug-in's menu: nothing is learnt.
    if (!hasAbout || fit == nullptr) return 0;
    if (fit->enabled) {
      result.outcome = VXOpenProbe::Outcome::Opened;
      return 0;  // dismissed: the view stays as it is
    }
    result.outcome = VXOpenProbe::Outcome::Failed;
    return res::kCmdAbout;
  }

  std::function<void(HWND)> modalAutopilot(int templateId) override {
    if (templateId != res::kAboutDialog) return nullptr;  // refused, the run fails at once
    return [this](HWND dialog) {
      char text[64] = {};
      (void)GetDlgItemTextA(dialog, res::kAboutStatusField, text, sizeof text);  // "" when it has none
      result.aboutStatus = text;
      aboutRead = true;
      SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    };
  }

  int messageBox(const std::string&, const std::string&, UINT) override { return 0; }
  VXSaveAsAnswer saveAs(const std::vector<std::pair<std::string, std::string>>&, DWORD,
                        const std::string&) override {
    return VXSaveAsAnswer{true, "", 1};  // cancelled
  }
  bool print(VXPrinterSpec*, std::shared_ptr<VXPrintRecord>*) override { return false; }
  void shellOpen(const std::string&) override {}
};

}  // namespace

VXOpenProbe::Result VXOpenProbe::probe(HWND site) {
  HWND control = site ? GetWindow(site, GW_CHILD) : nullptr;
  if (!control) return {};
  RECT r{};
  if (!GetWindowRect(control, &r)) return {};
  ProbeScript script;
  VXWinUiScript* before = uiScript();
  setUiScript(&script);
  // As a right click in the middle of the plug-in's area would ask (screen
  // coordinates); the control's window hands it to its controller.
  SendMessageA(control, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(control),
               MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2));
  setUiScript(before);
  // A failed open whose About box could not be read is still a failed open.
  return script.result;
}

namespace {

// The control's answer; unanswered without a control.
res::AboutStatusQuery askControl(HWND site) {
  res::AboutStatusQuery query;
  if (HWND control = site ? GetWindow(site, GW_CHILD) : nullptr)
    SendMessageA(control, res::kAboutStatusQuery, 0, reinterpret_cast<LPARAM>(&query));
  return query;
}

}  // namespace

bool VXOpenProbe::aboutStatus(HWND site, int32_t* status, std::string* words) {
  res::AboutStatusQuery query = askControl(site);
  if (query.answered) *status = query.status;
  if (query.answered && words) *words = std::move(query.words);
  return query.answered;
}

bool VXOpenProbe::viewFailure(HWND site, int32_t* status, std::string* words) {
  res::AboutStatusQuery query = askControl(site);
  if (!query.answered) return false;
  *status = query.viewStatus;
  *words = std::move(query.viewWords);
  return true;
}

bool VXOpenProbe::parseAboutStatus(const std::string& shown, int32_t* status) {
  constexpr size_t kMaxDigits = 8;
  if (shown.size() < 3 || shown.size() > 2 + kMaxDigits || shown.compare(0, 2, "0x") != 0) return false;
  uint32_t v = 0;
  for (size_t i = 2; i < shown.size(); ++i) {
    const char c = shown[i];
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) return false;
    v = v << 4 | uint32_t(digit);
  }
  *status = static_cast<int32_t>(v);
  return true;
}

}  // namespace Vantrel::win
