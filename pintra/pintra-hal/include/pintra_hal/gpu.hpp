// pintra_hal::gpu — a small WebGPU-shaped device API over Vulkan, OpenGL 4.5 and a scripted
// null backend.
//
// Sections: 1 enums and plain records; 2 descriptors; 3 handles (Instance, Adapter, Device,
// Queue, Surface, resources, encoders).
//
// Every handle is a reference-counted shared handle: copying it shares the object, the object
// lives until its last holder drops it. A default-constructed handle is empty (`valido()` false).
// Create and record calls are validated against the device's limits and the objects' usages;
// a failed validation never throws: it produces a GPU error that the innermost matching error
// scope captures, or else the device's uncaptured-error handler receives. A call that failed
// validation yields an invalid object (using it produces further errors, never a crash).
// Threads: one device and everything made from it are used from one thread at a time; the
// lost and uncaptured-error callbacks may be called on the thread that made the failing call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pintra_hal::gpu {

// ---- 1. enums and plain records ----------------------------------------------------------

enum class Backend : std::uint8_t { Vulkan, Gl, Null };
std::string_view nombre(Backend b);  // "Vulkan", "Gl", "Null"

// A set of backends. `primary` is every native first-class API of this platform (Vulkan),
// `all` every backend that talks to drivers; the scripted backend joins an instance only when
// a script is installed (see null_script.hpp).
struct BackendSet {
  std::uint8_t bits = 0;
  static constexpr BackendSet vulkan() { return {1}; }
  static constexpr BackendSet gl() { return {2}; }
  static constexpr BackendSet primary() { return {1}; }
  static constexpr BackendSet all() { return {3}; }
  bool contiene(Backend b) const;
  friend bool operator==(BackendSet, BackendSet) = default;
};

enum class PowerPreference : std::uint8_t { LowPower, HighPerformance };
enum class MemoryHints : std::uint8_t { Performance, MemoryUsage };
enum class DeviceType : std::uint8_t { Other, IntegratedGpu, DiscreteGpu, VirtualGpu, Cpu };
std::string_view nombre(DeviceType t);

enum class TextureFormat : std::uint8_t {
  Undefined, R8Unorm, Rgba8Unorm, Rgba8UnormSrgb, Bgra8Unorm, Bgra8UnormSrgb, Rgb10a2Unorm,
  Rgba16Float,
};
std::string_view nombre(TextureFormat f);   // the debug name, e.g. "Bgra8Unorm"
std::uint32_t bytes_por_texel(TextureFormat f);
bool es_renderizable(TextureFormat f);

namespace TextureUsage {
inline constexpr std::uint32_t CopySrc = 1, CopyDst = 2, TextureBinding = 4, StorageBinding = 8,
                               RenderAttachment = 16;
}
namespace BufferUsage {
inline constexpr std::uint32_t CopySrc = 1, CopyDst = 2, Uniform = 4, Vertex = 8, MapRead = 16;
}
namespace ShaderStage {
inline constexpr std::uint32_t Vertex = 1, Fragment = 2;
}

enum class PresentMode : std::uint8_t { Fifo, FifoRelaxed, Mailbox, Immediate };
std::string_view nombre(PresentMode m);
enum class CompositeAlphaMode : std::uint8_t { Auto, Opaque, PreMultiplied, PostMultiplied, Inherit };

// The WebGPU default limits, plus the non-sampler binding count.
struct Limits {
  std::uint32_t max_texture_dimension_1d = 8192;
  std::uint32_t max_texture_dimension_2d = 8192;
  std::uint32_t max_texture_dimension_3d = 2048;
  std::uint32_t max_texture_array_layers = 256;
  std::uint32_t max_bind_groups = 4;
  std::uint32_t max_bindings_per_bind_group = 1000;
  std::uint32_t max_uniform_buffer_binding_size = 64u << 10;
  std::uint32_t max_storage_buffer_binding_size = 128u << 20;
  std::uint64_t max_buffer_size = 256ull << 20;
  std::uint32_t max_color_attachments = 8;
  std::uint32_t max_non_sampler_bindings = 1'000'000;
};

struct AdapterInfo {
  std::string name;
  Backend backend = Backend::Null;
  DeviceType device_type = DeviceType::Other;
  std::string driver;
};

enum class ErrorFilter : std::uint8_t { Validation, OutOfMemory, Internal };
struct Error {
  ErrorFilter tipo = ErrorFilter::Validation;
  std::string mensaje;  // the display text
};
enum class DeviceLostReason : std::uint8_t { Unknown, Destroyed };
std::string_view nombre(DeviceLostReason r);  // "Unknown" / "Destroyed"

