// kardo-bench: the table and the targets line (see report.hpp).

#include "report.hpp"

#include <cstdio>

namespace kbench {
namespace {

const char* unit_text(Unit u) {
  switch (u) {
    case Unit::MegaPerSec: return "M/s";
    case Unit::KiloPerSec: return "k/s";
    case Unit::Seconds: return "s";
    case Unit::MiB: return "MiB";
    case Unit::TimesCache: return "x cache";
  }
  return "";
}

std::string number(Unit u, double v) {
  char buf[64];
  switch (u) {
    case Unit::MegaPerSec: std::snprintf(buf, sizeof buf, "%.3f", v); break;
    case Unit::KiloPerSec: std::snprintf(buf, sizeof buf, "%.1f", v); break;
    case Unit::Seconds: std::snprintf(buf, sizeof buf, "%.3f", v); break;
    case Unit::MiB: std::snprintf(buf, sizeof buf, "%.1f", v); break;
    case Unit::TimesCache: std::snprintf(buf, sizeof buf, "%.2f", v); break;
  }
  return buf;
}

std::string cell_text(const Row& r, const std::string& engine) {
  auto it = r.cells.find(engine);
  // A cell that exists but has neither value nor error prints like an absent one. The error test
  // follows, so a cell with both a value and an error shows ERR.
  if (it == r.cells.end() || (!it->second.set && it->second.error.empty())) return "-";
  if (!it->second.error.empty()) return "ERR";
  return number(r.unit, it->second.value) + (it->second.wrong != 0 ? "!" : "");
}

}  // namespace

Row& Table::row(const std::string& label, Unit unit) {
  for (Row& r : rows_) {
    // The label alone identifies a row: on a match `unit` is ignored and the row keeps the unit it
    // was added with.
    if (r.label == label) return r;
  }
  rows_.push_back({label, unit, {}});
  // The reference points into rows_, so it holds only until a later call adds a row and the vector
  // may move.
  return rows_.back();
}

const Row* Table::find(const std::string& label) const {
  for (const Row& r : rows_) {
    if (r.label == label) return &r;
  }
  return nullptr;
}

void Table::print(const std::vector<std::string>& engines) const {
  std::size_t w = 10;
  // The 3 counts " (" and ")": a 20-character label in M/s needs 20 + 3 + 3 = 26 columns.
  for (const Row& r : rows_) w = std::max(w, r.label.size() + 3 + std::string(unit_text(r.unit)).size());
  std::printf("%-*s", static_cast<int>(w), "workload (unit)");
  for (const auto& e : engines) std::printf(" %10s", e.c_str());
  // Each engine column takes 11 characters, a space and ten for the text.
  std::printf("\n%s\n", std::string(w + 11 * engines.size(), '-').c_str());
  for (const Row& r : rows_) {
    const std::string label = r.label + " (" + unit_text(r.unit) + ")";
    std::printf("%-*s", static_cast<int>(w), label.c_str());
    for (const auto& e : engines) std::printf(" %10s", cell_text(r, e).c_str());
    std::printf("\n");
  }
}

int Table::print_problems(const std::map<std::string, std::string>& first_wrong) const {
  int n = 0;
  for (const Row& r : rows_) {
    for (const auto& [engine, c] : r.cells) {
      // A cell with both an error and wrong results counts twice, matching the two lines printed
      // for it.
      n += (c.error.empty() ? 0 : 1) + (c.wrong != 0 ? 1 : 0);
      if (!c.error.empty()) std::printf("ERROR %s, %s: %s\n", engine.c_str(), r.label.c_str(), c.error.c_str());
      if (c.wrong != 0) {
        auto it = first_wrong.find(engine + "/" + r.label);
        std::printf("WRONG %s, %s: %llu wrong results; first: %s\n", engine.c_str(), r.label.c_str(),
                    static_cast<unsigned long long>(c.wrong), it == first_wrong.end() ? "?" : it->second.c_str());
      }
    }
  }
  return n;
}

void print_targets(const Table& table, const std::vector<Target>& targets) {
  bool kardo_ran = false;
  for (const Target& t : targets) {
    const Row* r = table.find(t.row);
    // Any kardo cell counts as a run, even a failed one, so that an engine error is judged below
    // as FAIL and does not end in "not judged".
    kardo_ran = kardo_ran || (r != nullptr && r->cells.contains("kardo"));
  }
  if (!kardo_ran) {
    std::printf("kardo targets: not judged (kardo was not among the engines run)\n");
    return;
  }
  std::string line = "kardo targets:";
  int failed = 0;
  for (const Target& t : targets) {
    const Row* r = table.find(t.row);
    const Cell* c = nullptr;
    if (r != nullptr) {
      auto it = r->cells.find("kardo");
      if (it != r->cells.end()) c = &it->second;
    }
    line += " " + t.what + (t.at_least ? " >= " : " <= ");
    line += r != nullptr ? number(r->unit, t.bound) + " " + unit_text(r->unit) : "?";
    if (c == nullptr || !c->set || !c->error.empty()) {
      line += ": n/a FAIL |";
      ++failed;
      continue;
    }
    // The unrounded value is compared, so 0.4996 against >= 0.5 prints as 0.500 and still fails.
    // Wrong results fail a target however good its figure is.
    const bool pass = c->wrong == 0 && (t.at_least ? c->value >= t.bound : c->value <= t.bound);
    line += ": " + number(r->unit, c->value) + (pass ? " PASS |" : " FAIL |");
    failed += pass ? 0 : 1;
  }
  // Drops the last '|'. There is one to drop, because an empty `targets` leaves kardo_ran false
  // and returns above.
  line.pop_back();
  line += failed == 0 ? "=> ALL PASS" : "=> " + std::to_string(failed) + " FAIL";
  std::printf("%s\n", line.c_str());
}

}  // namespace kbench
