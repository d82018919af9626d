#pragma once
// kardo::fs::PowerLossVfs — an in-memory file system that models what survives a power
// cut, for crash tests (install it with `ScopedVfs`).
//
// Every file has a durable image and a volatile one (what reads see). `sync_data` /
// `sync_all` make a file's data and size durable. Directory entries (creations, renames,
// removals) are volatile until the directory is synced with `sync_dir`; until then each
// is kept as a pending change of its directory. Directories themselves (create_dir_all)
// and `remove_dir_all` are durable at once. Renames must stay within one directory.
//
// A crash point is armed with `arm`: the first mutating call for which the trigger says
// yes is the crash; a write at the crash point may land partly (a random prefix of its
// 512-byte blocks); from then on every call fails with EIO ("powered off") until
// `crash` is called. `crash(rng)` then keeps, per the chosen `CrashMode`, only the
// durable state, or a random torn subset of what was pending: per file a random choice
// of old or new size and, per 512-byte block, of old or new content; per directory a
// random subset of its pending changes, in order, where a rename may be half done (the
// new name added, the old one kept); or (`InOrder`) per file the unsynced writes and size
// changes up to a random point in the order they were made, the one at that point with a
// random prefix of its blocks, and per directory a prefix of its pending changes: a
// device that writes in order, where a cut between two writes keeps the first whole and
// nothing of the second. Afterwards every file is as durable as it looks,
// handles opened before are dead (EIO), and the layer serves the surviving state, so a
// database can be reopened through it (and crash again). `materialize` copies a
// subtree into a real directory.
//
// Thread-safe: one mutex guards everything (engine IO threads call in at once). Files
// may outlive the layer.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "kardo/fs.hpp"

namespace kardo::fs {

// A mutating call as the crash trigger sees it.
struct PowerLossEvent {
  enum class Op : std::uint8_t { Create, Write, Sync, SetLen, Rename, Remove, SyncDir };
  Op op;
  Path path;            // the file (or directory for SyncDir; the source for Rename)
  std::uint64_t seq;    // 0-based count of mutating calls since the layer was created
  std::uint64_t offset = 0;  // Write: where it starts
  std::uint64_t len = 0;     // Write: its length; SetLen: the new length
  // Write: its bytes, valid only during the trigger's call (which holds the layer's lock:
  // a trigger must not call the layer).
  std::span<const std::uint8_t> data;
};
const char* powerloss_op_name(PowerLossEvent::Op op);

enum class CrashMode : std::uint8_t {
  DropUnsynced,  // only synced data and synced directory entries survive
  Torn,          // a random subset of the unsynced state survives as well
  Random,        // one of the two, chosen by the rng
  InOrder,       // per file, the unsynced changes up to a random point in their order
};

class PowerLossVfs final : public Vfs {
 public:
  static constexpr std::uint64_t kBlock = 512;
  PowerLossVfs();
  ~PowerLossVfs() override;

  // The crash happens at the first mutating call for which `trigger` returns true; that
  // call may take partial effect (writes) and fails, as does everything after it.
  void arm(std::function<bool(const PowerLossEvent&)> trigger, std::uint64_t torn_seed = 0);
  void disarm();
  bool powered_off() const;
  std::uint64_t mutating_calls() const;

  // Applies the power cut (whether or not a trigger fired): afterwards only the surviving
  // state exists, all of it durable, and the layer accepts calls again.
  void crash(std::mt19937_64& rng, CrashMode mode = CrashMode::Random);

  // Copies the tree under `root` (as the layer sees it) into the real directory `dest`.
  IoResult<void> materialize(const Path& root, const Path& dest);
  // Whole content of a file as reads see it (tests).
  IoResult<std::vector<std::uint8_t>> contents(const Path& path);
  // Durable content of a file that is durably named `path` (tests); NotFound otherwise.
  IoResult<std::vector<std::uint8_t>> durable_contents(const Path& path);

  IoResult<std::unique_ptr<File>> open(const Path& path, const OpenOptions& options) override;
  IoResult<void> rename(const Path& from, const Path& to) override;
  IoResult<void> remove_file(const Path& path) override;
  IoResult<void> remove_dir_all(const Path& path) override;
  IoResult<void> create_dir_all(const Path& path) override;
  IoResult<bool> exists(const Path& path) override;
  IoResult<std::vector<std::string>> read_dir(const Path& path) override;
  IoResult<void> sync_dir(const Path& path) override;

  struct State;  // the model, in the source file

 private:
  // Shared with every open file, so a handle that an engine thread still holds stays
  // safe to use (it fails with EIO after a crash) even when it outlives the layer.
  std::shared_ptr<State> s_;
};

}  // namespace kardo::fs
