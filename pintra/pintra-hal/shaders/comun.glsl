// Shared by every shader of the layer: the binding of the source texture and sampler, which
// Vulkan takes as two bindings (0 and 1) and GL as one combined sampler on unit 0.
#ifdef VULKAN
#define GRUPO set = 0,
#define VERTICE gl_VertexIndex
layout(set = 0, binding = 0) uniform texture2D fuente_tex;
layout(set = 0, binding = 1) uniform sampler fuente_smp;
#define MUESTRA(uv) texture(sampler2D(fuente_tex, fuente_smp), uv)
#else
#define GRUPO
#define VERTICE gl_VertexID
layout(binding = 0) uniform sampler2D fuente_tex;
#define MUESTRA(uv) texture(fuente_tex, uv)
#endif
