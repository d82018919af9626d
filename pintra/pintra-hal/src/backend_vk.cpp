// The Vulkan backend. Not built yet: it offers no adapter, so the primary set finds nothing
// and the bring-up widens to every backend (GL).
#include "gpu_estado.hpp"

namespace pintra_hal::gpu::detail {

std::unique_ptr<BackendInstance> instancia_vulkan(const InstanceDescriptor&) { return nullptr; }

}  // namespace pintra_hal::gpu::detail
