#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "foundation/base/VXStatus.h"
#include "foundation/base/VXUtilException.h"

namespace Vantrel {

// A set of equally sized planes (one per image band), each owned or
// borrowed. Planes can move between sets, which lets a tree hand its
// coefficients on without copying them.
template <class T>
class Array2D {
 public:
  Array2D() = default;
  virtual ~Array2D() { freePlanes(); }
  Array2D(const Array2D&) = delete;
  Array2D& operator=(const Array2D&) = delete;

  // count zeroed planes of width x height (stride = width); 9014 when the
  // memory cannot be had.
  void allocate(int count, int64_t width, int64_t height) {
    freePlanes();
    m_width = width;
    m_height = height;
    m_stride = width;
    const int64_t n = width * height;
    for (int i = 0; i < count; ++i) {
      T* p = new (std::nothrow) T[size_t(n > 0 ? n : 1)]();
      if (p == nullptr) throw VXUtilException(VX_ERR_RZ2_NO_MEMORY);
      m_planes.push_back(p);
      m_owns.push_back(true);
    }
  }
  void zero() {
    for (T* p : m_planes)
      if (p != nullptr) std::memset(p, 0, size_t(m_stride * m_height) * sizeof(T));
  }
  void freePlanes() {
    for (size_t i = 0; i < m_planes.size(); ++i)
      if (m_owns[i]) delete[] m_planes[i];
    m_planes.clear();
    m_owns.clear();
  }

  bool hasPlanes() const { return !m_planes.empty(); }
  int numPlanes() const { return int(m_planes.size()); }
  T* plane(int i) const { return i >= 0 && i < numPlanes() ? m_planes[size_t(i)] : nullptr; }
  int64_t width() const { return m_width; }
  int64_t height() const { return m_height; }
  int64_t stride() const { return m_stride; }

  // Moves plane i into a new one-plane set; 8001 for an index out of range.
  std::unique_ptr<Array2D> takePlane(int i) {
    if (i < 0 || i >= numPlanes()) throw VXUtilException(VX_ERR_RZ2_SUBBAND_INDEX);
    auto one = std::make_unique<Array2D>();
    one->m_planes.push_back(m_planes[size_t(i)]);
    one->m_owns.push_back(m_owns[size_t(i)]);
    one->m_width = m_width;
    one->m_height = m_height;
    one->m_stride = m_stride;
    m_planes[size_t(i)] = nullptr;
    m_owns[size_t(i)] = false;
    return one;
  }
  // Puts a one-plane set back into slot i; 8017 when it does not fit.
  void putPlane(int i, Array2D& one) {
    if (i < 0 || i >= numPlanes() || one.numPlanes() != 1 || one.m_width != m_width ||
        one.m_height != m_height || one.m_stride != m_stride)
      throw VXUtilException(VX_ERR_RZ2_TREE_CHECK);
    if (m_owns[size_t(i)]) delete[] m_planes[size_t(i)];
    m_planes[size_t(i)] = one.m_planes[0];
    m_owns[size_t(i)] = one.m_owns[0];
    one.m_planes.clear();
    one.m_owns.clear();
  }

 protected:
  std::vector<T*> m_planes;
  std::vector<bool> m_owns;
  int64_t m_width = 0;
  int64_t m_height = 0;
  int64_t m_stride = 0;
};

}  // namespace Vantrel
