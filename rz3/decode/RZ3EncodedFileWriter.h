#pragma once

#include <cstdint>
#include <vector>

#include "foundation/base/VXIOStreamInf.h"
#include "foundation/base/VXStatus.h"
#include "rz3/decode/RZ3LosslessEncoder.h"

namespace Vantrel {

class RZ3PacketDB;

// Writes what RZ3LosslessEncoder produced as a one-image RZ3 or RZ4 file
// through the container's production writers: lead record, image header,
// an image-properties metadata block when there is a georeference, and the
// planeset in the encoder's layout and subblock order.
class RZ3EncodedFileWriter {
 public:
  struct Georeference {
    bool present = false;
    // Map position of the centre of the upper-left pixel and pixel size
    // (y negative for north-up images).
    double upperLeftX = 0, upperLeftY = 0, xResolution = 1, yResolution = -1;
    // A classic metadata block (records between "IMAGE::SOM" and
    // "IMAGE::EOM") stored as the image's metadata packet when not empty;
    // this is where the coordinate system's WKT travels.
    std::vector<uint8_t> classicMetadata;
  };

  // stream: an open, writable stream positioned at the file start.
  static VXStatus write(const RZ3LosslessEncoder::Result& image, const Georeference& geo, bool rz4,
                        VXIOStreamInf& stream);
  // Adds the image-properties metadata packet that carries the
  // georeference of image imageId. Memory exhaustion throws.
  static VXStatus addGeoreference(RZ3PacketDB& db, const Georeference& geo, uint32_t imageId);
  // The planeset body alone: every plane descriptor in the image's subblock
  // order, stored or skipped, in the encoder's layout.
  static VXStatus writePlaneset(const RZ3LosslessEncoder::Result& image, VXIOStreamInf& stream);
  // Convenience form: replaces the file at path whole (replaceFileWith: a
  // link at the name is refused, a failure keeps the old file); *systemError,
  // when given, the errno of a system call that failed.
  static VXStatus writeFile(const RZ3LosslessEncoder::Result& image, const Georeference& geo, bool rz4,
                            const char* path, int* systemError = nullptr);
};

}  // namespace Vantrel
