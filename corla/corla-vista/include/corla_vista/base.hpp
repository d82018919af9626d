#pragma once
// What the repository's write operations share: the clock, the working-copy snapshot,
// the current tip, resolving a commit from a hexadecimal prefix, and logging an
// operation. Everything works on an open repository, on the caller's thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "corla_store/arbol_fs.hpp"
#include "corla_store/repo.hpp"
#include "corla_vista/error.hpp"

struct stat;  // <sys/stat.h>

namespace corla_vista::base {

using Hash = format::cable::Hash;
using error::Resultado;

// A source of Unix seconds; tools and tests pass a fixed one for reproducible records.
using Reloj = std::function<std::uint64_t()>;

// The system clock in whole seconds since 1970-01-01 UTC; 0 before that.
std::uint64_t unix_now_secs();

// The first line of `s`, trimmed of surrounding white space.
std::string primera_linea(std::string_view s);
// 64 lower-case hexadecimal digits.
std::string hex32(const Hash& h);

// A regular file's bytes (symbolic links followed); none for anything else or on any
// failure. Opened without blocking, so a FIFO left where a file was cannot stall a walk.
// With `estado`, it receives the open file's status taken before the bytes were read.
std::optional<std::string> leer_regular(const std::filesystem::path& p, struct ::stat* estado = nullptr);

// True exactly for ".git" and ".corla": the names versioning skips at every level.
bool excluir(std::string_view nombre);

// The last second the viewer's calendar shows (9999-12-31 23:59:59 UTC: four-digit
// years); versioning refuses a later clock.
inline constexpr std::uint64_t kMarcaMaxima = 253402300799;

// The cached tree build of `dir` over the repository's objects and snapshot cache.
corla_store::error::Resultado<std::pair<Hash, corla_store::arbol_fs::ConteoSnapshot>> snapshot_work(
    corla_store::repo::PersistentRepo& repo, const std::filesystem::path& dir);

// Opens the repository database `dir_corla`/"repo"; a failure is Store.
Resultado<corla_store::repo::PersistentRepo> abrir(const std::filesystem::path& dir_corla);
// The same for a short reading: the engine's periodic flusher stays off
// (`PersistentRepo::open_lectura`).
Resultado<corla_store::repo::PersistentRepo> abrir_lectura(const std::filesystem::path& dir_corla);

// The current branch ("principal" when unset) and its tip; SinCommits without a tip.
Resultado<std::pair<std::string, Hash>> tip_actual(const corla_store::repo::PersistentRepo& repo);

// With a prefix: the first commit, in the graph's topological order, whose hex id starts
// with the lower-cased prefix (else the not-found "ningún commit empieza con «{}»").
// Without: the current branch's tip.
Resultado<Hash> resolver_commit(corla_store::repo::PersistentRepo& repo, std::optional<std::string_view> prefijo);

// For commands that write: the one commit whose hex id starts with the lower-cased
// prefix. An empty prefix or one that is not hexadecimal digits is refused (Io, kind
// InvalidInput, "prefijo de commit vacío" / "prefijo de commit no hexadecimal: «{}»");
// none matching: the not-found "ningún commit empieza con «{}»"; several: Io, kind
// InvalidInput, "el prefijo «{}» es ambiguo: {n} commits empiezan así".
Resultado<Hash> resolver_commit_unico(corla_store::repo::PersistentRepo& repo, std::string_view prefijo);

// Logs an operation with the present view of the references and, when given, the
// working-copy tree hash. Never fails: a failure to log is dropped.
void registrar_op_con(corla_store::repo::PersistentRepo& repo, std::string_view descripcion,
                      const std::optional<Hash>& working_copy, const Reloj& reloj);

}  // namespace corla_vista::base
