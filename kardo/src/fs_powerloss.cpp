// The power-loss file system: durable and volatile images per file, pending entry
// changes per directory, crash points and the torn-state generator.
//
// Sections: the model; file handles; the Vfs calls; crash and materialize.

#include "kardo/fs_powerloss.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace kardo::fs {

// ---- the model --------------------------------------------------------------------------

namespace {

// A change to a file's data since its last sync, for in-order crashes.
struct Change {
  bool resize = false;             // a size change to `len`, else a write at `offset`
  std::uint64_t offset = 0, len = 0;
  std::vector<std::uint8_t> bytes;
};

// Shared by directory entries and open handles, so a removed or renamed file stays readable
// through its handle. Replaying `unsynced` in order over `durable` yields `data`; each change to
// `data` must be logged to keep that true.
struct Inode {
  std::vector<std::uint8_t> data;     // what reads see
  std::vector<std::uint8_t> durable;  // what survives a power cut
  std::vector<Change> unsynced;       // how `data` came from `durable`, in order
  bool locked = false;

  void write(std::span<const std::uint8_t> bytes, std::uint64_t offset) {
    if (bytes.empty()) return;
    if (data.size() < offset + bytes.size()) data.resize(offset + bytes.size(), 0);
    std::memcpy(data.data() + offset, bytes.data(), bytes.size());
    unsynced.push_back({false, offset, bytes.size(), {bytes.begin(), bytes.end()}});
  }
  void resize(std::uint64_t len) {
    data.resize(len, 0);
    unsynced.push_back({true, 0, len, {}});
  }
  void sync() {
    durable = data;
    unsynced.clear();
  }
};
using InodePtr = std::shared_ptr<Inode>;

struct PendingOp {
  enum class Kind : std::uint8_t { Create, Rename, Remove };
  Kind kind;
  std::string name;  // Create/Remove: the name; Rename: the source
  std::string to;    // Rename: the target
  InodePtr ino;
};

// Calls read and change `live`; `durable` is what a crash starts from, and `pending` lists in
// order the changes between the two.
struct Dir {
  std::map<std::string, InodePtr> live;
  std::map<std::string, InodePtr> durable;
  std::vector<PendingOp> pending;
};

std::unexpected<io::IoError> err(int code) { return std::unexpected(io::IoError::from_errno(code)); }

// Makes the key used in State::dirs: absolute, without . and .. parts or a trailing slash, so
// /a/b/../c/ becomes /a/c. Symbolic links are not resolved.
std::string norm(const Path& p) {
  std::string s = std::filesystem::absolute(p).lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}
std::string parent_of(const std::string& s) {
  std::string p = Path(s).parent_path().string();
  return p.empty() ? std::string("/") : p;
}
std::string name_of(const std::string& s) { return Path(s).filename().string(); }

}  // namespace

const char* powerloss_op_name(PowerLossEvent::Op op) {
  switch (op) {
    case PowerLossEvent::Op::Create: return "create";
    case PowerLossEvent::Op::Write: return "write";
    case PowerLossEvent::Op::Sync: return "sync";
    case PowerLossEvent::Op::SetLen: return "set_len";
    case PowerLossEvent::Op::Rename: return "rename";
    case PowerLossEvent::Op::Remove: return "remove";
    case PowerLossEvent::Op::SyncDir: return "sync_dir";
  }
  return "?";
}

// Shared by the Vfs and its file handles. `mu` guards everything reachable from here, including
// the inodes' contents.
struct PowerLossVfs::State {
  std::mutex mu;
  std::map<std::string, Dir> dirs;
  std::uint64_t generation = 0;
  std::uint64_t seq = 0;
  bool powered_off = false;
  std::function<bool(const PowerLossEvent&)> trigger;
  std::mt19937_64 torn_rng{0};

