/*
 * Prints through Windows GDI. initialize checks the source, shows the Print dialog for a printer
 * device context and starts a print document. write cuts the scene into page-sized tiles for the
 * base write. writeBegin starts a page and places the tile, writeStrip copies strips onto it one
 * below another, and writeEnd ends the page. endDocument or abort closes the document. The scene
 * helpers scale a scene to printer resolution or down to the page.
 */
#include "sources/formats/PrinterImageWriter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "foundation/model/VXIImageStage.h"
#include "foundation/model/VXIPixel.h"
#include "foundation/model/VXIScene.h"
#include "foundation/model/VXISceneBuffer.h"
#include "platform/ui/VXWinGdi.h"
#include "platform/ui/VXWinUser.h"

namespace Vantrel {

using win::BYTE;
using win::HBITMAP;
using win::HDC;
using win::HGDIOBJ;
using win::WORD;

namespace {

constexpr WORD kMaxPage = 0x7FFF;
constexpr int kPaletteEntries = 256;

// A BITMAPINFO with room for a full 8-bit colour table.
struct BitmapInfo256 {
  win::BITMAPINFOHEADER header;
  win::RGBQUAD colors[kPaletteEntries];
};

}  // namespace

PrinterImageWriter::PrinterImageWriter() {
  // PD_RETURNDC makes the dialog return the chosen printer's device context in hDC. Pages 1 to
  // kMaxPage may be chosen, with page 1 and one copy preset.
  m_printDialog.Flags = win::PD_RETURNDC;
  m_printDialog.nFromPage = 1;
  m_printDialog.nToPage = 1;
  m_printDialog.nMinPage = 1;
  m_printDialog.nMaxPage = kMaxPage;
  m_printDialog.nCopies = 1;
}

PrinterImageWriter::~PrinterImageWriter() {
  if (m_printDialog.hDC != nullptr) {
    if (m_documentStarted) (void)win::EndDoc(m_printDialog.hDC);  // nothing is left to report to
    win::DeleteDC(m_printDialog.hDC);
  }
}

std::string PrinterImageWriter::documentNameOf(const char* text) {
  std::string name = text != nullptr ? text : "";
  const size_t scheme = name.find("://");
  if (scheme == std::string::npos) return name;
  const size_t hostStart = scheme + 3;
  const size_t hostEnd = name.find_first_of("/?#", hostStart);
  const size_t at = name.rfind('@', hostEnd == std::string::npos ? std::string::npos : hostEnd);
  if (at != std::string::npos && at >= hostStart) name.erase(hostStart, at + 1 - hostStart);
  return name;
}

VXStatus PrinterImageWriter::initialize(VXIImageStage* source, const char* documentName, bool centre) {
  VXStatus status = setImage(source);
  if (status != VX_OK) return status;
  const VXIPixel* pixel = source->getPixelProps();
  if (pixel == nullptr) return VX_ERR_NOT_INITIALIZED;
  if (pixel->getDataType() != VXI_DT_UINT8) return VX_ERR_WRITER_DATA_TYPE;
  if (pixel->getNumBands() != 1 && pixel->getNumBands() != 3) return VX_ERR_WRITER_COLOR_SPACE;
  if (!win::PrintDlgA(&m_printDialog) || m_printDialog.hDC == nullptr) return VX_ERR_SYSTEM;
  m_documentName = documentNameOf(documentName);
  // The document keeps a pointer into m_documentName, so the name lives in a member as long as the
  // document.
  m_document.lpszDocName = m_documentName.c_str();
  if (win::StartDocA(m_printDialog.hDC, &m_document) <= 0) return VX_ERR_SYSTEM;
  // Set only once StartDoc succeeds, so endDocument, abort and the destructor act only on a
  // started document.
  m_documentStarted = true;
  m_centre = centre;
  return VX_OK;
}

VXIScene PrinterImageWriter::sceneAtPrinterResolution(const VXIScene& scene) const {
  HDC screen = win::GetDC(nullptr);
  const double sx = win::GetDeviceCaps(screen, win::LOGPIXELSX),
               sy = win::GetDeviceCaps(screen, win::LOGPIXELSY);
  if (screen != nullptr) win::ReleaseDC(nullptr, screen);
  const double px = win::GetDeviceCaps(m_printDialog.hDC, win::LOGPIXELSX);
  const double py = win::GetDeviceCaps(m_printDialog.hDC, win::LOGPIXELSY);
  if (!(sx > 0 && sy > 0)) return scene;
  // One factor for both axes, the root of the ratio of dot areas: 600 x 600 printer dpi over 96 x
  // 96 screen dpi gives 6.25. A non-positive screen dpi leaves the scene unscaled.
  return scaleScene(scene, std::sqrt((px * py) / (sx * sy)));
}

VXIScene PrinterImageWriter::fitSceneToPage(const VXIScene& scene) const {
  const double w = win::GetDeviceCaps(m_printDialog.hDC, win::HORZRES);
  const double h = win::GetDeviceCaps(m_printDialog.hDC, win::VERTRES);
  // The tighter axis decides: a 4800 x 6600 page and a 9600 x 6600 scene give f = 0.5. An f of 1
  // or more keeps the scene.
  const double f = std::min(w / scene.getNumCols(), h / scene.getNumRows());
  return f < 1.0 ? scaleScene(scene, f) : scene;
}

VXIScene PrinterImageWriter::scaleScene(const VXIScene& scene, double f) const {
  int c0, r0, c1, r1;
  scene.getIntCorners(c0, r0, c1, r1);
  const int x0 = int(std::floor(c0 * f)), y0 = int(std::floor(r0 * f));
  // Far corners are scaled as exclusive edges so widths scale with f: columns 10 to 19 at f = 0.5
  // become x0 5 and x1 10, five columns.
  const int x1 = int(std::floor((c1 + 1) * f)), y1 = int(std::floor((r1 + 1) * f));
  const double mag = scene.getMagnification() * f;
  uint32_t w = 0, h = 0;
  const VXIImageStage* source = getImage();
  if (source == nullptr || source->getDimsAtMag(mag, w, h) != VX_OK) w = h = 0;
  return VXIScene(x0, y0, x1 - x0, y1 - y0, mag).clipToDims(w, h);
}

VXStatus PrinterImageWriter::write(const VXIScene& scene) {
  HDC dc = m_printDialog.hDC;
  if (dc == nullptr || !m_documentStarted) return VX_ERR_NOT_INITIALIZED;
  const int w = win::GetDeviceCaps(dc, win::HORZRES), h = win::GetDeviceCaps(dc, win::VERTRES);
  if (w <= 0 || h <= 0) return VX_ERR_SYSTEM;
  const bool centre = m_centre;
  // Tiles of a scene larger than the page start at the page corner, so centring is off for this
  // call and restored on every return.
  if (scene.getNumCols() > w || scene.getNumRows() > h) m_centre = false;
  int c0, r0, c1, r1;
  scene.getIntCorners(c0, r0, c1, r1);
  // Tiles go row by row, each at most one page: 2500 columns on a 1000-dot page give tiles of
  // 1000, 1000 and 500 columns.
  for (int y = r0; y <= r1; y += h) {
    const int tileRows = std::min(h, r1 + 1 - y);
    for (int x = c0; x <= c1; x += w) {
      const int tileCols = std::min(w, c1 + 1 - x);
      const VXStatus status =
          VXIImageWriter::write(VXIScene(x, y, tileCols, tileRows, scene.getMagnification()));
      if (status != VX_OK) {
        m_centre = centre;
        (void)abort();  // the tile's failure is the one to report
        return status;
      }
    }
  }
  m_centre = centre;
  return VX_OK;
}

VXStatus PrinterImageWriter::writeBegin(const VXIScene& scene) {
  HDC dc = m_printDialog.hDC;
  const int w = win::GetDeviceCaps(dc, win::HORZRES), h = win::GetDeviceCaps(dc, win::VERTRES);
  // A tile larger than the printable area is refused; write is what splits a scene to fit.
  if (scene.getNumCols() > w || scene.getNumRows() > h) return VX_ERR_FAILURE;
  if (win::StartPage(dc) < 1) return VX_ERR_SYSTEM;
  m_pageX = m_pageY = 0;
  if (m_centre) {
    // Centring splits the spare dots evenly: a 600-column tile on a 1000-dot page starts at x 200.
    m_pageX = (w - scene.getNumCols()) / 2;
    m_pageY = (h - scene.getNumRows()) / 2;
  }
  return VX_OK;
}

VXStatus PrinterImageWriter::writeStrip(VXISceneBuffer& buffer, const VXIScene&) {
  HDC dc = m_printDialog.hDC;
  const int cols = buffer.getNumCols(), rows = buffer.getNumRows(), bands = buffer.getNumBands();
  if (cols <= 0 || rows <= 0) return VX_OK;
  if (bands != 1 && bands != 3) return VX_ERR_WRITER_COLOR_SPACE;
  HDC memory = win::CreateCompatibleDC(dc);
  if (memory == nullptr) return VX_ERR_FAILURE;
  BitmapInfo256 info{};
  info.header.biSize = sizeof(win::BITMAPINFOHEADER);
  info.header.biWidth = cols;
  info.header.biHeight = -rows;  // top-down
  info.header.biPlanes = 1;
  info.header.biBitCount = WORD(8 * bands);
  info.header.biCompression = win::BI_RGB;
  // An 8-bit DIB is indexed, so one gray band needs a palette mapping each value i to the gray (i,
  // i, i).
  if (bands == 1)
    for (int i = 0; i < kPaletteEntries; ++i)
      info.colors[i] = win::RGBQUAD{BYTE(i), BYTE(i), BYTE(i), BYTE(i)};
  void* bits = nullptr;
  HBITMAP bitmap = win::CreateDIBSection(memory, reinterpret_cast<const win::BITMAPINFO*>(&info),
                                         win::DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap == nullptr || bits == nullptr) {
    win::DeleteDC(memory);
    return VX_ERR_SYSTEM;
  }
  HGDIOBJ previous = win::SelectObject(memory, bitmap);
  // DIB rows are padded to four bytes: 5 RGB columns take 15 bytes, stored in 16.
  const size_t stride = (size_t(cols) * bands + 3) / 4 * 4;
  auto* out = static_cast<uint8_t*>(bits);
  for (int r = 0; r < rows; ++r) {
    uint8_t* row = out + size_t(r) * stride;
    if (bands == 1) {
      std::memcpy(row, static_cast<const uint8_t*>(buffer.getBandData(0)) + size_t(r) * buffer.getRowBytes(0),
                  size_t(cols));
    } else {
      const uint8_t* red =
          static_cast<const uint8_t*>(buffer.getBandData(0)) + size_t(r) * buffer.getRowBytes(0);
      const uint8_t* green =
          static_cast<const uint8_t*>(buffer.getBandData(1)) + size_t(r) * buffer.getRowBytes(1);
      const uint8_t* blue =
          static_cast<const uint8_t*>(buffer.getBandData(2)) + size_t(r) * buffer.getRowBytes(2);
      for (int c = 0; c < cols; ++c) {
        // A 24-bit DIB stores each pixel as blue, green, red.
        row[3 * c] = blue[c];
        row[3 * c + 1] = green[c];
        row[3 * c + 2] = red[c];
      }
    }
  }
  const bool blitted = win::BitBlt(dc, m_pageX, m_pageY, cols, rows, memory, 0, 0, win::SRCCOPY) != 0;
  m_pageY += rows;
  win::SelectObject(memory, previous);
  win::DeleteObject(bitmap);
  win::DeleteDC(memory);
  return blitted ? VX_OK : VX_ERR_SYSTEM;
}

VXStatus PrinterImageWriter::endDocument() {
  if (!m_documentStarted) return VX_ERR_SYSTEM;
  // Cleared before EndDoc, so a failed end is not retried by the destructor.
  m_documentStarted = false;
  return win::EndDoc(m_printDialog.hDC) <= 0 ? VX_ERR_SYSTEM : VX_OK;
}

VXStatus PrinterImageWriter::abort() {
  // With no document open this returns VX_OK. The flag is cleared first, as in endDocument.
  if (!m_documentStarted) return VX_OK;
  m_documentStarted = false;
  return win::AbortDoc(m_printDialog.hDC) <= 0 ? VX_ERR_SYSTEM : VX_OK;
}

VXWriteFailure PrinterImageWriter::writeFailure() const {
  return m_printDialog.hDC != nullptr ? win::printerWriteFailure(m_printDialog.hDC) : VXWriteFailure{};
}

VXStatus PrinterImageWriter::writeEnd() {
  // Ends the page that writeBegin started.
  return win::EndPage(m_printDialog.hDC) <= 0 ? VX_ERR_SYSTEM : VX_OK;
}

}  // namespace Vantrel
