#pragma once
// The engine-wide metrics record, created on first use through the lazy global `M` and
// never recorded into: touching it only creates it. Lives until the process ends.

#include <atomic>
#include <cstdint>
#include <string>

#include "kardo/lazy.hpp"

namespace kardo::histogram {

class Histogram {
 public:
  static constexpr std::size_t kBuckets = 65536;
  Histogram();  // zeroed buckets (allocated zeroed), sum 0, count 0
  Histogram(Histogram&& other) noexcept;
  Histogram(const Histogram&) = delete;
  Histogram& operator=(const Histogram&) = delete;
  ~Histogram();

  std::uint64_t bucket(std::size_t i) const { return buckets_[i].load(std::memory_order_relaxed); }
  // "Histogramgram[(0 -> NaN) (50 -> NaN) ... (100 -> NaN) ]"
  std::string debug() const;

 private:
  std::atomic<std::uint64_t>* buckets_;
  std::atomic<std::uint64_t> sum_{0};
  std::atomic<std::uint64_t> count_{0};
};

}  // namespace kardo::histogram

namespace kardo::metrics {

struct alignas(128) PaddedCounter {
  std::atomic<std::uint64_t> value{0};
};

struct Metrics {
  static constexpr std::size_t kCounters = 9;
  static constexpr std::size_t kHistograms = 41;
  PaddedCounter counters[kCounters];
  histogram::Histogram histograms[kHistograms];

  static Metrics make_default() { return Metrics(); }
};

Metrics init_metrics();
inline constinit lazy::Lazy<Metrics> M{&init_metrics};

}  // namespace kardo::metrics
