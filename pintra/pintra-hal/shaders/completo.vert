#version 450
// The full-target triangle: its visible part covers the target exactly, each fragment samples
// the texel under it (texture v grows downwards, as the target's rows do).
#ifdef VULKAN
#define VERTICE gl_VertexIndex
#else
#define VERTICE gl_VertexID
#endif
layout(location = 0) out vec2 uv;
void main() {
  vec2 c = VERTICE == 0 ? vec2(-1.0, -1.0) : (VERTICE == 1 ? vec2(3.0, -1.0) : vec2(-1.0, 3.0));
  gl_Position = vec4(c, 0.0, 1.0);
  uv = vec2((c.x + 1.0) * 0.5, (1.0 - c.y) * 0.5);
}
