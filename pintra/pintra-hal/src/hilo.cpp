// Releasing a helper thread's GL context.
#include "pintra_hal/hilo.hpp"

#include <EGL/egl.h>

namespace pintra_hal::hilo {

void soltar_contexto_actual() {
  if (eglGetCurrentContext() == EGL_NO_CONTEXT) return;
  eglMakeCurrent(eglGetCurrentDisplay(), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

}  // namespace pintra_hal::hilo
