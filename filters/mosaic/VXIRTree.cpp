/*
 * Keeps an R-tree of boxes with integer ids in memory. Each insert descends to the leaf level by
 * the least growth of the diagonal-based size measure. A full node is split quadratically, and a
 * split that reaches the root gives the tree a new root one level higher. The nodes a split may
 * use are allocated into m_spares before anything changes and are freed when the insert returns.
 * Search visits every entry whose box meets the query and passes each leaf id to the callback with
 * its box clipped to the query. sceneToGeoBox turns a scene's pixel corners into such a box.
 */
#include "filters/mosaic/VXIRTree.h"

#include <cmath>
#include <limits>
#include <new>
#include <utility>
#include <vector>

#include "foundation/base/VXUtilException.h"
#include "foundation/model/VXIGeoCoord.h"
#include "foundation/model/VXIScene.h"

namespace Vantrel {

namespace {

using Box = VXIRTreeBox;

// This value of pi/4, not the exact one: choices between equal-looking boxes
// depend on it.
constexpr double kQuarterPi = 0.78539825;
// A split deals out the ten entries of the full node plus the one being added: eleven in all.
constexpr int32_t kSplitEntries = VXIRTree::kNodeCapacity + 1;
// Once a group holds seven entries, the rest go to the other group one by one, so neither half of
// a split ever has fewer than four entries.
constexpr int32_t kMaxGroup = 7;

Box unionOf(const Box& a, const Box& b) {
  return Box{std::min(a.xmin, b.xmin), std::min(a.ymin, b.ymin), std::max(a.xmax, b.xmax),
             std::max(a.ymax, b.ymax)};
}

bool isFinite(const Box& b) {
  return std::isfinite(b.xmin) && std::isfinite(b.ymin) && std::isfinite(b.xmax) && std::isfinite(b.ymax);
}

}  // namespace

// Size grows with the square of the diagonal, not the area, so a flat or empty-width box still has
// a positive measure; a 3 by 4 box gives 25 × kQuarterPi ≈ 19.63.
double VXIRTree::volume(const Box& b) {
  const double dx = b.xmax - b.xmin;
  const double dy = b.ymax - b.ymin;
  return (dx * dx + dy * dy) * kQuarterPi;
}

VXIRTree::VXIRTree() {
  m_root.reset(new (std::nothrow) Node);
  if (!m_root) throw VXUtilException(VX_ERR_NO_MEMORY);
}

VXIRTree::~VXIRTree() = default;

VXStatus VXIRTree::insert(const Box& box, int32_t id) {
  // Non-finite coordinates are refused here; huge finite ones can still overflow the measures,
  // which splitNode copes with.
  if (!isFinite(box)) return VX_ERR_BAD_PARAM;
  Entry item;
  item.box = box;
  item.slot = id;
  const VXStatus status = insertAtLevel(std::move(item), 0);
  // Only a completed insert is counted; a failed one leaves the tree and the count as they were.
  if (status == VX_OK) ++m_numItems;
  return status;
}

VXStatus VXIRTree::insertAtLevel(Entry item, int32_t level) {
  // An insert splits at most one node per level and may add a root.
  // The nodes it may need are taken before the tree is touched, so that an
  // insert either completes or changes nothing.
  struct Clear {
    // The guard clears m_spares on every return, so nodes a split did not use are freed.
    std::vector<std::unique_ptr<Node>>& spares;
    ~Clear() { spares.clear(); }
  } clear{m_spares};
  // Every level from the leaf to the root may split, plus a new root; a one-leaf tree (level 0)
  // needs 2.
  const int32_t needed = m_root->level + 2;
  try {
    m_spares.reserve(static_cast<std::size_t>(needed));
  } catch (const std::bad_alloc&) {
    return VX_ERR_MOSAIC_RTREE;
  }
  for (int32_t i = 0; i < needed; ++i) {
    Node* n = new (std::nothrow) Node;
    if (n == nullptr) return VX_ERR_MOSAIC_RTREE;
    m_spares.emplace_back(n);
  }

  Split split;
  // A true result means the root itself split, so the tree grows by one level.
  if (!insertIntoNode(*m_root, item, level, split)) return VX_OK;
  std::unique_ptr<Node> root = takeSpare();
  root->level = m_root->level + 1;
  // The old root's entries changed, so its box is recomputed rather than kept.
  root->entries[0].box = getNodeBounds(*m_root);
  root->entries[0].slot = std::move(m_root);
  root->entries[1].box = split.box;
  root->entries[1].slot = std::move(split.node);
  root->count = 2;
  m_root = std::move(root);
  return VX_OK;
}

bool VXIRTree::insertIntoNode(Node& node, Entry& item, int32_t level, Split& split) {
  if (level < node.level) {
    const int32_t i = chooseSubtree(node, item.box);
    Node& child = *std::get<std::unique_ptr<Node>>(node.entries[i].slot);
    Split childSplit;
    const bool childDidSplit = insertIntoNode(child, item, level, childSplit);
    // The child's box is refreshed whether or not it split, because the insert changed what it
    // covers.
    node.entries[i].box = getNodeBounds(child);
    if (!childDidSplit) return false;
    Entry sibling;
    sibling.box = childSplit.box;
    sibling.slot = std::move(childSplit.node);
    // A full parent splits too, with the new sibling as its extra entry, and the split travels
    // further up.
    if (node.count == kNodeCapacity) {
      splitNode(node, sibling, split);
      return true;
    }
    node.entries[node.count++] = std::move(sibling);
    return false;
  }
  if (node.count == kNodeCapacity) {
    splitNode(node, item, split);
    return true;
  }
  node.entries[node.count++] = std::move(item);
  return false;
}

// Picks the entry whose box grows least; equal growth goes to the smaller box, and a full tie to
// the lower index.
int32_t VXIRTree::chooseSubtree(const Node& node, const Box& box) {
  int32_t best = 0;
  double bestGrowth = 0.0;
  double bestVolume = 0.0;
  for (int32_t i = 0; i < node.count; ++i) {
    const double v = volume(node.entries[i].box);
    const double growth = volume(unionOf(node.entries[i].box, box)) - v;
    if (i == 0 || growth < bestGrowth || (growth == bestGrowth && v < bestVolume)) {
      best = i;
      bestGrowth = growth;
      bestVolume = v;
    }
  }
  return best;
}

// Needs a non-empty m_spares, which the allocation in insertAtLevel guarantees for every split of
// one insert.
std::unique_ptr<VXIRTree::Node> VXIRTree::takeSpare() {
  std::unique_ptr<Node> n = std::move(m_spares.back());
  m_spares.pop_back();
  return n;
}

void VXIRTree::splitNode(Node& node, Entry& extra, Split& split) {
  std::unique_ptr<Node> sibling = takeSpare();
  sibling->level = node.level;
  sibling->count = 0;

  Entry all[kSplitEntries];
  double vol[kSplitEntries];
  // All eleven entries move into the local array; the node is emptied and refilled as group 0.
  for (int32_t k = 0; k < kNodeCapacity; ++k) all[k] = std::move(node.entries[k]);
  all[kNodeCapacity] = std::move(extra);
  for (int32_t k = 0; k < kSplitEntries; ++k) vol[k] = volume(all[k].box);
  node.count = 0;

  // Seeds: the pair that wastes most space together, the first on ties.
  int32_t seed1 = 0;
  int32_t seed2 = 1;
  // Overlapping boxes give negative waste, so the search starts below every value and always takes
  // a pair.
  double worst = -std::numeric_limits<double>::infinity();
  for (int32_t j = 0; j < kSplitEntries; ++j) {
    for (int32_t k = j + 1; k < kSplitEntries; ++k) {
      const double waste = volume(unionOf(all[j].box, all[k].box)) - vol[j] - vol[k];
      if (waste > worst) {
        worst = waste;
        seed1 = j;
        seed2 = k;
      }
    }
  }

  bool assigned[kSplitEntries] = {};
  Node* groups[2] = {&node, sibling.get()};
  Box cover[2] = {all[seed1].box, all[seed2].box};
  double coverVolume[2] = {vol[seed1], vol[seed2]};
  auto append = [&](int32_t g, int32_t k) {
    // The first entry of a group sets its cover; later ones widen it.
    if (groups[g]->count == 0) {
      cover[g] = all[k].box;
    } else {
      cover[g] = unionOf(cover[g], all[k].box);
    }
    coverVolume[g] = volume(cover[g]);
    groups[g]->entries[groups[g]->count++] = std::move(all[k]);
    assigned[k] = true;
  };
  append(0, seed1);
  append(1, seed2);

  while (node.count + sibling->count < kSplitEntries && node.count < kMaxGroup &&
         sibling->count < kMaxGroup) {
    double best = 0.0;
    int32_t choice = -1;
    int32_t group = 0;
    for (int32_t k = 0; k < kSplitEntries; ++k) {
      if (assigned[k]) continue;
      const double d1 = volume(unionOf(cover[0], all[k].box)) - coverVolume[0];
      const double d2 = volume(unionOf(cover[1], all[k].box)) - coverVolume[1];
      // The entry with the strongest preference for one group is taken; d2 - d1 > best means group
      // 0 gains less.
      if (d2 - d1 > best) {
        choice = k;
        group = 0;
        best = d2 - d1;
      } else if (d1 - d2 > best) {
        choice = k;
        group = 1;
        best = d1 - d2;
      } else if (d1 - d2 == best) {
        choice = k;
        if (coverVolume[1] > coverVolume[0]) {
          group = 0;
        } else {
          group = node.count < sibling->count ? 0 : 1;
        }
      }
    }
    if (choice < 0) {
      // Only reachable when the measures overflowed to NaN: take the next
      // entry for the smaller group so that the split still ends.
      for (int32_t k = 0; k < kSplitEntries && choice < 0; ++k) {
        if (!assigned[k]) choice = k;
      }
      group = node.count < sibling->count ? 0 : 1;
    }
    append(group, choice);
  }
  // For example, with groups of 7 and 2 the two remaining entries go to the smaller group, which
  // ends with 4.
  for (int32_t k = 0; k < kSplitEntries; ++k) {
    if (assigned[k]) continue;
    append(node.count < sibling->count ? 0 : 1, k);
  }

  // Only the sibling's box is returned; the caller recomputes the box of the node that was split.
  split.box = getNodeBounds(*sibling);
  split.node = std::move(sibling);
}

VXStatus VXIRTree::search(const Box& query, SearchBBoxCallback& callback) const {
  if (!isFinite(query)) return VX_ERR_BAD_PARAM;
  return searchNode(*m_root, query, callback);
}

VXStatus VXIRTree::searchNode(const Node& node, const Box& q, SearchBBoxCallback& callback) {
  for (int32_t i = 0; i < node.count; ++i) {
    const Entry& e = node.entries[i];
    // Boxes that only touch are hits.
    if (e.box.xmin > q.xmax || q.xmin > e.box.xmax || e.box.ymin > q.ymax || q.ymin > e.box.ymax) continue;
    VXStatus status = VX_OK;
    // An inner entry is searched recursively, and a leaf entry goes to the callback with its box
    // clipped to the query.
    if (const auto* child = std::get_if<std::unique_ptr<Node>>(&e.slot)) {
      status = searchNode(**child, q, callback);
    } else {
      const Box clipped{std::max(e.box.xmin, q.xmin), std::max(e.box.ymin, q.ymin),
                        std::min(e.box.xmax, q.xmax), std::min(e.box.ymax, q.ymax)};
      status = callback.call(std::get<int32_t>(e.slot), e.box, clipped);
    }
    // A non-zero status ends the whole search, outer levels included.
    if (status != VX_OK) return status;
  }
  return VX_OK;
}

VXIRTree::Box VXIRTree::getBounds() const { return getNodeBounds(*m_root); }

VXIRTree::Box VXIRTree::getNodeBounds(const Node& node) {
  // An empty root gives the all-zero box.
  if (node.count == 0) return Box{};
  Box b = node.entries[0].box;
  for (int32_t i = 1; i < node.count; ++i) {
    b.xmin = std::min(b.xmin, node.entries[i].box.xmin);
    b.ymin = std::min(b.ymin, node.entries[i].box.ymin);
    b.xmax = std::max(b.xmax, node.entries[i].box.xmax);
    b.ymax = std::max(b.ymax, node.entries[i].box.ymax);
  }
  return b;
}

VXIRTreeBox sceneToGeoBox(const VXIScene& scene, const VXIGeoCoord& geo) {
  const double mag = scene.getMagnification();
  const double c0 = scene.getFirstCol();
  const double r0 = scene.getFirstRow();
  // One past the last column or row gives the far edge of the last pixel: columns 0 to 9 span
  // edges 0 to 10.
  const double c1 = static_cast<double>(scene.getLastCol()) + 1.0;
  const double r1 = static_cast<double>(scene.getLastRow()) + 1.0;
  const double corners[4][2] = {{c0, r0}, {c1, r0}, {c0, r1}, {c1, r1}};
  VXIRTreeBox box;
  for (int i = 0; i < 4; ++i) {
    double gx = 0.0;
    double gy = 0.0;
    // Only the inverse mapping can fail (a singular transform).
    (void)geo.pixelToGeo(corners[i][0], corners[i][1], mag, gx, gy);
    if (i == 0) {
      box = VXIRTreeBox{gx, gy, gx, gy};
      continue;
    }
    // The box starts as a single point, so a value cannot lie both below the minimum and above the
    // maximum; the else-if cannot miss a side.
    if (gx < box.xmin) {
      box.xmin = gx;
    } else if (gx > box.xmax) {
      box.xmax = gx;
    }
    if (gy < box.ymin) {
      box.ymin = gy;
    } else if (gy > box.ymax) {
      box.ymax = gy;
    }
  }
  return box;
}

}  // namespace Vantrel
