#pragma once
// kardo-bench: the side-by-side table (rows = workloads, columns = engines) and the
// pass/fail line of kardo's targets.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kbench {

enum class Unit { MegaPerSec, KiloPerSec, Seconds, MiB, TimesCache };

struct Cell {
  bool set = false;
  double value = 0;
  std::uint64_t wrong = 0;  // wrong results seen (marked with '!')
  std::string error;        // the engine failed (shown as ERR)
};

struct Row {
  std::string label;
  Unit unit;
  std::map<std::string, Cell> cells;  // by engine
};

class Table {
 public:
  // The row with this label, added at the end when new.
  Row& row(const std::string& label, Unit unit);
  const Row* find(const std::string& label) const;
  void print(const std::vector<std::string>& engines) const;
  // Every error and wrong result, one line each ("engine, row: text"); how many.
  int print_problems(const std::map<std::string, std::string>& first_wrong) const;

 private:
  std::vector<Row> rows_;
};

struct Target {
  std::string row;     // table row it reads
  std::string what;    // "sequential inserts"
  double bound;        // in the row's unit
  bool at_least;       // >= bound (else <= bound)
};

// "kardo targets: sequential inserts >= 0.5 M/s: 0.612 PASS | ..." and ALL PASS / n FAIL.
void print_targets(const Table& table, const std::vector<Target>& targets);

}  // namespace kbench
