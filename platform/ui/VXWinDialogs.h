#pragma once

// Dialogs of the window system stand-in: dialogs from templates (modeless,
// and modal with a nested loop), the data exchange that dialog classes use,
// message boxes, the Save As and Print common dialogs and the shell's
// "open". A host may install a UI script that answers whatever would wait
// for a person; without one the dialogs run for real.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/VXPlatformReplacement.h"
#include "platform/ui/VXWinControls.h"
#include "platform/ui/VXWinResources.h"
#include "platform/ui/VXWinTypes.h"

namespace Vantrel::win {

using INT_PTR = intptr_t;
using DLGPROC = INT_PTR (*)(HWND, UINT, WPARAM, LPARAM);

// ---- Dialog units ----
// x pixels = round(x * 6 / 4), y pixels = round(y * 13 / 8).
BOOL MapDialogRect(HWND dialog, RECT* rect);
RECT dialogUnitsToPixels(int x, int y, int cx, int cy);

// ---- Dialogs ----
HWND CreateDialogParamA(HINSTANCE module, const char* templateName, HWND parent, DLGPROC proc, LPARAM param);
HWND CreateDialogIndirectParamA(HINSTANCE module, const VXDialogTemplate* tmpl, HWND parent, DLGPROC proc,
                                LPARAM param);
// A message for `dialog` or its controls: Escape is its Cancel and Enter its
// OK (unless a combo box's list is open), anything else is translated and
// dispatched; TRUE. FALSE for messages of other windows. Tab and arrow-key
// navigation are not served.
BOOL IsDialogMessageA(HWND dialog, MSG* msg);
// Runs the dialog modally (the owner is disabled meanwhile) and returns the
// EndDialog code, or -1 when the dialog cannot be made or, under a UI
// script, no autopilot is given for the template.
INT_PTR DialogBoxParamA(HINSTANCE module, const char* templateName, HWND parent, DLGPROC proc, LPARAM param);
INT_PTR DialogBoxIndirectParamA(HINSTANCE module, const VXDialogTemplate* tmpl, HWND parent, DLGPROC proc,
                                LPARAM param);
BOOL EndDialog(HWND dialog, INT_PTR result);
LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT msg, WPARAM wParam, LPARAM lParam);
BOOL SetDlgItemTextA(HWND dialog, int id, const char* text);
UINT GetDlgItemTextA(HWND dialog, int id, char* buffer, int size);
BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned);
UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned);
BOOL CheckDlgButton(HWND dialog, int id, UINT check);
UINT IsDlgButtonChecked(HWND dialog, int id);
// The template id a dialog was made from (-1 for indirect templates).
int dialogTemplateId(HWND dialog);

// Data exchange between a dialog's controls and its members, in the
// direction given by `saving` (true: controls to members).
class VXDataExchange {
 public:
  VXDataExchange(HWND dialog, bool saving) : m_dialog(dialog), m_saving(saving) {}
  bool saving() const { return m_saving; }
  HWND dialog() const { return m_dialog; }
  // False once a conversion failed (a non-number in a number field).
  bool ok() const { return m_ok; }

  void text(int id, std::string& value);
  void text(int id, int& value);
  void text(int id, float& value);
  void check(int id, int& value);                // BM_GETCHECK / BM_SETCHECK
  void comboIndex(int id, int& value);           // CB_GETCURSEL / CB_SETCURSEL
  void comboString(int id, std::string& value);  // exact match; none selected reads as empty
  void slider(int id, int& value);               // TBM_GETPOS / TBM_SETPOS

 private:
  HWND m_dialog;
  bool m_saving;
  bool m_ok = true;
};

// A dialog class in the manner of a dialog library: override the exchange
// and the handlers; doModal runs it modally, create makes it modeless.
class VXDialog {
 public:
  VXDialog(HINSTANCE module, int templateId, HWND parent);
  virtual ~VXDialog();
  VXDialog(const VXDialog&) = delete;
  VXDialog& operator=(const VXDialog&) = delete;

  INT_PTR doModal();
  bool create();
  HWND hwnd() const { return m_hwnd; }
  int templateId() const { return m_templateId; }
  bool updateData(bool saving);
  void endDialog(INT_PTR result);

