// Bringing a device up on a helper thread.
#pragma once

namespace pintra_hal::hilo {

// Releases the GL context the calling thread has current, if any (a GL device brought up on
// a helper thread leaves its context current there, and a context can be current on one
// thread only; the device makes it current again where it is used). Nothing for Vulkan.
void soltar_contexto_actual();

}  // namespace pintra_hal::hilo
