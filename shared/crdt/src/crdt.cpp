// The replicated types are header templates; this unit checks that the instances the
// repository stores satisfy the join trait and compile on their own.
#include <array>
#include <cstdint>

#include "crdt/map.hpp"
#include "crdt/register.hpp"
#include "crdt/secuencia.hpp"
#include "crdt/set.hpp"
#include "format/texto.hpp"

namespace crdt {

static_assert(JoinSemilattice<reg::LwwRegister<format::Texto>>);
static_assert(JoinSemilattice<map::LwwMap<format::Texto, std::array<std::uint8_t, 32>>>);

static_assert(JoinSemilattice<secuencia::Secuencia<std::string>>);
static_assert(JoinSemilattice<set::GSet<std::uint64_t>>);

template struct reg::LwwRegister<format::Texto>;
template class secuencia::Secuencia<std::string>;
template class map::LwwMap<format::Texto, std::array<std::uint8_t, 32>>;

}  // namespace crdt
