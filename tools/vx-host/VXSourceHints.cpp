#include "tools/vx-host/VXSourceHints.h"

#include <strings.h>

#include <memory>

#include "foundation/base/VXFilePath.h"
#include "foundation/base/VXIOFileStream.h"
#include "foundation/model/VXICountedRef.h"
#include "rz3/readers/OrvexImageStageManager.h"
#include "sources/jpeg2000/J2KRefusal.h"
#include "sources/jpeg2000/Jpeg2000ReaderManager.h"
#include "sources/jpeg2000/Jpeg2000ReaderSource.h"

namespace Vantrel::tools {

namespace {

enum class Kind { kNone, kWavelet, kJpeg2000 };

const char* kindName(Kind k) {
  return k == Kind::kWavelet ? "a wavelet (RZ2, RZ3 or RZ4) file" : "a JPEG 2000 file";
}
const char* typeOf(Kind k) { return k == Kind::kWavelet ? "image/x-orvex-image" : "image/jpeg2000"; }

// The kind the plug-in takes the file for: its type=, else its name's
// extension (the names vx-host's usage lists).
Kind claimedKind(const std::string& path, const std::string& typeParam) {
  if (typeParam == "image/x-orvex-image") return Kind::kWavelet;
  if (typeParam == "image/jpeg2000") return Kind::kJpeg2000;
  if (!typeParam.empty()) return Kind::kNone;
  const size_t dot = path.rfind('.'), slash = path.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return Kind::kNone;
  const std::string ext = path.substr(dot + 1);
  for (const char* e : {"rz2", "rz3", "rz4", "orx"})
    if (strcasecmp(ext.c_str(), e) == 0) return Kind::kWavelet;
  for (const char* e : {"jp2", "jpx", "jpf", "j2k", "jpc"})
    if (strcasecmp(ext.c_str(), e) == 0) return Kind::kJpeg2000;
  return Kind::kNone;
}

// The kind the file's first bytes say.
Kind bytesKind(const VXFilePath& path) {
  int generation = 0;
  bool raster = false;
  if (OrvexImageStageManager::getGenerationOfFile(path, generation, raster) == VX_OK) return Kind::kWavelet;
  VXIOFileStream stream;
  if (stream.init(path, "rb") != VX_OK || stream.open() != VX_OK) return Kind::kNone;
  int kind = 0;
  const bool jpeg2000 = Jpeg2000ReaderStreamSource::sniffJpeg2000Stream(&stream, kind) == VX_OK && kind != 0;
  (void)stream.close();  // only read
  return jpeg2000 ? Kind::kJpeg2000 : Kind::kNone;
}

// Why the JPEG 2000 reader refuses a file, opened as the plug-in opens it
// (its header and survey; nothing is decoded): what it does not read
// (components that differ, High-Throughput code-blocks) in the words of its
// open, or the limit that refused it with what an encoder can change;
// empty when neither refuses it.
std::string refusalOf(const VXFilePath& path) {
  auto manager = VXICountedRef<Jpeg2000ReaderManager>::adopting(Jpeg2000ReaderManager::create());
  auto source = std::make_unique<Jpeg2000ReaderStreamSource>();
  if (!manager.get() || source->openFile(path, true) != VX_OK) return {};
  const Jpeg2000ReaderSource* opened = source.get();
  // The manager reads every image as it opens: a refusal fails its open.
  VXStatus st = manager->open(source.release(), true);
  if (st == VX_OK) st = manager->setStageSettings(0, true, -1.0);
  VXIImageStage* made = nullptr;
  if (st == VX_OK) st = manager->createImageStage(0, &made);
  const auto stage = VXICountedRef<VXIImageStage>::adopting(made);
  const J2KOpenFigures* figures = opened->getOpenFigures(0);
  return st != VX_OK && figures != nullptr ? describeRefusal(*figures) : std::string();
}

}  // namespace

std::vector<std::string> localFileHints(const std::string& path, const std::string& typeParam,
                                        VXStatus status) {
  std::vector<std::string> hints;
  const VXFilePath file(path.c_str(), VX_TEXT_UTF8);
  const Kind claimed = claimedKind(path, typeParam);
  const Kind bytes = bytesKind(file);
  const std::string how = typeParam.empty() ? "its name" : "type=" + typeParam;
  if (bytes != Kind::kNone && bytes != claimed) {
    hints.push_back(path + " is " + kindName(bytes) + " by its bytes, which " + how +
                    " does not say (the plug-in knows a file by its type=, else by its name): give type=" +
                    typeOf(bytes));
  } else if (bytes == Kind::kNone && claimed != Kind::kNone && status != VX_ERR_J2K_TOO_COSTLY) {
    hints.push_back(path + " is taken for " + kindName(claimed) + " by " + how +
                    ", but does not start as one (" +
                    (claimed == Kind::kWavelet ? "with the bytes \"vorx\""
                                               : "with a JP2 signature box, or a codestream's SOC and SIZ") +
                    "); the plug-in opens wavelet and JPEG 2000 files only, vx-scene reads TIFF, JPEG, PNG "
                    "and BMP files too");
  }
  // The JPEG 2000 reader's own statuses (509xx).
  if (status / 100 == 509 && bytes == Kind::kJpeg2000) {
    if (const std::string limit = refusalOf(file); !limit.empty()) hints.push_back(path + ": " + limit);
  }
  return hints;
}

}  // namespace Vantrel::tools
