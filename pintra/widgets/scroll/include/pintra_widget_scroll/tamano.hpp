#pragma once
// Size cells: a painter writes the size a view was laid out at, and the next frame is
// built from it. A cell is a shared float; copies of a handle share the value, and reads
// and writes are atomic, so a handle may be read and written from any thread.

#include <atomic>
#include <memory>
#include <utility>

namespace pintra_widget_scroll {

// Width and height of a viewport, 0 x 0 until first written.
class TamanoVisible {
 public:
  TamanoVisible();
  static TamanoVisible nuevo() { return TamanoVisible(); }
  // (width, height) last written.
  std::pair<float, float> px() const;
  // Stores max(w, 0) and max(h, 0) (a NaN is stored as 0). A value that differs from the
  // one stored asks for one more frame (pintra_compositor::otro_cuadro), which reads it.
  void escribir(float w, float h) const;

 private:
  std::shared_ptr<std::atomic<float>> ancho_;
  std::shared_ptr<std::atomic<float>> alto_;
};

// Height of a viewport, 0 until first written.
class AltoVisible {
 public:
  AltoVisible();
  static AltoVisible nuevo() { return AltoVisible(); }
  float px() const;
  // Stores max(h, 0) (a NaN is stored as 0); a changed value asks for one more frame.
  void escribir(float h) const;

 private:
  std::shared_ptr<std::atomic<float>> alto_;
};

// An offset kept in 0 .. max(content - viewport, 0).
float clamp_offset(float offset, float contenido, float viewport);

}  // namespace pintra_widget_scroll
