#pragma once

// The file writers of Save As, in the order of the dialog's filter list.
#include <cstdint>
#include <string>

#include "foundation/base/VXStatus.h"
#include "platform/VXPlatformReplacement.h"

namespace Vantrel {

class VXIImageStage;
class VXIScene;

struct ExportWriterInfo {
  const char* extension;
  const char* description;
  bool worldFile;
};
inline constexpr int32_t kExportWriterCount = 6;
extern const ExportWriterInfo kExportWriters[kExportWriterCount];

// Writes scene of stage to path with writer index (0..5): constructs the
// writer, initialises it over the stage, sets the strip height, the world
// file and the path, writes; the first failure. 3 for an unknown index.
// *failure, when given, is the writer's account of a failed write (which
// file, and the system's errno).
VXStatus writeExport(int32_t writerIndex, VXIImageStage* stage, const std::string& path,
                     const VXIScene& scene, int stripHeight, VXWriteFailure* failure = nullptr);

}  // namespace Vantrel
