// The scripted null backend: records every call, draws nothing.
#include <fmt/format.h>

#include "gpu_estado.hpp"
#include "pintra_hal/guion.hpp"

namespace pintra_hal::gpu::guion {

namespace {
// One script at most is installed per process, and this mutex guards just the pointer to it. The
// logs and queues inside a Guion have their own mutex, mu, and no function here holds both locks
// at once.
std::mutex g_mu;
std::shared_ptr<Guion> g_guion;
}  // namespace

void instalar(std::shared_ptr<Guion> g) {
  std::lock_guard lk(g_mu);
  g_guion = std::move(g);
}
void desinstalar() {
  std::lock_guard lk(g_mu);
  g_guion.reset();
}
// The caller gets a share of the ownership, so a script fetched here lives on after desinstalar.
// Objects already created keep writing to the script they started with, and a newly installed one
// is seen by instances created afterwards.
std::shared_ptr<Guion> actual() {
  std::lock_guard lk(g_mu);
  return g_guion;
}
// The copy is made under the lock, so the caller can walk it while another thread goes on logging.
std::vector<std::string> Guion::llamadas_copia() {
  std::lock_guard lk(mu);
  return llamadas;
}
std::vector<PuestaCpu> Guion::puestas_cpu_copia() {
  std::lock_guard lock(mu);
  return puestas_cpu;
}
std::vector<Escritura> Guion::escrituras_copia() {
  std::lock_guard lk(mu);
  return escrituras;
}
// Empties the call log and the recorded writes but leaves the adapters and the queued results
// alone, so a scenario can drop its setup calls and carry on with the same script.
void Guion::limpiar_registro() {
  std::lock_guard lk(mu);
  llamadas.clear();
  escrituras.clear();
}

}  // namespace pintra_hal::gpu::guion

