// The print stand-in: printer DCs whose pages are surfaces; a recording
// printer for tests and file printers writing PNG pages or one PDF. The
// file printers spool: their pages reach the files only when the document
// ends, and an aborted document writes nothing, as a print job deleted
// before it was sent.

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include "platform/VXPlatformReplacement.h"
#include "platform/ui/VXComLite.h"
#include "platform/ui/VXWinDialogs.h"
#include "platform/ui/VXWinGdi.h"
#include "platform/ui/VXWinState.h"
#include "platform/ui/VXWinUser.h"

namespace Vantrel::win {

using namespace detail;

namespace {

constexpr int kSpError = -1;
constexpr int kMaxPrinterSide = 1 << 14;

struct Printer {
  VXPrinterSpec spec;
  std::shared_ptr<VXPrintRecord> record;
  bool inDoc = false;
  bool inPage = false;
  std::string title;                // the document name given to StartDoc
  std::vector<VXWinImage> spooled;  // a file printer's ended pages, until the document ends
  VXWriteFailure failure;           // of the last file that could not be written
};

std::mutex g_printLock;
std::map<HDC, Printer>& printers() {
  static auto* m = new std::map<HDC, Printer>();
  return *m;
}

VXWinImage imageOf(const Surface& s) {
  VXWinImage img;
  img.width = s.width;
  img.height = s.height;
  img.pixels.resize(static_cast<size_t>(s.width) * s.height);
  for (int y = 0; y < s.height; ++y) {
    for (int x = 0; x < s.width; ++x) img.pixels[static_cast<size_t>(y) * s.width + x] = s.rgbAt(x, y);
  }
  return img;
}

constexpr uint32_t kWhite = 0xFFFFFF;

VXPageOutline outlineOf(const Surface& s, const std::vector<POINT>& probes) {
  VXPageOutline out;
  out.width = s.width;
  out.height = s.height;
  int left = s.width, top = s.height, right = 0, bottom = 0;
  for (int y = 0; y < s.height; ++y) {
    int first = -1, last = -1;
    for (int x = 0; x < s.width; ++x) {
      if (s.rgbAt(x, y) == kWhite) continue;
      if (first < 0) first = x;
      last = x;
    }
    if (first < 0) continue;
    left = std::min(left, first);
    right = std::max(right, last + 1);
    top = std::min(top, y);
    bottom = y + 1;
  }
  if (left < right) out.drawn = RECT{left, top, right, bottom};
  for (const POINT& p : probes) {
    const bool inside = p.x >= 0 && p.y >= 0 && p.x < s.width && p.y < s.height;
    out.probes.push_back(inside ? s.rgbAt(p.x, p.y) : kWhite);
  }
  return out;
}

}  // namespace

namespace detail {
void printerDcDeleted(HDC dc) {
  std::lock_guard<std::mutex> g(g_printLock);
  printers().erase(dc);
}
}  // namespace detail

HDC createPrinterDC(const VXPrinterSpec& spec, std::shared_ptr<VXPrintRecord> record) {
  if (spec.width <= 0 || spec.height <= 0 || spec.width > kMaxPrinterSide || spec.height > kMaxPrinterSide ||
      spec.dpi <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  HDC dc = makePrinterDc(spec.width, spec.height, spec.dpi);
  if (!dc) return nullptr;
  std::lock_guard<std::mutex> g(g_printLock);
  Printer& p = printers()[dc];
  p.spec = spec;
  p.record = record ? record : std::make_shared<VXPrintRecord>();
  return dc;
}

int StartDocA(HDC dc, const DOCINFOA* doc) {
  std::lock_guard<std::mutex> g(g_printLock);
  auto it = printers().find(dc);
  if (it == printers().end() || it->second.inDoc) return kSpError;
  Printer& p = it->second;
  p.inDoc = true;
  p.spooled.clear();
  p.failure = VXWriteFailure{};
  p.title = doc && doc->lpszDocName ? doc->lpszDocName : "";
  p.record->documents.push_back(p.title);
  return static_cast<int>(p.record->documents.size());
}

int StartPage(HDC dc) {
  std::shared_ptr<Surface> page;
  {
    std::lock_guard<std::mutex> g(g_printLock);
    auto it = printers().find(dc);
    if (it == printers().end() || !it->second.inDoc || it->second.inPage) return kSpError;
    page = Surface::make(it->second.spec.width, it->second.spec.height, 32, true);
    if (!page) return kSpError;
    page->fill(RECT{0, 0, page->width, page->height}, 0xFFFFFF);
    it->second.inPage = true;
  }
  return setDcSurface(dc, page) ? 1 : kSpError;
}

int EndPage(HDC dc) {
  std::shared_ptr<Surface> page = dcSurface(dc);
  std::unique_lock<std::mutex> g(g_printLock);
  auto it = printers().find(dc);
  if (it == printers().end() || !it->second.inPage || !page) return kSpError;
  Printer& p = it->second;
  p.inPage = false;
  if (p.spec.kind == VXPrinterSpec::kOutline) {
    p.record->outlines.push_back(outlineOf(*page, p.record->probes));
    g.unlock();
    // Let go of the page before the next one is made: the outline printer
    // holds at most one page's pixels.
    page.reset();
    (void)setDcSurface(dc, nullptr);  // false only for a DC deleted meanwhile
    return 1;
  }
  VXWinImage img = imageOf(*page);
  switch (p.spec.kind) {
    case VXPrinterSpec::kOutline:
      break;
    case VXPrinterSpec::kRecording:
      p.record->pages.push_back(std::move(img));
      break;
    case VXPrinterSpec::kPngFiles:
    case VXPrinterSpec::kPdfFile:
      p.spooled.push_back(img);
      p.record->pages.push_back(std::move(img));
      break;
  }
  return 1;
}

int EndDoc(HDC dc) {
  std::lock_guard<std::mutex> g(g_printLock);
  auto it = printers().find(dc);
  if (it == printers().end() || !it->second.inDoc) return kSpError;
  Printer& p = it->second;
  p.inDoc = false;
  p.inPage = false;
  ++p.record->endedDocuments;
  std::vector<VXWinImage> pages = std::move(p.spooled);
  p.spooled.clear();
  if (int error = 0; p.spec.kind == VXPrinterSpec::kPdfFile &&
                     !writePdf(p.spec.output, pages, p.spec.dpi, p.title, &error)) {
    p.failure = VXWriteFailure{p.spec.output, error};
    return kSpError;
  }
  if (p.spec.kind == VXPrinterSpec::kPngFiles) {
    for (size_t i = 0; i < pages.size(); ++i) {
      // The page number replaces the first "%d" of the pattern (the pattern
      // is never used as a format string).
      std::string name = p.spec.output;
      const size_t at = name.find("%d");
      if (at != std::string::npos) name.replace(at, 2, std::to_string(i + 1));
      if (int error = 0; !writePng(pages[i], name, &error)) {
        p.failure = VXWriteFailure{name, error};
        return kSpError;
      }
    }
  }
  return 1;
}

// The job is deleted: its spooled pages never reach a file, so a file that
// was there keeps its bytes and none is made.
int AbortDoc(HDC dc) {
  std::lock_guard<std::mutex> g(g_printLock);
  auto it = printers().find(dc);
  if (it == printers().end() || !it->second.inDoc) return kSpError;
  it->second.inDoc = false;
  it->second.inPage = false;
  it->second.spooled.clear();
  return 1;
}

// ---- PDF ----

namespace {

// The PDF string of a UTF-8 text.
std::string pdfTextString(std::string_view text) {
  bool plain = true;
  for (unsigned char c : text) plain = plain && c >= 0x20 && c < 0x7F;
  if (plain) {
    // A literal string: only the delimiters and the escape character itself
    // need a backslash.
    std::string out = "(";
    for (char c : text) {
      if (c == '(' || c == ')' || c == '\\') out += '\\';
      out += c;
    }
    return out + ")";
  }
  // Anything else (non-ASCII, control characters) as UTF-16BE with its byte
  // order mark, written in hex so no byte of the name reaches the file raw.
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = "<FEFF";
  for (char16_t unit : utf8ToUtf16(text)) {
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
  }
  return out + ">";
}

}  // namespace

bool writePdf(const std::string& path, const std::vector<VXWinImage>& pages, int dpi, std::string_view title,
              int* error) {
  if (error != nullptr) *error = 0;
  if (pages.empty() || dpi <= 0) return false;
  std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<size_t> offsets;  // of objects 1..n
  auto begin = [&](size_t number) {
    if (offsets.size() < number) offsets.resize(number);
    offsets[number - 1] = out.size();
    out += std::to_string(number) + " 0 obj\n";
  };
  // Objects: 1 catalog, 2 page tree, then per page: page, contents, image;
  // the document information last.
  const size_t n = pages.size();
  begin(1);
  out += "<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
  begin(2);
  out += "<< /Type /Pages /Count " + std::to_string(n) + " /Kids [";
  for (size_t i = 0; i < n; ++i) out += std::to_string(3 + 3 * i) + " 0 R ";
  out += "] >>\nendobj\n";
  for (size_t i = 0; i < n; ++i) {
    const VXWinImage& img = pages[i];
    if (img.width <= 0 || img.height <= 0) return false;
    const size_t page = 3 + 3 * i, contents = page + 1, image = page + 2;
    // Page size in points: one image pixel per printer dot.
    char w[64], h[64];
    std::snprintf(w, sizeof w, "%.4f", img.width * 72.0 / dpi);
    std::snprintf(h, sizeof h, "%.4f", img.height * 72.0 / dpi);
    const std::string size = std::string(w) + " " + h;
    begin(page);
    out += "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + size + "] /Resources << /XObject << /Im0 " +
           std::to_string(image) + " 0 R >> >> /Contents " + std::to_string(contents) + " 0 R >>\nendobj\n";
    const std::string draw = "q " + std::string(w) + " 0 0 " + h + " 0 0 cm /Im0 Do Q\n";
    begin(contents);
    out += "<< /Length " + std::to_string(draw.size()) + " >>\nstream\n" + draw + "endstream\nendobj\n";
    std::vector<uint8_t> rgb(static_cast<size_t>(img.width) * img.height * 3);
    for (size_t k = 0; k < img.pixels.size(); ++k) {
      rgb[k * 3] = static_cast<uint8_t>(img.pixels[k] >> 16);
      rgb[k * 3 + 1] = static_cast<uint8_t>(img.pixels[k] >> 8);
      rgb[k * 3 + 2] = static_cast<uint8_t>(img.pixels[k]);
    }
    uLongf packedSize = compressBound(static_cast<uLong>(rgb.size()));
    std::vector<uint8_t> packed(packedSize);
    if (compress2(packed.data(), &packedSize, rgb.data(), static_cast<uLong>(rgb.size()), 6) != Z_OK)
      return false;
    begin(image);
    out += "<< /Type /XObject /Subtype /Image /Width " + std::to_string(img.width) + " /Height " +
           std::to_string(img.height) +
           " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode /Length " +
           std::to_string(packedSize) + " >>\nstream\n";
    out.append(reinterpret_cast<const char*>(packed.data()), packedSize);
    out += "\nendstream\nendobj\n";
  }
  const size_t info = 3 + 3 * n;
  begin(info);
  out += "<< /Title " + pdfTextString(title) + " /Producer (Veltro) >>\nendobj\n";
  const size_t xref = out.size();
  out += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t off : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R /Info " +
         std::to_string(info) + " 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  const int written = platformReplaceFile(path.c_str(), out.data(), out.size(), 0666);
  if (error != nullptr) *error = written;
  return written == 0;
}

VXWriteFailure printerWriteFailure(HDC dc) {
  std::lock_guard<std::mutex> g(g_printLock);
  auto it = printers().find(dc);
  return it == printers().end() ? VXWriteFailure{} : it->second.failure;
}

}  // namespace Vantrel::win