struct Extent3d {
  std::uint32_t width = 1, height = 1, depth = 1;
};
struct Origin3d {
  std::uint32_t x = 0, y = 0, z = 0;
};
struct Color {
  double r = 0, g = 0, b = 0, a = 0;
};

// ---- 2. descriptors -----------------------------------------------------------------------

class Surface;
class Texture;
class TextureView;
class Sampler;
class Buffer;
class BindGroupLayout;
class PipelineLayout;
class ShaderModule;

struct InstanceDescriptor {
  BackendSet backends = BackendSet::primary();
  void* display = nullptr;  // an X11 `Display*` the instance may present to; not owned
};
struct RequestAdapterOptions {
  PowerPreference power = PowerPreference::HighPerformance;
  bool force_fallback_adapter = false;
  const Surface* compatible_surface = nullptr;
};
struct DeviceDescriptor {
  std::string label;
  Limits required_limits;
  MemoryHints memory_hints = MemoryHints::Performance;
};

struct TextureDescriptor {
  std::string label;
  Extent3d size;
  std::uint32_t mip_level_count = 1;
  std::uint32_t sample_count = 1;
  TextureFormat format = TextureFormat::Rgba8Unorm;
  std::uint32_t usage = 0;
};

enum class AddressMode : std::uint8_t { ClampToEdge, Repeat, MirrorRepeat };
enum class FilterMode : std::uint8_t { Nearest, Linear };
struct SamplerDescriptor {
  std::string label;
  AddressMode address_u = AddressMode::ClampToEdge, address_v = AddressMode::ClampToEdge,
              address_w = AddressMode::ClampToEdge;
  FilterMode mag_filter = FilterMode::Nearest, min_filter = FilterMode::Nearest,
             mipmap_filter = FilterMode::Nearest;
  float lod_min_clamp = 0.0f, lod_max_clamp = 32.0f;
  bool compare = false;
  std::uint16_t anisotropy_clamp = 1;
};

struct BufferDescriptor {
  std::string label;
  std::uint64_t size = 0;
  std::uint32_t usage = 0;
  bool mapped_at_creation = false;
};

enum class BindingType : std::uint8_t { FloatTexture, FilteringSampler, UniformBuffer };
struct BindGroupLayoutEntry {
  std::uint32_t binding = 0;
  std::uint32_t visibility = 0;  // ShaderStage bits
  BindingType type = BindingType::FloatTexture;
};
struct BindGroupLayoutDescriptor {
  std::string label;
  std::vector<BindGroupLayoutEntry> entries;
};

struct BindGroupEntry;  // below, after the handles it names
struct BindGroupDescriptor;

struct PipelineLayoutDescriptor;

enum class Stage : std::uint8_t { Vertex, Fragment };
// One entry point of a module: GLSL 4.50 source for the GL backend and SPIR-V for Vulkan; both
// views must outlive the create call only.
struct ShaderEntry {
  std::string name;
  Stage stage = Stage::Vertex;
  std::string_view glsl;
  std::span<const std::uint32_t> spirv;
};
struct ShaderModuleDescriptor {
  std::string label;
  std::vector<ShaderEntry> entries;
};

enum class BlendFactor : std::uint8_t { Zero, One, SrcAlpha, OneMinusSrcAlpha };
struct BlendComponent {
  BlendFactor src = BlendFactor::One, dst = BlendFactor::Zero;  // operation: add
};
struct BlendState {
  BlendComponent color, alpha;
};
struct ColorTargetState {
  TextureFormat format = TextureFormat::Rgba8Unorm;
  std::optional<BlendState> blend;
  std::uint32_t write_mask = 0xF;
};

// ---- 3. handles ---------------------------------------------------------------------------

namespace detail {
struct InstanceState;
struct AdapterState;
struct DeviceState;
struct SurfaceState;
struct TextureState;
struct ViewState;
struct SamplerState;
struct BufferState;
struct BglState;
struct BindGroupState;
struct PlState;
struct ModuleState;
struct PipelineState;
struct EncoderState;
struct CommandBufferState;
}  // namespace detail

class Adapter;
class Device;
class Queue;

// The X11 window a surface presents to (Xlib `Display*` and `Window`); neither is owned.
struct SurfaceTarget {
  void* x11_display = nullptr;
  unsigned long x11_window = 0;
  // The scripted backend's stand-in window (any number; 0 means "no window").
  std::uint64_t guion_ventana = 0;
};

