#include "foundation/model/VXIMetadataClassicalReader.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "foundation/base/VXIOBigEndian.h"
#include "foundation/base/VXIOStreamInf.h"
#include "foundation/base/VXIOStreamUtils.h"
#include "foundation/base/VXUtilException.h"
#include "foundation/model/VXIMetadataDatabase.h"

namespace Vantrel {

namespace {

constexpr int16_t kMaxMajorVersion = 1;
constexpr const char* kStartName = "IMAGE::SOM";
constexpr const char* kEndName = "IMAGE::EOM";
// Values are read in pieces of this size so that memory follows the bytes
// that actually arrive, not the count a block claims.
constexpr uint32_t kValueChunk = 1u << 20;

struct StreamType {
  uint32_t code;
  VXIMetadataDataType type;
  uint32_t bytes;  // 0 for text
};

constexpr StreamType kStreamTypes[] = {
    {1, VXI_MD_UINT8, 1}, {2, VXI_MD_UINT16, 2},  {3, VXI_MD_UINT32, 4},
    {5, VXI_MD_ASCII, 0}, {6, VXI_MD_FLOAT32, 4}, {7, VXI_MD_FLOAT64, 8},
    {8, VXI_MD_SINT8, 1}, {9, VXI_MD_SINT16, 2},  {10, VXI_MD_SINT32, 4},
};

const StreamType* findStreamType(uint32_t code) {
  for (const StreamType& t : kStreamTypes)
    if (t.code == code) return &t;
  return nullptr;
}

// One NUL-terminated text, at most `cap` bytes before the NUL.
bool readText(VXIOStreamInf* stream, std::string& out, uint64_t cap) {
  out.clear();
  for (;;) {
    char c;
    if (stream->read(&c, 1) != 1) return false;
    if (c == '\0') return true;
    if (out.size() >= cap) return false;
    out.push_back(c);
  }
}

void swapInPlace(uint8_t* data, uint64_t count, uint32_t bytes) {
  if (bytes < 2) return;
  for (uint64_t i = 0; i < count; ++i, data += bytes) std::reverse(data, data + bytes);
}

class BlockReader {
 public:
  BlockReader(VXIMetadataDatabase* target, VXIOStreamInf* stream)
      : m_target(target), m_stream(stream), m_io(stream) {
    int64_t size = streamSize(stream);
    int64_t pos = stream->tell();
    m_end = (size >= 0 && pos >= 0) ? size : -1;
  }

  VXStatus run() {
    uint16_t major = 0, minor = 0;
    uint32_t spare = 0;
    if (!m_io.readU16(major) || !m_io.readU16(minor) || !m_io.readU32(spare)) return VX_ERR_CLASSIC_METADATA;
    if (int16_t(major) > kMaxMajorVersion) return VX_ERR_CLASSIC_METADATA;
    for (;;) {
      bool done = false;
      VXStatus status = readRecord(done);
      if (status != VX_OK || done) return status;
    }
  }

 private:
  // Bytes left in the stream, or -1 when the stream cannot tell.
  int64_t remaining() {
    if (m_end < 0) return -1;
    int64_t pos = m_stream->tell();
    return pos < 0 ? -1 : std::max<int64_t>(m_end - pos, 0);
  }

