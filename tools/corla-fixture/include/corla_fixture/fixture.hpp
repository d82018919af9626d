#pragma once
// The commands of `corla-fixture`, callable in-process. A `Sesion` keeps every
// repository database it opened open until it is destroyed, so several commands run in
// sequence through one session share one database handle (the tool's `main` runs one
// command per process).
//
// Command line (options may come in any order after the command):
//   init        [--repo R] [--time T]
//               (of several at once exactly one creates R; R left with only its key file
//               (and a database without its first record) by an init stopped half-way is
//               finished with that key when the passphrase opens it)
//   commit      [--repo R] [--work W] -m MESSAGE [--time T]
//   synth       [--repo R] [--work W] --source S --versions N [--seed K] [--time T] [--step S]
//   import-git  [--repo R] [--work W [--overwrite]] --git G [--limit N] [--full-sync]
//               [--parse-threads T]
//               (a history whose trees name a path outside W (a ".." or empty
//               component, an absolute name) or one path twice is refused before
//               anything is written, and no path is written or removed under a link or a
//               file of the version, as git refuses them; the error names the commit and
//               the path. --full-sync: every version from the commit's whole tree, not only what
//               changed; without --work the versions are written in a private temporary
//               folder removed afterwards; a W holding files the command did not write
//               is refused unless --overwrite, which builds the versions in the private
//               folder and writes the newest over W's files of the same names, removing
//               only what W's listing names as the command's own; what an earlier import left in W is
//               known as the command's own while W is exactly as that import left it,
//               by a listing of W with each file's BLAKE3 kept in R/import-git/ (an import
//               that did not end, killed, leaves instead a journal of what it was
//               writing, and W is its own while it holds only that: each file is
//               written whole beside its name and renamed into place, so it holds its
//               old bytes or the new, and counts as the import's only while it holds
//               bytes the journal names for it; a file changed since is the user's,
//               kept, and said when the newest version lacks it; the next import
//               brings W to the newest version even when nothing is left to store, as
//               it does a W given with --overwrite); each
//               stored version's "commit" line is printed once its batch of versions is
//               flushed, so a failing import never lists one it lost; each
//               stored version's git commit is noted in R/import-git/commits, so a later
//               import continues by commit (a version without a note is known by its time
//               and message) and refuses a tip noted as a commit git's HEAD no longer
//               reaches or git does not hold (amended or rebased history, also in a
//               fresh clone; another project), and so is a tip of the user's own
//               versions on top of imported ones; T threads, 4 by default, parse the
//               definitions the viewer's reading will need while the versions are
//               stored, 0 leaves them to that reading, with the same result)
//   log         [--repo R] [--rev REV]
//   oplog       [--repo R]
//   ls-tree     [--repo R] [--rev REV]
//   cat         [--repo R] [--rev REV] PATH
//   cat-object  [--repo R] [--raw] HASH
//   gc          [--repo R]
//   merge-file  --dialect LANG BASE LEFT RIGHT [--labels IZQUIERDA,BASE,DERECHA]
//               (the structural merge of one file to standard output, with labelled
//               conflict blocks; exit 0 clean, 1 conflicts, 2 usage, 3 error)
//   diff        [--repo R] A B        (changed leaves between two commits' trees:
//               "agregado|modificado|borrado PATH")
//   diff-commits [--repo R] A B       ("KIND BEFORE-BLOB AFTER-BLOB PATH", "-" for none)
//   merge       [--repo R] --base A --left B --right C [--write-conflicts]
//               (three-way merge of the commits' trees: "limpio TREE" or "conflictos
//               TREE", then "conflicto PATH LEFT-HASH|- marcas|sin-marcas"; exit 1
//               with conflicts; with --write-conflicts the tree holds conflict entries)
//   checkout    [--repo R] (--commit X | --tree HASH) --into DIR [--overwrite]
//               (writes the version into DIR: "checkout TREE DIR"; a DIR that is not
//               empty is refused unless --overwrite; a tree naming ".corla" or ".git",
//               which no snapshot takes, is refused before anything is written; each link, written as a file
//               holding its target, is named in a warning "aviso: el enlace PATH queda
//               escrito como un archivo con su destino"; SIGINT, SIGTERM or SIGHUP stop
//               it between two files, each written whole, and then end the process)
//   history     [--repo R] --path P [--limit N]
//               ("COMMIT TIME AUTHOR BLOB SUMMARY", newest first; AUTHOR is the
//               petname or the key's short id)
//   defs        [--repo R] [--rev REV] --name N   ("== PATH" then the definition's text)
//   refs        [--repo R] [--rev REV] --name N   ("PATH DEFINITION")
// Commit ids of diff, diff-commits, merge and checkout are hexadecimal prefixes that must
// name exactly one commit (an empty or ambiguous prefix is refused). When the store fails
// to read objects one of these tree commands needed (damaged data), the command fails
// with "store: datos dañados: …" whatever it printed.
// The commands that only read the repository (log, oplog, ls-tree, cat, cat-object, status,
// diff, diff-commits, history, defs, refs, checkout, thread, releases and the list forms)
// never create its database: a R/repo without its file "db" fails with "store: io: no hay
// base de datos en R/repo" and is left as it was.
//   status      [--repo R]                     (the repository summary)
//   issue open -m TITLE | issue close|reopen PREFIX | issue list [--all]
//   comment     --on PREFIX -m TEXT [--reply PREFIX]
//   thread      PREFIX
//   release     --name NAME [--rev REV] [-m NOTES]
//   releases
//   trust list | trust attest --subject ID|self --kind K --value V | trust retract PREFIX
//         | trust revoke --key KEY [--reason N] [--from T] [--until T]
//         | trust key ID|self [--at T] | trust check ID|self --kind K --value V [--threshold N] [--at T]
//   petname set KEY NAME | petname forget NAME | petname list
// (the forge and trust commands take [--repo R] [--time T]; --time fixes record times).
// R defaults to "./.corla", W to "." (import-git: see above). Commands that need the key pair read the
// passphrase from --passphrase-file F (one trailing newline dropped) or
// --passphrase-fd N, else from a no-echo prompt on the terminal; never from the command
// line. A repository inside the working directory must be named ".corla".
// Output is line-oriented and stable. Exit codes: 0 ok, 1 unresolved conflicts, 2 usage,
// 3 error (the library's text on the error stream).
// Threads: the caller's; a session is used by one thread.

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <span>
#include <string>

