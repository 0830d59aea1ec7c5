#pragma once

#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include "foundation/base/VXStatus.h"

namespace Vantrel {

class VXIScene;
class VXIGeoCoord;

// Axis-aligned box in double precision, used as it comes (no normalisation).
struct VXIRTreeBox {
  double xmin = 0.0;
  double ymin = 0.0;
  double xmax = 0.0;
  double ymax = 0.0;
};

// Small two-dimensional R-tree of boxes carrying integer ids: insert and
// search only. Classic design with a quadratic split; the size measure of a
// box is pi/4 times the square of its diagonal. The mosaic keeps the images'
// geographic extents in one, with the image index as id.
class VXIRTree {
 public:
  using Box = VXIRTreeBox;
  static constexpr int32_t kNodeCapacity = 10;

  // Called for every hit with the id, the entry's box and that box clipped to
  // the query; a non-zero status stops the search and is returned by it.
  class SearchBBoxCallback {
   public:
    virtual ~SearchBBoxCallback() = default;
    virtual VXStatus call(int32_t id, const Box& box, const Box& clipped) = 0;
  };

  struct Node;
  // An entry holds either a child node (inner nodes) or an item id (leaves).
  struct Entry {
    Box box;
    std::variant<std::unique_ptr<Node>, int32_t> slot{int32_t{0}};
  };
  struct Node {
    int32_t level = 0;  // 0 for a leaf, one more per level above
    int32_t count = 0;
    Entry entries[kNodeCapacity];
  };

  // Throws VXUtilException(8) when the root cannot be allocated.
  VXIRTree();
  ~VXIRTree();
  VXIRTree(const VXIRTree&) = delete;
  VXIRTree& operator=(const VXIRTree&) = delete;

  // 0; 3 for a box with a coordinate that is not finite; 50216 when the
  // nodes the insert may need cannot be allocated (the tree is then
  // unchanged).
  VXStatus insert(const Box& box, int32_t id);
  // 0, the first non-zero status of the callback, or 3 for a query box with a
  // coordinate that is not finite.
  VXStatus search(const Box& query, SearchBBoxCallback& callback) const;
  // Box covering every entry of the root; all zero for an empty tree.
  Box getBounds() const;
  int32_t getNumItems() const { return m_numItems; }
  // Level of the root: 0 while the whole tree is one leaf.
  int32_t getHeight() const { return m_root->level; }
  const Node& getRoot() const { return *m_root; }

  static double volume(const Box& b);

 private:
  struct Split {
    Box box;
    std::unique_ptr<Node> node;
  };

  VXStatus insertAtLevel(Entry item, int32_t level);
  bool insertIntoNode(Node& node, Entry& item, int32_t level, Split& split);
  static int32_t chooseSubtree(const Node& node, const Box& box);
  void splitNode(Node& node, Entry& extra, Split& split);
  std::unique_ptr<Node> takeSpare();
  static VXStatus searchNode(const Node& node, const Box& query, SearchBBoxCallback& callback);
  static Box getNodeBounds(const Node& node);

  std::unique_ptr<Node> m_root;
  int32_t m_numItems = 0;
  std::vector<std::unique_ptr<Node>> m_spares;
};

// The geographic bounding box of a scene: the box of the geo positions of its
// four pixel corners, so rotated georeferences give the box of the rotated
// quadrilateral.
VXIRTreeBox sceneToGeoBox(const VXIScene& scene, const VXIGeoCoord& geo);

}  // namespace Vantrel
