#pragma once
// The logging facade shared by every library: records carry a level, a target (the
// emitting module's path, e.g. "kardo::pagecache::snapshot") and a formatted message.
// No sink is installed by default, so libraries may log freely at no cost beyond one
// atomic load per call. Thread-safe: any thread may log, install a sink or change the
// maximum level at any time.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/core.h>

namespace registro {

enum class Level : std::uint8_t { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// Lower-case level name ("error", "warn", "info", "debug", "trace", "off").
std::string_view level_name(Level level);

struct Record {
  Level level;
  std::string_view target;
  std::string_view message;
};

// Receives every record that passes the maximum level. Called on the logging thread,
// one record at a time (the facade serialises calls), so a sink needs no lock of its own
// for its state unless it is also read elsewhere.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void write(const Record& record) = 0;
};

// Installs `sink` (null removes it). The facade shares ownership; the previous sink is
// released after any record being written to it has finished.
void set_sink(std::shared_ptr<Sink> sink);

// Records above `level` are dropped before formatting. Default: Trace (everything).
void set_max_level(Level level);
Level max_level();

// True when a record at `level` would reach a sink.
bool enabled(Level level);

// Formats nothing; hands an already formatted message to the sink.
void emit(Level level, std::string_view target, std::string_view message);

template <class... A>
inline void log(Level level, std::string_view target, fmt::format_string<A...> f, A&&... args) {
  if (!enabled(level)) return;
  emit(level, target, fmt::vformat(f, fmt::make_format_args(args...)));
}
template <class... A>
inline void error(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  log(Level::Error, target, f, std::forward<A>(args)...);
}
template <class... A>
inline void warn(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  log(Level::Warn, target, f, std::forward<A>(args)...);
}
template <class... A>
inline void info(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  log(Level::Info, target, f, std::forward<A>(args)...);
}
template <class... A>
inline void debug(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  log(Level::Debug, target, f, std::forward<A>(args)...);
}
template <class... A>
inline void trace(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  log(Level::Trace, target, f, std::forward<A>(args)...);
}

// Statement forms of `trace` and `debug` whose arguments are evaluated only when the
// record would reach a sink: for hot paths whose arguments are costly to build (a
// page's or a segment's debug text), since a plain call builds them before it can
// drop the record.
#define REGISTRO_TRACE(...)                                                         \
  do {                                                                              \
    if (::registro::enabled(::registro::Level::Trace)) ::registro::trace(__VA_ARGS__); \
  } while (false)
#define REGISTRO_DEBUG(...)                                                         \
  do {                                                                              \
    if (::registro::enabled(::registro::Level::Debug)) ::registro::debug(__VA_ARGS__); \
  } while (false)

// A sink that keeps every record in memory, for tests.
class CapturingSink final : public Sink {
 public:
  struct Captured {
    Level level;
    std::string target;
    std::string message;
  };
  void write(const Record& record) override;
  std::vector<Captured> records() const;  // a copy, safe to read while others log
  void clear();

 private:
  mutable std::mutex mu_;
  std::vector<Captured> records_;
};

// Installs a CapturingSink for its lifetime and restores "no sink" afterwards.
class ScopedCapture {
 public:
  ScopedCapture();
  ~ScopedCapture();
  ScopedCapture(const ScopedCapture&) = delete;
  ScopedCapture& operator=(const ScopedCapture&) = delete;
  CapturingSink& sink() { return *sink_; }

 private:
  std::shared_ptr<CapturingSink> sink_;
};

}  // namespace registro
