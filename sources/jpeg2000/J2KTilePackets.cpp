#include "sources/jpeg2000/J2KTilePackets.h"

#include <algorithm>
#include <tuple>

#include "sources/jpeg2000/J2KLimits.h"

namespace Vantrel::j2k {

bool precinctOrder(const J2KCodestreamLayout& layout, const J2KTileStyle& s, uint32_t tile,
                   std::vector<PrecinctRef>& precincts, std::vector<uint32_t>& order, uint64_t outputRoom,
                   J2KHeaderWork& work) {
  precincts.clear();
  order.clear();
  uint64_t total = 0;
  for (uint32_t c = 0; c < s.components.size(); ++c)
    for (uint32_t r = 0; r <= s.components[c].levels; ++r) {
      if (!work.charge(1)) return false;
      total += layout.precincts(s, tile, c, r);
      if (total > J2KLimits::kMaxTilePrecincts || total > outputRoom / s.layers) return false;
    }
  // Sort keys of the precincts: the order's fields outside the layer, then
  // the precinct's index (component, resolution, raster order) so that
  // equal places keep that order.
  struct Keyed {
    int64_t k0, k1, k2, k3;
    uint32_t index;
    bool operator<(const Keyed& o) const {
      return std::tie(k0, k1, k2, k3, index) < std::tie(o.k0, o.k1, o.k2, o.k3, o.index);
    }
  };
  std::vector<Keyed> keys;
  precincts.reserve(size_t(total));
  keys.reserve(size_t(total));
  for (uint32_t c = 0; c < s.components.size(); ++c)
    for (uint32_t r = 0; r <= s.components[c].levels; ++r) {
      const uint64_t n = layout.precincts(s, tile, c, r);
      for (uint64_t p = 0; p < n; ++p) {
        const uint32_t index = uint32_t(precincts.size());
        precincts.push_back({r, c, p});
        int64_t x = 0, y = 0;
        if (s.progression >= 2) layout.precinctOrigin(s, tile, c, r, p, x, y);
        switch (s.progression) {
          case 0:  // layer, resolution, component, position
          case 1:  // resolution, layer, component, position
            keys.push_back({int64_t(r), 0, 0, 0, index});
            break;
          case 2:  // resolution, position, component
            keys.push_back({int64_t(r), y, x, int64_t(c), index});
            break;
          case 3:  // position, component, resolution
            keys.push_back({y, x, int64_t(c), int64_t(r), index});
            break;
          default:  // component, position, resolution
            keys.push_back({int64_t(c), y, x, int64_t(r), index});
            break;
        }
      }
    }
  std::sort(keys.begin(), keys.end());
  order.reserve(keys.size());
  for (const Keyed& k : keys) order.push_back(k.index);
  return true;
}

}  // namespace Vantrel::j2k
