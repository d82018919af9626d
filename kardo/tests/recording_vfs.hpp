#pragma once
// A Vfs that forwards to the POSIX one and records every call as a line of text
// ("open conf.generating", "sync_all conf.generating", "rename conf.generating conf",
// "sync_dir <dir>") so tests can check the order of durable steps.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kardo/fs.hpp"

namespace kardo::test {

class RecordingVfs final : public fs::Vfs {
 public:
  std::vector<std::string> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  void note(std::string line) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(line));
    threads_.push_back(std::this_thread::get_id());
  }
  // The thread that made each call of `calls`, at the same index.
  std::vector<std::thread::id> threads() const {
    std::lock_guard lock(mu_);
    return threads_;
  }
  // Called on the syncing thread before each file's `sync_data` goes through (given the
  // file's name), so a test can hold a sync for as long as its case needs. Set it before
  // the calls it should see.
  void on_sync_data(std::function<void(const std::string&)> hook) {
    std::lock_guard lock(mu_);
    sync_hook_ = std::move(hook);
  }
  void before_sync_data(const std::string& name) {
    std::function<void(const std::string&)> hook;
    {
      std::lock_guard lock(mu_);
      hook = sync_hook_;
    }
    if (hook) hook(name);
  }
  // Positional reads of every file, counted apart from `calls` (they are too many to list).
  std::uint64_t preads() const { return preads_.load(std::memory_order_relaxed); }
  void count_pread() { preads_.fetch_add(1, std::memory_order_relaxed); }

  fs::IoResult<std::unique_ptr<fs::File>> open(const fs::Path& p, const fs::OpenOptions& o) override;
  fs::IoResult<void> rename(const fs::Path& a, const fs::Path& b) override {
    note("rename " + a.filename().string() + " " + b.filename().string());
    return fs::posix_vfs().rename(a, b);
  }
  fs::IoResult<void> remove_file(const fs::Path& p) override {
    note("remove_file " + p.filename().string());
    return fs::posix_vfs().remove_file(p);
  }
  fs::IoResult<void> remove_dir_all(const fs::Path& p) override { return fs::posix_vfs().remove_dir_all(p); }
  fs::IoResult<void> create_dir_all(const fs::Path& p) override {
    note("create_dir_all " + p.filename().string());
    return fs::posix_vfs().create_dir_all(p);
  }
  fs::IoResult<bool> exists(const fs::Path& p) override { return fs::posix_vfs().exists(p); }
  fs::IoResult<std::vector<std::string>> read_dir(const fs::Path& p) override {
    return fs::posix_vfs().read_dir(p);
  }
  fs::IoResult<void> sync_dir(const fs::Path& p) override {
    note("sync_dir " + p.filename().string());
    return fs::posix_vfs().sync_dir(p);
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> calls_;
  std::vector<std::thread::id> threads_;
  std::atomic<std::uint64_t> preads_{0};
  std::function<void(const std::string&)> sync_hook_;
};

class RecordingFile final : public fs::File {
 public:
  RecordingFile(RecordingVfs& vfs, std::unique_ptr<fs::File> inner)
      : vfs_(vfs), inner_(std::move(inner)), name_(inner_->path().filename().string()) {}
  fs::IoResult<std::size_t> pread(std::span<std::uint8_t> b, std::uint64_t off) override {
    vfs_.count_pread();
    return inner_->pread(b, off);
  }
  fs::IoResult<std::size_t> pwrite(std::span<const std::uint8_t> b, std::uint64_t off) override {
    vfs_.note("pwrite " + name_);
    return inner_->pwrite(b, off);
  }
  fs::IoResult<void> sync_data() override {
    vfs_.before_sync_data(name_);
    vfs_.note("sync_data " + name_);
    return inner_->sync_data();
  }
  fs::IoResult<void> sync_all() override {
    vfs_.note("sync_all " + name_);
    return inner_->sync_all();
  }
  fs::IoResult<std::uint64_t> len() override { return inner_->len(); }
  fs::IoResult<void> set_len(std::uint64_t l) override { return inner_->set_len(l); }
  fs::IoResult<void> try_lock_exclusive() override {
    vfs_.note("lock " + name_);
    return inner_->try_lock_exclusive();
  }
  const fs::Path& path() const override { return inner_->path(); }

 private:
  RecordingVfs& vfs_;
  std::unique_ptr<fs::File> inner_;
  std::string name_;
};

inline fs::IoResult<std::unique_ptr<fs::File>> RecordingVfs::open(const fs::Path& p,
                                                                  const fs::OpenOptions& o) {
  note("open " + p.filename().string());
  auto f = fs::posix_vfs().open(p, o);
  if (!f) return std::unexpected(f.error());
  return std::unique_ptr<fs::File>(new RecordingFile(*this, std::move(*f)));
}

}  // namespace kardo::test
