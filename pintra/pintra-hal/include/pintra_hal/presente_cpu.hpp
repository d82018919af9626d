// Putting CPU-rendered frames on a window without a GPU device: the present path a window
// keeps when no device exists (or none is needed yet).
//
// Threads: the thread that owns the window's display connection. Errors: the reason as text.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "pintra_hal/gpu.hpp"
#include "pintra_hal/presente_shm.hpp"

namespace pintra_hal::presente {

// Puts premultiplied ARGB32 frames (rows packed) on one window. The window is borrowed and
// must outlive the presenter.
class PresentadorCpu {
 public:
  virtual ~PresentadorCpu() = default;
  // Shows the frame: all of it when `todo`, else at least what changed since the last put.
  // With `cambiadas`, the caller vouches that the frame differs from the last put only in
  // those rows.
  virtual std::expected<void, std::string> presentar(std::span<const std::uint32_t> argb, std::uint32_t width,
                                                     std::uint32_t height, bool todo,
                                                     std::optional<shm::Filas> cambiadas = std::nullopt) = 0;
};

// The CPU present path of `t`: MIT-SHM for an X11 window; for a scripted window, while a
// script that accepts CPU frames is installed, a stand-in that records each put in it.
// Fails (with the reason) for any other window or when MIT-SHM cannot be used.
std::expected<std::unique_ptr<PresentadorCpu>, std::string> crear_cpu(const gpu::SurfaceTarget& t);

}  // namespace pintra_hal::presente
