#pragma once

#include <cstdint>
#include <memory>

#include "foundation/base/VXIOStreamInf.h"
#include "foundation/base/VXStatus.h"
#include "rz3/container/RZ3PlaneDesc.h"

namespace Vantrel {

class RZ3SubblockPlane;
class VXIODynamicMemStream;

// Receives the planes of an image, every descriptor in order, stored
// (writePlane) or not (skipPlane/skipPlanes).
class RZ3PlaneWriter {
 public:
  RZ3PlaneWriter(uint8_t orderKind, uint8_t layout, bool wideOffsets)
      : m_orderKind(orderKind), m_layout(layout), m_wideOffsets(wideOffsets) {}
  virtual ~RZ3PlaneWriter() = default;

  virtual VXStatus begin() = 0;
  virtual VXStatus writePlane(const RZ3PlaneDesc& desc, const RZ3SubblockPlane& plane) = 0;
  virtual VXStatus skipPlane() = 0;
  virtual VXStatus skipPlanes(uint64_t count) = 0;
  virtual VXStatus end() = 0;

  uint8_t orderKind() const { return m_orderKind; }
  uint8_t layout() const { return m_layout; }
  bool wideOffsets() const { return m_wideOffsets; }

 protected:
  uint8_t m_orderKind;
  uint8_t m_layout;
  bool m_wideOffsets;
};

// Writes a planeset body (ordering byte, layout byte, the layout's fixed
// fields, plane headers and plane bytes) into an output stream. Consecutive
// skips, across bands and subblocks, become one skip record.
class RZ3FilePlaneWriter : public RZ3PlaneWriter {
 public:
  VXStatus writePlane(const RZ3PlaneDesc& desc, const RZ3SubblockPlane& plane) override;
  VXStatus skipPlane() override;
  VXStatus skipPlanes(uint64_t count) override;
  uint64_t planeCount() const { return m_planeCount; }

 protected:
  RZ3FilePlaneWriter(uint8_t orderKind, uint8_t layout, bool wideOffsets, VXIOStreamInf* output,
                     bool has16BitField)
      : RZ3PlaneWriter(orderKind, layout, wideOffsets), m_output(output), m_has16BitField(has16BitField) {}
  VXStatus beginCommon();
  VXStatus flushSkips();

  VXIOStreamInf* m_output;
  bool m_has16BitField;
  VXIOStreamInf* m_headerSink = nullptr;
  VXIOStreamInf* m_dataSink = nullptr;
  int64_t m_bodyStart = 0;
  uint64_t m_pendingSkips = 0;
  uint64_t m_planeCount = 0;
};

// Layout 0: every header directly followed by its plane's fields and bytes.
class RZ3InterleavedPlaneWriter final : public RZ3FilePlaneWriter {
 public:
  RZ3InterleavedPlaneWriter(uint8_t orderKind, VXIOStreamInf* output, bool has16BitField);
  VXStatus begin() override;
  VXStatus end() override;
};

// Layout 2: the plane bytes first, the headers collected aside and copied
// after them; the body's fixed fields give the header area's offset.
class RZ3DataFirstPlaneWriter final : public RZ3FilePlaneWriter {
 public:
  // headerArea: a stream to collect the headers in, or null for an owned
  // memory stream.
  RZ3DataFirstPlaneWriter(uint8_t orderKind, VXIOStreamInf* output, VXIOStreamInf* headerArea,
                          bool has16BitField, bool wideOffsets = true);
  ~RZ3DataFirstPlaneWriter() override;
  bool isReady() const { return m_headerArea != nullptr; }
  VXStatus begin() override;
  VXStatus end() override;

 private:
  std::unique_ptr<VXIODynamicMemStream> m_ownedArea;
  VXIOStreamInf* m_headerArea = nullptr;
  int64_t m_areaStart = 0;
};

// Layout 0 or 2 (data first, always with wide offsets); null for another
// layout or when the writer cannot be set up.
std::unique_ptr<RZ3FilePlaneWriter> createFilePlaneWriter(uint8_t orderKind, uint8_t layout,
                                                          VXIOStreamInf* output, VXIOStreamInf* headerArea,
                                                          bool has16BitField, void* positionTable = nullptr);

}  // namespace Vantrel
