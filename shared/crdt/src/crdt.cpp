// The replicated types are header templates; this unit checks that the instances the
// repository stores satisfy the join trait and compile on their own.
#include <array>
#include <cstdint>

#include "crdt/map.hpp"
#include "crdt/register.hpp"
#include "format/texto.hpp"

namespace crdt {

static_assert(JoinSemilattice<reg::LwwRegister<format::Texto>>);
static_assert(JoinSemilattice<map::LwwMap<format::Texto, std::array<std::uint8_t, 32>>>);

template struct reg::LwwRegister<format::Texto>;
template class map::LwwMap<format::Texto, std::array<std::uint8_t, 32>>;

}  // namespace crdt
