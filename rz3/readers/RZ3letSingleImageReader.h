#pragma once

#include "rz3/readers/RZ3SingleImageReader.h"
#include "rz3/readers/RZ3letReaderFace.h"

namespace Vantrel {

// The streamed reader of one RZ3 image of an Orxlet stream.
class RZ3letSingleImageReader final : public RZ3letReaderFace<RZ3SingleImageReader> {
 public:
  // A new reader with one reference, or null when memory runs out.
  static RZ3letSingleImageReader* create();

 private:
  RZ3letSingleImageReader() = default;
  ~RZ3letSingleImageReader() override = default;
};

}  // namespace Vantrel
