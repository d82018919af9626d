#version 450
//@comun
layout(std140, GRUPO binding = 2) uniform ColorParams {
  vec4 r;
  vec4 g;
  vec4 b;
  vec4 a;
  vec4 bias;
} p;
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 color;
void main() {
  vec4 c = MUESTRA(uv);
  color = clamp(vec4(dot(p.r, c), dot(p.g, c), dot(p.b, c), dot(p.a, c)) + p.bias, 0.0, 1.0);
}
