#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace Vantrel {

// One typed chunk of a metadata-chunk block: type (0 geo, 1 user, 2 command
// line), sub-type, then an int32 payload size S and S bytes (little-endian).
class MDChunk {
 public:
  static constexpr size_t kHeaderSize = 6;

  virtual ~MDChunk() = default;
  // bytes from the chunk's first byte; size is its payload size.
  virtual bool read(const uint8_t* bytes, int64_t size) = 0;
  // The chunk as stored (length = S + 6).
  virtual bool write(std::vector<uint8_t>& out, size_t& length) const;
  virtual bool isValid() const { return true; }

  int getType() const { return m_type; }
  uint8_t getSubType() const { return m_subType; }

 protected:
  explicit MDChunk(int type) : m_type(type) {}
  virtual std::vector<uint8_t> payload() const = 0;

  int m_type;
  uint8_t m_subType = 0;
};

// Six float64 values: x resolution, x rotation, y rotation, y resolution
// (stored positive), x and y of the upper-left pixel.
class GeoMDChunk : public MDChunk {
 public:
  static constexpr int64_t kPayloadSize = 48;
  GeoMDChunk() : MDChunk(0) {}
  // False unless size is 48.
  bool read(const uint8_t* bytes, int64_t size) override;
  const double* values() const { return m_values; }

 protected:
  std::vector<uint8_t> payload() const override;

 private:
  double m_values[6] = {};
};

// Opaque payloads kept as they are.
class UserMDChunk : public MDChunk {
 public:
  UserMDChunk() : MDChunk(1) {}
  bool read(const uint8_t* bytes, int64_t size) override;
  const std::vector<uint8_t>& data() const { return m_data; }

 protected:
  explicit UserMDChunk(int type) : MDChunk(type) {}
  std::vector<uint8_t> payload() const override { return m_data; }

 private:
  std::vector<uint8_t> m_data;
};

class CmdLineMDChunk : public UserMDChunk {
 public:
  CmdLineMDChunk() : UserMDChunk(2) {}
};

// The block of typed chunks behind the "QSIG" magic.
class MDChunkList {
 public:
  // 0 success; 1 a chunk of another type than 0, 1 or 2 was met; 2 the
  // length does not match, a size runs past the block or a chunk's read
  // failed; -1 the magic is wrong (or memory ran out).
  int parse(const uint8_t* bytes, size_t length);
  bool hasGeoChunk() const;
  bool getGeoChunk(double& d0, double& d1, double& d2, double& d3, double& d4, double& d5) const;
  void clear() { m_chunks.clear(); }
  size_t size() const { return m_chunks.size(); }
  const MDChunk* chunk(size_t i) const { return i < m_chunks.size() ? m_chunks[i].get() : nullptr; }

 private:
  uint8_t m_version[2] = {};
  uint8_t m_kept[8] = {};
  uint8_t m_afterCount = 0;
  std::vector<std::unique_ptr<MDChunk>> m_chunks;
};

}  // namespace Vantrel
