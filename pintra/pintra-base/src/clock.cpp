// The process-wide clock slot.
#include "pintra_base/clock.hpp"

namespace pintra_base {
namespace {
const SystemClock kSystem;
std::atomic<const Clock*> g_clock{&kSystem};
}  // namespace

const Clock& process_clock() { return *g_clock.load(std::memory_order_acquire); }
// A null argument puts kSystem back, so process_clock() can dereference the slot unchecked. The
// slot does not own the clock.
void set_process_clock(const Clock* c) { g_clock.store(c ? c : &kSystem, std::memory_order_release); }

}  // namespace pintra_base
