#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/base/VXStatus.h"
#include "rz3/container/RZ3ImageInfo.h"
#include "rz3/container/RZ3PacketDB.h"
#include "rz3/container/RZ3PlaneDesc.h"

namespace Vantrel {

class RZ3Container;
class RZ3FilePlaneStore;
class RZ3FileSimpleImageSource;
class RZ3ImageSource;
class RZ3PlanesetPacket;
class RZ3PlaneStore;
class RZ3PlaneStoreClient;
class RZ3SubblockPlane;

// Access to an image's compressed bit-planes: finds its planeset, builds
// the plane store and hands out store clients.
class RZ3PlaneSource {
 public:
  // The image source is borrowed and must outlive the plane source.
  explicit RZ3PlaneSource(RZ3ImageSource& imageSource) : m_imageSource(imageSource) {}
  virtual ~RZ3PlaneSource() = default;

  virtual VXStatus initialize();
  // A new client owned by the caller, or null.
  virtual std::unique_ptr<RZ3PlaneStoreClient> createPlaneStoreClient() = 0;

  const RZ3ImageInfo* getImageInfo() const { return m_info.get(); }
  // Borrowed: the image source this plane source was made for.
  RZ3ImageSource& getImageSource() const { return m_imageSource; }
  const RZ3PlanesetPacket* getPlanesetPacket() const { return m_packet; }
  RZ3PlaneStore* getPlaneStore() const { return m_store; }
  RZ3Container* getContainer() const;
  RZ3Version getContainerVersion() const;

 protected:
  RZ3ImageSource& m_imageSource;
  RZ3PlaneStore* m_store = nullptr;
  std::unique_ptr<RZ3ImageInfo> m_info;
  RZ3PlanesetPacket* m_packet = nullptr;
};

// Memory models of the position table.
inline constexpr int kRZ3MemoryModelFull = 2;
inline constexpr int kRZ3MemoryModelPartial = 3;
inline constexpr int kRZ3MemoryModelAutomatic = 4;

class RZ3FileSimplePlaneSource final : public RZ3PlaneSource {
 public:
  // Beyond this full-table estimate the automatic model keeps only a partial
  // table (256 MiB).
  static constexpr uint64_t kFullTableBudget = 0x10000000;

  RZ3FileSimplePlaneSource(RZ3FileSimpleImageSource& imageSource, int memoryModel);
  ~RZ3FileSimplePlaneSource() override;

  VXStatus initialize() override;
  std::unique_ptr<RZ3PlaneStoreClient> createPlaneStoreClient() override;

  // Adds each stored plane's length to its band's total.
  VXStatus getStoredBandSizes(std::vector<uint64_t>& totals);
  static uint64_t estimateFullMemory(const RZ3ImageInfo& info, const RZ3PlanesetPacket& packet);
  // The model after the environment override, the automatic choice and the
  // planeset's order and layout.
  static int settleMemoryModel(int requested, const RZ3ImageInfo& info, const RZ3PlanesetPacket& packet);
  int memoryModel() const { return m_memoryModel; }
  RZ3FilePlaneStore* filePlaneStore() const { return m_fileStore.get(); }

 private:
  RZ3FileSimpleImageSource& m_fileImageSource;
  std::unique_ptr<RZ3FilePlaneStore> m_fileStore;
  int m_memoryModel;
};

// Walks every stored plane of an image (statistics).
class RZ3PlaneInfoTool {
 public:
  class PlaneVisitor {
   public:
    virtual ~PlaneVisitor() = default;
    virtual VXStatus visit(const RZ3PlaneDesc& desc, const RZ3SubblockPlane& record) = 0;
  };

  ~RZ3PlaneInfoTool();
  VXStatus init(RZ3PlaneSource& source);
  VXStatus visit(PlaneVisitor& visitor);

 private:
  RZ3PlaneSource* m_source = nullptr;
  std::unique_ptr<RZ3PlaneStoreClient> m_client;
};

}  // namespace Vantrel
