#version 450
// The source sampled at the interpolated coordinate: the overlay's and the blitter's fragment.
//@comun
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 color;
void main() { color = MUESTRA(uv); }
