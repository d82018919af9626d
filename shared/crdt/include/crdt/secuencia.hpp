#pragma once
// Replicated sequence: elements are never moved or overwritten; each is inserted after an
// existing one (or at the start) under a fresh id, a deletion leaves a tombstone, and two
// replicas converge by join, a plain union. With T = std::string it holds a text file as
// lines: `desde_texto`, `aplicar_texto` and `a_texto`.
// Document order: every element is a child of its anchor (`despues_de`; none = the start);
// siblings go larger id first; a depth-first pre-order walk from the start gives the
// order; elements whose anchor chain ends in an absent id are left out until it arrives.
// Counters: a local sequence only ever adds 1 to its greatest counter, so it stays far
// below kContadorLimite; a peer's state that holds a counter at or above it would leave
// no fresh id for later insertions and is refused where it enters (`unir`, decoding).
// Threads: a plain value, one owner at a time.
//
// Sections: ids and elements / the sequence / lines / stored form.

#include <concepts>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "crdt/join.hpp"
#include "format/codec.hpp"

namespace crdt::secuencia {

// ---- ids and elements ----

// Ordered by `contador`, then `replica`, both unsigned. Record form: two varints.
struct Id {
  std::uint64_t contador = 0;
  std::uint64_t replica = 0;
  auto operator<=>(const Id&) const = default;
};

// Counters at or above this are refused from peers: below it a sequence has room for
// more insertions than it could ever make.
inline constexpr std::uint64_t kContadorLimite = std::uint64_t{1} << 63;

enum class ErrorSecuencia : std::uint8_t {
  ContadorFueraDeRango,  // a peer's id has a counter at or above kContadorLimite
};

void encode(codec::Writer& w, const Id& id);
codec::Status decode(codec::Reader& r, Id& id);

template <class T>
struct Elemento {
  std::optional<Id> despues_de;  // none: inserted at the start
  T valor{};
  bool operator==(const Elemento&) const = default;
};

// ---- lines (implemented once, in secuencia.cpp) ----

// The text cut after every "\n"; "\r\n" and "\n" are dropped from each piece; a last piece
// without a line break is a line as it is; no empty last line; no lines for "".
std::vector<std::string_view> lineas(std::string_view texto);

// Pairs (old position, new position), increasing in both: the longest common subsequence
// when both sides have at most kLimiteLcs lines (ties advance the old side), else only the
// common prefix and suffix.
inline constexpr std::size_t kLimiteLcs = 4000;
std::vector<std::pair<std::size_t, std::size_t>> emparejar(const std::vector<std::string_view>& viejas,
                                                           const std::vector<std::string_view>& nuevas);

// ---- the sequence ----

template <class T>
class Secuencia {
 public:
  using Elementos = std::map<Id, Elemento<T>>;

  // Ids in document order, tombstoned ones included; unreachable elements left out.
  std::vector<Id> orden_completo() const {
    std::map<std::optional<Id>, std::vector<Id>> hijos;
    for (const auto& [id, e] : elementos_) hijos[e.despues_de].push_back(id);  // ascending
    std::vector<Id> out;
    out.reserve(elementos_.size());
    std::vector<Id> pila;
    auto apilar = [&](const std::optional<Id>& padre) {
      auto it = hijos.find(padre);
      // Ascending push leaves the largest id on top: siblings come out larger first.
      if (it != hijos.end()) pila.insert(pila.end(), it->second.begin(), it->second.end());
    };
    apilar(std::nullopt);
    while (!pila.empty()) {
      Id x = pila.back();
      pila.pop_back();
      out.push_back(x);
      apilar(x);
    }
    return out;
  }

  // Document order without the tombstoned ids.
  std::vector<Id> orden() const {
    std::vector<Id> out;
    for (const auto& id : orden_completo())
      if (!borrados_.contains(id)) out.push_back(id);
    return out;
  }

  // A new element after `ancla` (not checked to exist) under the id (1 + the greatest
  // counter held, or 0 for an empty sequence; `replica`). The id is always new: a
  // sequence whose greatest counter is the largest u64 (reachable only by taking a
  // peer's state past `unir` and the decoder) stops the program with a fixed message
  // rather than replace an element.
  Id insertar_despues(std::optional<Id> ancla, T valor, std::uint64_t replica) {
    Id id{siguiente_contador(), replica};
    elementos_.insert_or_assign(id, Elemento<T>{ancla, std::move(valor)});
    return id;
  }

  // Tombstones an element; an absent or already deleted id changes nothing.
  void borrar(const Id& id) {
    if (elementos_.contains(id)) borrados_.insert(id);
  }

  // The union: this sequence's elements, plus `other`'s whose id is not here; all
  // tombstones of both. For states that passed `unir` or the decoder; a peer's state
  // goes through `unir`.
  Secuencia join(const Secuencia& other) const {
    Secuencia out = *this;
    for (const auto& [id, e] : other.elementos_) out.elementos_.try_emplace(id, e);
    out.borrados_.insert(other.borrados_.begin(), other.borrados_.end());
    return out;
  }

  // `join`, after refusing (ContadorFueraDeRango, nothing changed) a `other` that holds
  // an element or tombstone whose counter is at or above kContadorLimite.
  std::expected<Secuencia, ErrorSecuencia> unir(const Secuencia& other) const {
    if (!contadores_en_rango(other.elementos_, other.borrados_))
      return std::unexpected(ErrorSecuencia::ContadorFueraDeRango);
    return join(other);
  }

