#version 450
#ifdef VULKAN
#define GRUPO set = 0,
#define VERTICE gl_VertexIndex
#else
#define GRUPO
#define VERTICE gl_VertexID
#endif
layout(std140, GRUPO binding = 2) uniform Uniforms {
  vec4 dst;  // x0, y0 (top-left), x1, y1 (bottom-right), normalised device coordinates
} u;
layout(location = 0) out vec2 uv;
void main() {
  const vec2 esquinas[6] = vec2[6](vec2(0.0, 0.0), vec2(1.0, 0.0), vec2(1.0, 1.0),
                                   vec2(0.0, 0.0), vec2(1.0, 1.0), vec2(0.0, 1.0));
  vec2 t = esquinas[VERTICE];
  gl_Position = vec4(u.dst.x + (u.dst.z - u.dst.x) * t.x, u.dst.y + (u.dst.w - u.dst.y) * t.y, 0.0, 1.0);
  uv = t;
}
