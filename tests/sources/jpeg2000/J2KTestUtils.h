#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/base/VXFilePath.h"
#include "foundation/base/VXIODynamicMemStream.h"
#include "foundation/base/VXTextConvert.h"
#include "foundation/model/VXICountedRef.h"
#include "foundation/model/VXIPixel.h"
#include "foundation/model/VXIScene.h"
#include "foundation/model/VXISceneBuffer.h"
#include "sources/jpeg2000/JPCReader.h"
#include "sources/jpeg2000/Jpeg2000ReaderSource.h"
#include "tests/support/TestPaths.h"
#include "tests/support/jpeg2000/J2KBoxAssembler.h"
#include "tests/support/jpeg2000/J2KTools.h"

namespace vxtest {

// A memory stream holding bytes, ready for a source.
inline std::unique_ptr<Vantrel::VXIODynamicMemStream> memStream(const std::vector<uint8_t>& bytes) {
  auto s = std::make_unique<Vantrel::VXIODynamicMemStream>();
  EXPECT_EQ(s->initWithGrowth(uint32_t(bytes.size() + 16), 2.0f), Vantrel::VX_OK);
  EXPECT_EQ(s->open(), Vantrel::VX_OK);
  if (!bytes.empty()) {
    EXPECT_EQ(s->write(bytes.data(), uint32_t(bytes.size())), bytes.size());
  }
  EXPECT_EQ(s->seek(0, Vantrel::VX_SEEK_BEGIN), Vantrel::VX_OK);
  return s;
}

// The same bytes, or where they first differ.
inline ::testing::AssertionResult sameBytes(const std::vector<uint8_t>& got,
                                            const std::vector<uint8_t>& wanted) {
  if (got.size() != wanted.size())
    return ::testing::AssertionFailure() << got.size() << " bytes, not " << wanted.size();
  size_t first = 0;
  while (first < got.size() && got[first] == wanted[first]) ++first;
  if (first == got.size()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "first difference at byte " << first << ": " << int(got[first]) << " vs " << int(wanted[first]);
}

inline Vantrel::VXFilePath j2kPath(const std::string& p) {
  return Vantrel::VXFilePath(p.c_str(), Vantrel::VX_TEXT_UTF8);
}

// The samples of a scene buffer as opj_decompress writes .raw: planar, one
// byte per sample up to 8 bits, else two little-endian bytes (what this
// OpenJPEG's .raw writer produces).
inline std::vector<uint8_t> planarBytes(const Vantrel::VXISceneBuffer& buffer, int precision) {
  std::vector<uint8_t> out;
  for (uint16_t b = 0; b < buffer.getNumBands(); ++b) {
    const auto t = buffer.getPixelProps().getSample(b)->getDataType();
    for (int y = 0; y < buffer.getNumRows(); ++y) {
      const auto* row =
          static_cast<const uint8_t*>(buffer.getBandData(b)) + size_t(y) * buffer.getRowBytes(b);
      for (int x = 0; x < buffer.getNumCols(); ++x) {
        if (t == Vantrel::VXI_DT_UINT8 || t == Vantrel::VXI_DT_SINT8) {
          out.push_back(row[x]);
        } else {
          const uint16_t v = reinterpret_cast<const uint16_t*>(row)[x];
          out.push_back(uint8_t(v));
          if (precision > 8) out.push_back(uint8_t(v >> 8));
        }
      }
    }
  }
  return out;
}

// A PGM or PPM: its magic, size and maxval, and the sample bytes after the
// header; comment lines are skipped. Empty magic when the header is cut.
struct Pnm {
  std::string magic;
  int width = 0, height = 0, maxval = 0;
  std::vector<uint8_t> samples;
};
inline Pnm readPnm(const std::vector<uint8_t>& bytes) {
  Pnm p;
  size_t at = 0;
  auto token = [&]() {
    std::string t;
    while (at < bytes.size()) {
      const char c = char(bytes[at]);
      if (c == '#' && t.empty()) {
        while (at < bytes.size() && bytes[at] != '\n') ++at;
      } else if (std::isspace(static_cast<unsigned char>(c))) {
        if (!t.empty()) return t;
        ++at;
      } else {
        t += c;
        ++at;
      }
    }
    return std::string();
  };
  const std::string magic = token(), w = token(), h = token(), m = token();
  if (m.empty() || at >= bytes.size()) return p;
  p.magic = magic;
  p.width = std::atoi(w.c_str());
  p.height = std::atoi(h.c_str());
  p.maxval = std::atoi(m.c_str());
  p.samples.assign(bytes.begin() + long(at) + 1, bytes.end());  // one white space ends the header
  return p;
}

// A clock that only the test steps (a server's reply, say, stepping it by
// what a link would take): waits measured on it end after so many steps,
// however busy the machine.
class TestClock {
 public:
  using Clock = std::chrono::steady_clock;
  void advance(std::chrono::milliseconds by) { m_ms += by.count(); }
  std::chrono::milliseconds elapsed() const { return std::chrono::milliseconds(m_ms.load()); }
  // For JPIPClientOptions::clock; the clock outlives what it is given to.
  std::function<Clock::time_point()> function() {
    return [this] { return m_base + std::chrono::milliseconds(m_ms.load()); };
  }

 private:
  const Clock::time_point m_base = Clock::now();
  std::atomic<int64_t> m_ms{0};
};

}  // namespace vxtest
