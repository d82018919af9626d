#pragma once
// The repaint cache: the scene fragment of each outermost usable repaint boundary, kept
// with a content hash of everything that painting reads from its nodes, and replayed
// (translated to the boundary's new origin) while the hash stays the same. Plus the
// diagnostic detector of subtrees that would be worth a boundary. Message-free; one
// window's state; UI thread only.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "pintra_base/hash.hpp"
#include "pintra_compositor/mounted.hpp"
#include "pintra_layout/computed_layout.hpp"

namespace pintra_raster {
class Scene;
}
namespace pintra_text {
class Typesetter;
}

namespace pintra_compositor::render::cache {

struct CachedFragment {
  std::unique_ptr<pintra_raster::Scene> scene;  // painted with the boundary origin at (0, 0)
  std::uint64_t hash = 0;
};

class RepaintCache {
 public:
  RepaintCache();
  ~RepaintCache();
  RepaintCache(RepaintCache&&) noexcept;
  RepaintCache& operator=(RepaintCache&&) noexcept;

  void begin_frame() { touched.clear(); }
  // Drops every entry not used since begin_frame.
  void gc();
  // Drops everything; counters unchanged.
  void clear();

  std::unordered_map<std::uint64_t, CachedFragment, pintra_base::U64Hash> entries;
  std::unordered_set<std::uint64_t, pintra_base::U64Hash> touched;
  std::uint64_t hits = 0;
  std::uint64_t misses = 0;
};

// Paints the whole mounted list into `scene`, replaying unchanged boundaries.
void paint_cached(pintra_raster::Scene& scene, NodeList mounted, const pintra_layout::ComputedLayout& layout,
                  pintra_text::Typesetter& typesetter, std::optional<std::size_t> hovered,
                  std::optional<std::size_t> drop_target, RepaintCache& cache);

// Content hash of nodes [start, end) with rectangles relative to (origin_x, origin_y).
// Covers every attribute that painting reads (see cache.cpp), so equal hashes paint equal.
std::uint64_t boundary_hash(NodeList mounted, const pintra_layout::ComputedLayout& layout, std::size_t start,
                            std::size_t end, float origin_x, float origin_y);
void hash_color(const Color& c, pintra_base::FastHasher& h);
// Whether [start, end) may be cached: neither hovered nor drop target inside, and no node
// with a painter, GPU painter, over painter, mask image, animation, hero, ripple, sticky
// offset or underlay.
bool boundary_cacheable(NodeList mounted, std::size_t start, std::size_t end, std::optional<std::size_t> hovered,
                        std::optional<std::size_t> drop_target);

}  // namespace pintra_compositor::render::cache

namespace pintra_compositor::sugerencia {

struct SugerenciaBoundary {
  std::optional<std::string> label;
  std::uint64_t root = 0;
  std::uint64_t nodes = 0;
  float x = 0, y = 0, width = 0, height = 0;
  std::uint32_t frames = 0;
};

class DetectorBoundaries {
 public:
  DetectorBoundaries() = default;
  static DetectorBoundaries con(std::size_t min_nodes, std::uint32_t stable_frames);
  void clear();
  std::vector<SugerenciaBoundary> observar(NodeList mounted, const pintra_layout::ComputedLayout& layout,
                                           std::optional<std::size_t> hovered, std::optional<std::size_t> drop_target);

 private:
  struct Key {
    std::size_t root, end;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const noexcept {
      return pintra_base::hash_u64(k.root * 0x9E3779B97F4A7C15ull ^ k.end);
    }
  };
  std::unordered_map<Key, std::pair<std::uint64_t, std::uint32_t>, KeyHash> previous_, current_;
  std::size_t min_nodes_ = 16;
  std::uint32_t stable_frames_ = 30;
};

// "  nodo {} · {} nodos · ({:.0},{:.0} {:.0}×{:.0}) · {} cuadros quieto{}"
std::string describir(const SugerenciaBoundary& s);

}  // namespace pintra_compositor::sugerencia