namespace pintra_hal::gpu::detail {

namespace {

using guion::Guion;

// Takes g.mu itself. Methods that already hold that mutex for other fields push to llamadas
// directly, so that one thread does not lock it twice.
void anotar(Guion& g, std::string s) {
  std::lock_guard lk(g.mu);
  g.llamadas.push_back(std::move(s));
}

// An empty native, so that creation succeeds with a non-null pointer although nothing stands
// behind it.
struct NuloObj : Nativo {};
struct NuloBuffer : Nativo {
  std::vector<std::byte> datos;
};

std::string etiq(const TextureView& v) { return v.s_ ? v.s_->texture.s_->desc.label : "?"; }

class DeviceGuion final : public BackendDevice {
 public:
  explicit DeviceGuion(std::shared_ptr<Guion> g) : g_(std::move(g)) {}
  std::expected<std::unique_ptr<Nativo>, std::string> texture(TextureState& t) override {
    anotar(*g_, fmt::format("create_texture {} {}x{} {}", t.desc.label, t.desc.size.width, t.desc.size.height,
                            nombre(t.desc.format)));
    return std::make_unique<NuloObj>();
  }
  std::expected<std::unique_ptr<Nativo>, std::string> view(ViewState& v) override {
    anotar(*g_, "create_view " + v.texture.s_->desc.label);
    return std::make_unique<NuloObj>();
  }
  std::expected<std::unique_ptr<Nativo>, std::string> sampler(SamplerState& s) override {
    anotar(*g_, fmt::format("create_sampler {} mag={} min={}", s.desc.label,
                            s.desc.mag_filter == FilterMode::Linear ? "linear" : "nearest",
                            s.desc.min_filter == FilterMode::Linear ? "linear" : "nearest"));
    return std::make_unique<NuloObj>();
  }
  std::expected<std::unique_ptr<Nativo>, std::string> buffer(BufferState& b) override {
    anotar(*g_, fmt::format("create_buffer {} {}", b.desc.label, b.desc.size));
    auto n = std::make_unique<NuloBuffer>();
    // The new bytes are zero, so reading a buffer that was never written gives zeros of the
    // declared size.
    n->datos.resize(b.desc.size);
    return n;
  }
  std::expected<std::unique_ptr<Nativo>, std::string> bgl(BglState& l) override {
    anotar(*g_, "create_bind_group_layout " + l.desc.label);
    return std::make_unique<NuloObj>();
  }
  std::expected<std::unique_ptr<Nativo>, std::string> bind_group(BindGroupState& g) override {
    anotar(*g_, "create_bind_group " + g.desc.label);
    return std::make_unique<NuloObj>();
  }
  std::expected<std::unique_ptr<Nativo>, std::string> pipeline_layout(PlState& l) override {
    anotar(*g_, "create_pipeline_layout " + l.desc.label);
    return std::make_unique<NuloObj>();
  }
  std::expected<std::unique_ptr<Nativo>, std::string> pipeline(PipelineState& p) override {
    // The blend name is derived from the colour source factor of target 0 alone: SrcAlpha logs
    // "straight", any other factor, such as One, logs "premultiplied", and a target without
    // blending logs "none". The target list must not be empty.
    std::string blend = "none";
    if (p.desc.targets[0].blend)
      blend = p.desc.targets[0].blend->color.src == BlendFactor::SrcAlpha ? "straight" : "premultiplied";
    anotar(*g_, fmt::format("create_render_pipeline {} {} blend={}", p.desc.label, nombre(p.desc.targets[0].format), blend));
    return std::make_unique<NuloObj>();
  }
  // The bytes land in the buffer at once, not at the next submit. The range offset + d.size() must
  // lie inside the buffer, because std::copy writes without checking it.
  void write_buffer(BufferState& b, std::uint64_t offset, std::span<const std::byte> d) override {
    auto& n = static_cast<NuloBuffer&>(*b.nativo);
    std::copy(d.begin(), d.end(), n.datos.begin() + static_cast<std::ptrdiff_t>(offset));
    std::lock_guard lk(g_->mu);
    g_->llamadas.push_back(fmt::format("write_buffer {} {}+{}", b.desc.label, offset, d.size()));
    g_->escrituras.push_back({b.desc.label, offset, {d.begin(), d.end()}});
  }
  void write_texture(TextureState& t, Origin3d o, std::span<const std::byte> d, std::uint32_t bpr, Extent3d e) override {
    std::lock_guard lk(g_->mu);
    g_->llamadas.push_back(fmt::format("write_texture {} ({}, {}) {}x{} pitch {}", t.desc.label, o.x, o.y, e.width, e.height, bpr));
    // Drops the row padding so that the recorded bytes are texels only. With 2x2 texels of 4 bytes
    // and a pitch of 256, fila is 8, and bytes 0-7 and 256-263 are kept, 16 in all.
    auto fila = std::size_t(e.width) * bytes_por_texel(t.desc.format);
    std::vector<std::byte> compacto;
    for (std::uint32_t y = 0; y < e.height; ++y)
      compacto.insert(compacto.end(), d.begin() + std::ptrdiff_t(y) * bpr, d.begin() + std::ptrdiff_t(y) * bpr + std::ptrdiff_t(fila));
    // The offset is stored as 0 for textures; the origin of the write appears only in the text of
    // the call log.
    g_->escrituras.push_back({t.desc.label, 0, std::move(compacto)});
  }
  // Flattens the command buffers into log lines in submit order. Nothing is executed: a
  // texture-to-buffer copy leaves the destination bytes as they were, so read_buffer returns what
  // write_buffer put there.
  void execute(std::span<const CommandBufferState* const> cbs) override {
    for (auto* cb : cbs) {
      anotar(*g_, "submit " + cb->label);
      for (auto& c : cb->cmds) {
        if (auto* p = std::get_if<PassRec>(&c)) {
          auto& a = p->attachments[0];
          anotar(*g_, fmt::format("pass {} -> {} {}", p->label, etiq(a.view), a.load == LoadOp::Load ? "load" : "clear"));
          for (auto& d : p->draws) {
            // Empty slots are skipped, so the list does not show slot numbers: groups a in slot 0
            // and b in slot 2 log as [a,b].
            std::string grupos;
            for (auto& g : d.groups)
              if (g.s_) grupos += (grupos.empty() ? "" : ",") + g.s_->desc.label;
            anotar(*g_, fmt::format("draw {} [{}] scissor=({},{},{},{}) v={} i={}", d.pipeline.s_->desc.label, grupos,
                                    d.scissor.x, d.scissor.y, d.scissor.w, d.scissor.h, d.vertices, d.instances));
          }
        } else {
          auto& k = std::get<CopyRec>(c);
          anotar(*g_, fmt::format("copy_texture_to_buffer {} -> {}", k.texture.s_->desc.label, k.buffer.s_->desc.label));
        }
      }
    }
  }
  void wait_idle() override { anotar(*g_, "wait_idle"); }
  std::vector<std::byte> read_buffer(BufferState& b) override { return static_cast<NuloBuffer&>(*b.nativo).datos; }
  std::optional<std::string> perdida() override {
    std::lock_guard lk(g_->mu);
    auto p = std::move(g_->perdida);
    // Moving from an optional leaves it engaged with a moved-from string, so the reset is what
    // makes a scripted loss be reported once.
    g_->perdida.reset();
    return p;
  }

