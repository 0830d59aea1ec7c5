#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "foundation/model/VXIMetadataDatabase.h"

namespace Vantrel {

class VXIOStreamInf;

// One section of an RZ2 section message: the marker 0xFF, its type byte and
// its body. Requests, replies, the server's first reply and the disk-cache
// file are all such messages.
class RZ2MsgSec {
 public:
  enum Type : uint8_t {
    kHeader = 1,
    kTrailer = 2,
    kImgProps = 3,
    kMetadata = 4,
    kSubband = 5,
    kSubbandIndex = 6,
    kGroupIndex = 7,
    kGroupsNeeded = 8,
    kBlocksNeeded = 9,
    kBigBlkData = 10,
    kRecData = 11,
  };
  static constexpr uint8_t kMarker = 0xFF;
  static constexpr uint32_t kUnmeasurable = 0xFFFFFFFFu;

  virtual ~RZ2MsgSec() = default;
  virtual uint8_t type() const = 0;
  // Encoded length with the two framing bytes; kUnmeasurable when the
  // scratch stream fails. The base measures by writing.
  virtual uint32_t size();
  // Framing bytes and body.
  virtual bool write(VXIOStreamInf& s);
  // The body (the framing bytes are consumed). Counts from the wire are
  // checked against the bytes the stream has left before anything is
  // allocated.
  virtual bool read(VXIOStreamInf& s) = 0;

 protected:
  virtual bool writeBody(VXIOStreamInf& s) = 0;
};

class RZ2MsgSecHeader : public RZ2MsgSec {
 public:
  static constexpr uint8_t kVersion = 3;
  uint8_t type() const override { return kHeader; }
  uint32_t size() override { return 18; }
  bool read(VXIOStreamInf& s) override;  // throws 32014 on a foreign tag
  uint8_t version = kVersion;
  uint32_t reserved = 0;

 protected:
  bool writeBody(VXIOStreamInf& s) override;
};

class RZ2MsgSecTrailer : public RZ2MsgSec {
 public:
  uint8_t type() const override { return kTrailer; }
  uint32_t size() override { return 2; }
  bool read(VXIOStreamInf&) override { return true; }

 protected:
  bool writeBody(VXIOStreamInf&) override { return true; }
};

class RZ2MsgSecImgProps : public RZ2MsgSec {
 public:
  explicit RZ2MsgSecImgProps(uint32_t* bandCountLink = nullptr) : m_bandCount(bandCountLink) {}
  uint8_t type() const override { return kImgProps; }
  uint32_t size() override { return uint32_t(29 + 8 * blockSizes.size()); }  // 37 + 8L
  bool read(VXIOStreamInf& s) override;
  uint32_t width = 0, height = 0, bands = 0, levels = 0;
  uint8_t version[3] = {0, 0, 0};
  std::vector<std::pair<uint32_t, uint32_t>> blockSizes;  // L + 1 entries

 protected:
  bool writeBody(VXIOStreamInf& s) override;

 private:
  uint32_t* m_bandCount;
};

class RZ2MsgSecMetadata : public RZ2MsgSec {
 public:
  uint8_t type() const override { return kMetadata; }
  bool read(VXIOStreamInf& s) override;
  VXIMetadataDatabase metadata;

 protected:
  bool writeBody(VXIOStreamInf& s) override;
};

class RZ2MsgSecSubband : public RZ2MsgSec {
 public:
  uint8_t type() const override { return kSubband; }
  uint32_t size() override { return uint32_t(22 + 4 * (columnWidths.size() + rowHeights.size())); }
  bool read(VXIOStreamInf& s) override;
  uint32_t index = 0, ditherX = 0, ditherY = 0;
  std::vector<uint32_t> columnWidths, rowHeights;

 protected:
  bool writeBody(VXIOStreamInf& s) override;
};

// Type 6 (subband) or 7 (group).
class RZ2MsgSecIndex : public RZ2MsgSec {
 public:
  RZ2MsgSecIndex(uint8_t kind, uint32_t v) : value(v), m_kind(kind) {}
  uint8_t type() const override { return m_kind; }
  uint32_t size() override { return 6; }
  bool read(VXIOStreamInf& s) override;
  uint32_t value;

 protected:
  bool writeBody(VXIOStreamInf& s) override;

 private:
  uint8_t m_kind;
};

// Type 8 (groups of subband `id`) or 9 (blocks of group `id`). The list
// travels as run bounds.
class RZ2MsgSecBlksNeed : public RZ2MsgSec {
 public:
  // A request never names more numbers than a subband has cells; lists
  // that expand beyond this, in one section or together in one message,
  // are refused (a run of eight bytes could otherwise ask for 2^32).
  static constexpr uint64_t kMaxExpanded = uint64_t(1) << 22;
  // expandedSoFar: the message's running count of expanded numbers, or null.
  RZ2MsgSecBlksNeed(uint8_t kind, uint32_t anId, uint64_t* expandedSoFar = nullptr)
      : id(anId), m_kind(kind), m_expanded(expandedSoFar) {}
  uint8_t type() const override { return m_kind; }
  bool read(VXIOStreamInf& s) override;
  uint32_t id;
  std::vector<uint32_t> numbers;

