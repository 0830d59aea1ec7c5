#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vxtest {

// Builds the bytes of a TIFF header and one image file directory by hand, in
// either byte order, classic or BigTIFF, for tests of tag readers and for
// hostile inputs (wrong counts, offsets past the end, truncation). Values
// that do not fit in an entry are placed after the directory.
class TiffBytesBuilder {
 public:
  TiffBytesBuilder(bool bigEndian, bool bigTiff) : bigEndian_(bigEndian), bigTiff_(bigTiff) {}

  // An entry with values given in the machine's order as elements of
  // elementSize bytes (swapped to the file's order on output).
  TiffBytesBuilder& entry(uint16_t tag, uint16_t type, const void* values, uint64_t count,
                          uint32_t elementSize);
  TiffBytesBuilder& shorts(uint16_t tag, const std::vector<uint16_t>& values);
  TiffBytesBuilder& longs(uint16_t tag, const std::vector<uint32_t>& values);
  TiffBytesBuilder& doubles(uint16_t tag, const std::vector<double>& values);
  TiffBytesBuilder& ascii(uint16_t tag, const std::string& text);
  // An entry whose count and value/offset field are written as given,
  // whatever bytes exist.
  TiffBytesBuilder& raw(uint16_t tag, uint16_t type, uint64_t count, uint64_t valueOrOffset);
  // Overrides the entry count written at the head of the directory.
  TiffBytesBuilder& entryCount(uint64_t count);
  // Overrides the offset of the first directory.
  TiffBytesBuilder& firstOffset(uint64_t offset);

  std::vector<uint8_t> build() const;

 private:
  struct Entry {
    uint16_t tag, type;
    uint64_t count;
    std::vector<uint8_t> bytes;  // file order
    bool raw = false;
    uint64_t rawValue = 0;
  };
  void put(std::vector<uint8_t>& out, uint64_t v, int bytes) const;

  bool bigEndian_, bigTiff_;
  std::vector<Entry> entries_;
  bool overrideCount_ = false;
  uint64_t count_ = 0;
  bool overrideOffset_ = false;
  uint64_t offset_ = 0;
};

}  // namespace vxtest
