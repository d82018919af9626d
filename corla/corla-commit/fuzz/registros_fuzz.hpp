#pragma once
// The body of the records fuzz target: the first byte picks a record decoder, the rest is
// its input. A decoder may refuse any input but must never crash, and whatever it accepts
// must survive an encode/decode round trip unchanged. Shared by the libFuzzer target
// (scripts/fuzz-records.sh) and the seeded random-bytes test.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "corla_commit/commit.hpp"
#include "corla_commit/grafo.hpp"
#include "corla_commit/mutacion.hpp"
#include "corla_commit/sync.hpp"
#include "corla_core/attestation.hpp"
#include "corla_core/mst.hpp"
#include "corla_core/retraction.hpp"
#include "corla_review/issue.hpp"
#include "corla_review/propuesta.hpp"
#include "crdt/map.hpp"
#include "crdt/register.hpp"
#include "crdt/secuencia.hpp"
#include "fiduro_petnames/libreta.hpp"
#include "format/firma.hpp"
#include "format/grafo.hpp"
#include "format/texto.hpp"
#include "format/tipos.hpp"

namespace registros_fuzz {

[[noreturn]] inline void falla(const char* que) {
  std::fprintf(stderr, "registros_fuzz: %s\n", que);
  std::abort();
}

template <class T>
void ida_y_vuelta(codec::ByteView in, const char* nombre) {
  auto x = codec::decodificar<T>(in);
  if (!x) return;
  auto y = codec::decodificar<T>(codec::codificar(*x));
  if (!y || !(*y == *x)) falla(nombre);
}

// Keys cut from the input: the tree must hold exactly the set, in order, and its root hash
// must not depend on the insertion order.
inline void probar_mst(codec::ByteView in) {
  using corla_core::mst::Key;
  std::vector<Key> claves;
  for (std::size_t i = 0; i + 4 <= in.size() && claves.size() < 64; i += 4) {
    Key k{};
    // Few distinct bytes so that levels and shared prefixes occur often.
    for (std::size_t j = 0; j < 4; ++j) k[j] = in[i + j] & 0x13;
    claves.push_back(k);
  }
  corla_core::mst::Mst a, b;
  for (const auto& k : claves) a.insert(k);
  for (auto it = claves.rbegin(); it != claves.rend(); ++it) b.insert(*it);
  std::set<Key> conjunto(claves.begin(), claves.end());
  if (a.len() != conjunto.size() || !(a.root_hash() == b.root_hash())) falla("mst");
  auto it = a.iter();
  for (const auto& k : conjunto) {
    const Key* x = it.next();
    if (!x || *x != k) falla("mst iter");
  }
  if (it.next()) falla("mst iter fin");
}

inline int probar(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  codec::ByteView in(data + 1, size - 1);
  switch (data[0] % 19) {
    case 0: ida_y_vuelta<format::tipos::Objeto>(in, "objeto"); break;
    case 1: {
      ida_y_vuelta<format::grafo::Arbol>(in, "arbol");
      (void)format::grafo::Arbol::deserializar(in);
      break;
    }
    case 2: ida_y_vuelta<format::firma::SelloAutor>(in, "sello"); break;
    case 3: ida_y_vuelta<format::Texto>(in, "texto"); break;
    case 4: ida_y_vuelta<corla_commit::commit::CommitFirmado>(in, "commit"); break;
    case 5: {
      auto g = corla_commit::grafo::GrafoCommits::deserializar(in);
      if (g) {
        auto h = corla_commit::grafo::GrafoCommits::deserializar(g->serializar());
        if (!h || h->commits() != g->commits()) falla("grafo");
      }
      break;
    }
    case 6: ida_y_vuelta<corla_core::attestation::Attestation>(in, "attestation"); break;
    case 7: ida_y_vuelta<corla_core::retraction::Retraction>(in, "retraction"); break;
    case 8: ida_y_vuelta<crdt::reg::LwwRegister<format::Texto>>(in, "registro"); break;
    case 9: ida_y_vuelta<crdt::map::LwwMap<format::Texto, std::array<std::uint8_t, 32>>>(in, "mapa"); break;
    case 10: ida_y_vuelta<fiduro_petnames::Libreta>(in, "libreta"); break;
    case 11:
      ida_y_vuelta<std::pair<corla_review::issue::IssueFirmado, corla_review::issue::EstadoIssue>>(in, "issue");
      break;
    case 12:
      ida_y_vuelta<std::pair<corla_review::propuesta::PropuestaFirmada, corla_review::propuesta::EstadoPropuesta>>(
          in, "propuesta");
      break;
    case 13: probar_mst(in); break;
    case 14: {
      // Decoded commits fed to the loader in the order given.
      std::vector<corla_commit::commit::CommitFirmado> lista;
      codec::Reader r(in);
      while (lista.size() < 32) {
        corla_commit::commit::CommitFirmado c;
        if (!corla_commit::commit::decode(r, c)) break;
        lista.push_back(std::move(c));
      }
      auto g = corla_commit::grafo::construir_grafo(std::move(lista));
      if (!g.orden_topologico()) falla("grafo cargado sin orden");
      break;
    }
    case 15: ida_y_vuelta<corla_commit::mutacion::MutacionFirmada>(in, "mutacion"); break;
    case 16: ida_y_vuelta<corla_commit::sync::SobreCommit>(in, "sobre"); break;
    case 17: {
      // A peer's sequence: anchors may be absent or form cycles; ordering must still end.
      using Seq = crdt::secuencia::Secuencia<std::string>;
      ida_y_vuelta<Seq>(in, "secuencia");
      if (auto s = codec::decodificar<Seq>(in)) {
        if (s->orden_completo().size() > s->elementos().size()) falla("secuencia orden");
        Seq t = *s;
        t.aplicar_texto("a\nb\n", 7);
        (void)t.join(*s).a_texto();
      }
      break;
    }
    default: ida_y_vuelta<std::vector<format::grafo::EntradaArbol>>(in, "entradas"); break;
  }
  return 0;
}

}  // namespace registros_fuzz
