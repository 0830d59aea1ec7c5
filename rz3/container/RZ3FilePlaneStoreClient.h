/*
 * Declares a plane store client that queries a file plane store's table and reads planes through a
 * plane reader it owns.
 */
#pragma once

#include <memory>

#include "rz3/container/RZ3PlaneReader.h"
#include "rz3/container/RZ3PlaneStoreClient.h"

namespace Vantrel {

class RZ3FilePlaneStore;

// Reads a file plane store's subblocks through a plane reader of its own.
class RZ3FilePlaneStoreClient final : public RZ3PlaneStoreClient {
 public:
  RZ3FilePlaneStoreClient(RZ3FilePlaneStore& store, std::unique_ptr<RZ3PlaneReader> reader);

  bool hasSubblock(int subband, int32_t index) override;
  bool hasAnyInRange(int subband, int32_t first, int32_t last) override;
  uint32_t countInRange(int subband, int32_t first, int32_t last) override;
  // Always reports no change.
  bool hasChanged() override { return false; }
  VXStatus readPlanes(int subband, int32_t index, RZ3SubblockPlane* records) override;

  VXStatus openStream() { return m_reader->openStream(); }
  VXStatus closeStream() { return m_reader->closeStream(); }

 private:
  // Held by reference, so the store must outlive the client.
  RZ3FilePlaneStore& m_fileStore;
  // openStream and closeStream forward to this reader.
  std::unique_ptr<RZ3PlaneReader> m_reader;
};

}  // namespace Vantrel