 protected:
  virtual void doDataExchange(VXDataExchange& dx) {}
  virtual bool onInitDialog();  // runs the exchange into the controls
  virtual void onOK();          // reads back and ends with IDOK
  virtual void onCancel();      // ends with IDCANCEL
  // Other messages; return true when handled (the result in *result).
  virtual bool onMessage(UINT msg, WPARAM wParam, LPARAM lParam, INT_PTR* result) { return false; }

 private:
  static INT_PTR proc(HWND, UINT, WPARAM, LPARAM);
  HINSTANCE m_module;
  int m_templateId;
  HWND m_parent;
  HWND m_hwnd = nullptr;
  bool m_modal = false;
};

// ---- Message boxes ----
constexpr UINT MB_OK = 0x0000;
constexpr UINT MB_OKCANCEL = 0x0001;
constexpr UINT MB_YESNO = 0x0004;
constexpr UINT MB_ICONERROR = 0x0010;
constexpr UINT MB_ICONWARNING = 0x0030;
constexpr UINT MB_ICONINFORMATION = 0x0040;
int MessageBoxA(HWND owner, const char* text, const char* caption, UINT type);

// ---- Save As ----
constexpr DWORD OFN_OVERWRITEPROMPT = 0x0002;
struct OPENFILENAMEA {
  DWORD lStructSize = sizeof(OPENFILENAMEA);
  HWND hwndOwner = nullptr;
  HINSTANCE hInstance = nullptr;
  const char* lpstrFilter = nullptr;  // pairs of zero-ended texts, one more zero at the end
  char* lpstrCustomFilter = nullptr;
  DWORD nMaxCustFilter = 0;
  DWORD nFilterIndex = 0;  // 1-based
  char* lpstrFile = nullptr;
  DWORD nMaxFile = 0;
  char* lpstrFileTitle = nullptr;
  DWORD nMaxFileTitle = 0;
  const char* lpstrInitialDir = nullptr;
  const char* lpstrTitle = nullptr;
  DWORD Flags = 0;
  WORD nFileOffset = 0;
  WORD nFileExtension = 0;
  const char* lpstrDefExt = nullptr;
};
constexpr DWORD FNERR_BUFFERTOOSMALL = 0x3003;
constexpr DWORD CDERR_GENERALCODES = 0x0000;
constexpr DWORD CDERR_STRUCTSIZE = 0x0001;
constexpr DWORD CDERR_INITIALIZATION = 0x0002;
// FALSE when cancelled or failed; CommDlgExtendedError tells which (0 for a
// cancel). A chosen name that does not fit the caller's buffer (with its
// terminating zero) fails with FNERR_BUFFERTOOSMALL rather than being cut.
BOOL GetSaveFileNameA(OPENFILENAMEA* ofn);
DWORD CommDlgExtendedError();

// ---- Print ----
constexpr DWORD PD_RETURNDC = 0x00000100;
struct PRINTDLGA {
  DWORD lStructSize = sizeof(PRINTDLGA);
  HWND hwndOwner = nullptr;
  void* hDevMode = nullptr;
  void* hDevNames = nullptr;
  HDC hDC = nullptr;
  DWORD Flags = 0;
  WORD nFromPage = 0;
  WORD nToPage = 0;
  WORD nMinPage = 0;
  WORD nMaxPage = 0;
  WORD nCopies = 0;
  HINSTANCE hInstance = nullptr;
};
struct DOCINFOA {
  int cbSize = sizeof(DOCINFOA);
  const char* lpszDocName = nullptr;
  const char* lpszOutput = nullptr;
  const char* lpszDatatype = nullptr;
  DWORD fwType = 0;
};
BOOL PrintDlgA(PRINTDLGA* pd);
int StartDocA(HDC dc, const DOCINFOA* doc);
int StartPage(HDC dc);
int EndPage(HDC dc);
int EndDoc(HDC dc);
int AbortDoc(HDC dc);

