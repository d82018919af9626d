// The front end's object states and the interface every backend implements.
//
// The front end validates every call and records passes as plain data; a backend only creates
// its native objects and executes recorded command buffers.
#pragma once

#include <array>
#include <mutex>
#include <variant>

#include "pintra_hal/gpu.hpp"

namespace pintra_hal::gpu::detail {

struct Nativo {  // a backend's native object
  virtual ~Nativo() = default;
};

struct DeviceState;
struct SurfaceState;

struct Scissor {
  std::uint32_t x = 0, y = 0, w = 0, h = 0;
};
struct DrawRec {
  RenderPipeline pipeline;
  std::array<BindGroup, 4> groups;
  Scissor scissor;
  std::uint32_t vertices = 0, instances = 1, first_vertex = 0, first_instance = 0;
};
struct PassRec {
  std::string label;
  std::vector<RenderPassColorAttachment> attachments;
  std::vector<DrawRec> draws;
};
struct CopyRec {
  Texture texture;
  Buffer buffer;
  std::uint32_t bytes_per_row = 0;
};
using Cmd = std::variant<PassRec, CopyRec>;

struct TextureState {
  std::shared_ptr<DeviceState> dev;
  TextureDescriptor desc;
  bool invalido = false;
  bool destruido = false;
  bool de_swapchain = false;
  std::unique_ptr<Nativo> nativo;
};
struct ViewState {
  Texture texture;
  bool invalido = false;
  std::unique_ptr<Nativo> nativo;
};
struct SamplerState {
  std::shared_ptr<DeviceState> dev;
  SamplerDescriptor desc;
  std::unique_ptr<Nativo> nativo;
};
struct BufferState {
  std::shared_ptr<DeviceState> dev;
  BufferDescriptor desc;
  bool invalido = false;
  bool destruido = false;
  std::unique_ptr<Nativo> nativo;
};
struct BglState {
  std::shared_ptr<DeviceState> dev;
  BindGroupLayoutDescriptor desc;
  bool invalido = false;
  std::unique_ptr<Nativo> nativo;
};
struct BindGroupState {
  std::shared_ptr<DeviceState> dev;
  BindGroupDescriptor desc;
  bool invalido = false;
  std::unique_ptr<Nativo> nativo;
};
struct PlState {
  std::shared_ptr<DeviceState> dev;
  PipelineLayoutDescriptor desc;
  bool invalido = false;
  std::unique_ptr<Nativo> nativo;
};
struct ModuleState {
  std::shared_ptr<DeviceState> dev;
  std::string label;
  struct Entrada {
    std::string name;
    Stage stage;
    std::string glsl;
    std::vector<std::uint32_t> spirv;
  };
  std::vector<Entrada> entries;
  bool invalido = false;
};
struct PipelineState {
  std::shared_ptr<DeviceState> dev;
  RenderPipelineDescriptor desc;
  bool invalido = false;
  std::unique_ptr<Nativo> nativo;
};
struct EncoderState {
  std::shared_ptr<DeviceState> dev;
  std::string label;
  std::vector<Cmd> cmds;
  bool invalido = false;
  bool terminado = false;
  bool pase_abierto = false;
  // The open pass's current state.
  RenderPipeline pipeline;
  std::array<BindGroup, 4> groups;
  Scissor scissor;
  std::uint32_t ancho = 0, alto = 0;
};
struct CommandBufferState {
  std::shared_ptr<DeviceState> dev;
  std::string label;
  std::vector<Cmd> cmds;
  bool invalido = false;
  bool enviado = false;
};

// ---- backend interface ----

class BackendDevice {
 public:
  virtual ~BackendDevice() = default;
  // Each create answers the native object or the backend's error text.
  virtual std::expected<std::unique_ptr<Nativo>, std::string> texture(TextureState& t) = 0;
  virtual std::expected<std::unique_ptr<Nativo>, std::string> view(ViewState& v) = 0;
  virtual std::expected<std::unique_ptr<Nativo>, std::string> sampler(SamplerState& s) = 0;
  virtual std::expected<std::unique_ptr<Nativo>, std::string> buffer(BufferState& b) = 0;
  virtual std::expected<std::unique_ptr<Nativo>, std::string> bgl(BglState& l) = 0;
  virtual std::expected<std::unique_ptr<Nativo>, std::string> bind_group(BindGroupState& g) = 0;
  virtual std::expected<std::unique_ptr<Nativo>, std::string> pipeline_layout(PlState& l) = 0;
  virtual std::expected<std::unique_ptr<Nativo>, std::string> pipeline(PipelineState& p) = 0;
  virtual void write_buffer(BufferState& b, std::uint64_t offset, std::span<const std::byte> d) = 0;
  virtual void write_texture(TextureState& t, Origin3d o, std::span<const std::byte> d,
                             std::uint32_t bytes_per_row, Extent3d e) = 0;
  virtual void execute(std::span<const CommandBufferState* const> cbs) = 0;
  virtual void wait_idle() = 0;
  virtual std::vector<std::byte> read_buffer(BufferState& b) = 0;
  // A loss the driver reported since the last call (robustness reset, VK_ERROR_DEVICE_LOST).
  virtual std::optional<std::string> perdida() = 0;
};

class BackendSurface {
 public:
  virtual ~BackendSurface() = default;
  virtual SurfaceCapabilities capabilities(const AdapterState& a) = 0;
  virtual std::optional<std::string> configure(DeviceState& d, const SurfaceConfiguration& c) = 0;
  struct Adquirida {
    SurfaceStatus status = SurfaceStatus::Lost;
    std::unique_ptr<Nativo> textura;  // native texture of the swap-chain image
  };
  virtual Adquirida acquire() = 0;
  virtual void present(TextureState& t) = 0;
};

class BackendAdapter {
 public:
  virtual ~BackendAdapter() = default;
  virtual AdapterInfo info() = 0;
  virtual Limits limits() = 0;
  virtual bool presenta_a(const SurfaceState& s) = 0;
  virtual std::expected<std::unique_ptr<BackendDevice>, std::string> device(const DeviceDescriptor& d) = 0;
};

class BackendInstance {
 public:
  virtual ~BackendInstance() = default;
  virtual std::vector<std::shared_ptr<BackendAdapter>> adapters() = 0;
  virtual std::expected<std::unique_ptr<BackendSurface>, std::string> surface(const SurfaceTarget& t) = 0;
};

struct InstanceState {
  InstanceDescriptor desc;
  std::vector<std::unique_ptr<BackendInstance>> backends;
};
struct AdapterState {
  std::shared_ptr<InstanceState> inst;
  std::shared_ptr<BackendAdapter> nativo;
};
struct SurfaceState {
  std::shared_ptr<InstanceState> inst;
  BackendInstance* dueno = nullptr;  // the backend instance that made it
  std::unique_ptr<BackendSurface> nativo;
  std::shared_ptr<DeviceState> dev;  // the device of the last configure
  SurfaceConfiguration config;
  bool configurada = false;
};
struct DeviceState {
  std::shared_ptr<AdapterState> adapter;
  std::unique_ptr<BackendDevice> nativo;
  Limits limits;
  std::string label;
  std::mutex mu;
  std::vector<std::pair<ErrorFilter, std::optional<Error>>> scopes;
  UncapturedErrorHandler al_error;
  DeviceLostCallback al_perder;
  bool perdido = false;
  ~DeviceState();
};

// Routes an error to the innermost matching scope or the uncaptured handler.
void reportar(DeviceState& d, ErrorFilter f, std::string mensaje);
// Marks the device lost once and calls the lost callback.
void perder(DeviceState& d, DeviceLostReason r, std::string_view mensaje);

// Backend factories (each file of a backend defines one).
std::unique_ptr<BackendInstance> instancia_vulkan(const InstanceDescriptor& d);
std::unique_ptr<BackendInstance> instancia_gl(const InstanceDescriptor& d);
std::unique_ptr<BackendInstance> instancia_guion();  // null when no script is installed
bool guion_instalado();

}  // namespace pintra_hal::gpu::detail
