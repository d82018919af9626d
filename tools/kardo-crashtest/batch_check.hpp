#pragma once
// The power-loss batch mode's plan and its exact checker (powerloss_batches.cpp runs
// them).
//
// A plan gives each of two to five threads a list of write batches (rounds). Every batch sets
// its own marker key, sets or removes some of its thread's own keys (written by no other
// thread) and may set a few keys shared by all threads; every value starts with the
// batch's stamp, so a value names the batch that wrote it. The record of a run says when
// each batch's apply began and returned (ticks of one counter), when each acknowledged
// flush began, and in which order the batches' writes of each shared key took effect
// (their key-lock order).
//
// `check` compares a recovered tree with the one state the record allows given which
// markers survived: the surviving batches applied, whole, to the start state, each
// shared key holding its last surviving writer's value in lock order. It also demands
// that the survivors are per thread its first rounds, include every batch that returned
// before an acknowledged flush began or before a surviving batch began, and are per
// shared key a prefix of its writers in lock order. Pure functions; any thread.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace crashtest::batches {

using Kv = std::map<std::string, std::string>;

struct Write {
  std::string key;
  std::optional<std::string> value;  // none: a removal
};

struct Planned {
  std::string stamp;          // "g<generation>/t<thread>/r<round>", the head of each value
  std::vector<Write> writes;  // the marker first
  bool flush_after = false;
};

struct Plan {
  std::uint32_t generation = 0;
  std::vector<std::vector<Planned>> rounds;  // [thread][round]
};

std::string marker_key(std::uint32_t generation, std::uint32_t thread, std::uint32_t round);
std::string own_key(std::uint32_t thread, std::uint32_t i);
std::string shared_key(std::uint32_t k);
bool is_shared(const std::string& key);

// Deterministic in `seed`; `base` (the state the plan runs on) tells which own keys
// exist, so that a removal always removes something.
Plan make_plan(std::uint64_t seed, std::uint32_t generation, const Kv& base);

struct Ran {
  std::optional<std::uint64_t> start, end;  // ticks around the apply; end only when it returned Ok
  bool failed = false;
};

using BatchId = std::pair<std::uint32_t, std::uint32_t>;  // (thread, round)

struct Record {
  std::vector<std::vector<Ran>> ran;                  // [thread][round]
  std::vector<std::uint64_t> acked_flushes;           // the tick each acknowledged flush began at
  std::map<std::string, std::vector<BatchId>> order;  // shared key -> its writers, in lock order
  std::vector<std::string> problems;                  // of the run itself
};

// The violations of recovered tree `got` (empty: none).
std::vector<std::string> check(const Plan& plan, const Record& rec, const Kv& base, const Kv& got);

}  // namespace crashtest::batches
