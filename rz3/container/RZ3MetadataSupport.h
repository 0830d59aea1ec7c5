#pragma once

#include <memory>

#include "foundation/base/VXIOStreamInf.h"
#include "foundation/base/VXStatus.h"
#include "rz3/container/DB.h"
#include "rz3/container/RZ3List.h"
#include "rz3/container/RZ3MetadataDesc.h"

namespace Vantrel {

class RZ3Container;
class RZ3ImageProperties;
class RZ3MetadataSupport;

// Produces a metadata block into a stream.
class RZ3MetadataAdderDelegate {
 public:
  virtual ~RZ3MetadataAdderDelegate() = default;
  virtual VXStatus copyTo(const RZ3MetadataDesc& desc, VXIOStreamInf& target) = 0;
  virtual bool wantsLengthPrefix() const { return true; }
};

// Holds a block (read once from the source) and copies it on request.
class CopierDelegate final : public RZ3MetadataAdderDelegate {
 public:
  explicit CopierDelegate(std::unique_ptr<VXIOStreamInf> stream) : m_stream(std::move(stream)) {}
  VXStatus copyTo(const RZ3MetadataDesc& desc, VXIOStreamInf& target) override;

 private:
  std::unique_ptr<VXIOStreamInf> m_stream;
};

// The body of a copied metadata packet: u32 length, then the block.
class RZ3MetadataInternalAdderDelegate final : public DBIndirectStreamDelegate {
 public:
  RZ3MetadataInternalAdderDelegate(const RZ3MetadataDesc& desc, std::unique_ptr<CopierDelegate> copier)
      : m_desc(desc), m_copier(std::move(copier)) {}
  VXStatus writeTo(VXIOStreamInf& target) override;

 private:
  RZ3MetadataDesc m_desc;
  std::unique_ptr<CopierDelegate> m_copier;
};

// A container's index of its metadata packets; copies chosen packets into
// another database as indirect objects written with that database.
class RZ3MetadataSupport {
 public:
  class Action {
   public:
    explicit Action(int32_t kind) : kind(kind) {}
    virtual ~Action() = default;
    virtual VXStatus applyTo(DB& database) = 0;
    int32_t kind;
  };
  class CopyAction final : public Action {
   public:
    static constexpr int32_t kKind = 2;
    CopyAction(const RZ3MetadataDesc& desc, RZ3MetadataSupport& support)
        : Action(kKind), desc(desc), support(support) {}
    VXStatus applyTo(DB& database) override;
    RZ3MetadataDesc desc;
    RZ3MetadataSupport& support;
  };

  // The container is borrowed and may be null.
  explicit RZ3MetadataSupport(RZ3Container* container) : m_container(container) {}
  ~RZ3MetadataSupport();

  VXStatus findAll();
  bool hasDescriptor(const RZ3MetadataDesc& desc) const;
  // Writes the block (without its length prefix) into the stream.
  VXStatus writeMetadata(const RZ3MetadataDesc& desc, VXIOStreamInf& stream);
  VXStatus scheduleCopy(const RZ3MetadataDesc& desc);
  VXStatus scheduleAll(bool excludeOnly);
  VXStatus execute(DB* target);
  // Reads the image's properties record (kind 3) when there is one.
  VXStatus readImageProperties(uint32_t imageId, uint32_t colorCode, RZ3ImageProperties& properties,
                               bool& found);

  const RZ3List<RZ3MetadataDesc>& available() const { return m_available; }
  size_t pendingActions() const { return m_actions.size(); }

 private:
  RZ3List<Action*> m_actions;
  RZ3Container* m_container;
  RZ3List<RZ3MetadataDesc> m_available;
  RZ3List<RZ3MetadataDesc> m_scheduled;
};

}  // namespace Vantrel
