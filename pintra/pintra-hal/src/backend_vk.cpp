// The Vulkan backend (lavapipe in CI; X11 surfaces through VK_KHR_xlib_surface).
//
// Every submit records one command buffer: first the staged uploads of write_buffer and
// write_texture since the previous submit, then the recorded passes and copies, with image
// layouts tracked per texture and a barrier before each pass or copy; it then waits for the
// queue, so the staging ring is free again at the next submit. WebGPU's y-up normalised
// coordinates come from a viewport of negative height.
//
// libvulkan is loaded on first use (dlopen), so a program that never asks for a Vulkan
// device neither loads nor links it; without it the instance has no adapter.
//
// Sections: 0 the library; 1 helpers and formats; 2 natives; 3 device; 4 surface; 5 adapter
// and instance.
// Vulkan's create-info records are filled as {sType} and then by member; the members left out
// are meant to be zero.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#define VK_USE_PLATFORM_XLIB_KHR
#define VK_NO_PROTOTYPES
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <vulkan/vulkan.h>

#include <cstring>
#include <mutex>
#include <functional>
#include <map>

#include <fmt/format.h>

#include "gpu_estado.hpp"

namespace pintra_hal::gpu::detail {

namespace {

// ---- 0. the library ----

// Every entry point the backend calls, each resolved from libvulkan by its own name.
#define PINTRA_VK_FUNCIONES(F) \
  F(vkAcquireNextImageKHR) \
  F(vkAllocateCommandBuffers) \
  F(vkAllocateDescriptorSets) \
  F(vkAllocateMemory) \
  F(vkBeginCommandBuffer) \
  F(vkBindBufferMemory) \
  F(vkBindImageMemory) \
  F(vkCmdBeginRenderPass) \
  F(vkCmdBindDescriptorSets) \
  F(vkCmdBindPipeline) \
  F(vkCmdClearAttachments) \
  F(vkCmdCopyBuffer) \
  F(vkCmdCopyBufferToImage) \
  F(vkCmdCopyImageToBuffer) \
  F(vkCmdDraw) \
  F(vkCmdEndRenderPass) \
  F(vkCmdPipelineBarrier) \
  F(vkCmdSetScissor) \
  F(vkCmdSetViewport) \
  F(vkCreateBuffer) \
  F(vkCreateCommandPool) \
  F(vkCreateDescriptorPool) \
  F(vkCreateDescriptorSetLayout) \
  F(vkCreateDevice) \
  F(vkCreateFence) \
  F(vkCreateFramebuffer) \
  F(vkCreateGraphicsPipelines) \
  F(vkCreateImage) \
  F(vkCreateImageView) \
  F(vkCreateInstance) \
  F(vkCreatePipelineLayout) \
  F(vkCreateRenderPass) \
  F(vkCreateSampler) \
  F(vkCreateShaderModule) \
  F(vkCreateSwapchainKHR) \
  F(vkCreateXlibSurfaceKHR) \
  F(vkDestroyBuffer) \
  F(vkDestroyCommandPool) \
  F(vkDestroyDescriptorPool) \
  F(vkDestroyDescriptorSetLayout) \
  F(vkDestroyDevice) \
  F(vkDestroyFence) \
  F(vkDestroyFramebuffer) \
  F(vkDestroyImage) \
  F(vkDestroyImageView) \
  F(vkDestroyInstance) \
  F(vkDestroyPipeline) \
  F(vkDestroyPipelineLayout) \
  F(vkDestroyRenderPass) \
  F(vkDestroySampler) \
  F(vkDestroyShaderModule) \
  F(vkDestroySurfaceKHR) \
  F(vkDestroySwapchainKHR) \
  F(vkDeviceWaitIdle) \
  F(vkEndCommandBuffer) \
  F(vkEnumerateDeviceExtensionProperties) \
  F(vkEnumerateInstanceExtensionProperties) \
  F(vkEnumeratePhysicalDevices) \
  F(vkFreeMemory) \
  F(vkGetBufferMemoryRequirements) \
  F(vkGetDeviceQueue) \
  F(vkGetImageMemoryRequirements) \
  F(vkGetPhysicalDeviceMemoryProperties) \
  F(vkGetPhysicalDeviceProperties) \
  F(vkGetPhysicalDeviceQueueFamilyProperties) \
  F(vkGetPhysicalDeviceSurfaceCapabilitiesKHR) \
  F(vkGetPhysicalDeviceSurfaceFormatsKHR) \
  F(vkGetPhysicalDeviceSurfacePresentModesKHR) \
  F(vkGetPhysicalDeviceSurfaceSupportKHR) \
  F(vkGetSwapchainImagesKHR) \
  F(vkMapMemory) \
  F(vkQueuePresentKHR) \
  F(vkQueueSubmit) \
  F(vkQueueWaitIdle) \
  F(vkResetCommandBuffer) \
  F(vkResetFences) \
  F(vkUpdateDescriptorSets) \
  F(vkWaitForFences)

// VK_NO_PROTOTYPES keeps the Vulkan header from declaring the functions, so these pointers can
// take the same names and the calls below read like ordinary Vulkan calls. They are null until
// cargar_vulkan has run, so nothing may be called before that.
#define PINTRA_VK_PUNTERO(n) PFN_##n n = nullptr;
PINTRA_VK_FUNCIONES(PINTRA_VK_PUNTERO)
#undef PINTRA_VK_PUNTERO

// Loads libvulkan and resolves the entry points, once per process (the library stays loaded).
// False when it is missing or lacks one of them: no Vulkan then.
bool cargar_vulkan() {
  static std::once_flag una;
  static bool ok = false;
  // Later callers get the stored result, including a failure: a library that was missing the first
  // time is not looked for again. call_once also makes other threads wait until the pointers are
  // filled in.
  std::call_once(una, [] {
    void* lib = ::dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!lib) lib = ::dlopen("libvulkan.so", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return;
    bool todas = true;
// The lookup goes on after a missing symbol, but a single null makes the whole load count as
// failed. This includes the surface and Xlib entry points, so a library without them is turned
// down even for offscreen work.
#define PINTRA_VK_RESOLVER(n) \
  n = reinterpret_cast<PFN_##n>(::dlsym(lib, #n)); \
  todas = todas && n != nullptr;
    PINTRA_VK_FUNCIONES(PINTRA_VK_RESOLVER)
#undef PINTRA_VK_RESOLVER
    ok = todas;
  });
  return ok;
}

// ---- 1. helpers and formats ----

std::string vk_error(const char* que, VkResult r) { return fmt::format("{}: VkResult {}", que, static_cast<int>(r)); }

// Maps formats one to one. Rgb10a2Unorm becomes the packed A2B10G10R10 format because Vulkan names
// packed formats from the highest bit down, which puts red in the lowest ten bits.
VkFormat formato_vk(TextureFormat f) {
  switch (f) {
    case TextureFormat::R8Unorm: return VK_FORMAT_R8_UNORM;
    case TextureFormat::Rgba8Unorm: return VK_FORMAT_R8G8B8A8_UNORM;
    case TextureFormat::Rgba8UnormSrgb: return VK_FORMAT_R8G8B8A8_SRGB;
    case TextureFormat::Bgra8Unorm: return VK_FORMAT_B8G8R8A8_UNORM;
    case TextureFormat::Bgra8UnormSrgb: return VK_FORMAT_B8G8R8A8_SRGB;
    case TextureFormat::Rgb10a2Unorm: return VK_FORMAT_A2B10G10R10_UNORM_PACK32;
    case TextureFormat::Rgba16Float: return VK_FORMAT_R16G16B16A16_SFLOAT;
    case TextureFormat::Undefined: break;
  }
  return VK_FORMAT_UNDEFINED;
}

// Inverts formato_vk by trying each known format, so the two directions cannot disagree. A format
// added to formato_vk must be added to this list as well, or surfaces that offer it will not
// report it.
std::optional<TextureFormat> formato_de_vk(VkFormat f) {
  for (auto t : {TextureFormat::R8Unorm, TextureFormat::Rgba8Unorm, TextureFormat::Rgba8UnormSrgb,
                 TextureFormat::Bgra8Unorm, TextureFormat::Bgra8UnormSrgb, TextureFormat::Rgb10a2Unorm,
                 TextureFormat::Rgba16Float})
    if (formato_vk(t) == f) return t;
  return std::nullopt;
}

VkBlendFactor factor_vk(BlendFactor f) {
  switch (f) {
    case BlendFactor::Zero: return VK_BLEND_FACTOR_ZERO;
    case BlendFactor::One: return VK_BLEND_FACTOR_ONE;
    case BlendFactor::SrcAlpha: return VK_BLEND_FACTOR_SRC_ALPHA;
    case BlendFactor::OneMinusSrcAlpha: return VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
  }
  // Reached only by a value outside the enumerators; the switch has no default, so a compiler can
  // warn when a new factor is left out.
  return VK_BLEND_FACTOR_ONE;
}

// Shared by the device and its natives. It gives the destructors the device handle without tying
// them to the DeviceVk object, whose olvidar callback is emptied when that object goes.
struct Contexto {  // what every native needs to destroy itself
  VkDevice dev = VK_NULL_HANDLE;
  // Drops the staged uploads aimed at a texture or buffer that goes away before the submit.
  std::function<void(const void*)> olvidar;
};

// ---- 2. natives ----

struct TexVk : Nativo {
  std::shared_ptr<Contexto> c;
  VkImage img = VK_NULL_HANDLE;
  VkDeviceMemory mem = VK_NULL_HANDLE;
  bool propia = true;  // swap-chain images belong to the swap chain
  VkImageLayout layout = VK_IMAGE_LAYOUT_UNDEFINED;
  VkFormat formato = VK_FORMAT_UNDEFINED;
  ~TexVk() override {
    // The pending uploads must go first: they refer to this native, and grabar_subidas would
    // otherwise record a copy into a destroyed image.
    if (c->olvidar) c->olvidar(this);
    // For a swap-chain image propia is false and mem stays null, so neither line frees anything.
    if (propia && img) vkDestroyImage(c->dev, img, nullptr);
    if (mem) vkFreeMemory(c->dev, mem, nullptr);
  }
};
struct VistaVk : Nativo {
  std::shared_ptr<Contexto> c;
  VkImageView vista = VK_NULL_HANDLE;
  // Framebuffers made for this view, one per render pass, filled on demand by pase. They refer to
  // the view, so the destructor destroys them before it.
  std::map<VkRenderPass, VkFramebuffer> fbs;
  ~VistaVk() override {
    for (auto& [_, fb] : fbs) vkDestroyFramebuffer(c->dev, fb, nullptr);
    vkDestroyImageView(c->dev, vista, nullptr);
  }
};
struct SamplerVk : Nativo {
  std::shared_ptr<Contexto> c;
  VkSampler s = VK_NULL_HANDLE;
  ~SamplerVk() override { vkDestroySampler(c->dev, s, nullptr); }
};
struct BufferVk : Nativo {
  std::shared_ptr<Contexto> c;
  VkBuffer b = VK_NULL_HANDLE;
  VkDeviceMemory mem = VK_NULL_HANDLE;
  // The memory stays mapped from crear_buffer to the destructor; vkFreeMemory ends the mapping, so
  // no separate unmap is needed.
  void* mapa = nullptr;
  ~BufferVk() override {
    if (c->olvidar) c->olvidar(this);
    vkDestroyBuffer(c->dev, b, nullptr);
    vkFreeMemory(c->dev, mem, nullptr);
  }
};
struct BglVk : Nativo {
  std::shared_ptr<Contexto> c;
  VkDescriptorSetLayout l = VK_NULL_HANDLE;
  ~BglVk() override { vkDestroyDescriptorSetLayout(c->dev, l, nullptr); }
};
// Each bind group owns a descriptor pool that holds its single set. Destroying the pool frees the
// set, so the set needs no release of its own.
struct GrupoVk : Nativo {
  std::shared_ptr<Contexto> c;
  VkDescriptorPool pool = VK_NULL_HANDLE;
  VkDescriptorSet set = VK_NULL_HANDLE;
  ~GrupoVk() override { vkDestroyDescriptorPool(c->dev, pool, nullptr); }
};
struct PlVk : Nativo {
  std::shared_ptr<Contexto> c;
  VkPipelineLayout l = VK_NULL_HANDLE;
  ~PlVk() override { vkDestroyPipelineLayout(c->dev, l, nullptr); }
};
struct PipelineVk : Nativo {
  std::shared_ptr<Contexto> c;
  VkPipeline p = VK_NULL_HANDLE;
  // A borrowed handle, destroyed by its PlVk. pase passes it when binding the groups, so the
  // layout has to live as long as the pipeline is still used for drawing.
  VkPipelineLayout layout = VK_NULL_HANDLE;
  ~PipelineVk() override { vkDestroyPipeline(c->dev, p, nullptr); }
};

// Moves an image to a new layout and makes earlier writes visible to later commands. The stages
// and access masks cover everything, so callers need not say what came before or follows. It has
// to be recorded outside a render pass, as the render passes made here declare no self-dependency.
void barrera(VkCommandBuffer cb, TexVk& t, VkImageLayout nuevo) {
  VkImageMemoryBarrier b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
  b.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT | VK_ACCESS_MEMORY_READ_BIT;
  b.dstAccessMask = VK_ACCESS_MEMORY_WRITE_BIT | VK_ACCESS_MEMORY_READ_BIT;
  // When the tracked layout is still UNDEFINED, Vulkan may discard the contents of the image,
  // which is fine for a new texture that has nothing in it yet.
  b.oldLayout = t.layout;
  b.newLayout = nuevo;
  b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = t.img;
  b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr, 0,
                       nullptr, 1, &b);
  // The tracked value must change together with the recorded barrier, because the next barrier
  // uses it as its old layout.
  t.layout = nuevo;
}

// The same full ordering without a layout change, for buffers and for images that already have the
// right layout.
void barrera_memoria(VkCommandBuffer cb) {
  VkMemoryBarrier m{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
  m.srcAccessMask = m.dstAccessMask = VK_ACCESS_MEMORY_WRITE_BIT | VK_ACCESS_MEMORY_READ_BIT;
  vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 1, &m, 0, nullptr,
                       0, nullptr);
}

// ---- 3. device ----

class DeviceVk final : public BackendDevice {
 public:
  // Sets up the single queue, command buffer and fence that all work goes through. One of each is
  // enough because enviar waits for every submit before it returns.
  DeviceVk(VkPhysicalDevice fis, VkDevice dev, std::uint32_t familia)
      : fis_(fis), c_(std::make_shared<Contexto>(Contexto{dev, {}})), familia_(familia) {
    // Called from the destructors of textures and buffers. An upload matches when its target's
    // native is the one going away, so writes to other targets stay queued.
    c_->olvidar = [this](const void* n) {
      std::erase_if(pendientes_, [n](const Subida& s) {
        return (s.buffer && s.buffer->nativo.get() == n) || (s.textura && s.textura->nativo.get() == n);
      });
    };
    vkGetDeviceQueue(dev, familia, 0, &cola_);
    VkCommandPoolCreateInfo pi{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    // Needed for enviar to reset its one command buffer on its own instead of resetting the whole
    // pool.
    pi.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    pi.queueFamilyIndex = familia;
    vkCreateCommandPool(dev, &pi, nullptr, &pool_);
    VkCommandBufferAllocateInfo ai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    ai.commandPool = pool_;
    ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    ai.commandBufferCount = 1;
    vkAllocateCommandBuffers(dev, &ai, &cb_);
    VkFenceCreateInfo fi{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
    vkCreateFence(dev, &fi, nullptr, &fence_);
  }
  ~DeviceVk() override {
    // The callback captures this. It is emptied first because releasing the staging buffer below
    // runs a BufferVk destructor that would call it, and because natives may outlive this object
    // and must then find it empty.
    c_->olvidar = nullptr;
    vkDeviceWaitIdle(c_->dev);
    pendientes_.clear();
    // Released by hand, since a member is otherwise destroyed after the destructor body, when the
    // device is already gone.
    staging_.reset();
    for (auto& [_, rp] : pases_) vkDestroyRenderPass(c_->dev, rp, nullptr);
    vkDestroyFence(c_->dev, fence_, nullptr);
    vkDestroyCommandPool(c_->dev, pool_, nullptr);
    // Natives still alive elsewhere hold the context; the device goes when the last one goes.
    vkDestroyDevice(c_->dev, nullptr);
  }
  VkDevice dev() const { return c_->dev; }
  VkQueue cola() const { return cola_; }
  std::uint32_t familia() const { return familia_; }
  VkPhysicalDevice fisico() const { return fis_; }
  const std::shared_ptr<Contexto>& contexto() const { return c_; }

  // Picks a memory type in two rounds: first one that is allowed and has all the wanted
  // properties, then any allowed one. With bits 0b0110, where type 1 lacks a wanted flag and type
  // 2 has them all, the result is 2; if neither has them, it is 1.
  std::uint32_t tipo_memoria(std::uint32_t bits, VkMemoryPropertyFlags quiero) {
    VkPhysicalDeviceMemoryProperties mp;
    vkGetPhysicalDeviceMemoryProperties(fis_, &mp);
    for (std::uint32_t i = 0; i < mp.memoryTypeCount; ++i)
      if ((bits & (1u << i)) && (mp.memoryTypes[i].propertyFlags & quiero) == quiero) return i;
    for (std::uint32_t i = 0; i < mp.memoryTypeCount; ++i)
      if (bits & (1u << i)) return i;
    return 0;
  }

  std::expected<std::unique_ptr<Nativo>, std::string> texture(TextureState& t) override {
    auto n = std::make_unique<TexVk>();
    n->c = c_;
    n->formato = formato_vk(t.desc.format);
    VkImageCreateInfo ii{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    ii.imageType = VK_IMAGE_TYPE_2D;
    ii.format = n->formato;
    ii.extent = {t.desc.size.width, t.desc.size.height, 1};
    ii.mipLevels = 1;
    ii.arrayLayers = 1;
    ii.samples = VK_SAMPLE_COUNT_1_BIT;
    ii.tiling = VK_IMAGE_TILING_OPTIMAL;
    auto u = t.desc.usage;
    // The usage is fixed at creation, so the caller must ask for what it will do later:
    // write_texture needs CopyDst, copia needs CopySrc and drawing into the texture needs
    // RenderAttachment.
    ii.usage = ((u & TextureUsage::CopySrc) ? VK_IMAGE_USAGE_TRANSFER_SRC_BIT : 0) |
               ((u & TextureUsage::CopyDst) ? VK_IMAGE_USAGE_TRANSFER_DST_BIT : 0) |
               ((u & TextureUsage::TextureBinding) ? VK_IMAGE_USAGE_SAMPLED_BIT : 0) |
               ((u & TextureUsage::StorageBinding) ? VK_IMAGE_USAGE_STORAGE_BIT : 0) |
               ((u & TextureUsage::RenderAttachment) ? VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT : 0);
    ii.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    // On this and the later error return the unique_ptr runs the TexVk destructor, which releases
    // just the handles that were created.
    if (auto r = vkCreateImage(c_->dev, &ii, nullptr, &n->img); r != VK_SUCCESS) return std::unexpected(vk_error("vkCreateImage", r));
    VkMemoryRequirements mr;
    vkGetImageMemoryRequirements(c_->dev, n->img, &mr);
    VkMemoryAllocateInfo ai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    ai.allocationSize = mr.size;
    ai.memoryTypeIndex = tipo_memoria(mr.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    if (auto r = vkAllocateMemory(c_->dev, &ai, nullptr, &n->mem); r != VK_SUCCESS) return std::unexpected(vk_error("vkAllocateMemory", r));
    vkBindImageMemory(c_->dev, n->img, n->mem, 0);
    return n;
  }
  std::expected<std::unique_ptr<Nativo>, std::string> view(ViewState& v) override {
    // The cast is unchecked, here and wherever a native is fetched below: the object passed in
    // must have been created by this backend.
    auto& t = static_cast<TexVk&>(*v.texture.s_->nativo);
    auto n = std::make_unique<VistaVk>();
    n->c = c_;
    VkImageViewCreateInfo vi{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    vi.image = t.img;
    vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
    vi.format = t.formato;
    vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    if (auto r = vkCreateImageView(c_->dev, &vi, nullptr, &n->vista); r != VK_SUCCESS)
      return std::unexpected(vk_error("vkCreateImageView", r));
    return n;
  }
  std::expected<std::unique_ptr<Nativo>, std::string> sampler(SamplerState& s) override {
    auto n = std::make_unique<SamplerVk>();
    n->c = c_;
    // Any mode other than the two repeating ones clamps to the edge.
    auto dir = [](AddressMode m) {
      return m == AddressMode::Repeat ? VK_SAMPLER_ADDRESS_MODE_REPEAT
             : m == AddressMode::MirrorRepeat ? VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT
                                               : VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    };
    auto fil = [](FilterMode f) { return f == FilterMode::Linear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST; };
    VkSamplerCreateInfo si{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
    si.magFilter = fil(s.desc.mag_filter);
    si.minFilter = fil(s.desc.min_filter);
    si.mipmapMode = s.desc.mipmap_filter == FilterMode::Linear ? VK_SAMPLER_MIPMAP_MODE_LINEAR : VK_SAMPLER_MIPMAP_MODE_NEAREST;
    si.addressModeU = dir(s.desc.address_u);
    si.addressModeV = dir(s.desc.address_v);
    si.addressModeW = dir(s.desc.address_w);
    si.minLod = s.desc.lod_min_clamp;
    si.maxLod = s.desc.lod_max_clamp;
    si.maxAnisotropy = 1;
    if (auto r = vkCreateSampler(c_->dev, &si, nullptr, &n->s); r != VK_SUCCESS) return std::unexpected(vk_error("vkCreateSampler", r));
    return n;
  }
  // Makes a buffer in host-visible, coherent memory and leaves it mapped. Coherent memory needs no
  // flushing, so memcpy into the staging buffer and direct reads in read_buffer work without
  // further calls.
  std::expected<std::unique_ptr<BufferVk>, std::string> crear_buffer(std::uint64_t size, VkBufferUsageFlags uso) {
    auto n = std::make_unique<BufferVk>();
    n->c = c_;
    VkBufferCreateInfo bi{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    // Vulkan does not allow a buffer of size zero, so an empty request gets 4 bytes. The declared
    // size in the descriptor stays as it was.
    bi.size = std::max<std::uint64_t>(size, 4);
    bi.usage = uso;
    if (auto r = vkCreateBuffer(c_->dev, &bi, nullptr, &n->b); r != VK_SUCCESS) return std::unexpected(vk_error("vkCreateBuffer", r));
    VkMemoryRequirements mr;
    vkGetBufferMemoryRequirements(c_->dev, n->b, &mr);
    VkMemoryAllocateInfo ai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    ai.allocationSize = mr.size;
    ai.memoryTypeIndex = tipo_memoria(mr.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    if (auto r = vkAllocateMemory(c_->dev, &ai, nullptr, &n->mem); r != VK_SUCCESS) return std::unexpected(vk_error("vkAllocateMemory", r));
    vkBindBufferMemory(c_->dev, n->b, n->mem, 0);
    vkMapMemory(c_->dev, n->mem, 0, VK_WHOLE_SIZE, 0, &n->mapa);
    return n;
  }
  std::expected<std::unique_ptr<Nativo>, std::string> buffer(BufferState& b) override {
    auto u = b.desc.usage;
    // TRANSFER_DST is added whatever the caller asked for, because write_buffer reaches the buffer
    // through a copy from staging.
    VkBufferUsageFlags uso = VK_BUFFER_USAGE_TRANSFER_DST_BIT | ((u & BufferUsage::CopySrc) ? VK_BUFFER_USAGE_TRANSFER_SRC_BIT : 0) |
                             ((u & BufferUsage::Uniform) ? VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT : 0) |
                             ((u & BufferUsage::Vertex) ? VK_BUFFER_USAGE_VERTEX_BUFFER_BIT : 0);
    auto r = crear_buffer(b.desc.size, uso);
    if (!r) return std::unexpected(r.error());
    return std::unique_ptr<Nativo>(std::move(*r));
  }
  std::expected<std::unique_ptr<Nativo>, std::string> bgl(BglState& l) override {
    std::vector<VkDescriptorSetLayoutBinding> bs;
    for (auto& e : l.desc.entries) {
      VkDescriptorSetLayoutBinding b{};
      b.binding = e.binding;
      b.descriptorCount = 1;
      // Anything that is neither a texture nor a sampler is declared a uniform buffer. The types
      // chosen here must agree with those bind_group writes, as Vulkan requires both to match.
      b.descriptorType = e.type == BindingType::FloatTexture     ? VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE
                         : e.type == BindingType::FilteringSampler ? VK_DESCRIPTOR_TYPE_SAMPLER
                                                                   : VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
      b.stageFlags = ((e.visibility & ShaderStage::Vertex) ? VK_SHADER_STAGE_VERTEX_BIT : 0) |
                     ((e.visibility & ShaderStage::Fragment) ? VK_SHADER_STAGE_FRAGMENT_BIT : 0);
      bs.push_back(b);
    }
    VkDescriptorSetLayoutCreateInfo ci{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    ci.bindingCount = std::uint32_t(bs.size());
    ci.pBindings = bs.data();
    auto n = std::make_unique<BglVk>();
    n->c = c_;
    if (auto r = vkCreateDescriptorSetLayout(c_->dev, &ci, nullptr, &n->l); r != VK_SUCCESS)
      return std::unexpected(vk_error("vkCreateDescriptorSetLayout", r));
    return n;
  }
  std::expected<std::unique_ptr<Nativo>, std::string> bind_group(BindGroupState& g) override {
    auto n = std::make_unique<GrupoVk>();
    n->c = c_;
    // Room for eight descriptors of each kind. A group with more of one kind goes beyond what the
    // pool was sized for, so raise these numbers together with any such layout.
    VkDescriptorPoolSize tam[] = {{VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 8}, {VK_DESCRIPTOR_TYPE_SAMPLER, 8},
                                  {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 8}};
    VkDescriptorPoolCreateInfo pi{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
    pi.maxSets = 1;
    pi.poolSizeCount = 3;
    pi.pPoolSizes = tam;
    if (auto r = vkCreateDescriptorPool(c_->dev, &pi, nullptr, &n->pool); r != VK_SUCCESS)
      return std::unexpected(vk_error("vkCreateDescriptorPool", r));
    VkDescriptorSetAllocateInfo ai{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    ai.descriptorPool = n->pool;
    ai.descriptorSetCount = 1;
    ai.pSetLayouts = &static_cast<BglVk&>(*g.desc.layout.s_->nativo).l;
    if (auto r = vkAllocateDescriptorSets(c_->dev, &ai, &n->set); r != VK_SUCCESS)
      return std::unexpected(vk_error("vkAllocateDescriptorSets", r));
    // Both arrays get their full size up front because the writes keep pointers into them until
    // vkUpdateDescriptorSets; growing them in the loop could move the elements and leave those
    // pointers dangling.
    std::vector<VkDescriptorImageInfo> imgs(g.desc.entries.size());
    std::vector<VkDescriptorBufferInfo> bufs(g.desc.entries.size());
    std::vector<VkWriteDescriptorSet> ws;
    for (std::size_t i = 0; i < g.desc.entries.size(); ++i) {
      auto& e = g.desc.entries[i];
      VkWriteDescriptorSet w{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
      w.dstSet = n->set;
      w.dstBinding = e.binding;
      w.descriptorCount = 1;
      if (e.view.s_) {
        // The layout named here is a promise that the texture will be in it when drawn. pase keeps
        // that promise by moving every sampled texture to it before the render pass begins.
        imgs[i] = {VK_NULL_HANDLE, static_cast<VistaVk&>(*e.view.s_->nativo).vista, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
        w.descriptorType = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
        w.pImageInfo = &imgs[i];
      } else if (e.sampler.s_) {
        imgs[i] = {static_cast<SamplerVk&>(*e.sampler.s_->nativo).s, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED};
        w.descriptorType = VK_DESCRIPTOR_TYPE_SAMPLER;
        w.pImageInfo = &imgs[i];
      } else {
        // A size of 0 means from the offset to the end of the buffer.
        bufs[i] = {static_cast<BufferVk&>(*e.buffer.s_->nativo).b, e.offset, e.size ? e.size : VK_WHOLE_SIZE};
        w.descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
        w.pBufferInfo = &bufs[i];
      }
      ws.push_back(w);
    }
    vkUpdateDescriptorSets(c_->dev, std::uint32_t(ws.size()), ws.data(), 0, nullptr);
    return n;
  }
  std::expected<std::unique_ptr<Nativo>, std::string> pipeline_layout(PlState& l) override {
    std::vector<VkDescriptorSetLayout> ls;
    // The position in this list becomes the set number, which is also the index pase uses when it
    // binds the groups.
    for (auto& b : l.desc.bind_group_layouts) ls.push_back(static_cast<BglVk&>(*b.s_->nativo).l);
    VkPipelineLayoutCreateInfo ci{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    ci.setLayoutCount = std::uint32_t(ls.size());
    ci.pSetLayouts = ls.data();
    auto n = std::make_unique<PlVk>();
    n->c = c_;
    if (auto r = vkCreatePipelineLayout(c_->dev, &ci, nullptr, &n->l); r != VK_SUCCESS)
      return std::unexpected(vk_error("vkCreatePipelineLayout", r));
    return n;
  }
  // Returns the render pass for a format, made on first use and kept until the device goes. It
  // always loads the old contents; pase does the clearing itself, so one object serves both load
  // modes and also the pipelines of that format.
  VkRenderPass pase_para(VkFormat f) {
    // A reference into the map, so the handle written by vkCreateRenderPass is cached directly. If
    // creation leaves it null, the next call tries again.
    auto& rp = pases_[f];
    if (rp) return rp;
    VkAttachmentDescription a{};
    a.format = f;
    a.samples = VK_SAMPLE_COUNT_1_BIT;
    a.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    a.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    a.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    a.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    // Start and end layouts are equal, so the pass makes no transition of its own and the tracked
    // layout stays right. The image must already be in this layout when the pass begins.
    a.initialLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    a.finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    VkAttachmentReference ref{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkSubpassDescription sp{};
    sp.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    sp.colorAttachmentCount = 1;
    sp.pColorAttachments = &ref;
    VkRenderPassCreateInfo ci{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
    ci.attachmentCount = 1;
    ci.pAttachments = &a;
    ci.subpassCount = 1;
    ci.pSubpasses = &sp;
    vkCreateRenderPass(c_->dev, &ci, nullptr, &rp);
    return rp;
  }
  std::expected<std::unique_ptr<Nativo>, std::string> pipeline(PipelineState& p) override {
    auto busca = [](const ShaderModule& m, const std::string& nombre) -> const ModuleState::Entrada* {
      for (auto& e : m.s_->entries)
        if (e.name == nombre) return &e;
      return nullptr;
    };
    // Both entry names must exist in their modules, since the results are dereferenced right away.
    // The names only select the SPIR-V; within that code the entry point has to be called "main".
    auto* ve = busca(p.desc.vertex_module, p.desc.vertex_entry);
    auto* fe = busca(p.desc.fragment_module, p.desc.fragment_entry);
    if (ve->spirv.empty() || fe->spirv.empty()) return std::unexpected(std::string("módulo sin SPIR-V para Vulkan"));
    VkShaderModule mods[2] = {};
    for (int i = 0; i < 2; ++i) {
      auto& code = (i == 0 ? ve : fe)->spirv;
      VkShaderModuleCreateInfo si{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
      // Vulkan wants the size in bytes while the code is kept in 32-bit words: 100 words give 400.
      si.codeSize = code.size() * 4;
      si.pCode = code.data();
      if (auto r = vkCreateShaderModule(c_->dev, &si, nullptr, &mods[i]); r != VK_SUCCESS) {
        // If the second module fails, the first one is already created and has no owner to release
        // it.
        if (mods[0]) vkDestroyShaderModule(c_->dev, mods[0], nullptr);
        return std::unexpected(vk_error("vkCreateShaderModule", r));
      }
    }
    VkPipelineShaderStageCreateInfo st[2] = {{VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO},
                                             {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO}};
    st[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
    st[0].module = mods[0];
    st[0].pName = "main";
    st[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
    st[1].module = mods[1];
    st[1].pName = "main";
    // Left empty: no vertex buffers are read, so the shaders have to build their vertices from the
    // vertex and instance index or from bound resources.
    VkPipelineVertexInputStateCreateInfo vi{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
    VkPipelineInputAssemblyStateCreateInfo ia{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
    ia.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    VkPipelineViewportStateCreateInfo vp{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
    vp.viewportCount = vp.scissorCount = 1;
    VkPipelineRasterizationStateCreateInfo rs{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
    rs.polygonMode = VK_POLYGON_MODE_FILL;
    rs.cullMode = VK_CULL_MODE_NONE;
    // Has no effect while culling is off; both sides of a triangle are drawn.
    rs.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
    rs.lineWidth = 1;
    VkPipelineMultisampleStateCreateInfo ms{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
    ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    auto& tg = p.desc.targets[0];
    VkPipelineColorBlendAttachmentState ba{};
    // Passed on without conversion, so the mask must use Vulkan's bits: red 1, green 2, blue 4 and
    // alpha 8. The value 15 writes all four channels.
    ba.colorWriteMask = tg.write_mask;
    // Without a blend the structure stays zeroed, blending is off and the shader's colour replaces
    // the old one. With One and OneMinusSrcAlpha the result is src + dst * (1 - src alpha), the
    // premultiplied case.
    if (tg.blend) {
      ba.blendEnable = VK_TRUE;
      ba.srcColorBlendFactor = factor_vk(tg.blend->color.src);
      ba.dstColorBlendFactor = factor_vk(tg.blend->color.dst);
      ba.srcAlphaBlendFactor = factor_vk(tg.blend->alpha.src);
      ba.dstAlphaBlendFactor = factor_vk(tg.blend->alpha.dst);
      ba.colorBlendOp = ba.alphaBlendOp = VK_BLEND_OP_ADD;
    }
    VkPipelineColorBlendStateCreateInfo cb{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
    cb.attachmentCount = 1;
    cb.pAttachments = &ba;
    // Size and clip rectangle are left out of the pipeline so that one pipeline works for targets
    // of any size; pase must therefore set both before drawing.
    VkDynamicState dyn[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
    VkPipelineDynamicStateCreateInfo ds{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
    ds.dynamicStateCount = 2;
    ds.pDynamicStates = dyn;
    VkGraphicsPipelineCreateInfo gi{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
    gi.stageCount = 2;
    gi.pStages = st;
    gi.pVertexInputState = &vi;
    gi.pInputAssemblyState = &ia;
    gi.pViewportState = &vp;
    gi.pRasterizationState = &rs;
    gi.pMultisampleState = &ms;
    gi.pColorBlendState = &cb;
    gi.pDynamicState = &ds;
    gi.layout = static_cast<PlVk&>(*p.desc.layout.s_->nativo).l;
    // Uses the same cached render pass as pase does for a target of this format, which keeps
    // pipeline and pass compatible.
    gi.renderPass = pase_para(formato_vk(tg.format));
    auto n = std::make_unique<PipelineVk>();
    n->c = c_;
    n->layout = gi.layout;
    auto r = vkCreateGraphicsPipelines(c_->dev, VK_NULL_HANDLE, 1, &gi, nullptr, &n->p);
    // The modules are needed only while the pipeline is created, so they go before the result is
    // checked and on both outcomes.
    vkDestroyShaderModule(c_->dev, mods[0], nullptr);
    vkDestroyShaderModule(c_->dev, mods[1], nullptr);
    if (r != VK_SUCCESS) return std::unexpected(vk_error("vkCreateGraphicsPipelines", r));
    return n;
  }

  // Staging ring: one host-visible buffer that grows; its region restarts after each submit.
  std::size_t poner_en_staging(std::span<const std::byte> d) {
    // Rounds up to a multiple of 16, so that an offset also suits the copy into an image, where it
    // must be a multiple of the texel size. With 20 bytes used, (20 + 15) / 16 * 16 gives 32.
    auto alineado = (usado_ + 15) / 16 * 16;
    if (!staging_ || alineado + d.size() > capacidad_) {
      // Keep the old buffer alive until the submit that copies from it.
      if (staging_) viejos_.push_back(std::move(staging_));
      // At least 1 MiB, or twice the request if that is more: a write of 3 MiB makes a buffer of 6
      // MiB. The size of the old buffer plays no part.
      capacidad_ = std::max<std::size_t>(std::size_t(1) << 20, d.size() * 2);
      staging_ = std::move(*crear_buffer(capacidad_, VK_BUFFER_USAGE_TRANSFER_SRC_BIT));
      alineado = 0;
    }
    std::memcpy(static_cast<std::byte*>(staging_->mapa) + alineado, d.data(), d.size());
    // Padding counts as used as well. The value goes back to 0 only in enviar, after the GPU has
    // finished reading.
    usado_ = alineado + d.size();
    return alineado;
  }
  // A queued upload. Exactly one of buffer and textura is set, and grabar_subidas chooses the kind
  // of copy by that. The records are filled by position, so the order of the fields matters.
  struct Subida {
    VkBuffer origen;
    std::size_t offset;
    BufferState* buffer = nullptr;
    std::uint64_t destino_offset = 0;
    std::size_t bytes = 0;
    TextureState* textura = nullptr;
    Origin3d o;
    Extent3d e;
    std::uint32_t bpr = 0;
  };
  void write_buffer(BufferState& b, std::uint64_t offset, std::span<const std::byte> d) override {
    // This has to run before staging_->b is read in the next line, because it may replace the
    // staging buffer. The pending record keeps the raw handle of whichever buffer really holds the
    // bytes.
    auto off = poner_en_staging(d);
    pendientes_.push_back({staging_->b, off, &b, offset, d.size(), nullptr, {}, {}, 0});
  }
  void write_texture(TextureState& t, Origin3d o, std::span<const std::byte> d, std::uint32_t bpr, Extent3d e) override {
    // The last row counts without its padding, so the source may end right after the last texel.
    // For 10x3 texels of 4 bytes with a pitch of 256 this is 2 * 256 + 40 = 552 bytes. The height
    // must be at least 1, as the subtraction is unsigned.
    auto bytes = std::size_t(bpr) * (e.height - 1) + std::size_t(e.width) * bytes_por_texel(t.desc.format);
    auto off = poner_en_staging(d.first(bytes));
    // A texture destroyed before the submit drops this upload (Contexto::olvidar).
    pendientes_.push_back({staging_->b, off, nullptr, 0, 0, &t, o, e, bpr});
  }

  // Records the queued uploads in call order, with a barrier before each one, so that when two
  // writes overlap the later one wins. They run ahead of all passes of the submit, whichever order
  // the caller mixed them in.
  void grabar_subidas(VkCommandBuffer cb) {
    for (auto& s : pendientes_) {
      if (s.buffer) {
        barrera_memoria(cb);
        VkBufferCopy c{s.offset, s.destino_offset, s.bytes};
        vkCmdCopyBuffer(cb, s.origen, static_cast<BufferVk&>(*s.buffer->nativo).b, 1, &c);
      } else {
        auto& t = static_cast<TexVk&>(*s.textura->nativo);
        // Recorded even if the image is already in this layout, since the barrier also orders this
        // copy after an earlier one into the same texture.
        barrera(cb, t, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
        VkBufferImageCopy c{};
        c.bufferOffset = s.offset;
        // Vulkan counts the row length in texels: a pitch of 256 bytes with 4-byte texels gives
        // 64. The pitch therefore has to be a multiple of the texel size.
        c.bufferRowLength = s.bpr / bytes_por_texel(s.textura->desc.format);
        c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        c.imageOffset = {std::int32_t(s.o.x), std::int32_t(s.o.y), 0};
        c.imageExtent = {s.e.width, s.e.height, 1};
        vkCmdCopyBufferToImage(cb, s.origen, t.img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &c);
      }
    }
    // Makes the last copies visible to the passes that follow. Textures are left in the transfer
    // layout here; pase or copia moves them on when they are used.
    barrera_memoria(cb);
  }

  // Records one render pass into its first attachment. All layout changes come first because they
  // are not allowed once the pass has begun; then come the framebuffer, the optional clear and the
  // draws.
  void pase(VkCommandBuffer cb, const PassRec& p) {
    auto& vs = *p.attachments[0].view.s_;
    auto& ts = *vs.texture.s_;
    auto& t = static_cast<TexVk&>(*ts.nativo);
    // Every texture sampled in the pass goes to the read-only layout first.
    for (auto& d : p.draws)
      for (auto& g : d.groups)
        if (g.s_)
          for (auto& e : g.s_->desc.entries)
            if (e.view.s_) {
              auto& st = static_cast<TexVk&>(*e.view.s_->texture.s_->nativo);
              // The test skips the repeated barriers that would otherwise arise when many draws
              // sample the same texture.
              if (st.layout != VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL) barrera(cb, st, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
            }
    // A target still in the attachment layout from an earlier pass needs no transition, but it
    // does need the memory barrier so that this pass sees the earlier drawing.
    if (t.layout != VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL) barrera(cb, t, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    else barrera_memoria(cb);
    auto rp = pase_para(t.formato);
    auto& v = static_cast<VistaVk&>(*vs.nativo);
    auto W = ts.desc.size.width, H = ts.desc.size.height;
    // Created on the first pass into this view and reused later. It takes the size of the texture,
    // which does not change during the life of the view.
    auto& fb = v.fbs[rp];
    if (!fb) {
      VkFramebufferCreateInfo fi{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
      fi.renderPass = rp;
      fi.attachmentCount = 1;
      fi.pAttachments = &v.vista;
      fi.width = W;
      fi.height = H;
      fi.layers = 1;
      vkCreateFramebuffer(c_->dev, &fi, nullptr, &fb);
    }
    VkRenderPassBeginInfo bi{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
    bi.renderPass = rp;
    bi.framebuffer = fb;
    bi.renderArea = {{0, 0}, {W, H}};
    vkCmdBeginRenderPass(cb, &bi, VK_SUBPASS_CONTENTS_INLINE);
    auto& a = p.attachments[0];
    // The render pass always loads, so a clear is recorded as a command over the whole target,
    // before any draw and without regard to a scissor.
    if (a.load == LoadOp::Clear) {
      VkClearAttachment ca{VK_IMAGE_ASPECT_COLOR_BIT, 0, {}};
      ca.clearValue.color = {{float(a.clear.r), float(a.clear.g), float(a.clear.b), float(a.clear.a)}};
      VkClearRect cr{{{0, 0}, {W, H}}, 0, 1};
      vkCmdClearAttachments(cb, 1, &ca, 1, &cr);
    }
    // Negative height: normalised y = +1 is the top row, as in WebGPU.
    VkViewport vp{0, float(H), float(W), -float(H), 0, 1};
    // Worked for H = 100: the centre lies at 100 - 50 = 50 and the half height is -50, so y = +1
    // lands on row 0 and y = -1 on row 100.
    vkCmdSetViewport(cb, 0, 1, &vp);
    for (auto& d : p.draws) {
      auto& pl = static_cast<PipelineVk&>(*d.pipeline.s_->nativo);
      vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pl.p);
      // The slot index is the set number in the pipeline layout. Empty slots are skipped, and what
      // an earlier draw bound there is not cleared.
      for (std::uint32_t i = 0; i < 4; ++i)
        if (d.groups[i].s_)
          vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pl.layout, i, 1,
                                  &static_cast<GrupoVk&>(*d.groups[i].s_->nativo).set, 0, nullptr);
      VkRect2D sc{{std::int32_t(d.scissor.x), std::int32_t(d.scissor.y)}, {d.scissor.w, d.scissor.h}};
      vkCmdSetScissor(cb, 0, 1, &sc);
      vkCmdDraw(cb, d.vertices, d.instances, d.first_vertex, d.first_instance);
    }
    vkCmdEndRenderPass(cb);
  }

  // Copies the whole texture to the start of the buffer, one row every bytes_per_row bytes. That
  // pitch must be a multiple of the texel size, because it is converted to texels: 256 bytes with
  // 4-byte texels become 64.
  void copia(VkCommandBuffer cb, const CopyRec& c) {
    auto& t = static_cast<TexVk&>(*c.texture.s_->nativo);
    barrera(cb, t, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    VkBufferImageCopy r{};
    r.bufferRowLength = c.bytes_per_row / bytes_por_texel(c.texture.s_->desc.format);
    r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    r.imageExtent = {c.texture.s_->desc.size.width, c.texture.s_->desc.size.height, 1};
    vkCmdCopyImageToBuffer(cb, t.img, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, static_cast<BufferVk&>(*c.buffer.s_->nativo).b,
                           1, &r);
    // Orders the copy before later commands in this submit that read the buffer.
    barrera_memoria(cb);
  }

  // Records the pending uploads and the given buffers, submits and waits. `presentar`, when
  // given, is a swap-chain image moved to the present layout at the end.
  void enviar(std::span<const CommandBufferState* const> cbs, TexVk* presentar = nullptr) {
    // Allowed because the previous submit was waited for; a command buffer that is still running
    // must not be reset.
    vkResetCommandBuffer(cb_, 0);
    VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkBeginCommandBuffer(cb_, &bi);
    // Uploads come first, so a pass in this submit already sees every write made before it.
    grabar_subidas(cb_);
    for (auto* b : cbs)
      for (auto& c : b->cmds) {
        if (auto* p = std::get_if<PassRec>(&c)) pase(cb_, *p);
        else copia(cb_, std::get<CopyRec>(c));
      }
    // Last of all, because after it the image may no longer be drawn to until it is acquired
    // again.
    if (presentar) barrera(cb_, *presentar, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
    vkEndCommandBuffer(cb_);
    VkSubmitInfo si{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    si.commandBufferCount = 1;
    si.pCommandBuffers = &cb_;
    auto r = vkQueueSubmit(cola_, 1, &si, fence_);
    // Waited on only if the submit succeeded: a failed one never signals the fence, and this wait
    // has no time limit.
    if (r == VK_SUCCESS) r = vkWaitForFences(c_->dev, 1, &fence_, VK_TRUE, UINT64_MAX);
    vkResetFences(c_->dev, 1, &fence_);
    if (r == VK_ERROR_DEVICE_LOST) perdida_ = "vkQueueSubmit: VK_ERROR_DEVICE_LOST";
    // Cleared whether or not the submit succeeded, so failed uploads are not tried again. Dropping
    // the old staging buffers and starting again at offset 0 relies on the wait above having
    // ended.
    pendientes_.clear();
    viejos_.clear();
    usado_ = 0;
  }
  void execute(std::span<const CommandBufferState* const> cbs) override { enviar(cbs); }
  void wait_idle() override {
    // Writes that no submit has picked up yet are sent now, so that waiting also covers them.
    if (!pendientes_.empty()) enviar({});
    if (vkQueueWaitIdle(cola_) == VK_ERROR_DEVICE_LOST) perdida_ = "vkQueueWaitIdle: VK_ERROR_DEVICE_LOST";
  }
  std::vector<std::byte> read_buffer(BufferState& b) override {
    // Flushes queued writes and waits, after which the mapped memory holds the final bytes and can
    // be read directly, without another copy on the GPU.
    wait_idle();
    auto& n = static_cast<BufferVk&>(*b.nativo);
    auto* p = static_cast<const std::byte*>(n.mapa);
    return {p, p + b.desc.size};
  }
  std::optional<std::string> perdida() override {
    auto p = std::move(perdida_);
    // A moved-from optional still counts as holding a value, so without the reset the same loss
    // would be reported again with an unspecified text.
    perdida_.reset();
    return p;
  }
  void marcar_perdida(std::string m) { perdida_ = std::move(m); }

 private:
  VkPhysicalDevice fis_;
  std::shared_ptr<Contexto> c_;
  std::uint32_t familia_;
  VkQueue cola_ = VK_NULL_HANDLE;
  VkCommandPool pool_ = VK_NULL_HANDLE;
  VkCommandBuffer cb_ = VK_NULL_HANDLE;
  VkFence fence_ = VK_NULL_HANDLE;
  // Render passes by format, shared by pipelines and passes. Views use the handles as keys for
  // their framebuffers, so an entry must not be replaced while views exist.
  std::map<VkFormat, VkRenderPass> pases_;
  std::unique_ptr<BufferVk> staging_;
  // Staging buffers that were outgrown since the last submit. Queued uploads still copy from them,
  // so they are released only after enviar has waited.
  std::vector<std::unique_ptr<BufferVk>> viejos_;
  std::size_t capacidad_ = 0, usado_ = 0;
  std::vector<Subida> pendientes_;
  std::optional<std::string> perdida_;
};

// ---- 4. surface ----

struct InstanciaVkEstado {
  VkInstance inst = VK_NULL_HANDLE;
  bool xlib = false;
  ~InstanciaVkEstado() {
    if (inst) vkDestroyInstance(inst, nullptr);
  }
};

class SurfaceVk final : public BackendSurface {
 public:
  SurfaceVk(std::shared_ptr<InstanciaVkEstado> i, VkSurfaceKHR s, Display* d, unsigned long w)
      : i_(std::move(i)), s_(s), xdpy_(d), win_(w) {}
  ~SurfaceVk() override {
    if (swap_) vkDestroySwapchainKHR(dev_->dev(), swap_, nullptr);
    if (fence_) vkDestroyFence(dev_->dev(), fence_, nullptr);
    vkDestroySurfaceKHR(i_->inst, s_, nullptr);
  }
  VkSurfaceKHR surface() const { return s_; }
  SurfaceCapabilities capabilities(const AdapterState& a) override;
  std::optional<std::string> configure(DeviceState& d, const SurfaceConfiguration& c) override {
    auto* dev = dynamic_cast<DeviceVk*>(d.nativo.get());
    if (!dev) return std::string("el device no es Vulkan");
    // A swap chain belongs to the device that made it, so on a change of device it is destroyed
    // through the old one and cannot be passed on as oldSwapchain.
    if (dev_ && dev_ != dev && swap_) {
      vkDestroySwapchainKHR(dev_->dev(), swap_, nullptr);
      swap_ = VK_NULL_HANDLE;
    }
    dev_ = dev;
    if (!fence_) {
      VkFenceCreateInfo fi{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
      vkCreateFence(dev->dev(), &fi, nullptr, &fence_);
    }
    VkSurfaceCapabilitiesKHR caps;
    if (auto r = vkGetPhysicalDeviceSurfaceCapabilitiesKHR(dev->fisico(), s_, &caps); r != VK_SUCCESS)
      return vk_error("vkGetPhysicalDeviceSurfaceCapabilitiesKHR", r);
    VkSwapchainCreateInfoKHR si{VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
    si.surface = s_;
    // Aims at three images within the limits of the surface, where a maximum of 0 means no limit.
    // Minimum 2 without a limit gives 3, minimum 2 and maximum 2 gives 2, and minimum 4 and
    // maximum 8 gives 4.
    si.minImageCount = std::max(caps.minImageCount, std::min(3u, caps.maxImageCount ? caps.maxImageCount : 3u));
    si.imageFormat = formato_vk(c.format);
    // Fixed, which is why capabilities lists only formats offered with this colour space.
    si.imageColorSpace = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
    si.imageExtent = {c.width, c.height};
    si.imageArrayLayers = 1;
    // The images can only be drawn to. Copying from them or sampling them would need further usage
    // bits here.
    si.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    si.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    si.preTransform = caps.currentTransform;
    si.compositeAlpha = c.alpha_mode == CompositeAlphaMode::PreMultiplied    ? VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR
                        : c.alpha_mode == CompositeAlphaMode::PostMultiplied ? VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR
                        : c.alpha_mode == CompositeAlphaMode::Inherit        ? VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR
                                                                             : VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    si.presentMode = c.present_mode == PresentMode::Mailbox       ? VK_PRESENT_MODE_MAILBOX_KHR
                     : c.present_mode == PresentMode::Immediate   ? VK_PRESENT_MODE_IMMEDIATE_KHR
                     : c.present_mode == PresentMode::FifoRelaxed ? VK_PRESENT_MODE_FIFO_RELAXED_KHR
                                                                  : VK_PRESENT_MODE_FIFO_KHR;
    si.clipped = VK_TRUE;
    // Handing over the old swap chain lets the driver reuse its resources. It is retired by the
    // call even when creation fails, so it is destroyed below in either case.
    si.oldSwapchain = swap_;
    VkSwapchainKHR nuevo = VK_NULL_HANDLE;
    auto r = vkCreateSwapchainKHR(dev->dev(), &si, nullptr, &nuevo);
    if (swap_) vkDestroySwapchainKHR(dev->dev(), swap_, nullptr);
    // Cleared before the result is checked: after a failure the surface counts as unconfigured and
    // acquire answers Outdated until a later configure succeeds.
    swap_ = VK_NULL_HANDLE;
    if (r != VK_SUCCESS) return vk_error("vkCreateSwapchainKHR", r);
    swap_ = nuevo;
    std::uint32_t n = 0;
    // The first call asks for the number of images, which may be higher than requested, and the
    // second fills the list.
    vkGetSwapchainImagesKHR(dev->dev(), swap_, &n, nullptr);
    imagenes_.resize(n);
    vkGetSwapchainImagesKHR(dev->dev(), swap_, &n, imagenes_.data());
    formato_ = si.imageFormat;
    return std::nullopt;
  }
  Adquirida acquire() override {
    Adquirida a;
    XWindowAttributes at{};
    // Checked before an image is taken, so a hidden window does not hold one. XGetWindowAttributes
    // returns 0 on failure, and then the check is passed over and the acquire goes ahead.
    if (xdpy_ && XGetWindowAttributes(xdpy_, win_, &at) && at.map_state != IsViewable) {
      a.status = SurfaceStatus::Occluded;
      return a;
    }
    if (!swap_) {
      a.status = SurfaceStatus::Outdated;
      return a;
    }
    // Waits up to 1,000,000,000 ns, which is one second, for an image. A fence is given instead of
    // a semaphore, so the CPU waits until the image is ready and submits need no semaphores.
    auto r = vkAcquireNextImageKHR(dev_->dev(), swap_, 1'000'000'000ull, VK_NULL_HANDLE, fence_, &indice_);
    switch (r) {
      case VK_SUCCESS:
      // A suboptimal swap chain still delivers a usable image, so it goes on like a success and
      // only the status differs.
      case VK_SUBOPTIMAL_KHR: break;
      case VK_TIMEOUT:
      case VK_NOT_READY: a.status = SurfaceStatus::Timeout; return a;
      case VK_ERROR_OUT_OF_DATE_KHR: a.status = SurfaceStatus::Outdated; return a;
      case VK_ERROR_SURFACE_LOST_KHR: a.status = SurfaceStatus::Lost; return a;
      case VK_ERROR_DEVICE_LOST:
        dev_->marcar_perdida("vkAcquireNextImageKHR: VK_ERROR_DEVICE_LOST");
        a.status = SurfaceStatus::Lost;
        return a;
      default: a.status = SurfaceStatus::Validation; return a;
    }
    // Reached only when an image was acquired; in the cases that return above the fence is not
    // signalled and this wait would not end.
    vkWaitForFences(dev_->dev(), 1, &fence_, VK_TRUE, UINT64_MAX);
    vkResetFences(dev_->dev(), 1, &fence_);
    a.status = r == VK_SUBOPTIMAL_KHR ? SurfaceStatus::Suboptimal : SurfaceStatus::Good;
    // A fresh native for each frame, whose layout starts as UNDEFINED. The old contents of the
    // image are therefore not kept, and a frame should begin with a clear or cover the whole
    // image.
    auto t = std::make_unique<TexVk>();
    t->c = dev_->contexto();
    t->img = imagenes_[indice_];
    t->propia = false;
    t->formato = formato_;
    a.textura = std::move(t);
    return a;
  }
  // Takes the texture handed out by the last acquire, as indice_ still names that image. Every
  // successful acquire should be followed by a present so that the image goes back to the swap
  // chain.
  void present(TextureState& t) override {
    // Sends any writes still queued and moves the image to the present layout. It returns after
    // the GPU is done, so the present below needs no semaphore to wait on.
    dev_->enviar({}, &static_cast<TexVk&>(*t.nativo));
    VkPresentInfoKHR pi{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
    pi.swapchainCount = 1;
    pi.pSwapchains = &swap_;
    pi.pImageIndices = &indice_;
    auto r = vkQueuePresentKHR(dev_->cola(), &pi);
    // Other results are not reported here; acquire makes its own check on the next frame.
    if (r == VK_ERROR_DEVICE_LOST) dev_->marcar_perdida("vkQueuePresentKHR: VK_ERROR_DEVICE_LOST");
  }

 private:
  std::shared_ptr<InstanciaVkEstado> i_;
  VkSurfaceKHR s_;
  Display* xdpy_;
  unsigned long win_;
  // Not owned. The swap chain and the fence are destroyed through it, so the device must outlive
  // this surface once configure has been called.
  DeviceVk* dev_ = nullptr;
  VkSwapchainKHR swap_ = VK_NULL_HANDLE;
  VkFence fence_ = VK_NULL_HANDLE;
  std::vector<VkImage> imagenes_;
  VkFormat formato_ = VK_FORMAT_UNDEFINED;
  std::uint32_t indice_ = 0;
};

// ---- 5. adapter and instance ----

class AdapterVk final : public BackendAdapter {
 public:
  AdapterVk(std::shared_ptr<InstanciaVkEstado> i, VkPhysicalDevice f) : i_(std::move(i)), f_(f) {}
  VkPhysicalDevice fisico() const { return f_; }
  AdapterInfo info() override {
    VkPhysicalDeviceProperties p;
    vkGetPhysicalDeviceProperties(f_, &p);
    AdapterInfo inf;
    inf.name = p.deviceName;
    inf.backend = Backend::Vulkan;
    inf.device_type = p.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU              ? DeviceType::Cpu
                      : p.deviceType == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU   ? DeviceType::DiscreteGpu
                      : p.deviceType == VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU ? DeviceType::IntegratedGpu
                      : p.deviceType == VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU    ? DeviceType::VirtualGpu
                                                                               : DeviceType::Other;
    // Holds the Vulkan version the device supports, such as "Vulkan 1.3.0", not the version of the
    // driver itself.
    inf.driver = fmt::format("Vulkan {}.{}.{}", VK_API_VERSION_MAJOR(p.apiVersion), VK_API_VERSION_MINOR(p.apiVersion),
                             VK_API_VERSION_PATCH(p.apiVersion));
    return inf;
  }
  Limits limits() override {
    VkPhysicalDeviceProperties p;
    vkGetPhysicalDeviceProperties(f_, &p);
    Limits l;
    l.max_texture_dimension_1d = p.limits.maxImageDimension1D;
    l.max_texture_dimension_2d = p.limits.maxImageDimension2D;
    l.max_texture_dimension_3d = p.limits.maxImageDimension3D;
    // Capped at 8, however many sets the device allows: a device with 32 reports 8.
    l.max_bind_groups = std::min(p.limits.maxBoundDescriptorSets, 8u);
    l.max_uniform_buffer_binding_size = p.limits.maxUniformBufferRange;
    l.max_color_attachments = p.limits.maxColorAttachments;
    return l;
  }
  // Returns the first queue family that can draw. device and presenta_a both go through it, so
  // support for presenting is tested on the very family the device will use.
  std::optional<std::uint32_t> familia_grafica() {
    std::uint32_t n = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(f_, &n, nullptr);
    std::vector<VkQueueFamilyProperties> fs(n);
    vkGetPhysicalDeviceQueueFamilyProperties(f_, &n, fs.data());
    for (std::uint32_t i = 0; i < n; ++i)
      if (fs[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) return i;
    return std::nullopt;
  }
  bool presenta_a(const SurfaceState& s) override {
    auto* vs = dynamic_cast<const SurfaceVk*>(s.nativo.get());
    auto fam = familia_grafica();
    // A surface made by another backend fails the cast and counts as not presentable.
    if (!vs || !fam) return false;
    VkBool32 ok = VK_FALSE;
    vkGetPhysicalDeviceSurfaceSupportKHR(f_, *fam, vs->surface(), &ok);
    return ok == VK_TRUE;
  }
  std::expected<std::unique_ptr<BackendDevice>, std::string> device(const DeviceDescriptor&) override {
    auto fam = familia_grafica();
    if (!fam) return std::unexpected(std::string("el adapter no tiene cola gráfica"));
    float prio = 1;
    VkDeviceQueueCreateInfo qi{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
    qi.queueFamilyIndex = *fam;
    qi.queueCount = 1;
    qi.pQueuePriorities = &prio;
    std::vector<const char*> ext;
    std::uint32_t n = 0;
    vkEnumerateDeviceExtensionProperties(f_, nullptr, &n, nullptr);
    std::vector<VkExtensionProperties> es(n);
    vkEnumerateDeviceExtensionProperties(f_, nullptr, &n, es.data());
    // The swap-chain extension is enabled only if the device offers it. Without it the device can
    // still be created and draw into textures, but configure has nothing to work with.
    for (auto& e : es)
      if (std::strcmp(e.extensionName, VK_KHR_SWAPCHAIN_EXTENSION_NAME) == 0) ext.push_back(VK_KHR_SWAPCHAIN_EXTENSION_NAME);
    VkDeviceCreateInfo di{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
    di.queueCreateInfoCount = 1;
    di.pQueueCreateInfos = &qi;
    di.enabledExtensionCount = std::uint32_t(ext.size());
    di.ppEnabledExtensionNames = ext.data();
    VkDevice dev = VK_NULL_HANDLE;
    if (auto r = vkCreateDevice(f_, &di, nullptr, &dev); r != VK_SUCCESS) return std::unexpected(vk_error("vkCreateDevice", r));
    return std::make_unique<DeviceVk>(f_, dev, *fam);
  }

 private:
  std::shared_ptr<InstanciaVkEstado> i_;
  VkPhysicalDevice f_;
};

// Defined down here because the cast needs the complete AdapterVk type. An adapter of another
// backend gets empty lists.
SurfaceCapabilities SurfaceVk::capabilities(const AdapterState& a) {
  SurfaceCapabilities c;
  auto* av = dynamic_cast<AdapterVk*>(a.nativo.get());
  if (!av) return c;
  auto f = av->fisico();
  std::uint32_t n = 0;
  vkGetPhysicalDeviceSurfaceFormatsKHR(f, s_, &n, nullptr);
  std::vector<VkSurfaceFormatKHR> fs(n);
  vkGetPhysicalDeviceSurfaceFormatsKHR(f, s_, &n, fs.data());
  for (auto& x : fs)
    if (auto t = formato_de_vk(x.format); t && x.colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR) c.formats.push_back(*t);
  vkGetPhysicalDeviceSurfacePresentModesKHR(f, s_, &n, nullptr);
  std::vector<VkPresentModeKHR> ms(n);
  vkGetPhysicalDeviceSurfacePresentModesKHR(f, s_, &n, ms.data());
  for (auto m : ms) {
    if (m == VK_PRESENT_MODE_FIFO_KHR) c.present_modes.push_back(PresentMode::Fifo);
    if (m == VK_PRESENT_MODE_FIFO_RELAXED_KHR) c.present_modes.push_back(PresentMode::FifoRelaxed);
    if (m == VK_PRESENT_MODE_MAILBOX_KHR) c.present_modes.push_back(PresentMode::Mailbox);
    if (m == VK_PRESENT_MODE_IMMEDIATE_KHR) c.present_modes.push_back(PresentMode::Immediate);
  }
  VkSurfaceCapabilitiesKHR caps;
  // If the query fails, the alpha modes stay empty while the formats and present modes found so
  // far are still returned.
  if (vkGetPhysicalDeviceSurfaceCapabilitiesKHR(f, s_, &caps) == VK_SUCCESS) {
    auto b = caps.supportedCompositeAlpha;
    if (b & VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR) c.alpha_modes.push_back(CompositeAlphaMode::Opaque);
    if (b & VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR) c.alpha_modes.push_back(CompositeAlphaMode::PreMultiplied);
    if (b & VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR) c.alpha_modes.push_back(CompositeAlphaMode::PostMultiplied);
    if (b & VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR) c.alpha_modes.push_back(CompositeAlphaMode::Inherit);
  }
  return c;
}

class InstanciaVk final : public BackendInstance {
 public:
  explicit InstanciaVk(std::shared_ptr<InstanciaVkEstado> e) : e_(std::move(e)) {}
  std::vector<std::shared_ptr<BackendAdapter>> adapters() override {
    std::uint32_t n = 0;
    vkEnumeratePhysicalDevices(e_->inst, &n, nullptr);
    std::vector<VkPhysicalDevice> fs(n);
    vkEnumeratePhysicalDevices(e_->inst, &n, fs.data());
    std::vector<std::shared_ptr<BackendAdapter>> out;
    // Each adapter shares the instance state, so it stays usable after this object is gone.
    for (auto f : fs) out.push_back(std::make_shared<AdapterVk>(e_, f));
    return out;
  }
  std::expected<std::unique_ptr<BackendSurface>, std::string> surface(const SurfaceTarget& t) override {
    // The flag was fixed when the instance was created; without the extensions no window can be
    // used, although offscreen work is still possible.
    if (!e_->xlib) return std::unexpected(std::string("Vulkan: sin VK_KHR_xlib_surface"));
    if (!t.x11_display || !t.x11_window) return std::unexpected(std::string("Vulkan: falta la ventana X11"));
    VkXlibSurfaceCreateInfoKHR si{VK_STRUCTURE_TYPE_XLIB_SURFACE_CREATE_INFO_KHR};
    si.dpy = static_cast<Display*>(t.x11_display);
    si.window = t.x11_window;
    VkSurfaceKHR s = VK_NULL_HANDLE;
    if (auto r = vkCreateXlibSurfaceKHR(e_->inst, &si, nullptr, &s); r != VK_SUCCESS)
      return std::unexpected(vk_error("vkCreateXlibSurfaceKHR", r));
    return std::make_unique<SurfaceVk>(e_, s, si.dpy, t.x11_window);
  }

 private:
  std::shared_ptr<InstanciaVkEstado> e_;
};

}  // namespace

std::unique_ptr<BackendInstance> instancia_vulkan(const InstanceDescriptor&) {
  if (!cargar_vulkan()) return nullptr;
  std::uint32_t n = 0;
  if (vkEnumerateInstanceExtensionProperties(nullptr, &n, nullptr) != VK_SUCCESS) return nullptr;
  std::vector<VkExtensionProperties> es(n);
  vkEnumerateInstanceExtensionProperties(nullptr, &n, es.data());
  auto hay = [&](const char* x) {
    for (auto& e : es)
      if (std::strcmp(e.extensionName, x) == 0) return true;
    return false;
  };
  std::vector<const char*> ext;
  // Both extensions are needed, since the Xlib one builds on the general surface one. If either is
  // missing, none is enabled and the instance is still created.
  bool xlib = hay(VK_KHR_SURFACE_EXTENSION_NAME) && hay(VK_KHR_XLIB_SURFACE_EXTENSION_NAME);
  if (xlib) ext = {VK_KHR_SURFACE_EXTENSION_NAME, VK_KHR_XLIB_SURFACE_EXTENSION_NAME};
  VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
  app.pApplicationName = "pintra";
  // Version 1.1 is the first core version that accepts a viewport of negative height, which pase
  // relies on to turn the y axis.
  app.apiVersion = VK_API_VERSION_1_1;
  VkInstanceCreateInfo ci{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  ci.pApplicationInfo = &app;
  ci.enabledExtensionCount = std::uint32_t(ext.size());
  ci.ppEnabledExtensionNames = ext.data();
  // Created before the instance so that the handle has an owner from the start; if creation fails,
  // the handle is null and the destructor does nothing.
  auto e = std::make_shared<InstanciaVkEstado>();
  e->xlib = xlib;
  // Without a driver (VK_ICD_FILENAMES pointing nowhere) this fails: the set has no adapter.
  if (vkCreateInstance(&ci, nullptr, &e->inst) != VK_SUCCESS) return nullptr;
  return std::make_unique<InstanciaVk>(std::move(e));
}

}  // namespace pintra_hal::gpu::detail

#pragma GCC diagnostic pop
