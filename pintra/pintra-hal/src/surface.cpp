// Window and raw surfaces: configuration, intermediates, the recovery ladder and present.
//
// Sections: errors; helpers; Hal::recreate_for_window; WindowSurface; RawSurface.
#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>

#include "pintra_hal/aviso.hpp"
#include "pintra_hal/surface.hpp"

namespace pintra_hal {

using gpu::SurfaceStatus;

// ---- errors ----

std::string SurfaceError::display() const {
  switch (tipo_) {
    case Tipo::Lost: return "surface lost";
    case Tipo::Outdated: return "surface outdated";
    case Tipo::OutOfMemory: return "surface out of memory";
    case Tipo::Timeout: return "surface timeout";
    case Tipo::Occluded: return "ventana tapada (no es falla: saltear el cuadro)";
    case Tipo::DeviceLost: return "device lost (full GPU-stack rebuild required)";
    case Tipo::Other: return "surface error: " + texto_;
  }
  // Every listed kind has returned by now; this covers a value outside them.
  return {};
}

std::string SurfaceError::debug() const {
  // Indexed by the numeric value of the kind, so the names must stay in the order of the
  // enumerators.
  static constexpr std::string_view n[] = {"Lost", "Outdated", "OutOfMemory", "Timeout", "Occluded", "DeviceLost", "Other"};
  std::string s(n[static_cast<int>(tipo_)]);
  if (tipo_ == Tipo::Other) s += "(\"" + texto_ + "\")";
  return s;
}

// ---- helpers ----

namespace {

[[noreturn]] void fatal_surface(const char* m) {
  std::fputs(m, stderr);
  std::fputc('\n', stderr);
  std::abort();
}

// Both surfaces draw into textures of this one format, whatever the swapchain uses; present then
// carries the result across with a Blitter built for the swapchain's format.
gpu::TextureDescriptor desc_intermedia(std::uint32_t w, std::uint32_t h) {
  using namespace gpu;
  return {"pintra-intermediate", {w, h, 1}, 1, 1, TextureFormat::Rgba8Unorm,
          TextureUsage::TextureBinding | TextureUsage::StorageBinding | TextureUsage::RenderAttachment |
              TextureUsage::CopySrc | TextureUsage::CopyDst};
}

// A suboptimal image is still used for the frame and does not start the recovery ladder.
bool es_bueno(SurfaceStatus s) { return s == SurfaceStatus::Good || s == SurfaceStatus::Suboptimal; }

// The answer to a status other than success: none for outdated and lost (the ladder's).
std::optional<SurfaceError> error_directo(SurfaceStatus s) {
  using T = SurfaceError::Tipo;
  // The default also takes in the two good statuses, so callers must test es_bueno first;
  // otherwise a usable image would be sent to the ladder.
  switch (s) {
    case SurfaceStatus::Timeout: return SurfaceError(T::Timeout);
    case SurfaceStatus::Occluded: return SurfaceError(T::Occluded);
    case SurfaceStatus::Validation: return SurfaceError(T::Other, "Validation");
    default: return std::nullopt;
  }
}

// Bundles the acquired image with the two intermediates and the configured size. The swapchain
// view has to be made before `t` is moved into the frame.
Frame armar_frame(gpu::SurfaceTexture t, const Intermedia& a, const Intermedia& b, const gpu::SurfaceConfiguration& c) {
  Frame f;
  f.swapchain_view = t.texture.create_view();
  f.swapchain = std::move(t);
  f.render_view = a.view;
  f.second_view = b.view;
  f.width = c.width;
  f.height = c.height;
  return f;
}

}  // namespace

// Turns a validation error raised by configure into a return value: the message on failure,
// nullopt on success. Note the sense, since a value in the result means the call failed. Push and
// pop must stay paired around the call.
std::optional<std::string> configure_checked(const gpu::Device& d, const gpu::Surface& s,
                                             const gpu::SurfaceConfiguration& c) {
  d.push_error_scope(gpu::ErrorFilter::Validation);
  s.configure(d, c);
  if (auto e = d.pop_error_scope()) return e->mensaje;
  return std::nullopt;
}

Intermedia create_intermediate(const gpu::Device& d, std::uint32_t w, std::uint32_t h) {
  auto t = d.create_texture(desc_intermedia(w, h));
  return {t, t.create_view()};
}

std::expected<Intermedia, std::string> create_intermediate_checked(const gpu::Device& d, std::uint32_t w,
                                                                   std::uint32_t h) {
  // Error scopes form a stack, so the out-of-memory scope, pushed last, is popped first. Both are
  // popped before either result is examined, which keeps the stack balanced on the failure paths.
  // When both caught something, the validation message wins.
  d.push_error_scope(gpu::ErrorFilter::Validation);
  d.push_error_scope(gpu::ErrorFilter::OutOfMemory);
  auto i = create_intermediate(d, w, h);
  auto oom = d.pop_error_scope();
  auto val = d.pop_error_scope();
  if (val) return std::unexpected(val->mensaje);
  if (oom) return std::unexpected(oom->mensaje);
  return i;
}

// ---- Hal::recreate_for_window ----

std::expected<std::pair<Hal, WindowSurface>, HalError> Hal::recreate_for_window(const std::shared_ptr<Ventana>& ventana) {
  // Rebuilds the whole stack for an existing window: instance, surface, adapter, device, then the
  // WindowSurface. The surface comes before the adapter because the adapter is requested as
  // compatible with it. Nothing of a previous Hal is reused.
  auto over = backend_override();
  auto inst = instancia_con(over.value_or(gpu::BackendSet::primary()), *ventana);
  auto surf = inst.create_surface(ventana->objetivo());
  if (!surf) return std::unexpected(HalError::create_surface(surf.error()));
  gpu::RequestAdapterOptions opts{power_preference_override(), false, &*surf};
  auto adapter = inst.request_adapter(opts);
  if (!adapter) {
    // An explicit backend override is respected even when it finds no adapter. Without one, the
    // search is repeated over all backends, which takes a new instance and therefore a new
    // surface, as a surface belongs to the instance that made it.
    if (over) return std::unexpected(HalError::no_adapter());
    inst = instancia_con(gpu::BackendSet::all(), *ventana);
    surf = inst.create_surface(ventana->objetivo());
    if (!surf) return std::unexpected(HalError::create_surface(surf.error()));
    // The options hold a pointer to the surface, so it is set again after `surf` is replaced and
    // before the second request.
    opts.compatible_surface = &*surf;
    adapter = inst.request_adapter(opts);
    if (!adapter) return std::unexpected(HalError::no_adapter());
  }
  auto device = adapter->request_device({"pintra-hal-device", limites_para(*adapter), resolver_memory_hint(*adapter)});
  if (!device) return std::unexpected(HalError::request_device(device.error()));
  Hal h;
  h.instance = inst;
  h.adapter = *adapter;
  h.device = *device;
  h.queue = h.device.queue();
  // Installed before the surface is built, because from_surface creates its intermediates without
  // an error scope of its own. The WindowSurface takes the same `perdido` from the Hal and reads
  // it in present.
  instalar_handler_errores(h.device, h.perdido);
  auto ws = WindowSurface::from_surface(h, ventana, std::move(*surf));
  if (!ws) return std::unexpected(ws.error());
  return std::pair<Hal, WindowSurface>(std::move(h), std::move(*ws));
}

// ---- WindowSurface ----

std::expected<WindowSurface, HalError> WindowSurface::nueva(const Hal& hal, std::shared_ptr<Ventana> ventana) {
  // Adds a surface to an existing Hal, whose adapter was chosen beforehand; an adapter that offers
  // no format for this window is caught in from_surface.
  auto s = hal.instance.create_surface(ventana->objetivo());
  if (!s) return std::unexpected(HalError::create_surface(s.error()));
  return from_surface(hal, std::move(ventana), std::move(*s));
}

std::expected<WindowSurface, HalError> WindowSurface::from_surface(const Hal& hal, std::shared_ptr<Ventana> ventana,
                                                                   gpu::Surface surface) {
  auto [w, h] = ventana->tamano_interior();
  // Zero sides become 1, since neither a swapchain nor a texture can have an empty extent. The
  // same clamp in resize keeps config_ at 1x1 or more.
  w = std::max(w, 1u);
  h = std::max(h, 1u);
  auto caps = surface.capabilities(hal.adapter);
  auto fmt = formato_de_swapchain(caps.formats, "ventana");
  if (!fmt) return std::unexpected(HalError::create_surface("la superficie no ofrece formatos"));
  // Checked here because the configuration below takes front() of this list, which would be
  // undefined on an empty one.
  if (caps.alpha_modes.empty()) return std::unexpected(HalError::create_surface("la superficie no ofrece modos alfa"));
  WindowSurface ws;
  ws.config_ = {gpu::TextureUsage::RenderAttachment, *fmt, w, h, choose_present_mode(caps.present_modes), 2,
                caps.alpha_modes.front()};
  // The surface is moved into `ws` only after it has accepted the configuration; on failure it is
  // dropped with the parameter and the caller gets the message.
  if (auto e = configure_checked(hal.device, surface, ws.config_)) return std::unexpected(HalError::create_surface(*e));
  ws.surface_ = std::move(surface);
  ws.a_ = create_intermediate(hal.device, w, h);
  ws.b_ = create_intermediate(hal.device, w, h);
  ws.blitter_ = Blitter(hal.device, *fmt);
  // The window, device and instance are kept because resize and acquire receive no Hal, and the
  // ladder needs all three to create and configure a replacement surface.
  ws.ventana_ = std::move(ventana);
  ws.device_ = hal.device;
  ws.instance_ = hal.instance;
  ws.perdido_ = hal.perdido;
  return ws;
}

// A deliberate release, distinct from a loss: afterwards resize and acquire abort the process,
// while a lost surface merely answers DeviceLost. The surface cannot be brought back through this
// object.
void WindowSurface::soltar_vk_surface() {
  surface_.reset();
  soltada_ = true;
}

void WindowSurface::resize(std::uint32_t w, std::uint32_t h) {
  if (soltada_) fatal_surface("WindowSurface usada después de soltar su VkSurface");
  w = std::max(w, 1u);
  h = std::max(h, 1u);
  // Compared after clamping, so a resize from 1x1 to 0x0 is no change and allocates nothing.
  if (w == config_.width && h == config_.height) return;
  // Both new textures are made before any member changes. If either fails, the surface keeps its
  // old size, configuration and intermediates, and can go on drawing at that size.
  auto a = create_intermediate_checked(device_, w, h);
  auto b = create_intermediate_checked(device_, w, h);
  if (!a || !b) {
    aviso::escribir(fmt::format("pintra-hal: no se pudo crear la textura intermedia {}x{} ({}); me quedo en {}x{}", w, h,
                                !a ? a.error() : b.error(), config_.width, config_.height));
    return;
  }
  config_.width = w;
  config_.height = h;
  if (!surface_) {
    // A failed recovery left the slot empty; the next acquire answers DeviceLost.
  } else if (auto e = configure_checked(device_, *surface_, config_))
    aviso::escribir(fmt::format("pintra-hal: configure en resize falló (surface perdida?): {}", *e));
  // Replaced together with the configured size, as armar_frame reports config_'s width and height
  // for these views. This happens even when configure failed above, leaving the surface's own
  // trouble to the next acquire.
  a_ = std::move(*a);
  b_ = std::move(*b);
}

// Yields a frame or says why there is none. Timeouts, occlusion and validation go straight back to
// the caller; other failures go through one round of recovery and one more attempt.
std::expected<Frame, SurfaceError> WindowSurface::acquire() {
  using T = SurfaceError::Tipo;
  if (soltada_) fatal_surface("WindowSurface usada después de soltar su VkSurface");
  // Nothing in these methods clears lost_, so the answer stays DeviceLost from then on, and the
  // caller has to build a new WindowSurface.
  if (lost_ || !surface_) return std::unexpected(SurfaceError(T::DeviceLost));
  if (auto n = simulate_device_loss_trip::periodo()) {
    // fetch_add returns the old value, so adding 1 numbers the calls from 1: with a period of 3,
    // calls 3, 6 and 9 fail. The counter is shared with RawSurface::acquire, and a simulated loss
    // leaves lost_ unset.
    auto c = simulate_device_loss_trip::COUNT.fetch_add(1) + 1;
    if (c % *n == 0) return std::unexpected(SurfaceError(T::DeviceLost));
  }
  auto t = surface_->get_current_texture();
  if (es_bueno(t.status)) return armar_frame(std::move(t), a_, b_, config_);
  if (auto e = error_directo(t.status)) return std::unexpected(*e);
  // The recovery ladder: reconfigure, else re-create on the kept instance, else DeviceLost.
  auto s = t.status;
  // A value means that reconfiguring failed. When it succeeds, this block is skipped and the same
  // surface is asked again below.
  if (auto e1 = configure_checked(device_, *surface_, config_)) {
    // The old surface is released before its replacement is requested for the same window. From
    // here on an empty slot means that recreation has not succeeded, which is what the test
    // further down relies on.
    surface_.reset();
    std::string e2;
    auto nueva = instance_.create_surface(ventana_->objetivo());
    if (!nueva) {
      e2 = "create_surface: " + nueva.error();
    } else if (auto ec = configure_checked(device_, *nueva, config_)) {
      e2 = *ec;
    } else {
      // Stored only once the new surface has accepted the configuration; a rejected one is dropped
      // at the end of the if chain.
      surface_ = std::move(*nueva);
      aviso::escribir(fmt::format("pintra-hal: WindowSurface RECREADA tras {} (reconfigure falló: {})", gpu::nombre(s), *e1));
    }
    if (!surface_) {
      aviso::escribir(fmt::format("pintra-hal: reconfigurar tras {} falló ({}); recrear también falló ({}) → DeviceLost",
                                  gpu::nombre(s), *e1, e2));
      lost_ = true;  // the slot stays empty: only DeviceLost may follow
      return std::unexpected(SurfaceError(T::DeviceLost));
    }
  }
  auto t2 = surface_->get_current_texture();
  if (es_bueno(t2.status)) return armar_frame(std::move(t2), a_, b_, config_);
  // A second outdated or lost status has no direct error and becomes DeviceLost, so one call never
  // climbs the ladder twice. lost_ stays false here, so a later acquire may still succeed.
  return std::unexpected(error_directo(t2.status).value_or(SurfaceError(T::DeviceLost)));
}

// Takes the frame by value, so it is used up whether or not it is shown. The blit must be
// submitted before the swapchain image is presented, or the window would not get the drawn
// content.
void WindowSurface::present(Frame frame, const Hal& hal) {
  auto enc = hal.device.create_command_encoder("pintra-blit");
  blitter_.blit(hal.device, enc, frame.render_view, frame.swapchain_view);
  hal.queue.submit(enc.finish());
  // Read after the submit, so a loss flagged during the blit is noticed too. The frame is then
  // dropped unpresented and the next acquire reports the loss.
  if (perdido_->load()) {
    lost_ = true;
    aviso::escribir("pintra-hal: device perdido — no presento este frame; DeviceLost en el próximo acquire");
    return;
  }
  frame.swapchain.present();
}

// ---- RawSurface ----

std::expected<RawSurface, HalError> RawSurface::from_surface(const Hal& hal, gpu::Surface surface,
                                                             const gpu::SurfaceTarget& raw, std::uint32_t w,
                                                             std::uint32_t h) {
  w = std::max(w, 1u);
  h = std::max(h, 1u);
  auto caps = surface.capabilities(hal.adapter);
  if (caps.formats.empty()) {
    auto inf = hal.adapter.info();
    return std::unexpected(HalError::create_surface(
        fmt::format("la superficie no expone formatos (adapter {}/{}): el compositor no la soporta por {} WSI",
                    gpu::nombre(inf.backend), gpu::nombre(inf.device_type), gpu::nombre(inf.backend))));
  }
  // The list is known to be non-empty here, so front() is a valid fallback when no preferred
  // format is found.
  auto fmt = formato_de_swapchain(caps.formats, "layer").value_or(caps.formats.front());
  auto alpha = gpu::CompositeAlphaMode::Auto;
  bool hallado = false;
  // The order here is the preference and the first match wins: if the surface offers Inherit and
  // PostMultiplied, PostMultiplied is taken. With none of the four on offer, its first mode is
  // used; an empty list leaves Auto.
  for (auto pref : {gpu::CompositeAlphaMode::PreMultiplied, gpu::CompositeAlphaMode::PostMultiplied,
                    gpu::CompositeAlphaMode::Inherit, gpu::CompositeAlphaMode::Auto})
    if (!hallado && std::ranges::find(caps.alpha_modes, pref) != caps.alpha_modes.end()) {
      alpha = pref;
      hallado = true;
    }
  if (!hallado && !caps.alpha_modes.empty()) alpha = caps.alpha_modes.front();
  RawSurface r;
  r.config_ = {gpu::TextureUsage::RenderAttachment, fmt, w, h, choose_present_mode(caps.present_modes), 2, alpha};
  if (auto e = configure_checked(hal.device, surface, r.config_)) return std::unexpected(HalError::create_surface(*e));
  r.surface_ = std::move(surface);
  r.a_ = create_intermediate(hal.device, w, h);
  r.b_ = create_intermediate(hal.device, w, h);
  r.blitter_ = Blitter(hal.device, fmt);
  r.device_ = hal.device;
  r.instance_ = hal.instance;
  // Kept so that recreate can ask for a surface again, which means the handles it describes must
  // remain valid as long as this object may recover.
  r.raw_ = raw;
  return r;
}

// Returns nullopt on success and the reason on failure. The current surface is replaced only after
// the new one accepts config_, so a failed attempt leaves the member as it was.
std::optional<std::string> RawSurface::recreate() {
  auto s = instance_.create_surface(raw_);
  if (!s) return "create_surface_unsafe: " + s.error();
  if (auto e = configure_checked(device_, *s, config_)) return e;
  surface_ = std::move(*s);
  return std::nullopt;
}

void RawSurface::resize(std::uint32_t w, std::uint32_t h) {
  w = std::max(w, 1u);
  h = std::max(h, 1u);
  if (w == config_.width && h == config_.height) return;
  // Stored before configuring, because both configure_checked and recreate read the size from
  // config_.
  config_.width = w;
  config_.height = h;
  if (auto e = configure_checked(device_, surface_, config_)) {
    if (auto e2 = recreate())
      aviso::escribir(fmt::format("pintra-hal: configure en resize falló ({}); recrear también falló ({})", *e, *e2));
    else
      aviso::escribir(fmt::format("pintra-hal: surface RECREADA en resize (reconfigure falló: {})", *e));
  }
  // The intermediates follow config_ even if both attempts failed, so the next acquire retries at
  // the new size with matching textures.
  a_ = create_intermediate(device_, w, h);
  b_ = create_intermediate(device_, w, h);
}

// Follows the same ladder as the window version but keeps no lost flag: after DeviceLost, another
// call starts again from the surface it still holds.
std::expected<Frame, SurfaceError> RawSurface::acquire() {
  using T = SurfaceError::Tipo;
  if (auto n = simulate_device_loss_trip::periodo()) {
    auto c = simulate_device_loss_trip::COUNT.fetch_add(1) + 1;
    if (c % *n == 0) return std::unexpected(SurfaceError(T::DeviceLost));
  }
  auto t = surface_.get_current_texture();
  if (es_bueno(t.status)) return armar_frame(std::move(t), a_, b_, config_);
  if (auto e = error_directo(t.status)) return std::unexpected(*e);
  auto s = t.status;
  if (auto e1 = configure_checked(device_, surface_, config_)) {
    if (auto e2 = recreate()) {
      aviso::escribir(fmt::format("pintra-hal: reconfigurar tras {} falló ({}); recrear también falló ({}) → DeviceLost",
                                  gpu::nombre(s), *e1, *e2));
      return std::unexpected(SurfaceError(T::DeviceLost));
    }
    aviso::escribir(fmt::format("pintra-hal: surface RECREADA tras {} (reconfigure falló: {})", gpu::nombre(s), *e1));
  }
  auto t2 = surface_.get_current_texture();
  if (es_bueno(t2.status)) return armar_frame(std::move(t2), a_, b_, config_);
  // Any second status other than good or suboptimal ends as DeviceLost, timeouts and occlusion
  // included.
  return std::unexpected(SurfaceError(T::DeviceLost));
}

void RawSurface::present(Frame frame, const Hal& hal) {
  auto enc = hal.device.create_command_encoder("pintra-blit-raw");
  blitter_.blit(hal.device, enc, frame.render_view, frame.swapchain_view);
  hal.queue.submit(enc.finish());
  frame.swapchain.present();
}

}  // namespace pintra_hal