  Dir* dir(const std::string& path) {
    auto it = dirs.find(path);
    return it == dirs.end() ? nullptr : &it->second;
  }
  // Counts a mutating call; true when it is the crash point (the layer is then off).
  bool crash_point(PowerLossEvent::Op op, const std::string& path, std::uint64_t offset = 0,
                   std::uint64_t len = 0, std::span<const std::uint8_t> data = {}) {
    // seq counts from 0 and rises even when the call then crashes, so a trigger can pick the n-th
    // mutating call. The trigger runs with `mu` held and must not call back into this Vfs, which
    // would lock it again. `data` points into the caller's buffer and is valid only during the
    // call.
    PowerLossEvent ev{op, Path(path), seq++, offset, len, data};
    if (trigger && trigger(ev)) {
      powered_off = true;
      trigger = nullptr;
      return true;
    }
    return false;
  }
};

// ---- file handles -----------------------------------------------------------------------

namespace {

class PowerLossFile final : public File {
 public:
  PowerLossFile(std::shared_ptr<PowerLossVfs::State> state, InodePtr ino, std::uint64_t gen, Path path)
      : keep_(std::move(state)), s_(*keep_), ino_(std::move(ino)), gen_(gen), path_(std::move(path)) {}
  ~PowerLossFile() override {
    std::lock_guard lock(s_.mu);
    // After a crash the lock may belong to a newer handle on the same inode, so a handle from an
    // older generation must leave it alone.
    if (holds_lock_ && gen_ == s_.generation) ino_->locked = false;
  }

  IoResult<std::size_t> pread(std::span<std::uint8_t> buf, std::uint64_t offset) override {
    std::lock_guard lock(s_.mu);
    if (!alive()) return err(EIO);
    const auto& d = ino_->data;
    if (offset >= d.size()) return std::size_t{0};
    const std::size_t n = std::min<std::uint64_t>(buf.size(), d.size() - offset);
    std::memcpy(buf.data(), d.data() + offset, n);
    return n;
  }
  IoResult<std::size_t> pwrite(std::span<const std::uint8_t> buf, std::uint64_t offset) override {
    std::lock_guard lock(s_.mu);
    if (!alive()) return err(EIO);
    if (s_.crash_point(PowerLossEvent::Op::Write, path_.string(), offset, buf.size(), buf)) {
      // A random prefix of the write's 512-byte blocks reached the device cache.
      std::vector<std::uint64_t> cuts{offset};
      for (std::uint64_t b = (offset / PowerLossVfs::kBlock + 1) * PowerLossVfs::kBlock;
           b < offset + buf.size(); b += PowerLossVfs::kBlock) {
        cuts.push_back(b);
      }
      cuts.push_back(offset + buf.size());
      // A write of 1000 bytes at offset 700 has cuts 700, 1024, 1536 and 1700, so 0, 324, 836 or
      // all 1000 bytes land. They land only in the volatile image; crash() still decides what
      // survives.
      const std::uint64_t keep = s_.torn_rng() % cuts.size();
      apply(buf.first(cuts[keep] - offset), offset);
      return err(EIO);
    }
    apply(buf, offset);
    return buf.size();
  }
  IoResult<void> sync_data() override { return sync(); }
  IoResult<void> sync_all() override { return sync(); }
  IoResult<std::uint64_t> len() override {
    std::lock_guard lock(s_.mu);
    if (!alive()) return err(EIO);
    return static_cast<std::uint64_t>(ino_->data.size());
  }
  IoResult<void> set_len(std::uint64_t len) override {
    std::lock_guard lock(s_.mu);
    if (!alive()) return err(EIO);
    if (s_.crash_point(PowerLossEvent::Op::SetLen, path_.string(), 0, len)) return err(EIO);
    ino_->resize(len);
    return {};
  }
  IoResult<void> try_lock_exclusive() override {
    std::lock_guard lock(s_.mu);
    if (!alive()) return err(EIO);
    if (ino_->locked && !holds_lock_) return err(EWOULDBLOCK);
    ino_->locked = holds_lock_ = true;
    return {};
  }
  const Path& path() const override { return path_; }

