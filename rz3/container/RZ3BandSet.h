#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Vantrel {

// A set of band indices over a fixed band count, one bit per band. Starts
// with every band a member.
class RZ3BandSet {
 public:
  explicit RZ3BandSet(uint16_t bandCount = 0);

  uint16_t getBandCount() const { return m_bandCount; }
  uint16_t getMemberCount() const { return m_memberCount; }
  bool contains(uint16_t band) const;
  void clear();
  void add(uint16_t band);

 private:
  uint16_t m_bandCount;
  uint16_t m_memberCount;
  std::vector<uint8_t> m_bits;
};

}  // namespace Vantrel
