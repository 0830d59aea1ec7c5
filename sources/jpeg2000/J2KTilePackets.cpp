#include "sources/jpeg2000/J2KTilePackets.h"

#include <algorithm>

#include "sources/jpeg2000/J2KLimits.h"
#include "sources/jpeg2000/J2KSurvey.h"

namespace Vantrel::j2k {

namespace {

// The places on the reference grid of a resolution's precincts, by column
// and by row (a precinct's place is its column's and its row's), for the
// position-driven orders: one look at the layout for each column and row
// rather than each precinct.
struct Places {
  std::vector<int64_t> xs, ys;
  uint64_t across = 1;
  void of(const J2KCodestreamLayout& layout, const J2KTileStyle& s, uint32_t tile, uint32_t c, uint32_t r,
          uint64_t n) {
    xs.clear();
    ys.clear();
    if (s.progression < 2 || n == 0) return;
    across = layout.precinctsAcross(s, tile, c, r);
    int64_t x = 0, y = 0;
    for (uint64_t i = 0; i < across; ++i) {
      layout.precinctOrigin(s, tile, c, r, i, x, y);
      xs.push_back(x);
    }
    for (uint64_t j = 0; j < n / across; ++j) {
      layout.precinctOrigin(s, tile, c, r, j * across, x, y);
      ys.push_back(y);
    }
  }
};

// The key of precinct p of component c's resolution r, at (x, y).
PrecinctKey keyOf(int progression, uint32_t c, uint32_t r, int64_t x, int64_t y, uint32_t index) {
  switch (progression) {
    case 0:  // layer, resolution, component, position
    case 1:  // resolution, layer, component, position
      return {int64_t(r), 0, 0, 0, index};
    case 2:  // resolution, position, component
      return {int64_t(r), y, x, int64_t(c), index};
    case 3:  // position, component, resolution
      return {y, x, int64_t(c), int64_t(r), index};
    default:  // component, position, resolution
      return {int64_t(c), y, x, int64_t(r), index};
  }
}

// The first most precincts of the order (fewer than the tile's), given in
// that order.
void firstPrecincts(const J2KCodestreamLayout& layout, const J2KTileStyle& s, uint32_t tile, uint64_t most,
                    std::vector<PrecinctRef>& precincts, std::vector<uint32_t>& order, PrecinctMerge& merge) {
  precincts.reserve(size_t(most));
  if (s.progression <= 1) {
    // Resolution by resolution, each component's precincts in raster order.
    uint32_t resolutions = 0;
    for (const J2KComponentStyle& cs : s.components) resolutions = std::max(resolutions, cs.levels + 1);
    for (uint32_t r = 0; r < resolutions && precincts.size() < most; ++r)
      for (uint32_t c = 0; c < s.components.size() && precincts.size() < most; ++c) {
        if (r > s.components[c].levels) continue;
        const uint64_t n = layout.precincts(s, tile, c, r);
        for (uint64_t p = 0; p < n && precincts.size() < most; ++p) precincts.push_back({r, c, p});
      }
  } else {
    // A resolution's precincts come in the order of their keys (by row,
    // then column: the places grow with both), so the order is a merge of
    // those of every resolution of every component: the first most of it
    // are taken off the heads of the resolutions, each head's key from the
    // layout, without looking at the precincts that come after.
    using Head = PrecinctMerge::Head;
    std::vector<Head>& heads = merge.heads;
    heads.clear();
    size_t resolutions = 0;
    for (const J2KComponentStyle& cs : s.components) resolutions += cs.levels + 1;
    heads.reserve(resolutions);
    auto place = [&](Head& h) {
      int64_t x = 0, y = 0;
      layout.precinctOrigin(s, tile, h.c, h.r, h.p, x, y);
      h.key = keyOf(s.progression, h.c, h.r, x, y, h.key.index);
    };
    uint32_t index = 0;
    for (uint32_t c = 0; c < s.components.size(); ++c)
      for (uint32_t r = 0; r <= s.components[c].levels; ++r) {
        const uint64_t n = layout.precincts(s, tile, c, r);
        if (n == 0) continue;
        heads.push_back({{0, 0, 0, 0, index}, c, r, 0, n});
        place(heads.back());
        index += uint32_t(n);
      }
    std::make_heap(heads.begin(), heads.end());
    while (precincts.size() < most && !heads.empty()) {
      std::pop_heap(heads.begin(), heads.end());
      Head& h = heads.back();
      precincts.push_back({h.r, h.c, h.p});
      if (++h.p == h.n) {
        heads.pop_back();
        continue;
      }
      ++h.key.index;
      place(h);
      std::push_heap(heads.begin(), heads.end());
    }
  }
  order.reserve(precincts.size());
  for (uint32_t i = 0; i < precincts.size(); ++i) order.push_back(i);
}

}  // namespace

uint64_t tilePackets(const J2KCodestreamLayout& layout, const J2KTileStyle& s, uint32_t tile,
                     const std::vector<J2KProgressionChange>& changes) {
  const size_t count = std::min(changes.size(), J2KSurvey::kMostProgressionChanges);
  uint64_t total = 0;
  for (uint32_t c = 0; c < s.components.size(); ++c)
    for (uint32_t r = 0; r <= s.components[c].levels; ++r) {
      uint64_t layers = count == 0 ? s.layers : 0;
      for (size_t i = 0; i < count; ++i) {
        const J2KProgressionChange& ch = changes[i];
        if (r >= ch.r0 && r < ch.r1 && c >= ch.c0 && c < ch.c1)
          layers = std::max<uint64_t>(layers, std::min(ch.layers, s.layers));
      }
      const uint64_t n = layout.precincts(s, tile, c, r);
      const uint64_t packets = n != 0 && layers > UINT64_MAX / n ? UINT64_MAX : n * layers;
      total = packets > UINT64_MAX - total ? UINT64_MAX : total + packets;
    }
  return total;
}

bool precinctOrder(const J2KCodestreamLayout& layout, const J2KTileStyle& s, uint32_t tile,
                   std::vector<PrecinctRef>& precincts, std::vector<uint32_t>& order, uint64_t outputRoom,
                   J2KHeaderWork& work, uint64_t most, PrecinctMerge* merge) {
  precincts.clear();
  order.clear();
  uint64_t total = 0;
  for (uint32_t c = 0; c < s.components.size(); ++c)
    for (uint32_t r = 0; r <= s.components[c].levels; ++r) {
      if (!work.charge(1)) return false;
      total += layout.precincts(s, tile, c, r);
      if (total > J2KLimits::kMaxTilePrecincts || total > outputRoom / s.layers) return false;
    }
  if (most < total) {
    PrecinctMerge own;
    firstPrecincts(layout, s, tile, most, precincts, order, merge != nullptr ? *merge : own);
    return true;
  }
  precincts.reserve(size_t(total));
  order.reserve(size_t(total));
  // The precincts by component, each one's resolutions, each one's
  // precincts in raster order: runs (one for each resolution of each
  // component) each already in the order's own.
  PrecinctMerge own;
  PrecinctMerge& m = merge != nullptr ? *merge : own;
  std::vector<uint64_t>& runs = m.runs;
  runs.clear();
  uint32_t resolutions = 0;
  for (uint32_t c = 0; c < s.components.size(); ++c) {
    resolutions = std::max(resolutions, s.components[c].levels + 1);
    for (uint32_t r = 0; r <= s.components[c].levels; ++r) {
      runs.push_back(precincts.size());
      const uint64_t n = layout.precincts(s, tile, c, r);
      for (uint64_t p = 0; p < n; ++p) precincts.push_back({r, c, p});
    }
  }
  runs.push_back(precincts.size());
  if (s.progression <= 1) {
    // Resolution by resolution, each component's precincts in raster order.
    for (uint32_t r = 0; r < resolutions; ++r) {
      size_t run = 0;
      for (uint32_t c = 0; c < s.components.size(); run += s.components[c].levels + 1, ++c) {
        if (r > s.components[c].levels) continue;
        for (uint64_t i = runs[run + r]; i < runs[run + r + 1]; ++i) order.push_back(uint32_t(i));
      }
    }
    return true;
  }
  // The position-driven orders: within a run the places grow with the
  // precinct's row and column (and the index breaks ties), so the order is
  // a merge of the runs, taken two by two.
  std::vector<PrecinctKey>& keys = m.keys;
  std::vector<PrecinctKey>& spare = m.spare;
  keys.clear();
  keys.reserve(precincts.size());
  Places places;
  size_t run = 0;
  for (uint32_t c = 0; c < s.components.size(); ++c)
    for (uint32_t r = 0; r <= s.components[c].levels; ++r, ++run) {
      const uint64_t from = runs[run], n = runs[run + 1] - from;
      places.of(layout, s, tile, c, r, n);
      for (uint64_t p = 0; p < n; ++p)
        keys.push_back(keyOf(s.progression, c, r, places.xs[size_t(p % places.across)],
                             places.ys[size_t(p / places.across)], uint32_t(from + p)));
    }
  spare.resize(keys.size());
  for (size_t width = 1; width + 1 < runs.size(); width *= 2) {
    for (size_t a = 0; a + 1 < runs.size(); a += 2 * width) {
      const size_t b = std::min(a + width, runs.size() - 1), e = std::min(a + 2 * width, runs.size() - 1);
      std::merge(keys.begin() + ptrdiff_t(runs[a]), keys.begin() + ptrdiff_t(runs[b]),
                 keys.begin() + ptrdiff_t(runs[b]), keys.begin() + ptrdiff_t(runs[e]),
                 spare.begin() + ptrdiff_t(runs[a]));
    }
    keys.swap(spare);
  }
  for (const PrecinctKey& k : keys) order.push_back(k.index);
  return true;
}

}  // namespace Vantrel::j2k
