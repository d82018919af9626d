#pragma once
// Test support: outside commands that cross-check our results (b3sum, openssl, ...).
// Tests only; a command that cannot be started gives empty output.

#include <stdio.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace prueba {

// True when `nombre` is on the PATH.
inline bool hay_comando(const char* nombre) {
  std::string cmd = std::string("command -v ") + nombre + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// Runs a shell command and returns its standard output.
inline std::string salida_de(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[256];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

}  // namespace prueba
