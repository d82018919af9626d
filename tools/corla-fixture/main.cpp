// corla-fixture: see corla_fixture/fixture.hpp for the commands.
#include <iostream>
#include <string>
#include <vector>

#include "corla_fixture/fixture.hpp"

// Passes on the arguments without the program name and flushes standard output before returning
// the command's exit code.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  corla_fixture::Sesion s;
  int rc = corla_fixture::ejecutar(s, args, std::cout, std::cerr);
  std::cout.flush();
  return rc;
}
