#pragma once
// For this tool's tests: running the tool on a repository, and reading what it wrote (a
// whole file, output lines, a folder's every entry).

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace corla_fixture_prueba {

inline std::string leer(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline std::vector<std::string> lineas(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream ss(s);
  for (std::string l; std::getline(ss, l);) out.push_back(l);
  return out;
}

// Every entry below `raiz` by path: its kind and its exact bytes ("archivo BYTES"), a
// link's target ("enlace DESTINO", never followed) or "dir". Entries under `sin` (a path
// relative to `raiz`, the repository's folder by default; empty: none) are left out. An
// absent `raiz` gives none.
inline std::map<std::string, std::string> foto(const std::filesystem::path& raiz, const std::string& sin = ".corla") {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> f;
  if (!fs::exists(fs::symlink_status(raiz))) return f;
  for (auto it = fs::recursive_directory_iterator(raiz); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = it->path().lexically_relative(raiz).generic_string();
    if (!sin.empty() && (rel == sin || rel.starts_with(sin + "/"))) {
      if (it->is_directory() && !it->is_symlink()) it.disable_recursion_pending();
      continue;
    }
    if (it->is_symlink())
      f[rel] = "enlace " + fs::read_symlink(it->path()).string();
    else if (it->is_directory())
      f[rel] = "dir";
    else
      f[rel] = "archivo " + leer(it->path());
  }
  return f;
}

// Runs `bin args --repo REPO --passphrase-file PASS` through the shell, its output and
// errors into `dir`/out and `dir`/err (each replaced); its exit status, -1 when a signal
// ended it. `args` goes to the shell as written: quote paths in it.
inline int correr_con_repo(const std::string& bin, const std::string& args, const std::filesystem::path& repo,
                           const std::filesystem::path& pass, const std::filesystem::path& dir) {
  const std::string cmd = "'" + bin + "' " + args + " --repo '" + repo.string() + "' --passphrase-file '" +
                          pass.string() + "' >'" + (dir / "out").string() + "' 2>'" + (dir / "err").string() + "'";
  const int st = std::system(cmd.c_str());
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

}  // namespace corla_fixture_prueba