// The printers a Print dialog can return.
struct VXPrinterSpec {
  // kOutline records pages as VXPageOutline only, so pages of real printer
  // sizes can be checked without keeping their pixels.
  enum Kind { kRecording, kPngFiles, kPdfFile, kOutline } kind = kRecording;
  int width = 850;  // printable area in device pixels
  int height = 1100;
  int dpi = 100;
  // kPngFiles: a pattern with one %d for the 1-based page number;
  // kPdfFile: the file name. Both write their files when the document
  // ends (EndDoc) and nothing when it is aborted (AbortDoc).
  std::string output;
};
// An ended page of an outline printer: its size, the smallest rectangle
// holding every pixel that is not white (empty on a blank page), and the
// 0x00RRGGBB pixels at the record's probe positions (white outside the
// page).
struct VXPageOutline {
  int width = 0;
  int height = 0;
  RECT drawn;
  std::vector<uint32_t> probes;
};
// What a recording printer kept: each ended page and the document names.
struct VXPrintRecord {
  std::vector<std::string> documents;
  std::vector<VXWinImage> pages;
  std::vector<VXPageOutline> outlines;
  int endedDocuments = 0;
  // Set by the caller: the page positions whose pixels each outline keeps.
  std::vector<POINT> probes;
};
// A printer DC made directly (what PrintDlgA returns for a spec).
HDC createPrinterDC(const VXPrinterSpec& spec, std::shared_ptr<VXPrintRecord> record = nullptr);

// Writes pages as a PDF of our own making: one page per image, each page
// one Flate-compressed RGB image at the given resolution; the title (UTF-8)
// goes into the document information. The file is replaced whole or not at
// all (VXPlatformReplacement: a link at the name is refused); *error, when
// given, is the errno of a failed write (0 for pages it cannot take).
bool writePdf(const std::string& path, const std::vector<VXWinImage>& pages, int dpi,
              std::string_view title = {}, int* error = nullptr);
// The file that a file printer's EndDoc could not write, with
// the errno the system reported, for the document under way or the last
// one; an empty path when none failed.
VXWriteFailure printerWriteFailure(HDC dc);

// ---- Shell ----
// "open" of an http, https or file address through xdg-open (as one
// argument, never through a shell). Returns a value above 32 on success,
// SE_ERR_ACCESSDENIED for any other scheme or verb.
constexpr intptr_t SE_ERR_ACCESSDENIED = 5;
constexpr intptr_t SE_ERR_FNF = 2;
constexpr intptr_t SE_ERR_OOM = 8;
HINSTANCE ShellExecuteA(HWND owner, const char* verb, const char* file, const char* params, const char* dir,
                        int show);

// ---- UI script ----
// What a host answers in place of a person. Every call runs on the thread
// that opened the dialog or menu.
struct VXMenuEntry {
  std::string text;
  UINT id = 0;
  bool enabled = true;
  bool checked = false;
  bool separator = false;
};
struct VXSaveAsAnswer {
  bool cancel = false;
  std::string path;
  DWORD filterIndex = 1;
};
class VXWinUiScript {
 public:
  virtual ~VXWinUiScript() = default;
  // The chosen command for a popup menu, 0 for none.
  virtual UINT chooseMenuItem(const std::vector<VXMenuEntry>& items) = 0;
  // An autopilot for a modal dialog of the given template id (-1 for
  // built-in ones), run once the dialog is initialised; it may set
  // controls, send commands and must end the dialog. Null: no answer.
  virtual std::function<void(HWND)> modalAutopilot(int templateId) = 0;
  virtual int messageBox(const std::string& text, const std::string& caption, UINT type) = 0;
  // The Save As dialog as it opens: its types, the one chosen (1-based)
  // and the file name it shows.
  virtual VXSaveAsAnswer saveAs(const std::vector<std::pair<std::string, std::string>>& filters,
                                DWORD filterIndex, const std::string& name) = 0;
  // The printer to return, or false for a cancelled Print dialog.
  virtual bool print(VXPrinterSpec* spec, std::shared_ptr<VXPrintRecord>* record) = 0;
  // Receives every shell "open" that passed the checks (instead of running it).
  virtual void shellOpen(const std::string& address) = 0;
};
// Installs (or with null removes) the process's UI script; not owned.
void setUiScript(VXWinUiScript* script);
VXWinUiScript* uiScript();

}  // namespace Vantrel::win
