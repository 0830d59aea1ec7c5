#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/base/VXStatus.h"
#include "foundation/model/VXIImageStageManager.h"

namespace Vantrel {

class OrvexSingleImageReaderBase;
class RZ3FileSimpleContainer;
class VXFilePath;
class VXIOStreamInf;

// The stage manager of a wavelet file or byte stream of any generation: it
// tells the generation from the lead record, opens the RZ3/RZ4 container
// when there is one, lists the images and makes one per-image reader per
// request.
//
// Generations are numbered two ways on purpose: the lead sniff answers 2, 3,
// 4 (RZ2, RZ3, RZ4); the per-image records hold 1, 2, 3.
class OrvexImageStageManager : public VXIImageStageManager {
 public:
  static constexpr int kSniffRZ2 = 2, kSniffRZ3 = 3, kSniffRZ4 = 4;
  static constexpr int32_t kRecordRZ2 = 1, kRecordRZ3 = 2, kRecordRZ4 = 3;
  // Container image-list kinds.
  static constexpr int32_t kKindRZ3 = 2, kKindEmbeddedRZ2 = 3, kKindRZ4 = 5;
  // With the automatic memory hint, files whose full plane tables would take
  // more than this many bytes are opened with partial tables.
  static constexpr int64_t kFullMemoryBudget = 0x10000000;
  static constexpr int32_t kMemoryHintAutomatic = 1, kMemoryHintPartial = 2;
  static constexpr int32_t kStreamHintKeepOpen = 2;

  struct ImageRecord {
    uint32_t imageId = 0;    // 0 for a whole RZ2 file
    int32_t generation = 0;  // kRecordRZ2 / kRecordRZ3 / kRecordRZ4
    uint8_t numLevels = 0;   // filled in when the image's reader is made
  };

  // 50607 without the "vorx" magic; 50614 for an unknown major version.
  static VXStatus getGenerationFromLead(const uint8_t lead[8], int& generation, bool& isRaster);
  // 50607 when the file cannot be opened or is shorter than the lead.
  static VXStatus getGenerationOfFile(const VXFilePath& path, int& generation, bool& isRaster);
  static VXStatus getGenerationOfFile(VXIOStreamInf& stream, int& generation, bool& isRaster);
  // The automatic hint becomes the partial one above the budget.
  static int32_t adjustMemoryHint(int32_t hint, int64_t fullMemoryEstimate) noexcept;

  // A new manager with one reference for the caller, or null.
  static OrvexImageStageManager* create();

  // 50613 when the file cannot be opened; otherwise as openStream, the
  // manager then owning the stream.
  VXStatus openPath(const VXFilePath& path, int32_t memoryUsageHint, int32_t streamUsageHint);
  // The stream stays the caller's and must outlive the manager.
  VXStatus openStream(VXIOStreamInf* stream, int32_t memoryUsageHint, int32_t streamUsageHint);

  // Null when index is not below the number of images.
  const ImageRecord* getImageRecord(int index) const;
  const ImageRecord* getAuxiliaryRecord() const { return m_auxiliary.get(); }
  VXStatus getVersion(uint8_t& major, uint8_t& minor, uint8_t& revision, uint8_t& build) const;
  // For readers made later.
  void setNumThreads(int32_t threads) noexcept { m_numThreads = threads; }
  int32_t getNumThreads() const noexcept { return m_numThreads; }
  int32_t getMemoryUsageHint() const noexcept { return m_memoryUsageHint; }
  int32_t getStreamUsageHint() const noexcept { return m_streamUsageHint; }
  // Borrowed; null for a whole RZ2 file or before open.
  RZ3FileSimpleContainer* getContainer() const noexcept { return m_container.get(); }
  // After a failed open: where and why the container's packets could not be
  // walked, or which part the image needs they end without, in words for a
  // person; empty when the failure lies elsewhere. Also set when the open
  // found no image, which fails only at the image's stage.
  const std::string& getOpenFailureText() const noexcept { return m_openFailureText; }
  // The lead record: "vorx" and the version bytes.
  void getLead(uint8_t lead[8]) const noexcept;

  VXStatus createImageStage(int index, VXIImageStage** stage) override;
  VXStatus createAuxiliaryImageStage(VXIImageStage** stage) override;

 protected:
  // Out of line: the members hold types the header only declares.
  OrvexImageStageManager();
  ~OrvexImageStageManager() override;

  VXStatus listImages(int count, int32_t memoryUsageHint, int32_t streamUsageHint);
  VXStatus openStreamContents(VXIOStreamInf* stream, int32_t memoryUsageHint, int32_t streamUsageHint);
  virtual VXStatus postOpen();
  virtual VXStatus createRZ2Reader(uint32_t imageId, OrvexSingleImageReaderBase** reader);
  virtual VXStatus createRZ3Reader(uint32_t imageId, OrvexSingleImageReaderBase** reader);
  virtual VXStatus createRZ4Reader(uint32_t imageId, OrvexSingleImageReaderBase** reader);

  // The reader's level count into the record, the thread count into the
  // reader, the reader to the caller.
  void finishStage(ImageRecord& record, OrvexSingleImageReaderBase* reader, VXIImageStage** stage);
  // The packets' words for a part they end without, kept as the open's.
  void describeMissingPart(const std::string& what);

  VXIOStreamInf* m_stream = nullptr;
  bool m_ownsStream = false;
  int32_t m_memoryUsageHint = 0;
  int32_t m_streamUsageHint = 0;
  uint8_t m_version[4] = {};
  std::unique_ptr<RZ3FileSimpleContainer> m_container;
  std::string m_openFailureText;
  std::vector<ImageRecord> m_records;
  std::unique_ptr<ImageRecord> m_auxiliary;
  int32_t m_numThreads = -1;

 private:
  void dropStream();
};

}  // namespace Vantrel
