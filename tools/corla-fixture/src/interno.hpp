#pragma once
// Shared by the commands of corla-fixture: one versioning step and its output line.

#include <signal.h>
#include <sys/stat.h>

#include <array>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <span>
#include <vector>
#include <ostream>
#include <string>
#include <thread>

#include "corla_core/identity.hpp"
#include "corla_store/arbol_fs.hpp"
#include "corla_store/repo.hpp"
#include "format/linea.hpp"

namespace corla_vista::commit {
struct Incremental;
struct Versionado;
}
namespace corla_vista::error {
class VistaError;
}

namespace ovido_corla {
class Adelanto;
}

namespace corla_fixture::interno {

// While alive, the signals that ask a process to end (SIGINT, SIGTERM, SIGHUP) are noted
// instead of ending it, whichever thread takes them; the command looks between two steps
// and stops there. The previous dispositions come back on destruction. One at a time,
// from the thread that runs the command.
class Interrupcion {
 public:
  Interrupcion();
  ~Interrupcion();
  Interrupcion(const Interrupcion&) = delete;
  Interrupcion& operator=(const Interrupcion&) = delete;

  // The signal received, 0 for none.
  static int senal();

 private:
  std::array<struct sigaction, 3> previas_{};
};

// A key pair opened on a thread of its own: the key file's key derivation takes a while,
// and an import reads git's history meanwhile. Whoever holds it waits for the key before
// writing anything, so a wrong passphrase still leaves every folder as it was.
// Threads: `esperar` from one thread at a time; the destructor waits for the opening.
class ClaveEnCamino {
 public:
  using Abrir = std::function<std::expected<corla_core::identity::Keypair, std::string>()>;
  // Starts `abrir` (its error is the line to print) on a new thread.
  explicit ClaveEnCamino(Abrir abrir);
  ClaveEnCamino(const ClaveEnCamino&) = delete;
  ClaveEnCamino& operator=(const ClaveEnCamino&) = delete;

  // The key pair (owned here, valid while this lives) or the opening's error; waits for
  // it the first time, the same answer every time.
  std::expected<const corla_core::identity::Keypair*, std::string> esperar();

 private:
  std::future<std::expected<corla_core::identity::Keypair, std::string>> en_curso_;
  std::optional<std::expected<corla_core::identity::Keypair, std::string>> hecha_;
};

// Commit ids signed on a thread of its own, one at a time, so that an import seals a
// version there while it takes the next snapshot. The signature is the key pair's own
// (Ed25519 signs deterministically: the bytes signing in place would give).
// Threads: `firmar` and `esperar` from one thread, alternately; the destructor waits for a
// signature under way and joins. The key pair must outlive this.
class FirmaAparte {
 public:
  explicit FirmaAparte(const corla_core::identity::Keypair& kp);
  ~FirmaAparte();
  FirmaAparte(const FirmaAparte&) = delete;
  FirmaAparte& operator=(const FirmaAparte&) = delete;

  // Starts signing `id`; the previous signature must have been taken.
  void firmar(const format::cable::Hash& id);
  // The signature of the id given to the last `firmar`, once made.
  corla_core::identity::Signature esperar();

 private:
  void bucle(std::stop_token parar);