 private:
  std::shared_ptr<Guion> g_;
};

class SurfaceGuion final : public BackendSurface {
 public:
  explicit SurfaceGuion(std::shared_ptr<Guion> g) : g_(std::move(g)) {}
  ~SurfaceGuion() override { anotar(*g_, "surface_release"); }
  SurfaceCapabilities capabilities(const AdapterState& a) override {
    (void)a;
    std::lock_guard lk(g_->mu);
    // The capabilities come from the first scripted adapter, whichever adapter is asked about.
    return g_->adapters.empty() ? SurfaceCapabilities{} : g_->adapters.front().caps;
  }
  std::optional<std::string> configure(DeviceState&, const SurfaceConfiguration& c) override {
    std::lock_guard lk(g_->mu);
    g_->llamadas.push_back(fmt::format("configure {} {}x{} {}", nombre(c.format), c.width, c.height, nombre(c.present_mode)));
    // Each call uses up one scripted result: an entry with a string is returned as the error, an
    // entry without one is a success. Once the queue is empty, configuring succeeds.
    if (g_->configuraciones.empty()) return std::nullopt;
    auto r = g_->configuraciones.front();
    g_->configuraciones.pop_front();
    return r;
  }
  Adquirida acquire() override {
    std::lock_guard lk(g_->mu);
    Adquirida a;
    // Good is the answer when no states are queued. With Timeout queued, the first acquire gives
    // Timeout and no texture, and the next one Good with a texture.
    a.status = SurfaceStatus::Good;
    if (!g_->estados.empty()) {
      a.status = g_->estados.front();
      g_->estados.pop_front();
    }
    g_->llamadas.push_back(fmt::format("acquire {}", nombre(a.status)));
    if (a.status == SurfaceStatus::Good || a.status == SurfaceStatus::Suboptimal) a.textura = std::make_unique<NuloObj>();
    return a;
  }
  void present(TextureState&) override { anotar(*g_, "present"); }

 private:
  std::shared_ptr<Guion> g_;
};

class AdapterDeGuion final : public BackendAdapter {
 public:
  AdapterDeGuion(std::shared_ptr<Guion> g, guion::AdapterGuion a) : g_(std::move(g)), a_(std::move(a)) {}
  AdapterInfo info() override { return a_.info; }
  Limits limits() override { return a_.limits; }
  bool presenta_a(const SurfaceState&) override { return !a_.caps.formats.empty(); }
  std::expected<std::unique_ptr<BackendDevice>, std::string> device(const DeviceDescriptor& d) override {
    // Logged before the refusal is checked, so a rejected request still shows in the log.
    anotar(*g_, fmt::format("request_device {} {}", d.label, d.memory_hints == MemoryHints::MemoryUsage ? "MemoryUsage" : "Performance"));
    if (a_.rechazo) return std::unexpected(*a_.rechazo);
    return std::make_unique<DeviceGuion>(g_);
  }

 private:
  std::shared_ptr<Guion> g_;
  guion::AdapterGuion a_;
};

class InstanciaGuion final : public BackendInstance {
 public:
  explicit InstanciaGuion(std::shared_ptr<Guion> g) : g_(std::move(g)) {}
  std::vector<std::shared_ptr<BackendAdapter>> adapters() override {
    std::vector<std::shared_ptr<BackendAdapter>> out;
    std::lock_guard lk(g_->mu);
    // Each adapter holds its own copy of the scripted entry, so later edits to the script do not
    // reach adapters already handed out.
    for (auto& a : g_->adapters) out.push_back(std::make_shared<AdapterDeGuion>(g_, a));
    return out;
  }
  std::expected<std::unique_ptr<BackendSurface>, std::string> surface(const SurfaceTarget& t) override {
    {
      std::lock_guard lk(g_->mu);
      g_->llamadas.push_back(fmt::format("create_surface {}", t.guion_ventana));
      if (!g_->superficies.empty()) {
        // An entry holding a string makes this creation fail with it; an empty entry lets it
        // succeed, which allows a script such as "succeed, then fail".
        auto r = g_->superficies.front();
        g_->superficies.pop_front();
        if (r) return std::unexpected(*r);
      }
    }
    return std::make_unique<SurfaceGuion>(g_);
  }

 private:
  std::shared_ptr<Guion> g_;
};

}  // namespace

bool guion_instalado() { return guion::actual() != nullptr; }
std::unique_ptr<BackendInstance> instancia_guion() {
  auto g = guion::actual();
  // Tested again here, since the script may be removed between a call to guion_instalado and this
  // one.
  if (!g) return nullptr;
  return std::make_unique<InstanciaGuion>(std::move(g));
}

}  // namespace pintra_hal::gpu::detail