 private:
  // False while the power is off, and for good once crash() has raised the generation, so files
  // must be reopened after it.
  bool alive() const { return gen_ == s_.generation && !s_.powered_off; }
  void apply(std::span<const std::uint8_t> bytes, std::uint64_t offset) { ino_->write(bytes, offset); }
  IoResult<void> sync() {
    std::lock_guard lock(s_.mu);
    if (!alive()) return err(EIO);
    if (s_.crash_point(PowerLossEvent::Op::Sync, path_.string())) return err(EIO);
    ino_->sync();
    return {};
  }

  // Keeps the state alive when a handle outlives the Vfs. Declared before s_, which is bound to it
  // during construction.
  std::shared_ptr<PowerLossVfs::State> keep_;
  PowerLossVfs::State& s_;
  InodePtr ino_;
  std::uint64_t gen_;
  Path path_;
  bool holds_lock_ = false;
};

}  // namespace

// ---- the Vfs calls ----------------------------------------------------------------------

PowerLossVfs::PowerLossVfs() : s_(std::make_shared<State>()) { s_->dirs["/"]; }
PowerLossVfs::~PowerLossVfs() = default;

void PowerLossVfs::arm(std::function<bool(const PowerLossEvent&)> trigger, std::uint64_t torn_seed) {
  std::lock_guard lock(s_->mu);
  s_->trigger = std::move(trigger);
  s_->torn_rng.seed(torn_seed);
}
void PowerLossVfs::disarm() {
  std::lock_guard lock(s_->mu);
  s_->trigger = nullptr;
}
bool PowerLossVfs::powered_off() const {
  std::lock_guard lock(s_->mu);
  return s_->powered_off;
}
std::uint64_t PowerLossVfs::mutating_calls() const {
  std::lock_guard lock(s_->mu);
  return s_->seq;
}

IoResult<std::unique_ptr<File>> PowerLossVfs::open(const Path& path, const OpenOptions& o) {
  std::lock_guard lock(s_->mu);
  if (s_->powered_off) return err(EIO);
  const std::string p = norm(path);
  if (s_->dir(p) != nullptr) return err(EISDIR);
  Dir* d = s_->dir(parent_of(p));
  if (d == nullptr) return err(ENOENT);
  const std::string name = name_of(p);
  auto it = d->live.find(name);
  const bool creates = it == d->live.end();
  if (!creates && o.create_new) return err(EEXIST);
  if (creates && !(o.create || o.create_new)) return err(ENOENT);
  // Only an open that changes something counts as a mutating call. Emptying a file that has data
  // is reported as Create as well.
  if (creates || (o.truncate && !it->second->data.empty())) {
    if (s_->crash_point(PowerLossEvent::Op::Create, p)) return err(EIO);
  }
  InodePtr ino;
  if (creates) {
    ino = std::make_shared<Inode>();
    d->live[name] = ino;
    // Syncing the file does not save its name: until sync_dir a crash may drop the entry and with
    // it the data.
    d->pending.push_back({PendingOp::Kind::Create, name, {}, ino});
  } else {
    ino = it->second;
    if (o.truncate && !ino->data.empty()) ino->resize(0);
  }
  return std::unique_ptr<File>(new PowerLossFile(s_, ino, s_->generation, path));
}

IoResult<void> PowerLossVfs::rename(const Path& from, const Path& to) {
  std::lock_guard lock(s_->mu);
  if (s_->powered_off) return err(EIO);
  const std::string a = norm(from), b = norm(to);
  // Pending changes are kept per directory, so a move between two of them has no entry to record
  // it; it is refused like a move between file systems.
  if (parent_of(a) != parent_of(b)) return err(EXDEV);
  Dir* d = s_->dir(parent_of(a));
  if (d == nullptr) return err(ENOENT);
  auto it = d->live.find(name_of(a));
  if (it == d->live.end()) return err(ENOENT);
  if (s_->crash_point(PowerLossEvent::Op::Rename, a)) return err(EIO);
  // Copied first, because erase frees the map node that holds it.
  InodePtr ino = it->second;
  d->live.erase(it);
  d->live[name_of(b)] = ino;
  d->pending.push_back({PendingOp::Kind::Rename, name_of(a), name_of(b), ino});
  return {};
}

