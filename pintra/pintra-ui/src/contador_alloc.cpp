// The counting allocator: replaces the C allocation functions of the whole process so
// that library and runtime allocations count too, then forwards to glibc's own. Linked
// in only with the build option PINTRA_PERF_ALLOC (never together with a sanitizer,
// which brings its own allocator).
#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

#include "pintra_ui/perf.hpp"

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);
}

namespace {
inline void contar_asignacion(std::size_t bytes) {
  pintra_ui::alloc::ASIGNACIONES.fetch_add(1, std::memory_order_relaxed);
  pintra_ui::alloc::BYTES.fetch_add(bytes, std::memory_order_relaxed);
}
}  // namespace

extern "C" {

void* malloc(std::size_t n) {
  contar_asignacion(n);
  return __libc_malloc(n);
}

void* calloc(std::size_t a, std::size_t b) {
  contar_asignacion(a * b);
  return __libc_calloc(a, b);
}

void* realloc(void* p, std::size_t n) {
  std::size_t antes = p ? malloc_usable_size(p) : 0;
  contar_asignacion(n > antes ? n - antes : 0);
  return __libc_realloc(p, n);
}

void free(void* p) {
  if (!p) return;
  pintra_ui::alloc::LIBERACIONES.fetch_add(1, std::memory_order_relaxed);
  __libc_free(p);
}

void* memalign(std::size_t al, std::size_t n) {
  contar_asignacion(n);
  return __libc_memalign(al, n);
}

void* aligned_alloc(std::size_t al, std::size_t n) {
  contar_asignacion(n);
  return __libc_memalign(al, n);
}

int posix_memalign(void** out, std::size_t al, std::size_t n) {
  if (al < sizeof(void*) || (al & (al - 1)) != 0) return EINVAL;
  contar_asignacion(n);
  void* p = __libc_memalign(al, n);
  if (!p) return ENOMEM;
  *out = p;
  return 0;
}

}  // extern "C"
