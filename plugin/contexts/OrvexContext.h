#pragma once

#include <memory>

#include "foundation/base/VXFilePath.h"
#include "foundation/base/VXIOStreamInf.h"
#include "foundation/model/VXICountedRef.h"
#include "plugin/contexts/ImageFormatContext.h"
#include "rz3/readers/OrvexImageReader.h"

namespace Vantrel {

// A wavelet file of any generation, local or downloaded whole.
class OrvexContext : public ImageFormatContext {
 public:
  // Open hints the plug-in passes to the wavelet reader.
  static constexpr int32_t kMemoryUsageHint = 1;
  static constexpr int32_t kStreamUsageHint = 3;

  OrvexContext() = default;
  ~OrvexContext() override;

  // A local file; a point-cloud file is refused (1) after telling the user.
  VXStatus OpenPath(const VXFilePath& path);
  // A downloaded stream, which the context then owns.
  VXStatus OpenStream(std::unique_ptr<VXIOStreamInf> stream);

  VXIImageStage* GetImage() override;

 private:
  // Passes status on, keeping the reader's words for a failed open.
  VXStatus keepDamage(VXStatus status);

  VXICountedRef<OrvexImageReader> m_reader;
  VXIOStreamInf* m_stream = nullptr;
};

}  // namespace Vantrel
