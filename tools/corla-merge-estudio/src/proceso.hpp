#pragma once
// Running an outside merge program: its exit code, its standard output, wall time and
// peak resident size.
#include <string>
#include <vector>

namespace corla_merge_estudio {

struct Corrida {
  int codigo = -1;  // exit code; -1 when it did not run or died by a signal
  std::string salida;
  double ms = 0;
  long rss_kb = 0;
};

// argv[0] is looked up in PATH; standard error is discarded.
Corrida correr(const std::vector<std::string>& argv);

}  // namespace corla_merge_estudio
