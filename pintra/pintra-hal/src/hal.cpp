// Bring-up of the GPU device under the environment overrides.
#include "pintra_hal/hal.hpp"

#include <bit>
#include <fmt/format.h>

#include "pintra_hal/aviso.hpp"
#include "pintra_hal/entorno.hpp"

namespace pintra_hal {

std::string HalError::display() const {
  switch (tipo_) {
    case Tipo::NoAdapter: return "no GPU adapter available";
    case Tipo::RequestDevice: return "request_device failed: " + texto_;
    case Tipo::CreateSurface: return "create_surface failed: " + texto_;
  }
  return {};
}

namespace {
// A text in double quotes with quotes and backslashes escaped.
std::string citado(const std::string& t) {
  std::string out = "\"";
  for (char c : t) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}
}  // namespace

// Keeps the kind visible and quotes the text through citado, so a text of a"b under RequestDevice
// comes out as RequestDevice("a\"b"), while display() inserts the text unescaped.
std::string HalError::debug() const {
  switch (tipo_) {
    case Tipo::NoAdapter: return "NoAdapter";
    case Tipo::RequestDevice: return "RequestDevice(" + citado(texto_) + ")";
    case Tipo::CreateSurface: return "CreateSurface(" + citado(texto_) + ")";
  }
  return {};
}

// An unset variable and an unknown word both give nullopt, the latter after a warning. new_inner
// depends on that difference from a real value: a recognised word rules out its retry on all
// backends, even when the word is "primary", the set it would use anyway.
std::optional<gpu::BackendSet> backend_override() {
  auto v = entorno::palabra("PINTRA_GPU_BACKEND");
  if (!v) return std::nullopt;
  if (*v == "gl" || *v == "gles" || *v == "egl" || *v == "opengl") return gpu::BackendSet::gl();
  if (*v == "vk" || *v == "vulkan") return gpu::BackendSet::vulkan();
  if (*v == "primary") return gpu::BackendSet::primary();
  if (*v == "all") return gpu::BackendSet::all();
  aviso::escribir(fmt::format("pintra-hal: PINTRA_GPU_BACKEND=«{}» no reconocido; uso el default (PRIMARY)", *v));
  return std::nullopt;
}

gpu::PowerPreference power_preference_override() {
  auto v = entorno::palabra("PINTRA_GPU_POWER");
  if (!v || v->empty()) return gpu::PowerPreference::HighPerformance;
  if (*v == "low" || *v == "ahorro" || *v == "integrada") return gpu::PowerPreference::LowPower;
  if (*v == "high" || *v == "alto" || *v == "discreta") return gpu::PowerPreference::HighPerformance;
  aviso::escribir(fmt::format("pintra-hal: PINTRA_GPU_POWER=«{}» no reconocido; uso HighPerformance", *v));
  return gpu::PowerPreference::HighPerformance;
}

// A recognised word wins over the device type; an unknown one is reported and then handled as if
// unset.
gpu::MemoryHints resolver_memory_hint_para(gpu::DeviceType tipo) {
  auto v = entorno::palabra("PINTRA_GPU_MEM");
  if (v && !v->empty()) {
    if (*v == "low" || *v == "min" || *v == "ram" || *v == "memoria") return gpu::MemoryHints::MemoryUsage;
    if (*v == "perf" || *v == "performance" || *v == "velocidad") return gpu::MemoryHints::Performance;
    aviso::escribir(fmt::format("pintra-hal: PINTRA_GPU_MEM=«{}» no reconocido; autodetecto", *v));
  }
  // A Cpu device gets MemoryUsage and the other types get Performance.
  return tipo == gpu::DeviceType::Cpu ? gpu::MemoryHints::MemoryUsage : gpu::MemoryHints::Performance;
}

gpu::MemoryHints resolver_memory_hint(const gpu::Adapter& adapter) {
  return resolver_memory_hint_para(adapter.info().device_type);
}

// Only the three texture dimensions follow the adapter; the other limits keep their defaults,
// however much more the adapter offers.
gpu::Limits limites_desde(const gpu::Limits& a) {
  gpu::Limits l;  // the WebGPU defaults
  l.max_texture_dimension_1d = a.max_texture_dimension_1d;
  // Rounds down to a power of two, so the request never exceeds what the adapter reports: 16384
  // stays 16384, 20000 becomes 16384 and 10000 becomes 8192.
  l.max_texture_dimension_2d = a.max_texture_dimension_2d == 0 ? 0 : std::bit_floor(a.max_texture_dimension_2d);
  l.max_texture_dimension_3d = a.max_texture_dimension_3d;
  return l;
}

gpu::Limits limites_para(const gpu::Adapter& adapter) { return limites_desde(adapter.limits()); }

gpu::Instance instancia(gpu::BackendSet backends) { return gpu::Instance(gpu::InstanceDescriptor{backends, nullptr}); }

gpu::Instance instancia_con(gpu::BackendSet backends, const Ventana& ventana) {
  return gpu::Instance(gpu::InstanceDescriptor{backends, ventana.objetivo().x11_display});
}

// The lambda holds its own reference to the flag, so the flag stays alive for as long as the
// device keeps the callback.
void instalar_handler_errores(const gpu::Device& device, std::shared_ptr<std::atomic<bool>> perdido) {
  device.on_device_lost([perdido](gpu::DeviceLostReason r, std::string_view m) {
    // A Destroyed loss is logged but leaves the flag down; Presentador::perdido() reads this flag
    // to decide that the device is gone.
    if (r != gpu::DeviceLostReason::Destroyed) perdido->store(true);
    aviso::escribir(fmt::format("pintra-hal: DEVICE PERDIDO ({}): {}", gpu::nombre(r), m));
  });
  // Only logs: an error caught here neither raises the lost flag nor stops the caller.
  device.on_uncaptured_error([](const gpu::Error& e) {
    aviso::escribir(fmt::format("pintra-hal: error gpu no capturado (no fatal, ignorado): {}", e.mensaje));
  });
}

// Picks an adapter, then opens a device with limits and memory hint derived from that same
// adapter; every failure returns before a Hal exists.
std::expected<Hal, HalError> Hal::new_inner(const gpu::Surface* compatible) {
  auto power = power_preference_override();
  auto over = backend_override();
  auto inst = instancia(over.value_or(gpu::BackendSet::primary()));
  gpu::RequestAdapterOptions opts{power, false, compatible};
  auto adapter = inst.request_adapter(opts);
  if (!adapter) {
    // An explicit backend choice is final: failing here keeps the program from running on a
    // backend the user did not ask for.
    if (over) return std::unexpected(HalError::no_adapter());
    // The second adapter comes from this new instance, so inst is replaced too and the Hal ends up
    // holding the matching pair.
    inst = instancia(gpu::BackendSet::all());
    adapter = inst.request_adapter(opts);
    if (!adapter) return std::unexpected(HalError::no_adapter());
  }
  gpu::DeviceDescriptor dd{"pintra-hal-device", limites_para(*adapter), resolver_memory_hint(*adapter)};
  auto device = adapter->request_device(dd);
  if (!device) return std::unexpected(HalError::request_device(device.error()));
  Hal h;
  h.instance = std::move(inst);
  h.adapter = std::move(*adapter);
  h.device = std::move(*device);
  h.queue = h.device.queue();
  // The handler shares h.perdido by pointer, so the flag it sets is still the caller's after h is
  // returned.
  instalar_handler_errores(h.device, h.perdido);
  return h;
}

}  // namespace pintra_hal
