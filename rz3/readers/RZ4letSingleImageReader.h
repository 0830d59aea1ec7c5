#pragma once

#include "rz3/readers/RZ3letReaderFace.h"
#include "rz3/readers/RZ4SingleImageReader.h"

namespace Vantrel {

// The streamed reader of one RZ4 image of an Orxlet stream.
class RZ4letSingleImageReader final : public RZ3letReaderFace<RZ4SingleImageReader> {
 public:
  // A new reader with one reference, or null when memory runs out.
  static RZ4letSingleImageReader* create();

 private:
  RZ4letSingleImageReader() = default;
  ~RZ4letSingleImageReader() override = default;
};

}  // namespace Vantrel
