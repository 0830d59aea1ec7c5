#pragma once

// GDI raster of the window system stand-in: device contexts over window
// surfaces, memory bitmaps and DIB sections; blits, pens with binary raster
// operations, fills and text in the bitmap faces.
//
// Pixels are real: a window's surface is 32-bit BGRX, a DIB section keeps
// the layout it was made with (8-bit with a colour table, 24-bit BGR or
// 32-bit BGRX; rows padded to 4 bytes, top-down when the height is
// negative). Lines leave out their last pixel; rectangles exclude their
// right and bottom edges. No transforms: device units are pixels.

#include "platform/ui/VXWinTypes.h"

namespace Vantrel::win {

// ---- Device contexts ----
HDC CreateCompatibleDC(HDC dc);  // null: compatible with the screen
BOOL DeleteDC(HDC dc);
int SaveDC(HDC dc);
BOOL RestoreDC(HDC dc, int saved);
int GetDeviceCaps(HDC dc, int index);

// ---- Objects ----
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
BOOL DeleteObject(HGDIOBJ object);
HGDIOBJ GetStockObject(int index);
HGDIOBJ GetCurrentObject(HDC dc, UINT kind);
int GetObjectA(HGDIOBJ object, int size, void* out);

// ---- Bitmaps ----
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, void* section,
                         DWORD offset);
HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits);
// Reads rows of a bitmap into a DIB layout (8, 24 or 32 bits). Rows are
// counted from the top for a top-down request and from the bottom otherwise.
int GetDIBits(HDC dc, HBITMAP bitmap, UINT startScan, UINT lines, void* bits, BITMAPINFO* info, UINT usage);
int SetDIBitsToDevice(HDC dc, int xDest, int yDest, DWORD width, DWORD height, int xSrc, int ySrc,
                      UINT startScan, UINT lines, const void* bits, const BITMAPINFO* info, UINT usage);

// ---- Blits ----
BOOL BitBlt(HDC dst, int x, int y, int width, int height, HDC src, int xSrc, int ySrc, DWORD rop);
// Nearest-neighbour scaling; the source pixel of destination column i is
// xSrc + floor((i + 0.5) * wSrc / wDst).
BOOL StretchBlt(HDC dst, int x, int y, int width, int height, HDC src, int xSrc, int ySrc, int wSrc, int hSrc,
                DWORD rop);
// ySrc counts from the top row of the image as it appears, whatever the
// DIB's row order. Returns the number of scan lines drawn (0 on failure).
int StretchDIBits(HDC dst, int x, int y, int width, int height, int xSrc, int ySrc, int wSrc, int hSrc,
                  const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop);
int SetStretchBltMode(HDC dc, int mode);
BOOL PatBlt(HDC dc, int x, int y, int width, int height, DWORD rop);

// ---- Pens, brushes and attributes ----
HPEN CreatePen(int style, int width, COLORREF colour);
HPEN CreatePenIndirect(const LOGPEN* pen);
HBRUSH CreateSolidBrush(COLORREF colour);
HBRUSH GetSysColorBrush(int index);
DWORD GetSysColor(int index);
int SetROP2(HDC dc, int rop2);
int GetROP2(HDC dc);
int SetBkMode(HDC dc, int mode);
int GetBkMode(HDC dc);
COLORREF SetBkColor(HDC dc, COLORREF colour);
COLORREF SetTextColor(HDC dc, COLORREF colour);
COLORREF GetTextColor(HDC dc);
COLORREF GetBkColor(HDC dc);

// ---- Lines and shapes ----
BOOL MoveToEx(HDC dc, int x, int y, POINT* previous);
BOOL LineTo(HDC dc, int x, int y);
BOOL Polyline(HDC dc, const POINT* points, int count);
BOOL PolylineTo(HDC dc, const POINT* points, DWORD count);
BOOL Rectangle(HDC dc, int left, int top, int right, int bottom);
int FillRect(HDC dc, const RECT* rect, HBRUSH brush);
int FrameRect(HDC dc, const RECT* rect, HBRUSH brush);
BOOL InvertRect(HDC dc, const RECT* rect);
COLORREF SetPixel(HDC dc, int x, int y, COLORREF colour);
COLORREF GetPixel(HDC dc, int x, int y);
constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;

// Clipping to one rectangle (no general regions).
int IntersectClipRect(HDC dc, int left, int top, int right, int bottom);
int GetClipBox(HDC dc, RECT* out);
constexpr int NULLREGION = 1;
constexpr int SIMPLEREGION = 2;
constexpr int REGION_ERROR = 0;

// ---- Text ----
// A font request gives the bitmap face nearest its height (the 11 px
// regular face or the 8 px small one); the other attributes are not kept.
// Text is drawn and measured in the face selected into the DC.
HFONT CreateFontA(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                  DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision,
                  DWORD quality, DWORD pitchAndFamily, const char* face);
BOOL TextOutA(HDC dc, int x, int y, const char* text, int length);
int DrawTextA(HDC dc, const char* text, int length, RECT* rect, UINT format);
BOOL GetTextExtentPoint32A(HDC dc, const char* text, int length, SIZE* out);
BOOL GetTextMetricsA(HDC dc, TEXTMETRICA* out);

// ---- Rectangles ----
BOOL SetRect(RECT* r, int left, int top, int right, int bottom);
BOOL SetRectEmpty(RECT* r);
BOOL IsRectEmpty(const RECT* r);
BOOL PtInRect(const RECT* r, POINT p);
BOOL OffsetRect(RECT* r, int dx, int dy);
BOOL InflateRect(RECT* r, int dx, int dy);
BOOL IntersectRect(RECT* out, const RECT* a, const RECT* b);
BOOL UnionRect(RECT* out, const RECT* a, const RECT* b);
BOOL EqualRect(const RECT* a, const RECT* b);
BOOL CopyRect(RECT* out, const RECT* in);

}  // namespace Vantrel::win
