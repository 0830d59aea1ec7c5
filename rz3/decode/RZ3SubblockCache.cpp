#include "rz3/decode/RZ3SubblockCache.h"

namespace Vantrel {

RZ3SubblockCache::Block RZ3SubblockCache::find(unsigned subband, int32_t index) {
  std::lock_guard<std::mutex> g(m_mutex);
  auto it = m_map.find(makeKey(subband, index));
  if (it == m_map.end()) return nullptr;
  m_lru.splice(m_lru.begin(), m_lru, it->second.lru);
  ++m_hits;
  return it->second.block;
}

void RZ3SubblockCache::insert(unsigned subband, int32_t index, Block block) {
  if (!block) return;
  const size_t size = block->size() * sizeof(int32_t);
  if (size > m_maxBytes) return;
  std::lock_guard<std::mutex> g(m_mutex);
  const Key k = makeKey(subband, index);
  if (m_map.count(k)) return;
  m_lru.push_front(k);
  m_map.emplace(k, Entry{std::move(block), m_lru.begin()});
  m_bytes += size;
  while (m_bytes > m_maxBytes && !m_lru.empty()) {
    auto last = m_map.find(m_lru.back());
    m_bytes -= last->second.block->size() * sizeof(int32_t);
    m_map.erase(last);
    m_lru.pop_back();
  }
}

void RZ3SubblockCache::clear() {
  std::lock_guard<std::mutex> g(m_mutex);
  m_map.clear();
  m_lru.clear();
  m_bytes = 0;
}

void RZ3SubblockCache::setKey(const std::vector<uint16_t>& key) {
  if (key == m_key) return;
  clear();
  std::lock_guard<std::mutex> g(m_mutex);
  m_key = key;
}

}  // namespace Vantrel
