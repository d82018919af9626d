// Presenting a CPU-rendered frame straight to an X11 window through MIT-SHM, for software
// devices: only the rectangles that changed since the last put are copied into the shared
// segment and put, instead of uploading the whole frame and blitting it through a swap chain.
//
// Sections: damage between two frames (`danos`); the presenter (`PresentadorShm`).
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pintra_hal::shm {

// ---- damage ----

// A rectangle of pixels: columns [x, x + w), rows [y, y + h).
struct Rect {
  std::uint32_t x = 0, y = 0, w = 0, h = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// Rows [y, y + h) of a frame: the only rows where it may differ from the last frame put.
struct Filas {
  std::uint32_t y = 0, h = 0;
};

// The rectangles covering every pixel that differs between `antes` and `ahora` (both
// `width` x `height`, rows `stride` pixels apart): runs of changed rows, each with the column
// extent of its changes; runs fewer than `union_filas` rows apart are joined. Empty when the
// frames are equal. Sizes that do not fit the spans stop the program.
std::vector<Rect> danos(std::span<const std::uint32_t> antes, std::span<const std::uint32_t> ahora,
                        std::uint32_t width, std::uint32_t height, std::uint32_t stride,
                        std::uint32_t union_filas = 8);

// ---- the presenter ----

// What one put did.
struct Puesta {
  std::uint32_t rects = 0;  // rectangles sent
  std::uint64_t pixels = 0;  // pixels sent
};

// Owns one shared-memory image the size of the window's frame and puts rectangles of it on
// the window. The segment always holds what the window shows (the last frame put), which is
// what damage is computed against. Used on the thread that owns the display connection (the
// caller serialises with anything else using it). The display and window are borrowed and
// must outlive the presenter.
class PresentadorShm {
 public:
  // Fails (with the reason) when the display lacks MIT-SHM, the window's visual does not store
  // 0x00RRGGBB pixels in 24 or 32 bits (TrueColor or DirectColor), or the segment cannot be made or attached (a remote
  // display). `display` is an Xlib Display*.
  static std::expected<std::unique_ptr<PresentadorShm>, std::string> crear(void* display, unsigned long window);
  ~PresentadorShm();
  PresentadorShm(const PresentadorShm&) = delete;
  PresentadorShm& operator=(const PresentadorShm&) = delete;

  // Shows the premultiplied ARGB32 frame (`width` x `height`, rows packed): the whole frame
  // when `todo`, when the size changed or after a failure, else only the damage against the
  // last frame put. The puts are flushed to the server when it returns; the segment is written
  // again only after the server has read them (a round trip at the next call that sends
  // anything). With `cambiadas` the damage is looked for only in those rows: the caller
  // vouches that every other row equals the last frame put. Errors: the segment could not be
  // resized.
  std::expected<Puesta, std::string> presentar(std::span<const std::uint32_t> argb, std::uint32_t width,
                                               std::uint32_t height, bool todo,
                                               std::optional<Filas> cambiadas = std::nullopt);

  struct Estado;

 private:
  explicit PresentadorShm(std::unique_ptr<Estado> e);
  std::unique_ptr<Estado> e_;
};

}  // namespace pintra_hal::shm
