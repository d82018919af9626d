/*
 * Keeps one process-wide sink and one maximum level, and passes each accepted record to the sink.
 * Callers are filtered through two atomics first; only a record that passes takes the mutex, which
 * also guards sink replacement. The mutex stays held during the write, so a sink must not log or
 * replace the sink from inside it.
 */
#include "registro/registro.hpp"

#include <atomic>

namespace registro {
namespace {

std::atomic<Level> g_max{Level::Trace};
std::atomic<bool> g_has_sink{false};

// The sink lives behind a mutex: logging is for diagnostics, and serialising writes
// keeps sinks simple. The fast path never touches the mutex.
std::mutex& sink_mutex() {
  static auto* mu = new std::mutex;  // leaked: logging may happen during exit
  return *mu;
}
std::shared_ptr<Sink>& sink_slot() {
  static auto* slot = new std::shared_ptr<Sink>;
  return *slot;
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Off: return "off";
    case Level::Error: return "error";
    case Level::Warn: return "warn";
    case Level::Info: return "info";
    case Level::Debug: return "debug";
    case Level::Trace: return "trace";
  }
  return "?";
}

void set_sink(std::shared_ptr<Sink> sink) {
  // Declared outside the locked block so that the old sink, if this was its last owner, is
  // destroyed after the mutex is released.
  std::shared_ptr<Sink> old;
  {
    std::lock_guard lock(sink_mutex());
    old = std::move(sink_slot());
    sink_slot() = std::move(sink);
    g_has_sink.store(sink_slot() != nullptr, std::memory_order_release);
  }
}

void set_max_level(Level level) { g_max.store(level, std::memory_order_relaxed); }
Level max_level() { return g_max.load(std::memory_order_relaxed); }

bool enabled(Level level) {
  // Off is 0 and would pass the comparison below against any maximum, so it is excluded first.
  return level != Level::Off && g_has_sink.load(std::memory_order_acquire) &&
         static_cast<std::uint8_t>(level) <= static_cast<std::uint8_t>(max_level());
}

void emit(Level level, std::string_view target, std::string_view message) {
  if (!enabled(level)) return;
  std::lock_guard lock(sink_mutex());
  // Checked again because the sink may have been removed since enabled() looked.
  if (auto& sink = sink_slot()) sink->write(Record{level, target, message});
}

void CapturingSink::write(const Record& record) {
  std::lock_guard lock(mu_);
  records_.push_back({record.level, std::string(record.target), std::string(record.message)});
}

std::vector<CapturingSink::Captured> CapturingSink::records() const {
  std::lock_guard lock(mu_);
  return records_;
}

void CapturingSink::clear() {
  std::lock_guard lock(mu_);
  records_.clear();
}

ScopedCapture::ScopedCapture() : sink_(std::make_shared<CapturingSink>()) { set_sink(sink_); }
ScopedCapture::~ScopedCapture() { set_sink(nullptr); }

}  // namespace registro