IoResult<void> PowerLossVfs::remove_file(const Path& path) {
  std::lock_guard lock(s_->mu);
  if (s_->powered_off) return err(EIO);
  const std::string p = norm(path);
  Dir* d = s_->dir(parent_of(p));
  if (d == nullptr) return err(ENOENT);
  auto it = d->live.find(name_of(p));
  if (it == d->live.end()) return err(s_->dir(p) != nullptr ? EISDIR : ENOENT);
  if (s_->crash_point(PowerLossEvent::Op::Remove, p)) return err(EIO);
  d->pending.push_back({PendingOp::Kind::Remove, it->first, {}, it->second});
  d->live.erase(it);
  return {};
}

// Takes effect durably at once, with no crash point and no seq count. Files go away with the Dir
// that holds them; open handles still keep their inodes.
IoResult<void> PowerLossVfs::remove_dir_all(const Path& path) {
  std::lock_guard lock(s_->mu);
  if (s_->powered_off) return err(EIO);
  const std::string p = norm(path);
  if (s_->dir(p) == nullptr) {
    Dir* d = s_->dir(parent_of(p));
    if (d == nullptr || d->live.count(name_of(p)) == 0) return err(ENOENT);
    d->live.erase(name_of(p));  // a file: removed durably, like the directories below
    d->durable.erase(name_of(p));
    return {};
  }
  for (auto it = s_->dirs.begin(); it != s_->dirs.end();) {
    // The slash test keeps siblings out: removing /db matches /db/x but not /dbx.
    const bool under = it->first == p || (it->first.size() > p.size() &&
                                          it->first.compare(0, p.size(), p) == 0 &&
                                          it->first[p.size()] == '/');
    it = under ? s_->dirs.erase(it) : std::next(it);
  }
  return {};
}

// Directories are durable as soon as they are made and do not count as mutating calls; only the
// entries for files need sync_dir.
IoResult<void> PowerLossVfs::create_dir_all(const Path& path) {
  std::lock_guard lock(s_->mu);
  if (s_->powered_off) return err(EIO);
  std::string p = norm(path);
  std::vector<std::string> chain;
  while (s_->dir(p) == nullptr) {  // "/" always exists
    chain.push_back(p);
    p = parent_of(p);
  }
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    Dir* parent = s_->dir(parent_of(*it));
    if (parent != nullptr && parent->live.count(name_of(*it)) != 0) return err(EEXIST);
    s_->dirs[*it];
  }
  return {};
}

IoResult<bool> PowerLossVfs::exists(const Path& path) {
  std::lock_guard lock(s_->mu);
  if (s_->powered_off) return err(EIO);
  const std::string p = norm(path);
  if (s_->dir(p) != nullptr) return true;
  Dir* d = s_->dir(parent_of(p));
  return d != nullptr && d->live.count(name_of(p)) != 0;
}

IoResult<std::vector<std::string>> PowerLossVfs::read_dir(const Path& path) {
  std::lock_guard lock(s_->mu);
  if (s_->powered_off) return err(EIO);
  const std::string p = norm(path);
  Dir* d = s_->dir(p);
  if (d == nullptr) return err(ENOENT);
  std::vector<std::string> names;
  for (const auto& [name, ino] : d->live) names.push_back(name);
  // Subdirectories have no entry in `live`; they exist only as keys of `dirs`, so the parent is
  // compared. The root is its own parent, hence the dp != p test.
  for (const auto& [dp, dir] : s_->dirs) {
    if (dp != p && parent_of(dp) == p) names.push_back(name_of(dp));
  }
  std::sort(names.begin(), names.end());
  return names;
}

