#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "foundation/base/VXStatus.h"

namespace Vantrel {

class VXISceneBuffer;

// Addresses a scene buffer as table[band][row][column] for per-pixel loops:
// per band, one pointer per window row. Row 0 of a band is the buffer's data
// pointer for it; each further row is its predecessor plus the buffer's row
// stride (total columns, not window columns) times the sample size of the
// builder used. A row addresses the buffer's window columns from its pointer.
//
// Borrows the buffer, which must outlive the table; the pointers reflect the
// band data at build time. Not reference counted; usually lives on the stack.
class VXIBufferRowTable {
 public:
  explicit VXIBufferRowTable(const VXISceneBuffer& buffer) : m_buffer(buffer) {}
  ~VXIBufferRowTable();
  VXIBufferRowTable(const VXIBufferRowTable&) = delete;
  VXIBufferRowTable& operator=(const VXIBufferRowTable&) = delete;

  // Builders for 1-, 2- and 4-byte samples; the caller picks the one that
  // matches the buffer's sample size. 0, or 50008 when memory runs out (the
  // tables then stay unbuilt).
  VXStatus buildRows8() { return buildRows(1); }
  VXStatus buildRows16() { return buildRows(2); }
  VXStatus buildRows32() { return buildRows(4); }

  // Frees the first count per-band row arrays, then the band array.
  void freeRows(int32_t count);

  bool isBuilt() const { return m_rows != nullptr; }
  // Row r of band b, as samples of type T (T of the builder's size).
  template <typename T>
  T* row(int32_t band, int32_t r) const {
    return static_cast<T*>(m_rows[static_cast<std::size_t>(band)][static_cast<std::size_t>(r)]);
  }
  // The row array of one band (one entry per window row).
  void* const* rows(int32_t band) const { return m_rows[static_cast<std::size_t>(band)].get(); }

  // Tests make the n-th row-array allocation of the next builds fail (0: none).
  static void failAllocationForTesting(int32_t n);

 private:
  VXStatus buildRows(std::size_t sampleBytes);

  const VXISceneBuffer& m_buffer;
  std::unique_ptr<std::unique_ptr<void*[]>[]> m_rows;
};

}  // namespace Vantrel
