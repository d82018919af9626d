/*
 * Encodes the messages that carry commits and ids between graphs, and holds received commits until
 * their parents are there. A message is a variant tag followed by one payload: a sealed commit,
 * the ids of wanted parents, or head ids. Commits enter the bounded queue pendientes_ through
 * recibir; padres_faltantes reads that queue to find what to request, and drenar moves what it can
 * into a graph and keeps the rest.
 */
#include "corla_commit/sync.hpp"

#include <set>
#include <utility>

namespace corla_commit::sync {

void encode(codec::Writer& w, const SobreCommit& s) {
  // The tag is the alternative's position in the variant, so reordering the alternatives changes
  // the byte form and must be matched by the cases in decode.
  w.variant(static_cast<std::uint32_t>(s.v.index()));
  std::visit(
      [&](const auto& x) {
        using X = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<X, SobreCommit::Commit>) {
          commit::encode(w, x.commit);
        } else {
          codec::encode(w, x.ids);
        }
      },
      s.v);
}

codec::Status decode(codec::Reader& r, SobreCommit& s) {
  auto idx = r.variant();
  if (!idx) return std::unexpected(idx.error());
  switch (*idx) {
    case 0: {
      SobreCommit::Commit c;
      CODEC_TRY(commit::decode(r, c.commit));
      s.v = std::move(c);
      return {};
    }
    case 1: {
      SobreCommit::PedirPadres p;
      CODEC_TRY(codec::decode(r, p.ids));
      s.v = std::move(p);
      return {};
    }
    case 2: {
      SobreCommit::Cabezas c;
      CODEC_TRY(codec::decode(r, c.ids));
      s.v = std::move(c);
      return {};
    }
    default: return std::unexpected(codec::Error::BadEnum);
  }
}

codec::Bytes SobreCommit::serializar() const { return codec::codificar(*this); }

std::expected<SobreCommit, ErrorCommit> SobreCommit::deserializar(codec::ByteView bytes) {
  auto s = codec::decodificar<SobreCommit>(bytes);
  if (!s) return std::unexpected(ErrorCommit::Deserializacion);
  return std::move(*s);
}

bool FusionadorCommits::recibir(CommitFirmado c) {
  // The seal is checked before eviction, so a commit with a bad seal cannot push out a queued one.
  if (!c.verificar_sello()) return false;
  while (pendientes_.size() >= capacidad_) pendientes_.pop_front();
  pendientes_.push_back(std::move(c));
  return true;
}

std::vector<Id> FusionadorCommits::padres_faltantes(const GrafoCommits& g) const {
  // A parent that is itself queued is not requested again; it is only waiting for its turn in
  // drenar.
  std::set<Id> pendientes_ids;
  for (const auto& c : pendientes_) pendientes_ids.insert(c.id());
  std::set<Id> faltan;
  for (const auto& c : pendientes_)
    for (const auto& p : c.commit.padres)
      if (!g.contiene(p) && !pendientes_ids.contains(p)) faltan.insert(p);
  return {faltan.begin(), faltan.end()};
}

std::vector<SobreCommit> FusionadorCommits::pedir_padres(const GrafoCommits& g) const {
  auto faltan = padres_faltantes(g);
  if (faltan.empty()) return {};
  std::vector<SobreCommit> out;
  out.push_back(SobreCommit{SobreCommit::PedirPadres{std::move(faltan)}});
  return out;
}

std::vector<Id> FusionadorCommits::drenar(GrafoCommits& g) {
  std::vector<CommitFirmado> lista(std::make_move_iterator(pendientes_.begin()),
                                   std::make_move_iterator(pendientes_.end()));
  // Moving the elements out leaves empty shells in the queue, which must go before the leftovers
  // return.
  pendientes_.clear();
  auto res = grafo::drenar_pasadas(g, std::move(lista));
  pendientes_.assign(std::make_move_iterator(res.restantes.begin()), std::make_move_iterator(res.restantes.end()));
  return std::move(res.agregados);
}

}  // namespace corla_commit::sync
