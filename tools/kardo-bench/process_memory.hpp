#pragma once
// kardo-bench: this process's peak resident set size, and restarting its count, so the
// peak of each group of timed rows is measured apart from the ones before.

#include <cstdint>

namespace kbench {

// VmHWM of this process in bytes (0 when /proc is not readable).
std::uint64_t peak_rss_bytes();

// Restarts the peak at the current resident size (writes 5 to /proc/self/clear_refs);
// false when the kernel refuses, the peak then counts from the start of the process.
bool restart_peak_rss();

}  // namespace kbench
