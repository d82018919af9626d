#version 450
//@comun
layout(std140, GRUPO binding = 2) uniform BlurParams {
  vec2 direction;
  vec2 pixel_size;
  float sigma;
  float radius;
  vec2 _pad;
} p;
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 color;
void main() {
  vec2 paso = p.direction * p.pixel_size;
  int r = int(p.radius);
  vec4 acc = vec4(0.0);
  float suma = 0.0;
  for (int i = -r; i <= r; ++i) {
    float w = exp(-float(i * i) / (2.0 * p.sigma * p.sigma));
    acc += MUESTRA(uv + paso * float(i)) * w;
    suma += w;
  }
  color = acc / suma;
}