  const corla_core::identity::Keypair& kp_;
  std::mutex m_;
  std::condition_variable_any cambio_;
  std::optional<format::cable::Hash> pedido_;
  std::optional<corla_core::identity::Signature> hecha_;
  bool en_curso_ = false;  // a signature asked for and not yet taken
  std::jthread hilo_;      // last: started once the rest is built
};

struct Contexto {
  corla_store::repo::PersistentRepo& repo;
  // The key pair versioning signs with; null while `en_camino` still opens it.
  const corla_core::identity::Keypair* kp;
  std::filesystem::path trabajo;
  std::ostream& out;
  std::ostream& err;
  ClaveEnCamino* en_camino = nullptr;
};

// Makes `cx.kp` the key pair, waiting for `cx.en_camino` when it is still being opened;
// the opening's error line otherwise.
std::expected<void, std::string> asegurar_clave(Contexto& cx);

// Prints `texto` as the command's error, or the key's own error when the key pair turns
// out not to open: a wrong passphrase is reported as such whatever failed meanwhile.
void informar(Contexto& cx, const std::string& texto);

// Writes every byte of `bytes` at the start of the open file `fd` (retrying interrupted
// writes) and cuts the file to their length: the whole file is `bytes` when this returns
// true. Does not close `fd`.
bool escribir_entero(int fd, std::string_view bytes);

// Writes `bytes` as the whole file `p` through a new file beside it, renamed over `p` once
// whole: `p` holds its old bytes or the new ones, never a mix, whenever the process is
// killed. The new file keeps the mode of a regular file it replaces; a link at `p` is
// replaced, never followed; a folder there fails the write. The name written first is
// one `es_temporal_de_import` knows (created anew, never an existing entry), so one a
// killed import leaves behind is known as its own through the journal. With `st`, the
// file's status once in place. False on any failure (the first name then is removed).
bool escribir_reemplazando(const std::filesystem::path& p, std::string_view bytes, struct stat* st = nullptr);

// An error line as this tool prints it: the library's text, except the engine's report of
// a write refused for want of room (a full disk, a spent quota), which the engine gives in
// the debug form of an operating system error once that error has been copied ("IO
// error: Custom { kind: Other, error: \"Os { code: 28, ... }\" }"): that one names what
// failed, the writing of the repository's database, and why, in plain words.
std::string texto_claro(std::string_view texto);

// A name or text as one field of an output line (escaped as every tool's lines are).
inline std::string campo(std::string_view s) { return format::escapar_campo(s); }

// The warnings, one line each, naming every path in `nombres` (names that are not
// UTF-8) and in `destinos` (links whose target is not), which a version keeps with U+FFFD
// in place of their invalid bytes: "aviso: {donde}el nombre P no es UTF-8: …" and
// "aviso: {donde}el destino del enlace P no es UTF-8: …", paths as fields with every
// byte that is not UTF-8 as \xNN, in the order given; empty for none.
std::string avisos_no_utf8(std::string_view donde, const std::vector<std::string>& nombres,
                           const std::vector<std::string>& destinos);

// Versions the working copy at time `t` (with the key pair `cx.kp`, which must be known) and prints
// "commit <id> <branch> <tree> <parents>", then a warning for each name or link target
// it keeps with U+FFFD (`avisos_no_utf8`, bytewise order); returns the exit code. With `asentar` false
// the repository is not flushed (the caller flushes after a batch). `incremental`: as
// corla_vista::commit::versionar takes it (null: the whole working copy is read). `id`,
// when given, receives the new commit's id.
int versionar(Contexto& cx, std::string_view mensaje, std::uint64_t t, bool asentar = true,
              const corla_vista::commit::Incremental* incremental = nullptr, format::cable::Hash* id = nullptr);

// Prints the error of a versioning and returns its exit code (1 for unresolved
// conflicts, else 3).
int informar_versionado(Contexto& cx, const corla_vista::error::VistaError& e);
// Prints what a stored version says: a warning per repository left out, then "commit <id>
// <branch> <tree> <parents>"; that line goes to `sin_asentar` instead when given, for a
// version not flushed yet (its line is printed once the repository holds it durably).
void contar_versionado(Contexto& cx, const corla_vista::commit::Versionado& v, std::string* sin_asentar = nullptr);

// The edited versions of a copied source tree (synth.cpp).
int synth(Contexto& cx, const std::filesystem::path& fuente, std::uint64_t versiones, std::uint64_t semilla,
          std::uint64_t t0, std::uint64_t paso);

// Texts an import hands to `adelanto` while it stores its versions: those of the files
// the viewer's reading of the newest `ventana` versions will need definitions of (both
// sides of each change those versions apply).
struct Adelantar {
  ovido_corla::Adelanto& adelanto;
  std::uint64_t ventana = 0;
};

// The first-parent history of a git repository (import_git.cpp); `entero` brings every
// version in whole instead of applying each difference. `adelantar`: see above (null:
// nothing is handed in). `constancia`: where the record of the working folder is kept
// (empty: none is kept); before the folder is first written it gives way to a journal of
// what each step writes (`empezar_diario`), and it is written again, the journal dropped,
// when the import ends (done, failed or stopped by a signal) with the folder holding one
// whole version as the import wrote it; else the journal stays, so the next import knows
// the folder as its own (an import that ends before writing anything leaves the record
// and the folder as they were). With nothing new to store, a folder the journal of an
// import that did not end covers, or one given with `ajena`, is brought to git's newest
// version of the window as colocar_version writes it.
// With `cx.en_camino`, git's history is read while the key pair opens, and nothing is
// written before it has opened; a failure is reported as the key's when it does not.
// `origenes`: the file where each stored version's git commit is noted ("COMMIT GIT-ID"
// lines, appended when the import ends; empty: none is kept), so that a later import
// knows a version by its git commit rather than by its time and message (an amended or
// rebased commit keeps both); versions without a note are still known by those. A tip
// noted as a git commit that the history being imported no longer holds (rewritten) is
// refused rather than continued, and so is a tip that is none of git's commits on top of
// versions noted as imported (git's trees stored over it would drop the user's changes).
// `despues`, when given, runs on the caller's thread once every version is stored (not
// after a failure or a signal), while the record of the working folder is taken beside it;
// it is given the trees the import stored (valid during the call).
// `ajena`: `cx.trabajo` holds files the import did not write (the caller was asked to
// write over them): the versions are built in the private folder and the newest is
// written into `cx.trabajo` by colocar_version, which removes nothing found there.
int import_git(Contexto& cx, const std::filesystem::path& git, std::optional<std::uint64_t> limite, bool entero,
               const Adelantar* adelantar = nullptr, const std::filesystem::path& constancia = {},
               const std::filesystem::path& origenes = {},
               const std::function<void(const corla_store::arbol_fs::ArbolesHechos&)>& despues = {},
               bool ajena = false);

// The structural merge of three files (merge_file.cpp); returns the exit code.
int merge_file(std::span<const std::string> archivos, const std::optional<std::string>& dialecto,
               const std::optional<std::string>& rotulos, std::ostream& out, std::ostream& err);

// Whether `dir` holds an entry a command writing a working folder did not put there
// (anything but the names versioning skips); an absent folder holds none. The error is
// the line to print, naming the folder.
std::expected<bool, std::string> tiene_ajenos(const std::filesystem::path& dir);

// The record of what import-git left in a working folder (constancia.cpp): the folder's
// listing, every entry but the names versioning skips with its kind and the BLAKE3 of its
// bytes (a link's target), as a text; an absent folder lists nothing. Errors name the path.
// `nombre`, when given, is the folder the listing names instead of `trabajo`.
std::expected<std::string, std::string> listado_de_trabajo(const std::filesystem::path& trabajo,
                                                           const std::filesystem::path& nombre = {});
// Where the repository `repo_dir` (the ".corla" folder) keeps the record of `trabajo`
// (a canonical path).
std::filesystem::path ruta_constancia(const std::filesystem::path& repo_dir, const std::filesystem::path& trabajo);
// Whether `trabajo` is the import's own: it holds exactly what the record says (false
// with no readable record); or, while the journal of an import that did not end is there,
// every entry it holds is one the record or the journal lists.
std::expected<bool, std::string> es_de_import(const std::filesystem::path& constancia,
                                              const std::filesystem::path& trabajo);
// Drops the record.
std::expected<void, std::string> olvidar_constancia(const std::filesystem::path& constancia);
// Records `trabajo` as it is now, replacing the record atomically, then drops the journal.
std::expected<void, std::string> guardar_constancia(const std::filesystem::path& constancia,
                                                    const std::filesystem::path& trabajo);

// The journal of the record `constancia`: while an import writes the folder, the entries
// it is about to write (as the listing's lines, a file's with the digest of the bytes it
// places) are appended there before each is written, step by step, with the mark of the
// names `escribir_reemplazando` first writes files under, so that an import killed
// outright (the record is written only at the end) leaves what it wrote known as its own.
// A file counts as the import's only while it holds exactly bytes a line names for it (a
// file is replaced whole, so a kill leaves its old bytes or the new ones): one changed
// since is the user's. A file first written under a journalled mark, left by a kill
// before its rename, is the import's whatever it holds. Lines may repeat; the record,
// once written, replaces it. The journal is not synced: a power cut may lose its last
// appends, which leaves the files they named unknown (kept as the user's, never
// removed), and a line cut short is not read.
std::filesystem::path ruta_diario(const std::filesystem::path& constancia);
bool hay_diario(const std::filesystem::path& constancia);
// Before the folder is first written: the record's entries go into the journal, then the
// record is dropped.
std::expected<void, std::string> empezar_diario(const std::filesystem::path& constancia);
// Appends `lineas` (listing lines, each ending in '\n') to the journal as one step.
std::expected<void, std::string> anotar_en_diario(const std::filesystem::path& constancia, std::string_view lineas);
// A listing's line for the file `ruta` holding `bytes`, the link `ruta` to `destino`, the
// folder `ruta` (with its '\n').
std::string linea_de_archivo(std::string_view ruta, std::string_view bytes);
std::string linea_de_enlace(std::string_view ruta, std::string_view destino);
std::string linea_de_carpeta(std::string_view ruta);

// Brings `destino`, a folder holding files import-git did not write, to hold the version
// written whole in `version`: its files and links are written over entries of the same
// names (a folder there is never replaced), and of what the record `constancia` (or the
// journal an import that did not end left) lists only the entries still exactly as listed
// are the import's own and removed when the version no longer holds them; everything else
// found there stays, byte for byte. Every path is checked first: a folder it cannot fill
// whole is left as it was. The record then lists the version alone. Returns the warning
// lines to print (each ending in '\n'): a file the journal says the import wrote, kept
// because it no longer holds those bytes.
std::expected<std::string, std::string> colocar_version(const std::filesystem::path& version,
                                                const std::filesystem::path& destino,
                                                const std::filesystem::path& constancia);

// A 32-byte id from exactly 64 hexadecimal digits; none otherwise.
std::optional<format::cable::Hash> hash_de_hex(std::string_view s);

// One of the tree commands (arboles.cpp): diff, diff-commits, merge, checkout, history,
// defs, refs, with its options; returns the exit code.
struct OrdenArbol {
  std::string_view orden;
  std::span<const std::string> posicionales;
  std::function<std::optional<std::string>(const std::string&)> valor;  // option value
  bool escribir_conflictos = false;
  bool sobrescribir = false;  // checkout may write into a folder that is not empty
};
int orden_de_arboles(corla_store::repo::PersistentRepo& repo, const OrdenArbol& o, std::ostream& out,
                     std::ostream& err);

}  // namespace corla_fixture::interno

#include <functional>
#include <vector>

namespace corla_fixture::interno {

// One forge or trust command: its words and options as the dispatcher parsed them.
struct PeticionForja {
  std::vector<std::string> palabras;  // the command name, then the positional arguments
  std::function<std::optional<std::string>(const std::string&)> valor;
  bool todas = false;          // --all
  std::uint64_t ahora = 0;     // --time, or the clock
  // The repository's key pair, loaded before the database was opened when
  // `necesita_clave` said so; null otherwise.
  const corla_core::identity::Keypair* kp = nullptr;
};

// Whether the command signs or acts for the key holder (so the key is loaded first).
bool necesita_clave(const std::vector<std::string>& palabras);

// issue, comment, thread, release(s), trust and petname commands (forja.cpp).
int forja(corla_store::repo::PersistentRepo& repo, const PeticionForja& p, std::ostream& out, std::ostream& err);

}  // namespace corla_fixture::interno
