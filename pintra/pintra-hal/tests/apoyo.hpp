// Shared by the tests: a device on exactly one real backend.
#pragma once

#include <optional>

#include "pintra_hal/gpu.hpp"
#include "pintra_hal/hal.hpp"

namespace pintra_hal::prueba {

// A Hal on exactly this backend set (no fallback), or empty when it has no adapter.
inline std::optional<Hal> hal_en(gpu::BackendSet set) {
  auto inst = instancia(set);
  auto a = inst.request_adapter({});
  if (!a) return std::nullopt;
  auto d = a->request_device({"pintra-hal-device", limites_para(*a), resolver_memory_hint(*a)});
  if (!d) return std::nullopt;
  Hal h;
  h.instance = inst;
  h.adapter = *a;
  h.device = *d;
  h.queue = d->queue();
  instalar_handler_errores(h.device, h.perdido);
  return h;
}

}  // namespace pintra_hal::prueba
