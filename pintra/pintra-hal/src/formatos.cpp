// Colour tiers, present mode and the simulated device loss.
#include <algorithm>
#include <charconv>
#include <fmt/format.h>
#include <mutex>

#include "pintra_hal/aviso.hpp"
#include "pintra_hal/entorno.hpp"
#include "pintra_hal/surface.hpp"

namespace pintra_hal {

using gpu::TextureFormat;

namespace {

// Order matters in these tables: elegir_formato takes the first entry the surface offers.
constexpr TextureFormat k_srgb8[] = {TextureFormat::Bgra8Unorm, TextureFormat::Rgba8Unorm};
constexpr TextureFormat k_rgb10[] = {TextureFormat::Rgb10a2Unorm};
constexpr TextureFormat k_f16[] = {TextureFormat::Rgba16Float};

// Lists the tiers to try, beginning with the requested one and only ever moving down, so a request
// for Rgb10 is never answered with Float16. The spans point at static arrays and stay valid.
std::span<const Tier> caida(Tier t) {
  static constexpr Tier s[] = {Tier::Srgb8};
  static constexpr Tier r[] = {Tier::Rgb10, Tier::Srgb8};
  static constexpr Tier f[] = {Tier::Float16, Tier::Rgb10, Tier::Srgb8};
  switch (t) {
    case Tier::Srgb8: return s;
    case Tier::Rgb10: return r;
    case Tier::Float16: return f;
  }
  return s;
}

std::string lista(std::span<const TextureFormat> fs) {
  std::string out = "[";
  for (std::size_t i = 0; i < fs.size(); ++i) {
    if (i) out += ", ";
    out += gpu::nombre(fs[i]);
  }
  return out + "]";
}

}  // namespace

std::string_view nombre(Tier t) {
  switch (t) {
    case Tier::Srgb8: return "srgb8";
    case Tier::Rgb10: return "rgb10";
    case Tier::Float16: return "float16";
  }
  return "?";
}

std::span<const TextureFormat> formatos_de(Tier t) {
  switch (t) {
    case Tier::Srgb8: return k_srgb8;
    case Tier::Rgb10: return k_rgb10;
    case Tier::Float16: return k_f16;
  }
  return k_srgb8;
}

// Returns nullopt when the variable is unset, empty or not valid UTF-8. An unrecognised word
// writes a notice and still counts as a request, for srgb8.
std::optional<Tier> objetivo_pedido() {
  auto v = entorno::palabra("PINTRA_COLOR");
  if (!v || v->empty()) return std::nullopt;
  if (*v == "8" || *v == "srgb" || *v == "srgb8") return Tier::Srgb8;
  if (*v == "10" || *v == "rgb10" || *v == "10bit") return Tier::Rgb10;
  if (*v == "f16" || *v == "hdr" || *v == "float16") return Tier::Float16;
  aviso::escribir(fmt::format("pintra-hal: PINTRA_COLOR=«{}» no reconocido; uso srgb8", *v));
  return Tier::Srgb8;
}

// Example: for Rgb10 on a surface offering Rgba16Float and Rgba8Unorm, Rgb10a2Unorm and Bgra8Unorm
// are tried and missed, then Rgba8Unorm is returned.
std::optional<TextureFormat> elegir_formato(std::span<const TextureFormat> ofrecidos, Tier t) {
  // The tier's own order decides, not the surface's: a surface that lists its sRGB variant
  // first must still get the plain format, or the blit would encode the colours twice.
  for (auto tier : caida(t))
    for (auto f : formatos_de(tier))
      if (std::ranges::find(ofrecidos, f) != ofrecidos.end()) return f;
  return std::nullopt;
}

// The request counts as granted only if the chosen format is in the tier's own list; a format
// reached through a lower tier or the last-resort choice is reported as degraded.
std::string informe_formato(Tier t, std::optional<TextureFormat> elegido, std::span<const TextureFormat> ofrecidos) {
  if (!elegido) return fmt::format("PINTRA_COLOR={}: la surface no ofrece ningún formato", nombre(t));
  auto propios = formatos_de(t);
  if (std::ranges::find(propios, *elegido) != propios.end())
    return fmt::format("PINTRA_COLOR={} concedido: {}", nombre(t), gpu::nombre(*elegido));
  return fmt::format("PINTRA_COLOR={} DEGRADADO a {}: la surface no ofrece ninguno de {}; ofrece {}", nombre(t),
                     gpu::nombre(*elegido), lista(propios), lista(ofrecidos));
}

std::optional<TextureFormat> formato_de_swapchain(std::span<const TextureFormat> ofrecidos, std::string_view origen) {
  auto pedido = objetivo_pedido().value_or(Tier::Srgb8);
  auto f = elegir_formato(ofrecidos, pedido);
  // As a last resort the surface's first format is taken, so nullopt comes back only when the
  // surface offers nothing.
  if (!f && !ofrecidos.empty()) f = ofrecidos.front();
  // The report is written only when the variable asked for a tier; the srgb8 default stays quiet.
  if (auto t = objetivo_pedido()) aviso::escribir(fmt::format("pintra-hal[{}]: {}", origen, informe_formato(*t, f, ofrecidos)));
  return f;
}

// A requested mode is honoured only if the surface offers it. Otherwise, and for unknown words,
// Mailbox is preferred and Fifo is the fallback, returned without looking it up.
gpu::PresentMode choose_present_mode(std::span<const gpu::PresentMode> ofrecidos) {
  using gpu::PresentMode;
  auto ofrece = [&](PresentMode m) { return std::ranges::find(ofrecidos, m) != ofrecidos.end(); };
  std::optional<PresentMode> pedido;
  if (auto v = entorno::palabra("PINTRA_PRESENT_MODE")) {
    if (*v == "fifo" || *v == "vsync") pedido = PresentMode::Fifo;
    else if (*v == "fifo_relaxed" || *v == "fiforelaxed") pedido = PresentMode::FifoRelaxed;
    else if (*v == "mailbox") pedido = PresentMode::Mailbox;
    else if (*v == "immediate" || *v == "novsync") pedido = PresentMode::Immediate;
  }
  if (pedido && ofrece(*pedido)) return *pedido;
  return ofrece(PresentMode::Mailbox) ? PresentMode::Mailbox : PresentMode::Fifo;
}

namespace simulate_device_loss_trip {

std::atomic<std::uint64_t> COUNT{0};

namespace {
std::once_flag g_once;
std::optional<std::uint64_t> g_periodo;
}  // namespace

// Accepts a positive decimal number with optional outer blanks and one leading plus: " +250 "
// gives 250. Zero, "5x", negative numbers and values beyond 64 bits give nullopt.
std::optional<std::uint64_t> parsear(std::string_view valor) {
  auto n = entorno::normalizar(valor);
  if (!n) return std::nullopt;
  std::string_view s = *n;
  // from_chars does not accept a plus sign, so it is removed first.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Comparing p with the end rejects trailing characters, which from_chars would otherwise leave
  // unread without an error.
  if (ec != std::errc() || p != s.data() + s.size() || s.front() == '-') return std::nullopt;
  if (v == 0) return std::nullopt;
  return v;
}

// The environment is consulted on the first call only; later changes to the variable have no
// effect.
std::optional<std::uint64_t> periodo() {
  std::call_once(g_once, [] {
    if (const char* v = std::getenv("PINTRA_SIMULATE_DEVICE_LOSS")) g_periodo = parsear(v);
  });
  return g_periodo;
}

void fijar_periodo_para_pruebas(std::optional<std::uint64_t> p) {
  // Uses up the once-flag first. Otherwise the first later call to periodo() could read the
  // environment and overwrite the value set here.
  periodo();
  g_periodo = p;
  COUNT.store(0);
}

}  // namespace simulate_device_loss_trip

}  // namespace pintra_hal