class Instance {
 public:
  Instance() = default;
  explicit Instance(const InstanceDescriptor& d);  // never fails; may have no adapters
  // Blocks until answered. Empty when no adapter of the instance's backends qualifies.
  std::optional<Adapter> request_adapter(const RequestAdapterOptions& o) const;
  std::vector<Adapter> enumerate_adapters() const;
  // A platform surface on the window; the error text is the backend's.
  std::expected<Surface, std::string> create_surface(const SurfaceTarget& t) const;
  BackendSet backends() const;
  bool valido() const { return s_ != nullptr; }
  std::shared_ptr<detail::InstanceState> s_;
};

class Adapter {
 public:
  AdapterInfo info() const;
  Limits limits() const;  // the adapter's own maxima
  // Blocks. The error text is the backend's refusal.
  std::expected<Device, std::string> request_device(const DeviceDescriptor& d) const;
  std::shared_ptr<detail::AdapterState> s_;
};

struct SurfaceCapabilities {
  std::vector<TextureFormat> formats;
  std::vector<PresentMode> present_modes;
  std::vector<CompositeAlphaMode> alpha_modes;
};
struct SurfaceConfiguration {
  std::uint32_t usage = TextureUsage::RenderAttachment;
  TextureFormat format = TextureFormat::Bgra8Unorm;
  std::uint32_t width = 1, height = 1;
  PresentMode present_mode = PresentMode::Fifo;
  std::uint32_t desired_maximum_frame_latency = 2;
  CompositeAlphaMode alpha_mode = CompositeAlphaMode::Opaque;
};
enum class SurfaceStatus : std::uint8_t { Good, Suboptimal, Timeout, Outdated, Lost, Occluded, Validation };
std::string_view nombre(SurfaceStatus s);
class Texture;
struct SurfaceTexture;

class Surface {
 public:
  SurfaceCapabilities capabilities(const Adapter& a) const;
  // Validation failures (unsupported format, zero size) go to the device's error scopes.
  void configure(const Device& d, const SurfaceConfiguration& c) const;
  SurfaceTexture get_current_texture() const;
  bool valido() const { return s_ != nullptr; }
  std::shared_ptr<detail::SurfaceState> s_;
};

class Texture {
 public:
  TextureView create_view() const;
  std::uint32_t width() const;
  std::uint32_t height() const;
  TextureFormat format() const;
  std::uint32_t usage() const;
  void destroy() const;
  bool valido() const { return s_ != nullptr; }
  std::shared_ptr<detail::TextureState> s_;
};

struct SurfaceTexture {
  Texture texture;  // empty unless status is Good or Suboptimal
  SurfaceStatus status = SurfaceStatus::Lost;
  // Shows the texture on the window; consumes it. Must be called at most once.
  void present();
  std::shared_ptr<detail::SurfaceState> surface;
};

class TextureView {
 public:
  Texture texture() const;
  bool valido() const { return s_ != nullptr; }
  std::shared_ptr<detail::ViewState> s_;
};
class Sampler {
 public:
  std::shared_ptr<detail::SamplerState> s_;
};
class Buffer {
 public:
  std::uint64_t size() const;
  std::uint32_t usage() const;
  void destroy() const;
  std::shared_ptr<detail::BufferState> s_;
};
class BindGroupLayout {
 public:
  std::shared_ptr<detail::BglState> s_;
};
class BindGroup {
 public:
  std::shared_ptr<detail::BindGroupState> s_;
};
class PipelineLayout {
 public:
  std::shared_ptr<detail::PlState> s_;
};
class ShaderModule {
 public:
  std::shared_ptr<detail::ModuleState> s_;
};
class RenderPipeline {
 public:
  std::shared_ptr<detail::PipelineState> s_;
};
class CommandBuffer {
 public:
  std::shared_ptr<detail::CommandBufferState> s_;
};

struct BindGroupEntry {
  std::uint32_t binding = 0;
  TextureView view{};      // for FloatTexture
  Sampler sampler{};       // for FilteringSampler
  Buffer buffer{};         // for UniformBuffer
  std::uint64_t offset = 0;
  std::uint64_t size = 0;  // 0: the rest of the buffer
};
struct BindGroupDescriptor {
  std::string label;
  BindGroupLayout layout;
  std::vector<BindGroupEntry> entries;
};
struct PipelineLayoutDescriptor {
  std::string label;
  std::vector<BindGroupLayout> bind_group_layouts;
};
struct RenderPipelineDescriptor {
  std::string label;
  PipelineLayout layout;
  ShaderModule vertex_module;
  std::string vertex_entry;
  ShaderModule fragment_module;
  std::string fragment_entry;
  std::vector<ColorTargetState> targets;
  // Triangle list, counter-clockwise front faces, no culling, filled, one sample, full mask:
  // the only primitive state this layer supports.
};

