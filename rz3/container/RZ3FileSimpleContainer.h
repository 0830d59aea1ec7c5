#pragma once

#include <memory>

#include "foundation/base/VXIOStreamInf.h"
#include "rz3/container/RZ3Container.h"

namespace Vantrel {

// A container read from a byte stream. Without keep-open the stream is open
// only while an operation reads packets, so that many files can be shown
// without holding their handles.
class RZ3FileSimpleContainer final : public RZ3Container {
 public:
  // The stream is borrowed and must outlive the container.
  RZ3FileSimpleContainer(VXIOStreamInf* stream, bool keepOpen);

  VXStatus open() override;
  const char* getSourceName() override;

  VXStatus openStream();
  VXStatus closeStream();
  // A new stream on the same data, opened and positioned where the
  // container's stream is; null on failure. Owned by the caller.
  VXIOStreamInf* cloneStream();
  // A stream over the RZ2 file embedded in the image's type-7 packet.
  VXStatus openEmbeddedRZ2(uint32_t imageId, std::unique_ptr<VXIOStreamInf>& out);

  VXIOStreamInf* stream() const { return m_stream; }
  int64_t streamSize() const { return m_streamSize; }
  bool keepOpen() const { return m_keepOpen; }

 protected:
  VXStatus readDatabase() override;

 private:
  VXIOStreamInf* m_stream;
  int64_t m_streamSize = 0;
  bool m_keepOpen;
};

}  // namespace Vantrel
