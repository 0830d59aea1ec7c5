#pragma once

#include "rz3/readers/RZ3SingleImageReaderBase.h"

namespace Vantrel {

// The reader of one RZ3 image of a container. It decodes every band and
// lets the reader base pick and order the requested ones.
class RZ3SingleImageReader : public RZ3SingleImageReaderBase {
 public:
  // A new reader with one reference, or null when memory runs out.
  static RZ3SingleImageReader* create();

 protected:
  RZ3SingleImageReader() : RZ3SingleImageReaderBase(false) {}
  ~RZ3SingleImageReader() override = default;
};

}  // namespace Vantrel
