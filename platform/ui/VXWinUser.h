#pragma once

// Window manager of the window system stand-in: classes, windows, message
// queues, painting, timers, capture, focus and input state.
//
// One window manager serves the process (the library is shared, so the
// plug-in module and its host see the same one). A window belongs to the
// thread that created it; from other threads only PostMessageA,
// GetClientRect, GetWindowRect and IsWindow may be called (debug builds
// abort on anything else). Handles are never reused: a post addressed to a
// destroyed window is dropped, whatever window was created since.

#include "platform/ui/VXWinTypes.h"

namespace Vantrel::win {

// ---- Errors ----
DWORD GetLastError();
void SetLastError(DWORD code);

// ---- Modules ----
// The instance handle of the module that contains `address` (one handle per
// shared object, found through the dynamic loader). Null gives the main
// program's handle.
HINSTANCE GetModuleHandleForAddress(const void* address);
HINSTANCE GetModuleHandleA(const char* name);

// ---- Classes ----
ATOM RegisterClassA(const WNDCLASSA* wc);
// Fails with ERROR_CLASS_HAS_WINDOWS while windows of the class exist, and
// with ERROR_CLASS_DOES_NOT_EXIST when no class of that name was registered
// by that instance.
BOOL UnregisterClassA(const char* className, HINSTANCE instance);
BOOL GetClassInfoA(HINSTANCE instance, const char* className, WNDCLASSA* out);
int GetClassNameA(HWND hwnd, char* buffer, int size);

// ---- Windows ----
HWND CreateWindowExA(DWORD exStyle, const char* className, const char* windowName, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menuOrId, HINSTANCE instance, void* param);
inline HWND CreateWindowA(const char* className, const char* windowName, DWORD style, int x, int y, int width,
                          int height, HWND parent, HMENU menuOrId, HINSTANCE instance, void* param) {
  return CreateWindowExA(0, className, windowName, style, x, y, width, height, parent, menuOrId, instance,
                         param);
}
BOOL DestroyWindow(HWND hwnd);
BOOL IsWindow(HWND hwnd);
BOOL IsChild(HWND parent, HWND hwnd);
BOOL IsWindowVisible(HWND hwnd);
BOOL IsWindowEnabled(HWND hwnd);
BOOL EnableWindow(HWND hwnd, BOOL enable);
BOOL ShowWindow(HWND hwnd, int cmd);
HWND GetParent(HWND hwnd);
HWND SetParent(HWND hwnd, HWND newParent);
HWND GetWindow(HWND hwnd, UINT cmd);
HWND GetDesktopWindow();
HWND GetDlgItem(HWND dialog, int id);
int GetDlgCtrlID(HWND hwnd);
HWND WindowFromPoint(POINT screen);
HWND ChildWindowFromPoint(HWND parent, POINT client);

LONG_PTR GetWindowLongPtrA(HWND hwnd, int index);
LONG_PTR SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value);
// The 32-bit forms read and write 4 bytes of extra memory at non-negative
// indices; a pointer needs the Ptr forms and pointer-size extra bytes.
LONG GetWindowLongA(HWND hwnd, int index);
LONG SetWindowLongA(HWND hwnd, int index, LONG value);

BOOL SetWindowTextA(HWND hwnd, const char* text);
int GetWindowTextA(HWND hwnd, char* buffer, int size);
int GetWindowTextLengthA(HWND hwnd);

// Geometry. Windows have no frame: the client area is the window rectangle.
BOOL GetClientRect(HWND hwnd, RECT* out);
BOOL GetWindowRect(HWND hwnd, RECT* out);  // screen coordinates
BOOL ClientToScreen(HWND hwnd, POINT* p);
BOOL ScreenToClient(HWND hwnd, POINT* p);
int MapWindowPoints(HWND from, HWND to, POINT* points, UINT count);
BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint);
BOOL GetWindowPlacement(HWND hwnd, WINDOWPLACEMENT* out);
BOOL SetWindowPlacement(HWND hwnd, const WINDOWPLACEMENT* placement);
int GetSystemMetrics(int index);

// ---- Messages ----
LRESULT SendMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
BOOL PostMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);
BOOL GetMessageA(MSG* out, HWND hwnd, UINT filterMin, UINT filterMax);
BOOL PeekMessageA(MSG* out, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags);
BOOL TranslateMessage(const MSG* msg);
LRESULT DispatchMessageA(const MSG* msg);
BOOL WaitMessage();
LRESULT DefWindowProcA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT CallWindowProcA(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
DWORD GetMessageTime();
DWORD GetTickCount();
// Message hooks of the calling thread: only WH_GETMESSAGE, run (newest
// first) on each message that GetMessageA or PeekMessageA returns, which
// the hook may change. threadId 0 or the caller's; others fail.
HHOOK SetWindowsHookExA(int idHook, HOOKPROC proc, HINSTANCE module, DWORD threadId);
BOOL UnhookWindowsHookEx(HHOOK hook);
LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM wParam, LPARAM lParam);
DWORD GetCurrentThreadId();

// ---- Painting ----
BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase);
BOOL ValidateRect(HWND hwnd, const RECT* rect);
BOOL GetUpdateRect(HWND hwnd, RECT* out, BOOL erase);
// Sends WM_PAINT at once when the window has an update rectangle.
BOOL UpdateWindow(HWND hwnd);
BOOL RedrawWindow(HWND hwnd, const RECT* rect, void* region, UINT flags);
HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps);
BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps);
HDC GetDC(HWND hwnd);
int ReleaseDC(HWND hwnd, HDC dc);

// ---- Timers ----
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc);
BOOL KillTimer(HWND hwnd, UINT_PTR id);

// ---- Input state ----
HWND SetCapture(HWND hwnd);
BOOL ReleaseCapture();
HWND GetCapture();
HWND SetFocus(HWND hwnd);
HWND GetFocus();
HWND SetActiveWindow(HWND hwnd);
HWND GetActiveWindow();
BOOL SetForegroundWindow(HWND hwnd);
BOOL GetCursorPos(POINT* out);
BOOL SetCursorPos(int x, int y);
int16_t GetKeyState(int vk);
int16_t GetAsyncKeyState(int vk);
HCURSOR LoadCursorA(HINSTANCE instance, const char* name);
HCURSOR SetCursor(HCURSOR cursor);

// ---- Dialog-procedure helpers that belong to every window ----
BOOL MessageBeep(UINT type);

}  // namespace Vantrel::win