enum class LoadOp : std::uint8_t { Load, Clear };
struct RenderPassColorAttachment {
  TextureView view;
  LoadOp load = LoadOp::Load;
  Color clear;
  bool store = true;
};
struct RenderPassDescriptor {
  std::string label;
  std::vector<RenderPassColorAttachment> color_attachments;
};

class CommandEncoder;
// Recording of one render pass. Coordinates are WebGPU's: y-up normalised device coordinates,
// top-left origin for textures, viewports and scissors, on every backend.
class RenderPass {
 public:
  void set_pipeline(const RenderPipeline& p);
  void set_bind_group(std::uint32_t index, const BindGroup& g);
  void set_scissor_rect(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h);
  void draw(std::uint32_t vertices, std::uint32_t instances = 1, std::uint32_t first_vertex = 0,
            std::uint32_t first_instance = 0);
  void end();  // also done by the destructor
  ~RenderPass();
  RenderPass(RenderPass&&) noexcept;
  RenderPass& operator=(RenderPass&&) = delete;
  RenderPass(const RenderPass&) = delete;

 private:
  friend class CommandEncoder;
  explicit RenderPass(std::shared_ptr<detail::EncoderState> e);
  std::shared_ptr<detail::EncoderState> e_;
};

class CommandEncoder {
 public:
  RenderPass begin_render_pass(const RenderPassDescriptor& d);
  // Copies a whole texture into a buffer of rows `bytes_per_row` apart (a multiple of 256).
  void copy_texture_to_buffer(const Texture& t, const Buffer& b, std::uint32_t bytes_per_row);
  CommandBuffer finish();
  std::shared_ptr<detail::EncoderState> s_;
};

struct ImageCopyTexture {
  Texture texture;
  std::uint32_t mip_level = 0;
  Origin3d origin;
};
struct TextureDataLayout {
  std::uint64_t offset = 0;
  std::uint32_t bytes_per_row = 0;
  std::uint32_t rows_per_image = 0;
};

class Queue {
 public:
  // Writes land before the commands of the next submit run.
  void write_buffer(const Buffer& b, std::uint64_t offset, std::span<const std::byte> data) const;
  void write_texture(const ImageCopyTexture& dst, std::span<const std::byte> data,
                     const TextureDataLayout& layout, const Extent3d& size) const;
  void submit(std::span<const CommandBuffer> buffers) const;
  void submit(const CommandBuffer& b) const { submit(std::span<const CommandBuffer>(&b, 1)); }
  // Blocks until every submitted command has run.
  void wait_idle() const;
  // Blocking read of a buffer made with MapRead; empty on a lost device or invalid buffer.
  std::vector<std::byte> read_buffer(const Buffer& b) const;
  std::shared_ptr<detail::DeviceState> s_;
};

using UncapturedErrorHandler = std::function<void(const Error&)>;
using DeviceLostCallback = std::function<void(DeviceLostReason, std::string_view)>;

class Device {
 public:
  Queue queue() const;
  Limits limits() const;
  Texture create_texture(const TextureDescriptor& d) const;
  Sampler create_sampler(const SamplerDescriptor& d) const;
  Buffer create_buffer(const BufferDescriptor& d) const;
  BindGroupLayout create_bind_group_layout(const BindGroupLayoutDescriptor& d) const;
  BindGroup create_bind_group(const BindGroupDescriptor& d) const;
  PipelineLayout create_pipeline_layout(const PipelineLayoutDescriptor& d) const;
  ShaderModule create_shader_module(const ShaderModuleDescriptor& d) const;
  RenderPipeline create_render_pipeline(const RenderPipelineDescriptor& d) const;
  CommandEncoder create_command_encoder(std::string_view label) const;

  void push_error_scope(ErrorFilter f) const;
  // The first error the innermost scope captured, if any. Popping an empty stack is itself
  // reported as an uncaptured validation error and answers nothing.
  std::optional<Error> pop_error_scope() const;
  void on_uncaptured_error(UncapturedErrorHandler h) const;
  void on_device_lost(DeviceLostCallback cb) const;
  // Loses the device on purpose: the lost callback runs with reason Destroyed.
  void destroy() const;
  bool perdido() const;
  bool valido() const { return s_ != nullptr; }
  std::shared_ptr<detail::DeviceState> s_;
};

}  // namespace pintra_hal::gpu
