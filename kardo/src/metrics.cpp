#include "kardo/metrics.hpp"

#include <cstdlib>
#include <new>
#include <utility>

namespace kardo::histogram {

Histogram::Histogram() {
  // calloc: zeroed pages without touching them; an all-zero atomic is a zero counter.
  void* mem = std::calloc(kBuckets, sizeof(std::atomic<std::uint64_t>));
  if (mem == nullptr) throw std::bad_alloc();
  buckets_ = static_cast<std::atomic<std::uint64_t>*>(mem);
}

Histogram::Histogram(Histogram&& other) noexcept
    : buckets_(std::exchange(other.buckets_, nullptr)),
      sum_(other.sum_.load()),
      count_(other.count_.load()) {}

Histogram::~Histogram() { std::free(buckets_); }

std::string Histogram::debug() const {
  // Nothing is ever recorded, so every percentile reads as NaN.
  static const char* const kPercentiles[] = {"0",  "50", "75",   "90",    "95",
                                             "97.5", "99", "99.9", "99.99", "100"};
  std::string out = "Histogramgram[";
  for (const char* p : kPercentiles) {
    out += '(';
    out += p;
    out += " -> NaN) ";
  }
  out += ']';
  return out;
}

}  // namespace kardo::histogram

namespace kardo::metrics {

Metrics init_metrics() { return Metrics::make_default(); }

}  // namespace kardo::metrics
