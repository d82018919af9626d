/*
 * Holds one process-wide flag: pedir sets it, tomar reads and clears it, merging repeated requests
 * into one.
 */
#include "pintra_compositor/otro_cuadro.hpp"

#include <atomic>

namespace pintra_compositor::otro_cuadro {

namespace {
std::atomic<bool> pedido{false};
}  // namespace

void pedir() { pedido.store(true, std::memory_order_relaxed); }

bool tomar() { return pedido.exchange(false, std::memory_order_relaxed); }

}  // namespace pintra_compositor::otro_cuadro