IoResult<void> PowerLossVfs::sync_dir(const Path& path) {
  std::lock_guard lock(s_->mu);
  if (s_->powered_off) return err(EIO);
  const std::string p = norm(path);
  Dir* d = s_->dir(p);
  if (d == nullptr) return err(ENOENT);
  if (s_->crash_point(PowerLossEvent::Op::SyncDir, p)) return err(EIO);
  // Covers names only: a file that was never synced itself comes back empty when unsynced data is
  // dropped.
  d->durable = d->live;
  d->pending.clear();
  return {};
}

// ---- crash and materialize --------------------------------------------------------------

void PowerLossVfs::crash(std::mt19937_64& rng, CrashMode mode) {
  // Entries are settled first, then contents, because only files still named after the first step
  // are processed. DropUnsynced sets neither flag below and keeps just the durable images. The
  // choices all come from `rng`, so the same generator state and call history give the same
  // result.
  std::lock_guard lock(s_->mu);
  if (mode == CrashMode::Random) mode = rng() % 2 == 0 ? CrashMode::DropUnsynced : CrashMode::Torn;
  const bool torn = mode == CrashMode::Torn;
  const bool in_order = mode == CrashMode::InOrder;
  auto coin = [&rng] { return rng() % 2 == 0; };

  // Directory entries: the durable map, plus (torn) a random subset of the pending
  // changes, or (in order) a random prefix of them.
  for (auto& [path, d] : s_->dirs) {
    if (torn || in_order) {
      // With 3 pending changes the in-order prefix is 0 to 3 of them; torn mode visits all 3 and
      // flips a coin for each.
      const std::size_t prefix = in_order ? rng() % (d.pending.size() + 1) : d.pending.size();
      for (std::size_t i = 0; i < prefix; ++i) {
        const PendingOp& op = d.pending[i];
        if (torn && !coin()) continue;
        switch (op.kind) {
          case PendingOp::Kind::Create:
            d.durable[op.name] = op.ino;
            break;
          case PendingOp::Kind::Rename:
            d.durable[op.to] = op.ino;
            if (in_order || rng() % 4 != 0) d.durable.erase(op.name);  // else half done: both names
            break;
          case PendingOp::Kind::Remove: {
            // In torn mode an earlier change may have been skipped. If b was renamed onto a and
            // then a removed, losing only the rename leaves the older file under a, which this
            // removal was not about; the inode check spares it.
            auto it = d.durable.find(op.name);
            if (it != d.durable.end() && it->second == op.ino) d.durable.erase(it);
            break;
          }
        }
      }
    }
    d.live = d.durable;
    d.pending.clear();
  }

  // File contents of every surviving file.
  std::vector<Inode*> seen;
  for (auto& [path, d] : s_->dirs) {
    for (auto& [name, ino] : d.live) {
      if (std::find(seen.begin(), seen.end(), ino.get()) != seen.end()) continue;
      seen.push_back(ino.get());
      Inode& f = *ino;
      if (torn && f.data != f.durable) {
        // The length comes from one image at random and each 512-byte block from either,
        // regardless of write order. With 600 durable and 1500 volatile bytes and length 1500, a
        // durable second block gives bytes 512 to 599 and then zeros up to 1023.
        const auto& sized = coin() ? f.data : f.durable;
        std::vector<std::uint8_t> out(sized.size(), 0);
        for (std::uint64_t b = 0; b < out.size(); b += kBlock) {
          const auto& src = coin() ? f.data : f.durable;
          const std::uint64_t end = std::min<std::uint64_t>(out.size(), b + kBlock);
          for (std::uint64_t i = b; i < end; ++i) out[i] = i < src.size() ? src[i] : 0;
        }
        f.durable = std::move(out);
      } else if (in_order && !f.unsynced.empty()) {
        // The changes up to a random one, which lands with a random prefix of its blocks.
        const std::size_t upto = rng() % (f.unsynced.size() + 1);
        // Changes before `upto` land whole, the one at `upto` in part and later ones not at all;
        // when `upto` equals the count, everything lands. Of 3 changes, upto 1 keeps the first,
        // cuts the second and drops the third.
        for (std::size_t i = 0; i <= upto && i < f.unsynced.size(); ++i) {
          const Change& c = f.unsynced[i];
          if (c.resize) {
            if (i < upto) f.durable.resize(c.len, 0);
            continue;
          }
          std::uint64_t n = c.len;
          if (i == upto) {
            // Block boundaries inside the write, as at a crash point.
            const std::uint64_t first = (c.offset / kBlock + 1) * kBlock - c.offset;
            // Counts the block boundaries strictly inside the write. For 1000 bytes at offset 100,
            // first is 412 and inner is (588 + 511) / 512 = 2, at 512 and 1024.
            const std::uint64_t inner = first >= c.len ? 0 : (c.len - first + kBlock - 1) / kBlock;
            const std::uint64_t keep = rng() % (inner + 2);  // 0: nothing of it; inner + 1: all
            // In that example keep 1, 2 and 3 give 412, 924 and 1000 bytes; the minimum caps the
            // last one, which would be 1436.
            n = keep == 0 ? 0 : std::min(c.len, first + (keep - 1) * kBlock);
          }
          // Without this, a write of which nothing landed could still extend the file with zeros
          // up to its offset.
          if (n == 0) continue;
          if (f.durable.size() < c.offset + n) f.durable.resize(c.offset + n, 0);
          std::memcpy(f.durable.data() + c.offset, c.bytes.data(), n);
        }
      }
      f.data = f.durable;
      f.unsynced.clear();
      f.locked = false;
    }
  }
  // Existing handles die here; new opens work again. seq keeps counting, so a trigger armed later
  // must not expect it to restart at 0.
  s_->generation++;
  s_->powered_off = false;
  s_->trigger = nullptr;
}