  // Width code (1 byte, 2 u16, 3 u32) of a value.
  static uint8_t widthCode(uint32_t v) { return v <= 0xFF ? 1 : v <= 0xFFFF ? 2 : 3; }

 protected:
  bool writeBody(VXIOStreamInf& s) override;

 private:
  uint8_t m_kind;
  uint64_t* m_expanded;
};

class RZ2MsgSecBigBlkData : public RZ2MsgSec {
 public:
  struct Band {
    bool missing = true;
    // 16 code-length counts; made by makeBands, and by read for a band
    // that is present. A present band without them is written as all 0.
    std::unique_ptr<uint8_t[]> counts;
    uint32_t symbolCount = 0;
    std::unique_ptr<uint8_t[]> symbols;
    float step = 0.0f;
  };
  RZ2MsgSecBigBlkData(uint32_t bandCount, uint32_t group) : groupIndex(group), m_bandCount(bandCount) {}
  uint8_t type() const override { return kBigBlkData; }
  bool read(VXIOStreamInf& s) override;
  uint32_t groupIndex;
  bool groupMissing = false;
  // m_bandCount entries once set up. A read makes entries only up to the
  // last band present: bands past the end are missing.
  std::vector<Band> bands;
  uint32_t bandCount() const { return m_bandCount; }
  void makeBands() {
    bands.resize(m_bandCount);
    for (Band& b : bands)
      if (!b.counts) b.counts.reset(new uint8_t[16]());
  }

 protected:
  bool writeBody(VXIOStreamInf& s) override;

 private:
  uint32_t m_bandCount;
};

class RZ2MsgSecRecData : public RZ2MsgSec {
 public:
  struct Band {
    uint32_t length = 0;
    std::unique_ptr<uint8_t[]> bytes;
  };
  RZ2MsgSecRecData(uint32_t bandCount, uint32_t block) : blockIndex(block), m_bandCount(bandCount) {}
  uint8_t type() const override { return kRecData; }
  bool read(VXIOStreamInf& s) override;
  uint32_t blockIndex;
  std::vector<Band> bands;
  uint32_t bandCount() const { return m_bandCount; }
  void makeBands() { bands.resize(m_bandCount); }

 protected:
  bool writeBody(VXIOStreamInf& s) override;

 private:
  uint32_t m_bandCount;
};

// An RZ2 section message: the sections between its Header and its Trailer,
// and the band count that type 10 and 11 sections carry records for (set
// by construction and by every ImgProps section read).
class RZ2Msg {
 public:
  static constexpr uint32_t kNoBudget = 0xFFFFFFFFu;
  static constexpr uint32_t kFramingBytes = 20;  // Header 18 and Trailer 2

  explicit RZ2Msg(uint32_t bandCount = 0) : m_bandCount(bandCount) {}
  RZ2Msg(const RZ2Msg&) = delete;
  RZ2Msg& operator=(const RZ2Msg&) = delete;

  void append(std::unique_ptr<RZ2MsgSec> section) { m_sections.push_back(std::move(section)); }
  RZ2MsgSec* appendNew(std::unique_ptr<RZ2MsgSec> section) {
    m_sections.push_back(std::move(section));
    return m_sections.back().get();
  }
  void clear() { m_sections.clear(); }

  // Replaces the list by the sections read from the stream's position;
  // false on any failure, keeping the sections read until then.
  bool read(VXIOStreamInf& s);
  // Header, the sections in order until the first that does not fit the
  // budget, Trailer. Never longer than budget when budget >= 20.
  bool write(VXIOStreamInf& s, uint32_t budget = kNoBudget);
  // One section; null for the Trailer. Throws VXUtilException: 32016 bad
  // marker, 32017 bad type, 32014 bad Header tag.
  std::unique_ptr<RZ2MsgSec> readSection(VXIOStreamInf& s);

  uint32_t bandCount() const { return m_bandCount; }
  // Every section of the last read passed its own checks (a read may keep
  // sections whose body ended early or was refused).
  bool allBodiesRead() const { return m_allBodiesRead; }
  size_t numSections() const { return m_sections.size(); }
  RZ2MsgSec& section(size_t i) const { return *m_sections[i]; }
  const std::vector<std::unique_ptr<RZ2MsgSec>>& sections() const { return m_sections; }

 private:
  uint32_t m_bandCount;
  bool m_allBodiesRead = true;
  uint64_t m_expanded = 0;  // numbers of blocks-needed lists read
  std::vector<std::unique_ptr<RZ2MsgSec>> m_sections;
};

}  // namespace Vantrel
