// Shared by the tests: a device on exactly one real backend, and environment variables set
// for one scope.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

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

// Sets a variable for one scope (unsets it when `valor` is null) and restores it afterwards.
class Var {
 public:
  Var(const char* n, const char* valor) : n_(n) {
    if (const char* v = std::getenv(n)) viejo_ = v;
    if (valor) ::setenv(n, valor, 1);
    else ::unsetenv(n);
  }
  ~Var() {
    if (viejo_) ::setenv(n_, viejo_->c_str(), 1);
    else ::unsetenv(n_);
  }
  Var(const Var&) = delete;
  Var& operator=(const Var&) = delete;

 private:
  const char* n_;
  std::optional<std::string> viejo_;
};

}  // namespace pintra_hal::prueba