// Copies the live image of the tree at `root` to the real file system. Right after crash() that
// image equals the durable one.
IoResult<void> PowerLossVfs::materialize(const Path& root, const Path& dest) {
  std::lock_guard lock(s_->mu);
  const std::string r = norm(root);
  std::error_code ec;
  for (const auto& [path, d] : s_->dirs) {
    const bool under = path == r || (path.size() > r.size() && path.compare(0, r.size(), r) == 0 &&
                                     path[r.size()] == '/');
    if (!under) continue;
    // relative_path drops the leading slash that substr leaves: joining an absolute path would
    // replace `dest`. For root /db, /db/x goes to dest/x.
    const Path target = dest / Path(path.substr(r.size())).relative_path();
    std::filesystem::create_directories(target, ec);
    if (ec) return err(ec.value());
    for (const auto& [name, ino] : d.live) {
      std::ofstream out(target / name, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(ino->data.data()),
                static_cast<std::streamsize>(ino->data.size()));
      if (!out) return err(EIO);
    }
  }
  return {};
}

IoResult<std::vector<std::uint8_t>> PowerLossVfs::contents(const Path& path) {
  std::lock_guard lock(s_->mu);
  const std::string p = norm(path);
  Dir* d = s_->dir(parent_of(p));
  if (d == nullptr || d->live.count(name_of(p)) == 0) return err(ENOENT);
  return d->live.at(name_of(p))->data;
}

IoResult<std::vector<std::uint8_t>> PowerLossVfs::durable_contents(const Path& path) {
  std::lock_guard lock(s_->mu);
  const std::string p = norm(path);
  Dir* d = s_->dir(parent_of(p));
  // Needs the name durable as well as the bytes: a new file that was synced, in a directory that
  // was not, gives ENOENT.
  if (d == nullptr || d->durable.count(name_of(p)) == 0) return err(ENOENT);
  return d->durable.at(name_of(p))->durable;
}

}  // namespace kardo::fs