  VXStatus readRecord(bool& done) {
    std::string name;
    if (!readText(m_stream, name, VXI_CLASSIC_MAX_NAME)) return VX_ERR_CLASSIC_METADATA;
    if (name.empty()) {
      done = true;
      return VX_OK;
    }
    uint32_t code = 0, count = 0, numDims = 0;
    if (!m_io.readU32(code)) return VX_ERR_CLASSIC_METADATA;
    const StreamType* type = findStreamType(code);
    if (!m_io.readU32(count) || !m_io.readU32(numDims)) return VX_ERR_CLASSIC_METADATA;
    // Read as signed: a negative count of dimensions is as malformed as one
    // above the limit.
    if (int32_t(numDims) < 0 || numDims > VXI_CLASSIC_MAX_DIMS) return VX_ERR_CLASSIC_METADATA;
    uint32_t dims[VXI_CLASSIC_MAX_DIMS];
    if (numDims > 0 && !m_io.readU32Array(dims, numDims)) return VX_ERR_CLASSIC_METADATA;
    if (type == nullptr) return VX_ERR_CLASSIC_METADATA;
    const bool isStart = name == kStartName;
    const bool isEnd = name == kEndName;
    // The start and end records are never stored, so their dimensions do not
    // matter (an end record commonly has a count of 0 and none). A stored
    // record takes the product of its dimensions from the values, so fewer
    // values than that would leave it short; more are read and dropped.
    if (!isStart && !isEnd) {
      uint64_t product = 1;
      for (uint32_t i = 0; i < numDims; ++i) {
        product *= dims[i];
        if (product > UINT32_MAX) return VX_ERR_CLASSIC_METADATA;
      }
      if (count < product) return VX_ERR_CLASSIC_METADATA;
    }

    std::vector<uint8_t> values;
    std::vector<std::string> texts;
    std::vector<const char*> textPointers;
    try {
      VXStatus status =
          type->bytes == 0 ? readTexts(count, texts, textPointers) : readValues(*type, count, values);
      if (status != VX_OK) return status;

      if (!isStart && !isEnd) {
        const void* data = type->bytes == 0 ? static_cast<const void*>(textPointers.data()) : values.data();
        VXIMetadataRecord record(name.c_str(), type->type, data, numDims, numDims > 0 ? dims : nullptr);
        // A repeated name replaces the earlier record; absent (50503) is usual.
        (void)m_target->removeByName(record.getTagName());
        status = m_target->add(record);
        if (status != VX_OK) return status;
      }
      if (isEnd) {
        done = true;
        return VX_OK;
      }
    } catch (const VXUtilException& e) {
      return e.getCode();
    } catch (const std::bad_alloc&) {
      return VX_ERR_NO_MEMORY;
    }
    uint32_t spare = 0;
    if (!m_io.readU32(spare)) return VX_ERR_CLASSIC_METADATA;
    return VX_OK;
  }

  VXStatus readValues(const StreamType& type, uint32_t count, std::vector<uint8_t>& values) {
    uint64_t total = uint64_t(count) * type.bytes;
    int64_t left = remaining();
    if (left >= 0 && total > uint64_t(left)) return VX_ERR_CLASSIC_METADATA;
    uint64_t done = 0;
    while (done < total) {
      uint32_t piece = uint32_t(std::min<uint64_t>(total - done, kValueChunk));
      values.resize(size_t(done + piece));
      if (m_stream->read(values.data() + done, piece) != piece) return VX_ERR_CLASSIC_METADATA;
      done += piece;
    }
    swapInPlace(values.data(), count, type.bytes);
    return VX_OK;
  }

  VXStatus readTexts(uint32_t count, std::vector<std::string>& texts, std::vector<const char*>& pointers) {
    // Every text takes at least its NUL, so a count beyond the bytes left
    // cannot be honest.
    int64_t left = remaining();
    if (left >= 0 && uint64_t(count) > uint64_t(left)) return VX_ERR_CLASSIC_METADATA;
    std::string text;
    for (uint32_t i = 0; i < count; ++i) {
      if (!readText(m_stream, text, UINT32_MAX)) return VX_ERR_CLASSIC_METADATA;
      texts.push_back(text);
    }
    pointers.reserve(texts.size());
    for (const std::string& t : texts) pointers.push_back(t.c_str());
    return VX_OK;
  }

  VXIMetadataDatabase* m_target;
  VXIOStreamInf* m_stream;
  VXIOBigEndian m_io;
  int64_t m_end;
};

}  // namespace

VXStatus VXIMetadataClassicalReader::read() {
  if (m_target == nullptr || m_source == nullptr) return VX_ERR_NULL_ARG;
  BlockReader reader(m_target, m_source);
  return reader.run();
}

}  // namespace Vantrel
