// The front end of the device API: names, error routing, validation and recording.
//
// Sections: 1 names; 2 errors and loss; 3 instance, adapter, surface; 4 resources;
// 5 encoding; 6 queue.
#include <algorithm>
#include <cstdio>
#include <fmt/format.h>

#include "gpu_estado.hpp"

namespace pintra_hal::gpu {

// ---- 1. names ----

std::string_view nombre(Backend b) {
  switch (b) {
    case Backend::Vulkan: return "Vulkan";
    case Backend::Gl: return "Gl";
    case Backend::Null: return "Null";
  }
  return "?";
}
// Null is in no set, so enumerate_adapters drops an adapter that reports it.
bool BackendSet::contiene(Backend b) const {
  switch (b) {
    case Backend::Vulkan: return (bits & 1) != 0;
    case Backend::Gl: return (bits & 2) != 0;
    case Backend::Null: return false;
  }
  return false;
}
// The enum value is the index, so the table must keep the enum's order and grow with it; there is
// no range check. The other table-based overloads follow the same rule.
std::string_view nombre(DeviceType t) {
  static constexpr std::string_view n[] = {"Other", "IntegratedGpu", "DiscreteGpu", "VirtualGpu", "Cpu"};
  return n[static_cast<int>(t)];
}
std::string_view nombre(TextureFormat f) {
  static constexpr std::string_view n[] = {"Undefined",      "R8Unorm",      "Rgba8Unorm",
                                           "Rgba8UnormSrgb", "Bgra8Unorm",   "Bgra8UnormSrgb",
                                           "Rgb10a2Unorm",   "Rgba16Float"};
  return n[static_cast<int>(f)];
}
// Feeds the row-size arithmetic of copy_texture_to_buffer and write_texture. The default covers
// the four-byte formats, so a new format of another size needs its own case.
std::uint32_t bytes_por_texel(TextureFormat f) {
  switch (f) {
    case TextureFormat::Undefined: return 0;
    case TextureFormat::R8Unorm: return 1;
    case TextureFormat::Rgba16Float: return 8;
    default: return 4;
  }
}
bool es_renderizable(TextureFormat f) { return f != TextureFormat::Undefined; }
std::string_view nombre(PresentMode m) {
  static constexpr std::string_view n[] = {"Fifo", "FifoRelaxed", "Mailbox", "Immediate"};
  return n[static_cast<int>(m)];
}
std::string_view nombre(DeviceLostReason r) { return r == DeviceLostReason::Destroyed ? "Destroyed" : "Unknown"; }
std::string_view nombre(SurfaceStatus s) {
  static constexpr std::string_view n[] = {"Good", "Suboptimal", "Timeout", "Outdated", "Lost", "Occluded", "Validation"};
  return n[static_cast<int>(s)];
}

// ---- 2. errors and loss ----

namespace detail {

// Routes an error to the innermost open scope with the same filter, or to the uncaptured-error
// handler if there is none. With a Validation scope opened before an OutOfMemory one, a validation
// error skips the inner scope and lands in the outer.
void reportar(DeviceState& d, ErrorFilter f, std::string mensaje) {
  UncapturedErrorHandler h;
  {
    std::lock_guard lk(d.mu);
    if (d.perdido) return;  // a lost device reports nothing more
    for (auto it = d.scopes.rbegin(); it != d.scopes.rend(); ++it) {
      if (it->first == f) {
        // A scope keeps its first error; later ones that match it are dropped and do not move on
        // to an outer scope or the handler.
        if (!it->second) it->second = Error{f, std::move(mensaje)};
        return;
      }
    }
    h = d.al_error;
  }
  // Called after the lock is released, so the handler can use device calls that take the same
  // mutex, such as push_error_scope.
  if (h) h(Error{f, std::move(mensaje)});
}

// Marks the device lost and notifies once; later calls return early, so the first reason stands.
// The flag is set before the callback runs, which means the callback already sees a lost device,
// and the lock is free by then.
void perder(DeviceState& d, DeviceLostReason r, std::string_view mensaje) {
  DeviceLostCallback cb;
  {
    std::lock_guard lk(d.mu);
    if (d.perdido) return;
    d.perdido = true;
    cb = d.al_perder;
  }
  if (cb) cb(r, mensaje);
}

DeviceState::~DeviceState() = default;

}  // namespace detail

using namespace detail;

namespace {

std::string etiqueta(std::string_view tipo, std::string_view label) {
  return fmt::format("[{} \"{}\"] ", tipo, label);
}

// Checks the device before a call: a lost device swallows every call silently.
bool vivo(const std::shared_ptr<DeviceState>& d) {
  if (!d) return false;
  std::lock_guard lk(d->mu);
  return !d->perdido;
}

// After a backend call that may have seen a driver reset.
void revisar_perdida(DeviceState& d) {
  // The backend hands over a message when it has seen a loss. Repeated checks are harmless because
  // perder acts only the first time.
  if (auto m = d.nativo->perdida()) perder(d, DeviceLostReason::Unknown, *m);
}

}  // namespace

// ---- 3. instance, adapter, surface ----

Instance::Instance(const InstanceDescriptor& d) : s_(std::make_shared<InstanceState>()) {
  s_->desc = d;
  // An installed script replaces the real backends altogether, whatever set the descriptor asks
  // for.
  if (guion_instalado()) {
    s_->backends.push_back(instancia_guion());
    return;
  }
  // Vulkan is added before GL, and that order later decides ties in request_adapter and which
  // backend create_surface tries first. A backend that does not start is skipped, so the list may
  // end up empty.
  if (d.backends.contiene(Backend::Vulkan))
    if (auto b = instancia_vulkan(d)) s_->backends.push_back(std::move(b));
  if (d.backends.contiene(Backend::Gl))
    if (auto b = instancia_gl(d)) s_->backends.push_back(std::move(b));
}

// Gives the set that was asked for in the descriptor, not the backends that actually started.
BackendSet Instance::backends() const { return s_ ? s_->desc.backends : BackendSet{}; }

std::vector<Adapter> Instance::enumerate_adapters() const {
  std::vector<Adapter> out;
  if (!s_) return out;
  for (auto& b : s_->backends)
    for (auto& a : b->adapters()) {
      // The scripted backend pretends to be any backend; keep the instance's choice.
      if (!s_->desc.backends.contiene(a->info().backend)) continue;
      Adapter ad;
      ad.s_ = std::make_shared<AdapterState>(AdapterState{s_, a});
      out.push_back(std::move(ad));
    }
  return out;
}

// Filters the adapters by the options, ranks the rest and returns the best one, or nullopt when
// none is left.
std::optional<Adapter> Instance::request_adapter(const RequestAdapterOptions& o) const {
  auto todos = enumerate_adapters();
  std::optional<Adapter> elegido;
  // Starts below the lowest rank, so a software adapter with rank 0 can still win when it is the
  // only candidate.
  int mejor = -1;
  for (auto& a : todos) {
    auto inf = a.s_->nativo->info();
    if (o.force_fallback_adapter && inf.device_type != DeviceType::Cpu) continue;
    // A surface handle without state is ignored, as if no surface had been given.
    if (o.compatible_surface && o.compatible_surface->s_ && !a.s_->nativo->presenta_a(*o.compatible_surface->s_))
      continue;
    // Rank by the preference: discrete first for high performance, integrated for low power,
    // software last; ties keep enumeration order (Vulkan before GL).
    int r = 0;
    // Any preference other than HighPerformance ranks integrated above discrete: with both present
    // the scores are 4 and 3, and HighPerformance swaps them.
    switch (inf.device_type) {
      case DeviceType::DiscreteGpu: r = o.power == PowerPreference::HighPerformance ? 4 : 3; break;
      case DeviceType::IntegratedGpu: r = o.power == PowerPreference::HighPerformance ? 3 : 4; break;
      case DeviceType::VirtualGpu: r = 2; break;
      case DeviceType::Other: r = 1; break;
      case DeviceType::Cpu: r = 0; break;
    }
    // The strict comparison is what keeps the earlier adapter on a tie.
    if (r > mejor) {
      mejor = r;
      elegido = a;
    }
  }
  return elegido;
}

// Asks each backend in turn and returns the first surface created. If all refuse, their messages
// are joined with "; " so the caller sees every reason.
std::expected<Surface, std::string> Instance::create_surface(const SurfaceTarget& t) const {
  if (!s_) return std::unexpected(std::string("instancia vacía"));
  std::string errores;
  for (auto& b : s_->backends) {
    auto r = b->surface(t);
    if (r) {
      Surface s;
      s.s_ = std::make_shared<SurfaceState>();
      s.s_->inst = s_;
      // A plain pointer that does not keep the backend alive; the instance state stored in inst is
      // what holds it.
      s.s_->dueno = b.get();
      s.s_->nativo = std::move(*r);
      return s;
    }
    if (!errores.empty()) errores += "; ";
    errores += r.error();
  }
  if (errores.empty()) errores = "ningún backend de la instancia crea superficies";
  return std::unexpected(errores);
}

AdapterInfo Adapter::info() const { return s_->nativo->info(); }
Limits Adapter::limits() const { return s_->nativo->limits(); }

// Compares the requested limits with the adapter's before any native device is made, so an
// excessive request fails without touching the driver.
std::expected<Device, std::string> Adapter::request_device(const DeviceDescriptor& d) const {
  auto max = s_->nativo->limits();
  auto& r = d.required_limits;
  auto excede = [](auto pedido, auto tope) { return pedido > tope; };
  if (excede(r.max_texture_dimension_1d, max.max_texture_dimension_1d) ||
      excede(r.max_texture_dimension_2d, max.max_texture_dimension_2d) ||
      excede(r.max_texture_dimension_3d, max.max_texture_dimension_3d) ||
      excede(r.max_bind_groups, max.max_bind_groups) ||
      excede(r.max_uniform_buffer_binding_size, max.max_uniform_buffer_binding_size) ||
      excede(r.max_buffer_size, max.max_buffer_size) || excede(r.max_color_attachments, max.max_color_attachments))
    return std::unexpected(std::string("los límites pedidos exceden los del adapter"));
  auto nd = s_->nativo->device(d);
  if (!nd) return std::unexpected(nd.error());
  Device dev;
  dev.s_ = std::make_shared<DeviceState>();
  dev.s_->adapter = s_;
  dev.s_->nativo = std::move(*nd);
  // The device keeps the limits that were requested, not the adapter's maximum. Later validation
  // uses these, so a texture the hardware could hold is still refused if the request was smaller.
  dev.s_->limits = r;
  dev.s_->label = d.label;
  return dev;
}

SurfaceCapabilities Surface::capabilities(const Adapter& a) const {
  if (!s_ || !a.s_) return {};
  return s_->nativo->capabilities(*a.s_);
}

// Checks the configuration against the device limits and the surface's capabilities, and reports
// the first mismatch as a validation error. A lost device or an empty surface makes it return
// silently.
void Surface::configure(const Device& d, const SurfaceConfiguration& c) const {
  if (!vivo(d.s_) || !s_) return;
  auto caps = s_->nativo->capabilities(*d.s_->adapter);
  std::string pre = "[Surface] ";
  if (c.width == 0 || c.height == 0)
    return reportar(*d.s_, ErrorFilter::Validation, pre + "configure con tamaño 0");
  if (c.width > d.s_->limits.max_texture_dimension_2d || c.height > d.s_->limits.max_texture_dimension_2d)
    return reportar(*d.s_, ErrorFilter::Validation,
                    fmt::format("{}tamaño {}x{} excede max_texture_dimension_2d {}", pre, c.width, c.height,
                                d.s_->limits.max_texture_dimension_2d));
  if (std::ranges::find(caps.formats, c.format) == caps.formats.end())
    return reportar(*d.s_, ErrorFilter::Validation,
                    fmt::format("{}formato {} no soportado por la superficie", pre, nombre(c.format)));
  if (std::ranges::find(caps.present_modes, c.present_mode) == caps.present_modes.end())
    return reportar(*d.s_, ErrorFilter::Validation,
                    fmt::format("{}present mode {} no soportado", pre, nombre(c.present_mode)));
  // The usage must be exactly RenderAttachment. Consequently a swapchain texture cannot be sampled
  // through a bind group or used as a copy source.
  if (c.usage != TextureUsage::RenderAttachment)
    return reportar(*d.s_, ErrorFilter::Validation, pre + "uso no soportado (solo RenderAttachment)");
  if (auto e = s_->nativo->configure(*d.s_, c)) return reportar(*d.s_, ErrorFilter::Validation, pre + *e);
  // The state changes only after the backend has accepted, so a failed reconfiguration leaves the
  // previous device and configuration recorded.
  s_->dev = d.s_;
  s_->config = c;
  s_->configurada = true;
}

// Wraps the acquired image in an ordinary TextureState so that views and passes treat it like any
// other texture. Its size, format and usage come from the last accepted configuration, not from
// the image itself.
SurfaceTexture Surface::get_current_texture() const {
  SurfaceTexture out;
  out.surface = s_;
  if (!s_ || !s_->configurada || !vivo(s_->dev)) {
    out.status = SurfaceStatus::Validation;
    if (s_ && s_->dev && !s_->configurada) reportar(*s_->dev, ErrorFilter::Validation, "[Surface] sin configurar");
    return out;
  }
  auto a = s_->nativo->acquire();
  out.status = a.status;
  // With any other status the texture stays empty, and present() on the result does nothing;
  // callers should look at the status before creating a view.
  if (a.status == SurfaceStatus::Good || a.status == SurfaceStatus::Suboptimal) {
    auto t = std::make_shared<TextureState>();
    t->dev = s_->dev;
    t->desc.label = "pintra-swapchain";
    t->desc.size = {s_->config.width, s_->config.height, 1};
    t->desc.format = s_->config.format;
    t->desc.usage = s_->config.usage;
    t->de_swapchain = true;
    t->nativo = std::move(a.textura);
    out.texture.s_ = std::move(t);
  }
  return out;
}

// Presents the image at most once: the texture handle is dropped at the end, so a second call
// returns early. The handle is dropped on a lost device too, without presenting.
void SurfaceTexture::present() {
  if (!surface || !texture.s_) return;
  if (vivo(surface->dev)) {
    surface->nativo->present(*texture.s_);
    // Presenting can be the call that reveals a driver reset, so loss is checked right afterwards.
    revisar_perdida(*surface->dev);
  }
  texture.s_.reset();
}

// ---- 4. resources ----

std::uint32_t Texture::width() const { return s_->desc.size.width; }
std::uint32_t Texture::height() const { return s_->desc.size.height; }
TextureFormat Texture::format() const { return s_->desc.format; }
std::uint32_t Texture::usage() const { return s_->desc.usage; }
// Only sets a flag; the native object is not released here. begin_render_pass, write_texture and
// submit look at the flag and refuse the texture.
void Texture::destroy() const {
  if (s_) s_->destruido = true;
}
Texture TextureView::texture() const { return s_->texture; }
std::uint64_t Buffer::size() const { return s_->desc.size; }
std::uint32_t Buffer::usage() const { return s_->desc.usage; }
// Sets a flag that write_buffer checks before passing data on.
void Buffer::destroy() const {
  if (s_) s_->destruido = true;
}

// The queue shares the device's state, so both see the same loss flag, limits and error scopes.
Queue Device::queue() const { return Queue{s_}; }
Limits Device::limits() const { return s_->limits; }
bool Device::perdido() const {
  std::lock_guard lk(s_->mu);
  return s_->perdido;
}

namespace {

// Creates the native object; a backend refusal becomes an error of the given kind.
template <class S, class F>
void crear_nativo(DeviceState& d, S& estado, std::string_view tipo, std::string_view label, F&& f) {
  // The native object is stored only on success. On refusal the state is marked invalid, so calls
  // that check the flag reject the handle instead of using an empty native object.
  auto r = f();
  if (!r) {
    estado.invalido = true;
    // A refusal is always filed as OutOfMemory here, so only a scope with that filter captures it.
    reportar(d, ErrorFilter::OutOfMemory, etiqueta(tipo, label) + r.error());
    return;
  }
  estado.nativo = std::move(*r);
}

}  // namespace

// Always returns a handle. Failure shows in the invalid mark and the reported error, and on a lost
// device in the mark alone, so callers need error scopes or the handler to learn the reason.
Texture Device::create_texture(const TextureDescriptor& d) const {
  Texture t;
  t.s_ = std::make_shared<TextureState>();
  t.s_->dev = s_;
  t.s_->desc = d;
  if (!vivo(s_)) {
    t.s_->invalido = true;
    return t;
  }
  auto pre = etiqueta("Texture", d.label);
  // Returns a copy of the handle that shares the same state, so the mark set here is also on what
  // the caller receives.
  auto falla = [&](std::string m) {
    t.s_->invalido = true;
    reportar(*s_, ErrorFilter::Validation, pre + m);
    return t;
  };
  auto& L = s_->limits;
  if (d.size.width == 0 || d.size.height == 0 || d.size.depth == 0) return falla("tamaño 0");
  if (d.size.width > L.max_texture_dimension_2d || d.size.height > L.max_texture_dimension_2d)
    return falla(fmt::format("tamaño {}x{} excede max_texture_dimension_2d {}", d.size.width, d.size.height,
                             L.max_texture_dimension_2d));
  if (d.size.depth != 1) return falla("solo texturas 2D de una capa");
  if (d.mip_level_count != 1 || d.sample_count != 1) return falla("solo un nivel de mip y una muestra");
  if (d.format == TextureFormat::Undefined) return falla("formato indefinido");
  // 31 has the five lowest bits set, so a larger value carries a flag outside that range.
  if (d.usage == 0 || d.usage > 31) return falla("uso vacío o desconocido");
  if ((d.usage & TextureUsage::StorageBinding) && d.format != TextureFormat::Rgba8Unorm &&
      d.format != TextureFormat::Rgba16Float)
    return falla(fmt::format("el formato {} no admite StorageBinding", nombre(d.format)));
  // The description is already stored in the state at this point, because the backend receives
  // only that state.
  crear_nativo(*s_, *t.s_, "Texture", d.label, [&] { return s_->nativo->texture(*t.s_); });
  return t;
}

// The view holds its texture handle, which is how bind groups and passes later reach the texture's
// usage, size and format.
TextureView Texture::create_view() const {
  TextureView v;
  v.s_ = std::make_shared<ViewState>();
  v.s_->texture = *this;
  if (!s_ || s_->invalido || !vivo(s_->dev)) {
    v.s_->invalido = true;
    // An invalid texture is reported again at this point, while an empty handle only yields an
    // invalid view without an error.
    if (s_ && s_->invalido) reportar(*s_->dev, ErrorFilter::Validation, etiqueta("Texture", s_->desc.label) + "textura inválida");
    return v;
  }
  crear_nativo(*s_->dev, *v.s_, "TextureView", s_->desc.label, [&] { return s_->dev->nativo->view(*v.s_); });
  return v;
}

Sampler Device::create_sampler(const SamplerDescriptor& d) const {
  Sampler s;
  s.s_ = std::make_shared<SamplerState>();
  s.s_->dev = s_;
  s.s_->desc = d;
  if (!vivo(s_)) return s;
  auto pre = etiqueta("Sampler", d.label);
  // The checks form a chain, so at most one error is reported and the native sampler is requested
  // only when both ranges pass. Equal lod limits are allowed.
  if (d.lod_min_clamp < 0 || d.lod_max_clamp < d.lod_min_clamp)
    reportar(*s_, ErrorFilter::Validation, pre + "rango de lod inválido");
  else if (d.anisotropy_clamp < 1)
    reportar(*s_, ErrorFilter::Validation, pre + "anisotropía menor que 1");
  else if (auto r = s_->nativo->sampler(*s.s_))
    s.s_->nativo = std::move(*r);
  else
    reportar(*s_, ErrorFilter::OutOfMemory, pre + r.error());
  return s;
}

Buffer Device::create_buffer(const BufferDescriptor& d) const {
  Buffer b;
  b.s_ = std::make_shared<BufferState>();
  b.s_->dev = s_;
  b.s_->desc = d;
  if (!vivo(s_)) {
    b.s_->invalido = true;
    return b;
  }
  auto pre = etiqueta("Buffer", d.label);
  std::string m;
  // The first failing rule gives the message. Size 0 passes here, but such a buffer cannot be
  // bound as a uniform because create_bind_group rejects an empty range.
  if (d.size > s_->limits.max_buffer_size)
    m = fmt::format("tamaño {} excede max_buffer_size {}", d.size, s_->limits.max_buffer_size);
  else if (d.usage == 0 || d.usage > 31)
    m = "uso vacío o desconocido";
  else if ((d.usage & BufferUsage::MapRead) && (d.usage & ~(BufferUsage::MapRead | BufferUsage::CopyDst)))
    m = "MapRead solo se combina con CopyDst";
  else if (d.mapped_at_creation)
    m = "mapped_at_creation no soportado";
  if (!m.empty()) {
    b.s_->invalido = true;
    reportar(*s_, ErrorFilter::Validation, pre + m);
    return b;
  }
  crear_nativo(*s_, *b.s_, "Buffer", d.label, [&] { return s_->nativo->buffer(*b.s_); });
  return b;
}

BindGroupLayout Device::create_bind_group_layout(const BindGroupLayoutDescriptor& d) const {
  BindGroupLayout l;
  l.s_ = std::make_shared<BglState>();
  l.s_->dev = s_;
  l.s_->desc = d;
  if (!vivo(s_)) {
    l.s_->invalido = true;
    return l;
  }
  auto pre = etiqueta("BindGroupLayout", d.label);
  std::string m;
  if (d.entries.size() > s_->limits.max_bindings_per_bind_group) m = "demasiados bindings";
  // Stops at the first entry with a problem. Comparing each entry with the earlier ones makes
  // binding numbers unique, which create_bind_group relies on when it matches entries by number.
  for (std::size_t i = 0; i < d.entries.size() && m.empty(); ++i) {
    if (d.entries[i].binding >= 16) m = fmt::format("binding {} fuera de rango (máx. 15)", d.entries[i].binding);
    if (d.entries[i].visibility == 0 || d.entries[i].visibility > 3) m = "visibilidad vacía o desconocida";
    for (std::size_t j = 0; j < i; ++j)
      if (d.entries[j].binding == d.entries[i].binding) m = fmt::format("binding {} repetido", d.entries[i].binding);
  }
  if (!m.empty()) {
    l.s_->invalido = true;
    reportar(*s_, ErrorFilter::Validation, pre + m);
    return l;
  }
  crear_nativo(*s_, *l.s_, "BindGroupLayout", d.label, [&] { return s_->nativo->bgl(*l.s_); });
  return l;
}

// Matches every layout binding with an entry and checks that the resource suits the declared type.
// Equal counts plus unique binding numbers in the layout mean that, once each is found, no entry
// is extra or repeated.
BindGroup Device::create_bind_group(const BindGroupDescriptor& d) const {
  BindGroup g;
  g.s_ = std::make_shared<BindGroupState>();
  g.s_->dev = s_;
  g.s_->desc = d;
  if (!vivo(s_)) {
    g.s_->invalido = true;
    return g;
  }
  auto pre = etiqueta("BindGroup", d.label);
  std::string m;
  if (!d.layout.s_ || d.layout.s_->invalido) m = "layout inválido";
  else if (d.entries.size() != d.layout.s_->desc.entries.size())
    m = fmt::format("{} entradas para un layout de {}", d.entries.size(), d.layout.s_->desc.entries.size());
  // With an earlier error the loop runs over an empty vector, which avoids reaching through a
  // layout that may have no state.
  for (auto& le : m.empty() ? d.layout.s_->desc.entries : std::vector<BindGroupLayoutEntry>{}) {
    auto it = std::ranges::find_if(d.entries, [&](auto& e) { return e.binding == le.binding; });
    if (it == d.entries.end()) {
      m = fmt::format("falta el binding {}", le.binding);
      break;
    }
    switch (le.type) {
      case BindingType::FloatTexture:
        if (!it->view.s_ || it->view.s_->invalido) m = fmt::format("binding {}: vista inválida", le.binding);
        else if (!(it->view.s_->texture.s_->desc.usage & TextureUsage::TextureBinding))
          m = fmt::format("binding {}: la textura \"{}\" no tiene uso TextureBinding", le.binding,
                          it->view.s_->texture.s_->desc.label);
        break;
      case BindingType::FilteringSampler:
        if (!it->sampler.s_) m = fmt::format("binding {}: falta el sampler", le.binding);
        break;
      case BindingType::UniformBuffer: {
        if (!it->buffer.s_ || it->buffer.s_->invalido) {
          m = fmt::format("binding {}: buffer inválido", le.binding);
          // Leaves only the switch; the check after it sees the message and ends the loop.
          break;
        }
        auto& bd = it->buffer.s_->desc;
        // Size 0 means the rest of the buffer: offset 256 in a 512-byte buffer binds 256 bytes. An
        // offset past the end gives 0 here, which the range check below rejects.
        auto tam = it->size ? it->size : (it->offset <= bd.size ? bd.size - it->offset : 0);
        if (!(bd.usage & BufferUsage::Uniform))
          m = fmt::format("binding {}: el buffer \"{}\" no tiene uso Uniform", le.binding, bd.label);
        else if (it->offset % 256 != 0)
          m = fmt::format("binding {}: offset {} no alineado a 256", le.binding, it->offset);
        else if (it->offset + tam > bd.size || tam == 0)
          m = fmt::format("binding {}: rango {}+{} fuera del buffer de {}", le.binding, it->offset, tam, bd.size);
        else if (tam > s_->limits.max_uniform_buffer_binding_size)
          m = fmt::format("binding {}: {} bytes exceden max_uniform_buffer_binding_size", le.binding, tam);
        break;
      }
    }
    if (!m.empty()) break;
  }
  if (!m.empty()) {
    g.s_->invalido = true;
    reportar(*s_, ErrorFilter::Validation, pre + m);
    return g;
  }
  crear_nativo(*s_, *g.s_, "BindGroup", d.label, [&] { return s_->nativo->bind_group(*g.s_); });
  return g;
}

// Stores the bind group layouts in its description; draw later compares the bound groups with
// exactly these.
PipelineLayout Device::create_pipeline_layout(const PipelineLayoutDescriptor& d) const {
  PipelineLayout l;
  l.s_ = std::make_shared<PlState>();
  l.s_->dev = s_;
  l.s_->desc = d;
  if (!vivo(s_)) {
    l.s_->invalido = true;
    return l;
  }
  std::string m;
  if (d.bind_group_layouts.size() > s_->limits.max_bind_groups)
    m = fmt::format("{} grupos exceden max_bind_groups {}", d.bind_group_layouts.size(), s_->limits.max_bind_groups);
  // Runs over every group even after the limit check has failed, so an invalid layout replaces the
  // earlier message.
  for (auto& b : d.bind_group_layouts)
    if (!b.s_ || b.s_->invalido) m = "bind group layout inválido";
  if (!m.empty()) {
    l.s_->invalido = true;
    reportar(*s_, ErrorFilter::Validation, etiqueta("PipelineLayout", d.label) + m);
    return l;
  }
  crear_nativo(*s_, *l.s_, "PipelineLayout", d.label, [&] { return s_->nativo->pipeline_layout(*l.s_); });
  return l;
}

// Copies the code out of the descriptor, so the caller's buffers need not outlive the call. No
// compilation takes place here; the driver first judges the shaders when a pipeline is created.
ShaderModule Device::create_shader_module(const ShaderModuleDescriptor& d) const {
  ShaderModule sm;
  sm.s_ = std::make_shared<ModuleState>();
  sm.s_->dev = s_;
  sm.s_->label = d.label;
  for (auto& e : d.entries)
    sm.s_->entries.push_back({e.name, e.stage, std::string(e.glsl), {e.spirv.begin(), e.spirv.end()}});
  if (!vivo(s_)) return sm;
  for (auto& e : d.entries)
    if (e.glsl.empty() && e.spirv.empty()) {
      // Either GLSL or SPIR-V is enough; an entry with neither makes the whole module unusable,
      // and create_render_pipeline then refuses it.
      sm.s_->invalido = true;
      reportar(*s_, ErrorFilter::Validation, etiqueta("ShaderModule", d.label) + "entrada \"" + e.name + "\" sin código");
    }
  return sm;
}

// Validates layout, entry points and colour targets in that order, keeping the first message, and
// asks the backend for a pipeline only if all of them pass.
RenderPipeline Device::create_render_pipeline(const RenderPipelineDescriptor& d) const {
  RenderPipeline p;
  p.s_ = std::make_shared<PipelineState>();
  p.s_->dev = s_;
  p.s_->desc = d;
  if (!vivo(s_)) {
    p.s_->invalido = true;
    return p;
  }
  auto busca = [](const ShaderModule& m, const std::string& n, Stage st) -> std::string {
    if (!m.s_ || m.s_->invalido) return "módulo inválido";
    // Returns an empty string for success. The first entry with the name decides, so a match of
    // the wrong stage is an error even if another follows.
    for (auto& e : m.s_->entries)
      if (e.name == n) return e.stage == st ? "" : "el punto de entrada \"" + n + "\" es de otra etapa";
    return "no existe el punto de entrada \"" + n + "\"";
  };
  std::string m;
  if (!d.layout.s_ || d.layout.s_->invalido) m = "pipeline layout inválido";
  if (m.empty()) m = busca(d.vertex_module, d.vertex_entry, Stage::Vertex);
  if (m.empty()) m = busca(d.fragment_module, d.fragment_entry, Stage::Fragment);
  if (m.empty() && (d.targets.empty() || d.targets.size() > s_->limits.max_color_attachments))
    m = fmt::format("{} destinos de color (entre 1 y {})", d.targets.size(), s_->limits.max_color_attachments);
  for (auto& t : d.targets)
    if (m.empty() && !es_renderizable(t.format)) m = fmt::format("formato {} no renderizable", nombre(t.format));
  if (!m.empty()) {
    p.s_->invalido = true;
    reportar(*s_, ErrorFilter::Validation, etiqueta("RenderPipeline", d.label) + m);
    return p;
  }
  // A shader the driver refuses is reported as a validation error.
  if (auto r = s_->nativo->pipeline(*p.s_)) {
    p.s_->nativo = std::move(*r);
  } else {
    p.s_->invalido = true;
    reportar(*s_, ErrorFilter::Validation, etiqueta("RenderPipeline", d.label) + r.error());
  }
  return p;
}

// ---- 5. encoding ----

CommandEncoder Device::create_command_encoder(std::string_view label) const {
  // No loss check is needed here: recording on a lost device reports nothing, and submit then
  // ignores the result.
  CommandEncoder e;
  e.s_ = std::make_shared<EncoderState>();
  e.s_->dev = s_;
  e.s_->label = label;
  return e;
}

namespace {

// The mark is never cleared while recording. finish copies it to the command buffer and submit
// refuses that buffer, so one bad call discards everything the encoder recorded.
void invalidar(EncoderState& e, std::string m) {
  e.invalido = true;
  reportar(*e.dev, ErrorFilter::Validation, etiqueta("CommandEncoder", e.label) + m);
}

}  // namespace

RenderPass::RenderPass(std::shared_ptr<EncoderState> e) : e_(std::move(e)) {}
// The moved-from pass is left empty, so its destructor does not close the pass that the new object
// now owns.
RenderPass::RenderPass(RenderPass&& o) noexcept : e_(std::move(o.e_)) {}
// A pass that goes out of scope is closed automatically; a pass kept alive blocks the next
// begin_render_pass, copies and finish.
RenderPass::~RenderPass() { end(); }

RenderPass CommandEncoder::begin_render_pass(const RenderPassDescriptor& d) {
  auto& e = *s_;
  if (e.terminado || e.pase_abierto) {
    invalidar(e, "begin_render_pass con otro pase abierto o el encoder terminado");
    // An empty pass ignores every later call, so the caller can go on recording without checking.
    return RenderPass(nullptr);
  }
  PassRec p{d.label, d.color_attachments, {}};
  std::string m;
  if (d.color_attachments.empty() || d.color_attachments.size() > e.dev->limits.max_color_attachments)
    m = "número de adjuntos de color inválido";
  // The first attachment is validated before any size is compared with it, so reading element 0
  // further down never goes through an empty view.
  for (auto& a : d.color_attachments) {
    if (!m.empty()) break;
    if (!a.view.s_ || a.view.s_->invalido) m = "vista de adjunto inválida";
    else if (!(a.view.s_->texture.s_->desc.usage & TextureUsage::RenderAttachment))
      m = fmt::format("la textura \"{}\" no tiene uso RenderAttachment", a.view.s_->texture.s_->desc.label);
    else if (a.view.s_->texture.s_->destruido)
      m = fmt::format("la textura \"{}\" fue destruida", a.view.s_->texture.s_->desc.label);
    else if (a.view.s_->texture.s_->desc.size.width != d.color_attachments[0].view.s_->texture.s_->desc.size.width ||
             a.view.s_->texture.s_->desc.size.height != d.color_attachments[0].view.s_->texture.s_->desc.size.height)
      m = "adjuntos de tamaños distintos";
  }
  if (!m.empty()) {
    invalidar(e, fmt::format("pase \"{}\": {}", d.label, m));
  } else {
    auto& t = d.color_attachments[0].view.s_->texture.s_->desc.size;
    e.ancho = t.width;
    e.alto = t.height;
  }
  // The pass opens and is recorded even when its attachments were refused. set_pipeline and draw
  // expect a pass as the last command, and the invalid mark keeps the result from being executed.
  e.pase_abierto = true;
  // State does not carry over between passes: each starts with no pipeline or groups and with the
  // full attachment as scissor.
  e.pipeline = {};
  e.groups = {};
  e.scissor = {0, 0, e.ancho, e.alto};
  e.cmds.emplace_back(std::move(p));
  return RenderPass(s_);
}

void RenderPass::set_pipeline(const RenderPipeline& p) {
  if (!e_) return;
  if (!p.s_ || p.s_->invalido) return invalidar(*e_, "set_pipeline con un pipeline inválido");
  auto& pase = std::get<PassRec>(e_->cmds.back());
  // Compares only the targets both sides have, so a format mismatch is named first; the counts are
  // compared after the loop. The null checks are needed because a pass with refused attachments is
  // still open.
  for (std::size_t i = 0; i < pase.attachments.size() && i < p.s_->desc.targets.size(); ++i) {
    auto f = pase.attachments[i].view.s_ && pase.attachments[i].view.s_->texture.s_
                 ? pase.attachments[i].view.s_->texture.s_->desc.format
                 : TextureFormat::Undefined;
    if (f != p.s_->desc.targets[i].format)
      return invalidar(*e_, fmt::format("pipeline \"{}\" escribe {} pero el adjunto {} es {}", p.s_->desc.label,
                                        nombre(p.s_->desc.targets[i].format), i, nombre(f)));
  }
  if (pase.attachments.size() != p.s_->desc.targets.size())
    return invalidar(*e_, fmt::format("pipeline \"{}\": número de destinos distinto del pase", p.s_->desc.label));
  e_->pipeline = p;
}

void RenderPass::set_bind_group(std::uint32_t index, const BindGroup& g) {
  if (!e_) return;
  // The index is bounded both by the device's limit and by a fixed 4, whichever is smaller.
  if (index >= e_->dev->limits.max_bind_groups || index >= 4)
    return invalidar(*e_, fmt::format("set_bind_group({}) excede max_bind_groups", index));
  if (!g.s_ || g.s_->invalido) return invalidar(*e_, "set_bind_group con un grupo inválido");
  e_->groups[index] = g;
}

void RenderPass::set_scissor_rect(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
  if (!e_) return;
  // The sums are made in 64 bits because x = 4294967295 with w = 1 would wrap to 0 in 32 bits and
  // pass the test.
  if (std::uint64_t(x) + w > e_->ancho || std::uint64_t(y) + h > e_->alto)
    return invalidar(*e_, fmt::format("scissor ({}, {}, {}, {}) fuera del adjunto {}x{}", x, y, w, h, e_->ancho, e_->alto));
  e_->scissor = {x, y, w, h};
}

// Records a draw only if a pipeline is set and every group its layout names is bound. Groups
// beyond the layout are ignored.
void RenderPass::draw(std::uint32_t vertices, std::uint32_t instances, std::uint32_t first_vertex,
                      std::uint32_t first_instance) {
  if (!e_) return;
  auto& e = *e_;
  if (!e.pipeline.s_) return invalidar(e, "draw sin pipeline");
  auto& grupos = e.pipeline.s_->desc.layout.s_->desc.bind_group_layouts;
  for (std::size_t i = 0; i < grupos.size(); ++i) {
    if (!e.groups[i].s_) return invalidar(e, fmt::format("draw sin bind group {}", i));
    // Compares identity, not content: a group made from an equal but separate layout is refused.
    // This is why each compositor keeps the layout its pipeline was built from and uses it for its
    // bind groups.
    if (e.groups[i].s_->desc.layout.s_ != grupos[i].s_)
      return invalidar(e, fmt::format("bind group {} (\"{}\") no corresponde al layout del pipeline", i,
                                      e.groups[i].s_->desc.label));
  }
  // Each draw stores its own copy of the current pipeline handle, groups and scissor, so later set
  // calls affect only later draws.
  std::get<PassRec>(e.cmds.back())
      .draws.push_back(DrawRec{e.pipeline, e.groups, e.scissor, vertices, instances, first_vertex, first_instance});
}

// Can be called again without effect, since the first call drops the encoder; that also covers the
// destructor after an explicit end.
void RenderPass::end() {
  if (!e_) return;
  e_->pase_abierto = false;
  e_.reset();
}

// Records a copy of the whole texture. Copies have to stand between passes because an open pass
// must remain the last command.
void CommandEncoder::copy_texture_to_buffer(const Texture& t, const Buffer& b, std::uint32_t bytes_per_row) {
  auto& e = *s_;
  if (e.pase_abierto) return invalidar(e, "copia con un pase abierto");
  if (!t.s_ || t.s_->invalido || !b.s_ || b.s_->invalido) return invalidar(e, "copia con objetos inválidos");
  if (!(t.s_->desc.usage & TextureUsage::CopySrc))
    return invalidar(e, fmt::format("la textura \"{}\" no tiene uso CopySrc", t.s_->desc.label));
  if (!(b.s_->desc.usage & BufferUsage::CopyDst))
    return invalidar(e, fmt::format("el buffer \"{}\" no tiene uso CopyDst", b.s_->desc.label));
  auto fila = t.s_->desc.size.width * bytes_por_texel(t.s_->desc.format);
  // Rows are padded to multiples of 256. A four-byte format 100 pixels wide needs 400 bytes per
  // row, so 512 is the smallest accepted value.
  if (bytes_per_row % 256 != 0 || bytes_per_row < fila)
    return invalidar(e, fmt::format("bytes_per_row {} no es múltiplo de 256 o es menor que {}", bytes_per_row, fila));
  // The last row counts with its padding: 50 rows at 512 bytes need a buffer of 25600 bytes.
  if (std::uint64_t(bytes_per_row) * t.s_->desc.size.height > b.s_->desc.size)
    return invalidar(e, "el buffer es demasiado chico para la copia");
  e.cmds.emplace_back(CopyRec{t, b, bytes_per_row});
}

// Moves the recorded commands into a command buffer and closes the encoder. Both checks come
// before the mark is copied, so an unfinished pass or a second finish makes the returned buffer
// invalid.
CommandBuffer CommandEncoder::finish() {
  CommandBuffer cb;
  cb.s_ = std::make_shared<CommandBufferState>();
  cb.s_->dev = s_->dev;
  cb.s_->label = s_->label;
  if (s_->pase_abierto) invalidar(*s_, "finish con un pase abierto");
  if (s_->terminado) invalidar(*s_, "finish dos veces");
  s_->terminado = true;
  cb.s_->invalido = s_->invalido;
  cb.s_->cmds = std::move(s_->cmds);
  return cb;
}

// ---- 6. queue ----

void Queue::write_buffer(const Buffer& b, std::uint64_t offset, std::span<const std::byte> data) const {
  // Writes bypass the encoders and go straight to the backend, so they are not ordered among the
  // commands being recorded.
  if (!vivo(s_)) return;
  auto pre = etiqueta("Queue", "write_buffer");
  if (!b.s_ || b.s_->invalido || b.s_->destruido) return reportar(*s_, ErrorFilter::Validation, pre + "buffer inválido");
  if (!(b.s_->desc.usage & BufferUsage::CopyDst))
    return reportar(*s_, ErrorFilter::Validation, pre + fmt::format("el buffer \"{}\" no tiene uso CopyDst", b.s_->desc.label));
  // Both numbers have to be multiples of 4, so a uniform struct needs a size that meets this rule.
  if (offset % 4 != 0 || data.size() % 4 != 0)
    return reportar(*s_, ErrorFilter::Validation, pre + "offset y tamaño deben ser múltiplos de 4");
  if (offset + data.size() > b.s_->desc.size)
    return reportar(*s_, ErrorFilter::Validation,
                    pre + fmt::format("{}+{} excede el buffer \"{}\" de {}", offset, data.size(), b.s_->desc.label, b.s_->desc.size));
  s_->nativo->write_buffer(*b.s_, offset, data);
}

// Checks usage, region and data length before passing the pixels on; a refused write leaves the
// texture as it was.
void Queue::write_texture(const ImageCopyTexture& dst, std::span<const std::byte> data, const TextureDataLayout& l,
                          const Extent3d& size) const {
  if (!vivo(s_)) return;
  auto pre = etiqueta("Queue", "write_texture");
  auto& t = dst.texture.s_;
  if (!t || t->invalido || t->destruido) return reportar(*s_, ErrorFilter::Validation, pre + "textura inválida");
  if (!(t->desc.usage & TextureUsage::CopyDst))
    return reportar(*s_, ErrorFilter::Validation, pre + fmt::format("la textura \"{}\" no tiene uso CopyDst", t->desc.label));
  if (dst.mip_level != 0 || dst.origin.z != 0 || size.depth != 1)
    return reportar(*s_, ErrorFilter::Validation, pre + "solo el nivel 0 y una capa");
  if (std::uint64_t(dst.origin.x) + size.width > t->desc.size.width ||
      std::uint64_t(dst.origin.y) + size.height > t->desc.size.height)
    return reportar(*s_, ErrorFilter::Validation,
                    pre + fmt::format("región ({}, {}) {}x{} fuera de la textura {}x{}", dst.origin.x, dst.origin.y,
                                      size.width, size.height, t->desc.size.width, t->desc.size.height));
  auto fila = std::uint64_t(size.width) * bytes_por_texel(t->desc.format);
  // The row pitch matters only when there is a second row, so a single-row upload may leave it at
  // 0 and is then treated as tightly packed.
  if (size.height > 1 && l.bytes_per_row < fila)
    return reportar(*s_, ErrorFilter::Validation, pre + fmt::format("bytes_per_row {} menor que {}", l.bytes_per_row, fila));
  auto pitch = l.bytes_per_row ? l.bytes_per_row : fila;
  // An empty region is accepted and does nothing. Returning here also keeps size.height - 1 from
  // wrapping below zero in the next check.
  if (size.width == 0 || size.height == 0) return;
  // The last row needs only its pixels, not the padding: three rows of 400 bytes at a pitch of 512
  // need 512 * 2 + 400 = 1424 bytes after the offset.
  if (l.offset + pitch * (size.height - 1) + fila > data.size())
    return reportar(*s_, ErrorFilter::Validation, pre + "los datos no alcanzan para la región");
  // The offset is cut off here, so the backend receives data that begins at the first row.
  s_->nativo->write_texture(*t, dst.origin, data.subspan(l.offset), static_cast<std::uint32_t>(pitch), size);
}

// Judges each command buffer separately: a refused one is reported and skipped, and the others
// still run in their given order.
void Queue::submit(std::span<const CommandBuffer> buffers) const {
  if (!vivo(s_)) return;
  std::vector<const CommandBufferState*> ok;
  for (auto& cb : buffers) {
    if (!cb.s_ || cb.s_->invalido) {
      reportar(*s_, ErrorFilter::Validation, etiqueta("CommandBuffer", cb.s_ ? cb.s_->label : "") + "inválido");
      continue;
    }
    if (cb.s_->enviado) {
      reportar(*s_, ErrorFilter::Validation, etiqueta("CommandBuffer", cb.s_->label) + "ya enviado");
      continue;
    }
    // The flag is read again because a texture may be destroyed after its pass was recorded. The
    // chain of handles can be followed here since begin_render_pass checked each attachment and
    // invalid buffers were skipped above.
    bool destruido = false;
    for (auto& c : cb.s_->cmds)
      if (auto* p = std::get_if<PassRec>(&c))
        for (auto& a : p->attachments) destruido |= a.view.s_->texture.s_->destruido;
    if (destruido) {
      reportar(*s_, ErrorFilter::Validation, etiqueta("CommandBuffer", cb.s_->label) + "usa una textura destruida");
      continue;
    }
    // Set before execution, so a command buffer runs once; the same one listed twice in a single
    // call is reported the second time.
    cb.s_->enviado = true;
    ok.push_back(cb.s_.get());
  }
  s_->nativo->execute(ok);  // also lands the staged writes when no buffer survived validation
  revisar_perdida(*s_);
}

void Queue::wait_idle() const {
  // Returns at once on a lost device, so a return does not by itself prove that the submitted work
  // finished.
  if (!vivo(s_)) return;
  s_->nativo->wait_idle();
  revisar_perdida(*s_);
}

std::vector<std::byte> Queue::read_buffer(const Buffer& b) const {
  // An empty result stands for a lost device, an invalid buffer or a missing usage, and only the
  // last of these reports an error.
  if (!vivo(s_) || !b.s_ || b.s_->invalido) return {};
  if (!(b.s_->desc.usage & BufferUsage::MapRead)) {
    reportar(*s_, ErrorFilter::Validation, etiqueta("Buffer", b.s_->desc.label) + "leído sin uso MapRead");
    return {};
  }
  return s_->nativo->read_buffer(*b.s_);
}

// ---- device scopes and callbacks ----

void Device::push_error_scope(ErrorFilter f) const {
  // Scopes form a stack shared by everyone using the device; each push needs its own pop, or
  // errors with that filter go on being held back from the handler.
  std::lock_guard lk(s_->mu);
  s_->scopes.emplace_back(f, std::nullopt);
}

std::optional<Error> Device::pop_error_scope() const {
  {
    std::lock_guard lk(s_->mu);
    if (!s_->scopes.empty()) {
      // Removes the innermost scope and returns what it caught; nullopt means no matching error
      // arrived while it was open.
      auto e = std::move(s_->scopes.back().second);
      s_->scopes.pop_back();
      return e;
    }
  }
  // Reported outside the block above because reportar takes the same mutex. No scope is open here,
  // so the error goes to the uncaptured-error handler.
  reportar(*s_, ErrorFilter::Validation, "pop_error_scope sin scope abierto");
  return std::nullopt;
}

// Replaces the previous handler. The lock is needed because reportar may be copying the handler on
// another thread.
void Device::on_uncaptured_error(UncapturedErrorHandler h) const {
  std::lock_guard lk(s_->mu);
  s_->al_error = std::move(h);
}
// Has to be set before the loss: perder notifies only once, so a callback installed afterwards is
// never called.
void Device::on_device_lost(DeviceLostCallback cb) const {
  std::lock_guard lk(s_->mu);
  s_->al_perder = std::move(cb);
}
// Treated as a loss with its own reason: the callback fires unless the device was already lost,
// and from then on calls that check the device do nothing.
void Device::destroy() const { perder(*s_, DeviceLostReason::Destroyed, "device destruido"); }

}  // namespace pintra_hal::gpu
