/*
 * Keeps small tables in trees of byte keys and byte values, and fixes here how the keys and values
 * are laid out. Roots, key sets, alpha paths and path histories return a tree failure as an error
 * and a missing key as an empty answer. The definition cache spans two trees, lists in `a_` and
 * names in `n_` under the same key, and its plain reads and writes turn a failure into an empty
 * result or false. Names depend on their list, so the order of writes and removals across the two
 * trees matters.
 */
#include "corla_store/small_stores.hpp"

#include <algorithm>

namespace corla_store {

using error::StoreError;

namespace {
template <class T>
std::unexpected<StoreError> pasa(error::Resultado<T>& r) {
  return std::unexpected(std::move(r.error()));
}
codec::ByteView bytes_de(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }
}  // namespace

// ---- roots ----
namespace roots_store {

// The value is 33 bytes: the dialect's number plus one, then the hash. Dialect 0 is stored as 1,
// which leaves 0 outside the range that get accepts as a dialect.
error::Resultado<void> KardoRootsStore::put(const Hash32& clave, const Hash32& hash, corla_core::parse::Dialect d) {
  codec::Bytes v;
  v.reserve(33);
  v.push_back(static_cast<std::uint8_t>(static_cast<unsigned>(d) + 1));
  v.insert(v.end(), hash.begin(), hash.end());
  return a_->insert(clave, v);
}

error::Resultado<std::optional<std::pair<Hash32, std::optional<corla_core::parse::Dialect>>>> KardoRootsStore::get(
    const Hash32& clave) const {
  using R = std::optional<std::pair<Hash32, std::optional<corla_core::parse::Dialect>>>;
  auto v = a_->get(clave);
  if (!v) return pasa(v);
  if (!*v) return R{};
  // The length is checked before the copy, which takes all that follows the first byte and must
  // fill `h` exactly.
  if ((*v)->size() != 33) return std::unexpected(StoreError::hash_mismatch());
  Hash32 h;
  std::copy((*v)->begin() + 1, (*v)->end(), h.begin());
  std::uint8_t b = (**v)[0];
  std::optional<corla_core::parse::Dialect> d;
  // Bytes 1 to 6 become dialects 0 to 5. With 0, or 7 and above, the hash is still returned,
  // without a dialect, so a seventh dialect needs this bound raised.
  if (b >= 1 && b <= 6) d = static_cast<corla_core::parse::Dialect>(b - 1);
  return R{std::pair{h, d}};
}

// True when the tree's removal hands back a value, false when there was none under the key.
error::Resultado<bool> KardoRootsStore::remove(const Hash32& clave) const {
  auto r = a_->remove(clave);
  if (!r) return pasa(r);
  return r->has_value();
}

}  // namespace roots_store

// ---- mst ----
namespace mst_store {

// Membership is asked before writing, because afterwards the key is present either way. True means
// the key was new; one already there is written again with its empty value and gives false.
error::Resultado<bool> KardoMstStore::insert(const Hash32& clave) const {
  auto hay = a_->contains(clave);
  if (!hay) return hay;
  if (auto w = a_->insert(clave, {}); !w) return pasa(w);
  return !*hay;
}

error::Resultado<bool> KardoMstStore::remove(const Hash32& clave) const {
  auto r = a_->remove(clave);
  if (!r) return pasa(r);
  return r->has_value();
}

// Rebuilds the set from the keys alone. One key that is not 32 bytes long makes the whole call
// fail instead of giving a partial set.
error::Resultado<corla_core::mst::Mst> KardoMstStore::to_in_memory() const {
  corla_core::mst::Mst m;
  bool malo = false;
  auto r = a_->recorrer([&](codec::ByteView k, codec::ByteView) {
    if (k.size() != 32) {
      // Returning false only ends the walk; the flag is what tells this early end from a complete
      // one.
      malo = true;
      return false;
    }
    corla_core::mst::Key key;
    std::copy(k.begin(), k.end(), key.begin());
    m.insert(key);
    return true;
  });
  if (!r) return pasa(r);
  if (malo) return std::unexpected(StoreError::hash_mismatch());
  return m;
}

}  // namespace mst_store

// ---- alpha paths ----
namespace alpha_paths_store {

// The key is the alpha hash followed by the path, so the paths of one hash share a prefix that
// paths_for can walk. The stored time only moves forward: over a stored 20, a `t` of 15 or 20
// writes nothing and 21 replaces it.
error::Resultado<void> KardoAlphaPathsStore::record(const Hash32& alpha, std::string_view ruta,
                                                    std::uint64_t t) const {
  codec::Bytes k(alpha.begin(), alpha.end());
  k.insert(k.end(), ruta.begin(), ruta.end());
  auto v = a_->get(k);
  if (!v) return pasa(v);
  // A stored value of another length is not read as a time and gets overwritten below.
  if (*v && (*v)->size() == 8) {
    std::uint64_t x = 0;
    for (std::uint8_t b : **v) x = (x << 8) | b;
    if (x >= t) return {};
  }
  std::uint8_t b[8];
  // Highest byte first, so 258 ends in the bytes 1, 2. The shifting loops here and in paths_for
  // rely on this order.
  for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(t >> (8 * (7 - i)));
  return a_->insert(k, codec::ByteView(b, 8));
}

error::Resultado<std::vector<std::pair<std::string, std::uint64_t>>> KardoAlphaPathsStore::paths_for(
    const Hash32& alpha) const {
  std::vector<std::pair<std::string, std::uint64_t>> out;
  bool malo = false;
  auto r = a_->recorrer_prefijo(alpha, [&](codec::ByteView k, codec::ByteView v) {
    // A record of the wrong size is skipped and the walk goes on, whereas a path that is not valid
    // UTF-8 fails the whole call.
    if (k.size() < 32 || v.size() != 8) return true;
    std::string ruta(k.begin() + 32, k.end());
    if (!codec::utf8_valido(ruta)) {
      malo = true;
      return false;
    }
    std::uint64_t x = 0;
    for (std::uint8_t b : v) x = (x << 8) | b;
    out.emplace_back(std::move(ruta), x);
    return true;
  });
  if (!r) return pasa(r);
  if (malo) return std::unexpected(StoreError::hash_mismatch());
  return out;
}

error::Resultado<std::optional<std::string>> KardoAlphaPathsStore::most_recent_path(const Hash32& alpha) const {
  auto l = paths_for(alpha);
  if (!l) return pasa(l);
  // Points into the list held by `l`, so the path is copied out before returning. The comparison
  // is strict, so on equal times the path met first wins: times 5, 9, 9 give the second. An empty
  // list gives no path.
  const std::pair<std::string, std::uint64_t>* mejor = nullptr;
  for (const auto& p : *l)
    if (!mejor || p.second > mejor->second) mejor = &p;
  return mejor ? std::optional<std::string>{mejor->first} : std::nullopt;
}

}  // namespace alpha_paths_store

// ---- path history ----
namespace path_history_store {

error::Resultado<Historia> KardoPathHistoryStore::history(std::string_view ruta) const {
  auto v = a_->get(bytes_de(ruta));
  if (!v) return pasa(v);
  if (!*v) return Historia{};
  auto h = codec::decodificar<Historia>(**v);
  if (!h) return std::unexpected(StoreError::codec(h.error()));
  return std::move(*h);
}

// Reads the whole history, adds one entry and writes it all back. Only the last hash is compared:
// A, B, A keeps three entries, while A followed by A keeps one, with its first time.
error::Resultado<void> KardoPathHistoryStore::append(std::string_view ruta, const corla_core::cas::ContentHash& h,
                                                     std::uint64_t t) const {
  auto l = history(ruta);
  if (!l) return pasa(l);
  if (!l->empty() && l->back().first == h) return {};
  l->emplace_back(h, t);
  return a_->insert(bytes_de(ruta), codec::codificar(*l));
}

error::Resultado<void> KardoPathHistoryStore::iter(
    const std::function<bool(std::string ruta, Historia h)>& visita) const {
  // Holds a decoding failure met inside the walk, which the visitor can only stop. When `visita`
  // itself returns false this stays empty, and the early end counts as success.
  std::optional<StoreError> fallo;
  auto r = a_->recorrer([&](codec::ByteView k, codec::ByteView v) {
    std::string ruta(k.begin(), k.end());
    if (!codec::utf8_valido(ruta)) {
      fallo = StoreError::hash_mismatch();
      return false;
    }
    auto h = codec::decodificar<Historia>(v);
    if (!h) {
      fallo = StoreError::codec(h.error());
      return false;
    }
    return visita(std::move(ruta), std::move(*h));
  });
  if (!r) return r;
  if (fallo) return std::unexpected(std::move(*fallo));
  return {};
}

}  // namespace path_history_store

// ---- definition cache ----
namespace def_cache_store {

std::vector<corla_index::DefIndexada> KardoDefCacheStore::defs_de_blob(const corla_core::cas::ContentHash& blob,
                                                                      corla_core::parse::Dialect d,
                                                                      std::string_view fuente) {
  return corla_index::defs_de_blob(*this, blob, d, fuente);
}

// A tree failure and a missing key both come back as no value, so the caller cannot tell them
// apart.
std::optional<codec::Bytes> KardoDefCacheStore::leer(std::span<const std::uint8_t> clave) {
  auto v = a_->get(clave);
  if (!v) return std::nullopt;
  return std::move(*v);
}

// A successful write leaves the key without names, so escribir_nombres has to come after this
// call, not before it.
bool KardoDefCacheStore::escribir(std::span<const std::uint8_t> clave, codec::Bytes valor) {
  // Names first: a failure between the two writes leaves no names for the old list.
  if (!n_->remove(clave)) return false;
  return a_->insert(clave, valor).has_value();
}

// All or nothing: a missing, short or overlong record gives no value, and `incompleta` is set only
// when the whole record was read. The caller may pass null for it.
std::optional<KardoDefCacheStore::Nombres> KardoDefCacheStore::leer_nombres(std::span<const std::uint8_t> clave,
                                                                            bool* incompleta) const {
  auto v = n_->get(clave);
  if (!v || !*v) return std::nullopt;
  codec::Reader r(**v);
  auto n = r.u64();
  if (!n) return std::nullopt;
  Nombres out;
  out.reserve(r.reserve_hint(*n, 40));
  for (std::uint64_t i = 0; i < *n; ++i) {
    auto nombre = r.text_view();
    corla_core::cas::ContentHash h;
    // A count larger than the data ends here, at the first entry that cannot be read.
    if (!nombre || !r.raw(h.bytes)) return std::nullopt;
    out.emplace_back(std::string(*nombre), h);
  }
  // The list's mark, the last byte (as in the list itself).
  auto marca = r.boolean();
  if (!marca || r.remaining() != 0) return std::nullopt;
  if (incompleta) *incompleta = *marca;
  return out;
}

// Writes the count, then each name with its hash, then the mark, in the order leer_nombres
// expects; a change to one must be made in both.
bool KardoDefCacheStore::escribir_nombres(std::span<const std::uint8_t> clave, const Nombres& nombres,
                                          bool incompleta) {
  codec::Writer w;
  w.varint(nombres.size());
  for (const auto& [nombre, h] : nombres) {
    w.text(nombre);
    w.raw(h.bytes);
  }
  w.boolean(incompleta);
  return n_->insert(clave, w.take()).has_value();
}

namespace {
// Not 33 bytes long, so never the key of a list.
constexpr std::string_view kMarcaVaciasPodadas = "vacias-podadas";
codec::ByteView marca() {
  return {reinterpret_cast<const std::uint8_t*>(kMarcaVaciasPodadas.data()), kMarcaVaciasPodadas.size()};
}
}  // namespace

// Removes the lists that hold no definitions, once per tree, and returns how many went. An empty
// tree returns 0 without getting the marker, so a later call still does the work.
error::Resultado<std::size_t> KardoDefCacheStore::podar_vacias_una_vez() {
  if (a_->is_empty()) return 0;
  auto hay = a_->contains(marca());
  if (!hay) return std::unexpected(std::move(hay.error()));
  if (*hay) return 0;
  // Empty lists are recognised by comparing bytes with this encoding, without decoding any value.
  const codec::Bytes vacia = codec::codificar(std::vector<corla_index::DefIndexada>{});
  // Keys are copied first and removed after the walk, so the tree is not changed while it is being
  // walked.
  std::vector<codec::Bytes> vacias;
  auto r = a_->recorrer([&](codec::ByteView k, codec::ByteView v) {
    if (std::ranges::equal(v, vacia)) vacias.emplace_back(k.begin(), k.end());
    return true;
  });
  if (!r) return std::unexpected(std::move(r.error()));
  for (const auto& k : vacias) {
    // Names go before the list: if the second removal fails, the list is still there for the next
    // run to find. The other order could leave names that no list leads to.
    if (auto q = n_->remove(k); !q) return std::unexpected(std::move(q.error()));
    if (auto q = a_->remove(k); !q) return std::unexpected(std::move(q.error()));
  }
  // Written after the removals, so a run that failed among them is repeated in full.
  if (auto m = a_->insert(marca(), {}); !m) return std::unexpected(std::move(m.error()));
  if (auto f = a_->flush(); !f) return std::unexpected(std::move(f.error()));
  return vacias.size();
}

error::Resultado<std::uint64_t> KardoDefCacheStore::listas() const {
  auto hay = a_->contains(marca());
  if (!hay) return std::unexpected(std::move(hay.error()));
  auto n = a_->len();
  if (!n) return n;
  // The marker lives in the same tree as the lists and is not one of them: 5 entries with the
  // marker are 4 lists.
  return *n - (*hay ? 1 : 0);
}

}  // namespace def_cache_store

}  // namespace corla_store
