#pragma once

// Small helpers shared by the filters of this area.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/base/VXStatus.h"
#include "foundation/base/VXUtilException.h"
#include "foundation/model/VXIMetadataDatabase.h"
#include "foundation/model/VXIPixel.h"

namespace Vantrel {
namespace VXIFilterSupport {

// Runs f, turning the library exception into its code, allocation
// failures into 8 and anything else into 1, so that no exception leaves a
// status-returning hook.
template <class F>
VXStatus guarded(F&& f) noexcept {
  return statusOfAnyCall(std::forward<F>(f), VX_ERR_NO_MEMORY, VX_ERR_FAILURE);
}

// The band indexes of a pixel's samples, in sample order.
inline std::vector<uint16_t> bandIndexes(const VXIPixel& pixel) {
  std::vector<uint16_t> v(pixel.getNumBands());
  for (uint16_t i = 0; i < pixel.getNumBands(); ++i) {
    const int32_t b = pixel.getSample(i)->getBandIndex();
    v[i] = static_cast<uint16_t>(b < 0 ? 0xFFFF : b);
  }
  return v;
}

// A new pixel of the chosen samples of source (indexes beyond it skipped).
inline std::unique_ptr<VXIPixel> selectBands(const VXIPixel& source, const std::vector<uint16_t>& list) {
  return std::make_unique<VXIPixel>(source, list.data(), static_cast<uint16_t>(list.size()));
}

// Adds an input's name record to names (joined by ", ") and its input file
// size record to totalSize, for the stages that summarise their inputs. A
// missing, empty or mistyped record adds nothing.
inline void addInputSummary(const VXIMetadataDatabase& metadata, std::string& names, double& totalSize) {
  const VXIMetadataRecord* rec = nullptr;
  if (metadata.getByTag(VXI_TAG_INPUT_NAME, rec) == VX_OK && rec != nullptr &&
      rec->getDataType() == VXI_MD_ASCII) {
    uint32_t count = 0;
    const auto* texts = static_cast<const char* const*>(rec->getVectorData(count));
    if (texts != nullptr && count > 0 && texts[0] != nullptr && texts[0][0] != '\0') {
      if (!names.empty()) names += ", ";
      names += texts[0];
    }
  }
  if (metadata.getByTag(VXI_TAG_INPUT_FILE_SIZE, rec) == VX_OK && rec != nullptr &&
      rec->getDataType() == VXI_MD_FLOAT64 && rec->getScalarData() != nullptr) {
    double v = 0.0;
    std::memcpy(&v, rec->getScalarData(), sizeof v);
    totalSize += v;
  }
}

}  // namespace VXIFilterSupport
}  // namespace Vantrel