  // True when every id of `elementos` and `borrados` has a counter below kContadorLimite.
  // Both are ordered by counter first, so only the last of each is looked at.
  static bool contadores_en_rango(const Elementos& elementos, const std::set<Id>& borrados) {
    return (elementos.empty() || elementos.rbegin()->first.contador < kContadorLimite) &&
           (borrados.empty() || borrados.rbegin()->contador < kContadorLimite);
  }

  const Elementos& elementos() const { return elementos_; }
  const std::set<Id>& borrados() const { return borrados_; }
  bool operator==(const Secuencia&) const = default;

  // ---- lines ----

  // The lines of `texto`, each after the previous one, counters 0, 1, 2...
  static Secuencia desde_texto(std::string_view texto, std::uint64_t replica)
    requires std::same_as<T, std::string>
  {
    Secuencia s;
    std::optional<Id> ancla;
    for (auto l : lineas(texto)) ancla = s.insertar_despues(ancla, std::string(l), replica);
    return s;
  }

  // Brings the visible lines to the lines of `texto`: unmatched old lines are tombstoned
  // first, then each run of new lines is chained after the kept line before it (or the
  // start).
  void aplicar_texto(std::string_view texto, std::uint64_t replica)
    requires std::same_as<T, std::string>
  {
    std::vector<Id> visibles = orden();
    std::vector<std::string_view> viejas;
    viejas.reserve(visibles.size());
    for (const auto& id : visibles) viejas.push_back(elementos_.at(id).valor);
    std::vector<std::string_view> nuevas = lineas(texto);
    auto pares = emparejar(viejas, nuevas);

    std::vector<bool> emparejada(visibles.size(), false);
    for (const auto& [i, _] : pares) emparejada[i] = true;
    for (std::size_t i = 0; i < visibles.size(); ++i)
      if (!emparejada[i]) borrar(visibles[i]);

    std::optional<Id> ancla;
    std::size_t siguiente = 0;
    auto insertar_hasta = [&](std::size_t fin) {
      for (; siguiente < fin; ++siguiente) ancla = insertar_despues(ancla, std::string(nuevas[siguiente]), replica);
    };
    for (const auto& [i, j] : pares) {
      insertar_hasta(j);
      ancla = visibles[i];
      siguiente = j + 1;
    }
    insertar_hasta(nuevas.size());
  }

  // Every visible line followed by "\n".
  std::string a_texto() const
    requires std::same_as<T, std::string>
  {
    std::string out;
    for (const auto& id : orden_completo()) {
      if (borrados_.contains(id)) continue;
      out += elementos_.at(id).valor;
      out += '\n';
    }
    return out;
  }

  // For decoding only: the caller guarantees that every tombstone names an element.
  static Secuencia desde_partes(Elementos elementos, std::set<Id> borrados) {
    Secuencia s;
    s.elementos_ = std::move(elementos);
    s.borrados_ = std::move(borrados);
    return s;
  }

 private:
  std::uint64_t siguiente_contador() const {
    if (elementos_.empty() && borrados_.empty()) return 0;
    std::uint64_t mayor = 0;  // the maps are ordered by counter first: the last holds the largest
    if (!elementos_.empty()) mayor = elementos_.rbegin()->first.contador;
    if (!borrados_.empty()) mayor = std::max(mayor, borrados_.rbegin()->contador);
    if (mayor == std::numeric_limits<std::uint64_t>::max()) {
      std::fputs("crdt::secuencia::insertar_despues: contador agotado\n", stderr);
      std::abort();
    }
    return mayor + 1;
  }

  Elementos elementos_;
  std::set<Id> borrados_;
};

// ---- stored form ----
// Not fixed by the format; used by `crdt::wire`: the elements as an ordered map from id to
// (option anchor, value), then the tombstones as a list of ids. The decoder refuses a
// tombstone that names no element and a counter at or above kContadorLimite (DeCustom).

template <class T>
void encode(codec::Writer& w, const Elemento<T>& e) {
  using codec::encode;
  encode(w, e.despues_de);
  encode(w, e.valor);
}

template <class T>
codec::Status decode(codec::Reader& r, Elemento<T>& e) {
  using codec::decode;
  if (auto s = decode(r, e.despues_de); !s) return s;
  return decode(r, e.valor);
}

template <class T>
void encode(codec::Writer& w, const Secuencia<T>& s) {
  codec::encode(w, s.elementos());
  std::vector<Id> b(s.borrados().begin(), s.borrados().end());
  codec::encode(w, b);
}

template <class T>
codec::Status decode(codec::Reader& r, Secuencia<T>& s) {
  typename Secuencia<T>::Elementos elementos;
  std::vector<Id> b;
  if (auto st = codec::decode(r, elementos); !st) return st;
  if (auto st = codec::decode(r, b); !st) return st;
  for (const auto& id : b)
    if (!elementos.contains(id)) return std::unexpected(codec::Error::DeCustom);
  if (!Secuencia<T>::contadores_en_rango(elementos, {})) return std::unexpected(codec::Error::DeCustom);
  s = Secuencia<T>::desde_partes(std::move(elementos), std::set<Id>(b.begin(), b.end()));
  return {};
}

}  // namespace crdt::secuencia