#include "corla_store/repo.hpp"

namespace corla_fixture {

class Sesion {
 public:
  // `espera`: how long an opening waits while another handle holds a database's lock.
  explicit Sesion(std::chrono::milliseconds espera = std::chrono::seconds(30)) : espera_(espera) {}

  // The repository database at `dir` (the "repo" directory), opened on first use; held
  // by another handle longer than the session waits, the engine's lock error
  // (corla_store::repo::cerrojo_ajeno tells it). With `lectura`, for a command that only
  // reads: opened as PersistentRepo::open_lectura opens it, so a full disk, on which a
  // database a crash left cannot write what its opening writes, is still read (through a
  // private copy, the original untouched). A handle opened for reading is closed and
  // opened again when a later command of the session writes; one opened for writing
  // serves reads too.
  corla_store::error::Resultado<corla_store::repo::PersistentRepo*> abrir(const std::filesystem::path& dir,
                                                                          bool lectura = false);

 private:
  struct Abierto {
    std::unique_ptr<corla_store::repo::PersistentRepo> repo;
    bool lectura = false;
  };
  std::chrono::milliseconds espera_;
  std::map<std::filesystem::path, Abierto> abiertos_;
};

inline constexpr int kOk = 0;
inline constexpr int kConflictos = 1;
inline constexpr int kUso = 2;
inline constexpr int kError = 3;

// Runs one command (`args[0]` is the command name, without the program name).
int ejecutar(Sesion& s, std::span<const std::string> args, std::ostream& out, std::ostream& err);

}  // namespace corla_fixture
