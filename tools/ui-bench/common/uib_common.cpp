/*
 * Counts heap requests across the process and supplies the peers with their scene choice, row
 * texts and event log lines. The interposed allocation functions bump one shared counter, and each
 * present line pairs that running total with a clock reading, so a reader gets per-frame
 * allocations by subtracting consecutive lines. Row texts depend on the row number alone, so
 * toolkits draw identical content. The C functions at the end forward to the C++ ones and copy
 * strings into the caller's buffers.
 */
#include "uib_common.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

// Counting allocator: the executable's malloc/calloc/realloc interpose on every shared
// library's, so allocations made inside the toolkit are counted too. Each forwards to
// glibc's own entry points, so free() and the rest stay consistent.
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
}

namespace {
// Constant-initialized, so allocations made before main are counted correctly. Relaxed order is
// enough because the total guards no other data; atomicity keeps counts from library threads from
// being lost.
std::atomic<std::uint64_t> g_allocs{0};
}

extern "C" {
void* malloc(std::size_t n) {
  g_allocs.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(n);
}
void* calloc(std::size_t a, std::size_t b) {
  g_allocs.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(a, b);
}
void* realloc(void* p, std::size_t n) {
  g_allocs.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, n);
}
}

namespace uib {

// An unknown value does not stop the scan: "--scene foo --scene grid" still yields Grid.
Scene parse_scene(int argc, char** argv, const char* app_name) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--scene") != 0) continue;
    const char* s = argv[i + 1];
    if (!std::strcmp(s, "list")) return Scene::List;
    if (!std::strcmp(s, "grid")) return Scene::Grid;
    if (!std::strcmp(s, "idle")) return Scene::Idle;
  }
  std::fprintf(stderr, "usage: %s --scene list|grid|idle\n", app_name);
  std::exit(2);
}

std::uint64_t now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Seconds are widened before multiplying, so the product is computed in 64 bits.
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(ts.tv_nsec);
}

std::uint64_t alloc_count() { return g_allocs.load(std::memory_order_relaxed); }

void log_renderer(const std::string& text) {
  std::printf("renderer %s\n", text.c_str());
  std::fflush(stdout);
}

void log_input(const char* kind) {
  std::printf("input %llu %s\n", static_cast<unsigned long long>(now_ns()), kind);
  std::fflush(stdout);
}

void log_present() {
  // Read the counter before printing so the log line's own formatting is not counted
  // against the next frame's work more than once.
  const std::uint64_t t = now_ns();
  std::printf("present %llu %llu\n", static_cast<unsigned long long>(t),
              static_cast<unsigned long long>(alloc_count()));
  std::fflush(stdout);
}

std::string row_name(int r) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "Row %05d", r);
  return buf;
}

// Row 42 gets 42 % 5 + 1 = 3 words starting at index 42 % 7 = 0, then 332598 % 100000, giving
// "change alpha bravo charlie 32598".
std::string row_detail(int r) {
  static const char* const words[] = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf"};
  std::string s = "change ";
  for (int i = 0; i <= r % 5; ++i) {
    s += words[(r + i) % 7];
    s += ' ';
  }
  s += std::to_string(r * 7919 % 100000);
  return s;
}

}  // namespace uib

// C face for the GTK app.
#include "uib_common_c.h"

namespace {
// Cuts text to size - 1 bytes to leave room for the terminator; a size of 0 writes nothing.
void copy_out(const std::string& s, char* buf, std::size_t size) {
  if (size == 0) return;
  const std::size_t n = s.size() < size - 1 ? s.size() : size - 1;
  std::memcpy(buf, s.data(), n);
  buf[n] = '\0';
}
}  // namespace

extern "C" {
int uib_parse_scene(int argc, char** argv, const char* app_name) {
  switch (uib::parse_scene(argc, argv, app_name)) {
    case uib::Scene::List: return UIB_SCENE_LIST;
    case uib::Scene::Grid: return UIB_SCENE_GRID;
    case uib::Scene::Idle: return UIB_SCENE_IDLE;
  }
  return UIB_SCENE_LIST;
}
void uib_log_renderer(const char* text) { uib::log_renderer(text); }
void uib_log_input(const char* kind) { uib::log_input(kind); }
void uib_log_present(void) { uib::log_present(); }
void uib_row_name(int r, char* buf, size_t size) { copy_out(uib::row_name(r), buf, size); }
void uib_row_detail(int r, char* buf, size_t size) { copy_out(uib::row_detail(r), buf, size); }
}
