#pragma once
// The forge over one repository: issues, proposals and releases as display rows, opening
// issues and changing their state, comment threads of any commit, proposal or issue, and
// adding comments. Objects are named by hexadecimal prefixes of their ids (upper-case
// letters folded), resolved against commits, proposals and issues together: a prefix that
// two or more of them start with is refused as ambiguous (InvalidInput), since anyone can
// make a record whose id shares a short prefix. Records whose signature does not verify
// (the database may hold what another program wrote) are listed, counted and resolved
// nowhere.
//
// Every operation has an outer form that opens the repository `dir` (the ".corla"
// directory: "repo" and "keypair"), works, flushes after a write and closes; and an inner
// form (`_en`) on an open repository with a loaded key pair, for callers that keep the
// database open. Key-taking outer forms load the key before touching the database.
// Threads: the caller's; nothing is kept between calls.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "corla_store/repo.hpp"
#include "corla_vista/base.hpp"

namespace corla_vista::forge {

using base::Hash;
using base::Reloj;
using error::Resultado;
using Clave = std::array<std::uint8_t, 32>;

struct IssueRow {
  std::string titulo;
  std::optional<std::string> autor_nombre;  // the petname of the author key
  Hash id{};
  Clave autor{};
  std::uint64_t marca_tiempo = 0;
  std::size_t comentarios = 0;
  corla_review::issue::EstadoIssue estado = corla_review::issue::EstadoIssue::Abierto;
  bool operator==(const IssueRow&) const = default;
};

struct PropuestaRow {
  std::string descripcion;
  std::string titulo;
  std::optional<std::string> autor_nombre;
  Hash id{};
  Clave autor{};
  Hash commit{};
  corla_review::propuesta::EstadoPropuesta estado;
  bool operator==(const PropuestaRow&) const = default;
};

struct ReleaseRow {
  std::string nombre;
  std::string resumen;  // first line of the notes
  std::optional<std::string> autor_nombre;
  Hash commit{};
  Clave autor{};
  std::uint64_t marca_tiempo = 0;
  bool operator==(const ReleaseRow&) const = default;
};

struct HiloEntry {
  std::string cuerpo;
  std::optional<std::string> autor_nombre;
  Hash id{};
  std::size_t profundidad = 0;
  Clave autor{};
  std::uint64_t marca_tiempo = 0;
  bool operator==(const HiloEntry&) const = default;
};

// Open issues (all with `todas`), open before closed, newest first.
Resultado<std::vector<IssueRow>> issues(const std::filesystem::path& dir, bool todas);
Resultado<std::vector<IssueRow>> issues_en(corla_store::repo::PersistentRepo& repo, bool todas);
// Open proposals (all with `todas`), by state index then description bytes.
Resultado<std::vector<PropuestaRow>> propuestas(const std::filesystem::path& dir, bool todas);
Resultado<std::vector<PropuestaRow>> propuestas_en(corla_store::repo::PersistentRepo& repo, bool todas);
// Newest first, then name bytes descending.
Resultado<std::vector<ReleaseRow>> releases(const std::filesystem::path& dir);
Resultado<std::vector<ReleaseRow>> releases_en(corla_store::repo::PersistentRepo& repo);

// The thread of the object the prefix names: depth-first, answers after their parent,
// earliest first; a comment whose parent is outside the thread is a root.
Resultado<std::vector<HiloEntry>> hilo(const std::filesystem::path& dir, std::string_view prefijo);
Resultado<std::vector<HiloEntry>> hilo_en(corla_store::repo::PersistentRepo& repo, std::string_view prefijo);
Resultado<std::vector<HiloEntry>> hilo_de(corla_store::repo::PersistentRepo& repo, const Hash& objetivo);

// (title, new id). The issue starts open.
Resultado<std::pair<std::string, Hash>> abrir_issue(const std::filesystem::path& dir, std::string_view passphrase,
                                                    std::string_view titulo);
Resultado<std::pair<std::string, Hash>> abrir_issue_en(corla_store::repo::PersistentRepo& repo,
                                                       const corla_core::identity::Keypair& kp,
                                                       std::string_view titulo, const Reloj& reloj);
// (title, id, state written).
Resultado<std::tuple<std::string, Hash, corla_review::issue::EstadoIssue>> estado_issue(
    const std::filesystem::path& dir, std::string_view passphrase, std::string_view prefijo,
    corla_review::issue::EstadoIssue nuevo);
Resultado<std::tuple<std::string, Hash, corla_review::issue::EstadoIssue>> estado_issue_en(
    corla_store::repo::PersistentRepo& repo, std::string_view prefijo, corla_review::issue::EstadoIssue nuevo);
// (new comment id, target id, comments on the target afterwards). A parent prefix must
// match exactly one comment of the target's thread; nothing is written otherwise.
Resultado<std::tuple<Hash, Hash, std::size_t>> comentar(const std::filesystem::path& dir, std::string_view passphrase,
                                                        std::string_view prefijo, std::string_view cuerpo,
                                                        std::optional<std::string_view> padre);
Resultado<std::tuple<Hash, Hash, std::size_t>> comentar_en(corla_store::repo::PersistentRepo& repo,
                                                           const corla_core::identity::Keypair& kp,
                                                           std::string_view prefijo, std::string_view cuerpo,
                                                           std::optional<std::string_view> padre, const Reloj& reloj);

Resultado<Hash> resolver_objetivo(corla_store::repo::PersistentRepo& repo, std::string_view prefijo);
Resultado<std::tuple<corla_review::issue::IssueFirmado, Hash, corla_review::issue::EstadoIssue>> resolver_issue(
    corla_store::repo::PersistentRepo& repo, std::string_view prefijo);
Resultado<std::tuple<corla_review::propuesta::PropuestaFirmada, Hash, corla_review::propuesta::EstadoPropuesta>>
resolver_propuesta(corla_store::repo::PersistentRepo& repo, std::string_view prefijo);

}  // namespace corla_vista::forge
