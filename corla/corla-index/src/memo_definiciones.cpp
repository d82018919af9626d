#include "corla_index/memo_definiciones.hpp"

#include <cstring>
#include <mutex>
#include <unordered_map>

namespace corla_index {

using corla_core::cas::ContentHash;
using corla_core::parse::Dialect;

struct MemoDefiniciones::Estado {
  struct Clave {
    Dialect dialecto;
    ContentHash hash;
    bool operator==(const Clave&) const = default;
  };
  struct ClaveH {
    std::size_t operator()(const Clave& k) const {
      // The digest is uniform already: a word of it is a good bucket index.
      std::size_t v;
      std::memcpy(&v, k.hash.bytes.data(), sizeof v);
      return v ^ static_cast<std::size_t>(k.dialecto);
    }
  };
  explicit Estado(std::size_t t) : tope(t) {}

  const std::size_t tope;
  mutable std::mutex m;
  std::unordered_map<Clave, Resultado, ClaveH> tabla;
  std::size_t bytes = 0;  // kept text plus a fixed cost per entry
  mutable std::uint64_t aciertos = 0;
};

namespace {
// What an entry costs beyond its text (key, value, node of the table), roughly.
constexpr std::size_t kPorEntrada = 128;
}  // namespace

MemoDefiniciones::MemoDefiniciones(std::size_t tope_bytes) : e_(std::make_unique<Estado>(tope_bytes)) {}
MemoDefiniciones::~MemoDefiniciones() = default;

std::optional<MemoDefiniciones::Resultado> MemoDefiniciones::buscar(Dialect d, const ContentHash& hash) const {
  std::lock_guard l(e_->m);
  auto it = e_->tabla.find({d, hash});
  if (it == e_->tabla.end()) return std::nullopt;
  ++e_->aciertos;
  return it->second;
}

void MemoDefiniciones::guardar(Dialect d, const ContentHash& hash, Resultado r) {
  const std::size_t coste = r.texto.size() + kPorEntrada;
  std::lock_guard l(e_->m);
  if (e_->bytes + coste > e_->tope) {
    e_->tabla.clear();
    e_->bytes = 0;
    if (coste > e_->tope) return;
  }
  if (e_->tabla.try_emplace({d, hash}, std::move(r)).second) e_->bytes += coste;
}

std::uint64_t MemoDefiniciones::aciertos() const {
  std::lock_guard l(e_->m);
  return e_->aciertos;
}

std::size_t MemoDefiniciones::tamano() const {
  std::lock_guard l(e_->m);
  return e_->tabla.size();
}

}  // namespace corla_index
