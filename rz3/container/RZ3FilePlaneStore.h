#pragma once

#include <memory>

#include "rz3/container/RZ3MSPTable.h"
#include "rz3/container/RZ3PlaneStore.h"

namespace Vantrel {

class RZ3BandSet;
class RZ3SubblockPlane;

// The plane store of a file: scans the planeset once and keeps, per
// subblock, where its first stored plane lies (full or partial table).
class RZ3FilePlaneStore final : public RZ3PlaneStore {
 public:
  static constexpr int kModelFull = 2;
  static constexpr int kModelPartial = 3;
  static constexpr int kModelAutomatic = 4;

  RZ3FilePlaneStore(const RZ3ImageInfo& info, int memoryModel);

  // Builds the table and scans the planeset (data at dataPosition) through
  // the reader.
  VXStatus init(RZ3PlaneReader& reader, int64_t dataPosition);
  VXStatus addRun(const RZ3PlaneDesc& desc, const RZ3RunPosition& run);
  // Releases the records, then reads the subblock's planes when the table
  // knows them; found is false for a subblock with no stored plane.
  VXStatus readSubblock(const RZ3PlaneDesc& desc, const RZ3BandSet& bands, RZ3PlaneReader& reader,
                        bool& found, RZ3SubblockPlane* records);

  const RZ3MSPTable* table() const { return m_table.get(); }
  int memoryModel() const { return m_memoryModel; }

 private:
  std::unique_ptr<RZ3MSPTable> m_table;
  RZ3PlaneDesc m_lastRun;
  bool m_lastValid = false;
  int m_memoryModel;
};

}  // namespace Vantrel
