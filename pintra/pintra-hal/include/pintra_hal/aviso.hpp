// The toolkit's warning writer: one line per message on standard error.
// Any thread may write; lines never interleave. After the first broken-pipe write every later
// message is dropped for the rest of the process.
#pragma once

#include <atomic>
#include <string_view>

namespace pintra_hal::aviso {

extern std::atomic<bool> ENMUDECIDO;

// Writes the message and a line feed unless muted.
void escribir(std::string_view mensaje);
bool enmudecido();

}  // namespace pintra_hal::aviso
