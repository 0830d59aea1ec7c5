#pragma once

#include "foundation/base/VXStatus.h"

namespace Vantrel {

class VXIMetadataDatabase;

// Base of the readers that fill a metadata database from a stream layout.
class VXIMetadataReader {
 public:
  // The database is borrowed and must outlive the reader.
  explicit VXIMetadataReader(VXIMetadataDatabase* target) : m_target(target) {}
  virtual ~VXIMetadataReader() = default;
  VXIMetadataReader(const VXIMetadataReader&) = delete;
  VXIMetadataReader& operator=(const VXIMetadataReader&) = delete;

  virtual VXStatus read() = 0;

 protected:
  VXIMetadataDatabase* m_target;
};

}  // namespace Vantrel
