#pragma once
// pintra_hal::aviso — the toolkit's warning writer: one diagnostic line at a time to
// standard error. Any thread may call it; each line is written under one lock, so lines
// never interleave. The first write that finds the pipe behind standard error broken
// mutes every later diagnostic for the life of the process (the program goes on; SIGPIPE
// is ignored from the first use, so the broken pipe is an error code, not a signal).

#include <atomic>
#include <string_view>

namespace pintra_hal::aviso {

// False at start; once true, every diagnostic is dropped.
extern std::atomic<bool> ENMUDECIDO;

// Writes `message` and a line feed to standard error unless muted. Never fails.
void escribir(std::string_view message);
// Whether diagnostics are muted.
bool enmudecido();
// Sets SIGPIPE to be ignored (idempotent); escribir does it on first use, the run loop at start.
void ignorar_sigpipe();

}  // namespace pintra_hal::aviso
