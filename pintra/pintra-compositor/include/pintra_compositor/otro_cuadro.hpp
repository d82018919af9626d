#pragma once
// A request for one more frame from inside a frame. A painter that stores what it measured
// for the next frame's view (a size cell) asks for that frame when the value changed, so a
// size change shows without waiting for the next input. The runtime takes the request
// after painting. Any thread (one flag for the process).

namespace pintra_compositor::otro_cuadro {

// Asks for one more frame.
void pedir();
// Whether a frame was asked for since the last call; clears the request.
bool tomar();

}  // namespace pintra_compositor::otro_cuadro
