#pragma once

#include <cstdint>

#include "foundation/model/VXIMetadataReader.h"

namespace Vantrel {

class VXIOStreamInf;

// Longest tag name the classic layout is read with. Real names are a few
// dozen bytes; the cap keeps a hostile block from making us buffer the
// stream's whole length as one name.
inline constexpr uint32_t VXI_CLASSIC_MAX_NAME = 65536;
// Most dimensions a classic record may declare.
inline constexpr uint32_t VXI_CLASSIC_MAX_DIMS = 10;

// Reads one classic metadata block (a short header, then self-describing
// big-endian records between "IMAGE::SOM" and "IMAGE::EOM") from a stream
// positioned at its start into the target database. A later record of a
// name replaces an earlier one.
class VXIMetadataClassicalReader : public VXIMetadataReader {
 public:
  // Both are borrowed.
  VXIMetadataClassicalReader(VXIMetadataDatabase* target, VXIOStreamInf* source)
      : VXIMetadataReader(target), m_source(source) {}

  // 0 at the end record or an empty name; 50505 for any malformed or short
  // block (records read before the fault stay in the database); a failure
  // of storing a record is returned as is.
  VXStatus read() override;

 private:
  VXIOStreamInf* m_source;
};

}  // namespace Vantrel
