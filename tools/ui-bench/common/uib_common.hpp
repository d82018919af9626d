// Shared by the peer apps of ui-bench: the scene parameters every toolkit draws the same
// way, and the event log the driver reads. Every log line goes to standard output, is
// flushed at once (the driver may end the app at any moment) and carries CLOCK_MONOTONIC
// nanoseconds, the clock the driver reads too:
//   renderer <text>            once, which renderer the toolkit ended up with
//   input <ns> <kind>          the app received an input event (wheel, motion)
//   present <ns> <allocs>      a frame was handed to the window system; <allocs> is the
//                              process-wide count of malloc/calloc/realloc calls so far
// Single-threaded: call from the UI thread only.
#pragma once

#include <cstdint>
#include <string>

namespace uib {

inline constexpr int kWidth = 1280;
inline constexpr int kHeight = 800;
inline constexpr int kListRows = 10000;
inline constexpr int kGridCols = 25;
inline constexpr int kGridRows = 20;  // 25 x 20 = 500 buttons

enum class Scene { List, Grid, Idle };

// Parses "--scene list|grid|idle"; exits with code 2 and a usage line on anything else.
Scene parse_scene(int argc, char** argv, const char* app_name);

std::uint64_t now_ns();
std::uint64_t alloc_count();

void log_renderer(const std::string& text);
void log_input(const char* kind);
void log_present();

// Texts of row r: "Row 00042" and a second column that varies in length.
std::string row_name(int r);
std::string row_detail(int r);

}  // namespace uib
