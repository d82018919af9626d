#pragma once
// For this tool's tests: running the tool on a repository, and reading what it wrote (a
// whole file, output lines).

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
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
