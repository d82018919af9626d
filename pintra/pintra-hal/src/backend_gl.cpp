// The OpenGL 4.5 core backend through EGL and libepoxy: surfaceless without a display, the X11
// platform with one.
//
// WebGPU's conventions hold through glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE): normalised
// y = +1 lands on texture row 0, which is the top row for sampling, scissors and uploads alike.
// Presenting blits the swap texture onto the window's default framebuffer upside down, since
// that one keeps GL's bottom-left origin.
//
// Sections: 1 EGL display and contexts; 2 formats; 3 device; 4 surface; 5 adapter and instance.
#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <X11/Xlib.h>

#include <cstring>
#include <fmt/format.h>
#include <map>

#include "gpu_estado.hpp"

namespace pintra_hal::gpu::detail {

namespace {

// ---- 1. EGL display and contexts ----

struct PantallaGl {
  // EGL_NO_DISPLAY here doubles as the failure mark: abrir_pantalla puts it back whenever a step
  // fails, with the reason in error, so users test dpy before any EGL call.
  EGLDisplay dpy = EGL_NO_DISPLAY;
  EGLConfig config = nullptr;
  // Set from the argument before initialisation, so it can be true on a display that failed to
  // open; dpy decides whether the display is usable.
  bool x11 = false;
  std::string error;
};

// Does not return null: a failure comes back as a PantallaGl with no display and a reason. That
// lets the instance exist without EGL, list no adapters and report the text when a surface is
// requested.
std::shared_ptr<PantallaGl> abrir_pantalla(void* x11_display) {
  auto p = std::make_shared<PantallaGl>();
  // Queried on EGL_NO_DISPLAY because client extensions belong to EGL itself; the platform entry
  // points below need this one before any display exists.
  if (!epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_EXT_platform_base")) {
    p->error = "EGL sin EGL_EXT_platform_base";
    return p;
  }
  if (x11_display) {
    p->dpy = eglGetPlatformDisplayEXT(EGL_PLATFORM_X11_KHR, x11_display, nullptr);
    p->x11 = true;
  } else {
    p->dpy = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  }
  EGLint maj = 0, min = 0;
  if (p->dpy == EGL_NO_DISPLAY || !eglInitialize(p->dpy, &maj, &min)) {
    p->error = fmt::format("eglInitialize falló (0x{:x})", eglGetError());
    p->dpy = EGL_NO_DISPLAY;
    return p;
  }
  // eglCreateContext makes a context for the API bound on the calling thread, and that binding
  // starts as OpenGL ES, so desktop GL has to be chosen first.
  eglBindAPI(EGL_OPENGL_API);
  // The surface type is given even when surfaceless: leaving it out means EGL_WINDOW_BIT by
  // default, which would reject configs that cannot draw to windows. A mask of 0 accepts any
  // config.
  EGLint attrs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8,
                    EGL_SURFACE_TYPE, p->x11 ? EGL_WINDOW_BIT : 0, EGL_NONE};
  EGLint n = 0;
  if (!eglChooseConfig(p->dpy, attrs, &p->config, 1, &n) || n < 1) {
    p->error = "ninguna configuración EGL con OpenGL";
    p->dpy = EGL_NO_DISPLAY;
  }
  return p;
}

// Returns EGL_NO_CONTEXT on failure and leaves the EGL error for the caller to read. With robusto
// the context reports resets, which DeviceGl::perdida depends on; a driver may refuse those
// attributes, so AdapterGl::device retries without them.
EGLContext crear_contexto(PantallaGl& p, bool robusto) {
  std::vector<EGLint> a = {EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, 5, EGL_CONTEXT_OPENGL_PROFILE_MASK,
                           EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT};
  if (robusto) {
    a.insert(a.end(), {EGL_CONTEXT_OPENGL_ROBUST_ACCESS, EGL_TRUE, EGL_CONTEXT_OPENGL_RESET_NOTIFICATION_STRATEGY,
                       EGL_LOSE_CONTEXT_ON_RESET});
  }
  a.push_back(EGL_NONE);
  return eglCreateContext(p.dpy, p.config, EGL_NO_CONTEXT, a.data());
}

// ---- 2. formats ----

struct FormatoGl {
  // interno is the storage format for glTextureStorage2D; formato and tipo describe the CPU side
  // of uploads and readbacks.
  GLenum interno, formato, tipo;
};
FormatoGl formato_gl(TextureFormat f) {
  switch (f) {
    case TextureFormat::R8Unorm: return {GL_R8, GL_RED, GL_UNSIGNED_BYTE};
    case TextureFormat::Rgba8Unorm: return {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE};
    case TextureFormat::Rgba8UnormSrgb: return {GL_SRGB8_ALPHA8, GL_RGBA, GL_UNSIGNED_BYTE};
    // GL has no BGRA storage; the channel order only matters at the copies, which swizzle.
    case TextureFormat::Bgra8Unorm: return {GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE};
    case TextureFormat::Bgra8UnormSrgb: return {GL_SRGB8_ALPHA8, GL_BGRA, GL_UNSIGNED_BYTE};
    case TextureFormat::Rgb10a2Unorm: return {GL_RGB10_A2, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV};
    case TextureFormat::Rgba16Float: return {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT};
    case TextureFormat::Undefined: break;
  }
  // Undefined ends here. The zero internal format is not valid for glTextureStorage2D, so
  // DeviceGl::texture returns an error for it.
  return {0, 0, 0};
}

GLenum factor_gl(BlendFactor f) {
  switch (f) {
    case BlendFactor::Zero: return GL_ZERO;
    case BlendFactor::One: return GL_ONE;
    case BlendFactor::SrcAlpha: return GL_SRC_ALPHA;
    case BlendFactor::OneMinusSrcAlpha: return GL_ONE_MINUS_SRC_ALPHA;
  }
  return GL_ONE;
}

// GL objects belong to one context; deleting one makes that context current first, since
// several devices (contexts) may live in one process.
struct NativoGl : Nativo {
  // Plain handles, not owned: DeviceGl destroys the context, so an object has to be deleted while
  // its context still exists.
  EGLDisplay dpy = EGL_NO_DISPLAY;
  EGLContext ctx = EGL_NO_CONTEXT;
  void actual() const {
    // Switching contexts flushes the outgoing one, so nothing is done when the right one is
    // already current. No surface is bound, as rendering goes to framebuffer objects.
    if (ctx != EGL_NO_CONTEXT && eglGetCurrentContext() != ctx) eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, ctx);
  }
};
struct TexGl : NativoGl {
  GLuint id = 0;
  // Stays 0 until the texture is first used as a pass target; fbo_de creates it then, and it is
  // reused for as long as the texture lives.
  GLuint fbo = 0;
  ~TexGl() override {
    actual();
    if (fbo) glDeleteFramebuffers(1, &fbo);
    if (id) glDeleteTextures(1, &id);
  }
};
// Holds a copy of the texture's GL name and owns nothing, which is why it needs neither a context
// nor a destructor. The name is valid only while the texture lives.
struct VistaGl : Nativo {
  GLuint tex = 0;
};
struct SamplerGl : NativoGl {
  GLuint id = 0;
  ~SamplerGl() override {
    actual();
    glDeleteSamplers(1, &id);
  }
};
struct BufferGl : NativoGl {
  GLuint id = 0;
  ~BufferGl() override {
    actual();
    glDeleteBuffers(1, &id);
  }
};
struct PipelineGl : NativoGl {
  GLuint programa = 0;
  ~PipelineGl() override {
    actual();
    glDeleteProgram(programa);
  }
};
// Stands for objects with no GL counterpart here: layouts and bind groups. A pass reads the bind
// group entries straight from their descriptors when it draws.
struct VacioGl : Nativo {};

// Returns an empty string on success, with the shader in out for the caller to delete. On failure
// the shader is already deleted, out is 0 and the info log comes back, cut to 2047 characters.
std::string compilar(GLenum tipo, const std::string& texto, GLuint& out) {
  out = glCreateShader(tipo);
  const char* s = texto.c_str();
  glShaderSource(out, 1, &s, nullptr);
  glCompileShader(out);
  GLint ok = 0;
  glGetShaderiv(out, GL_COMPILE_STATUS, &ok);
  if (ok) return {};
  char log[2048] = {};
  glGetShaderInfoLog(out, sizeof log, nullptr, log);
  glDeleteShader(out);
  out = 0;
  return log;
}

// The result points into the module's own entry list, so it must not outlive the module; null when
// no entry has that name.
const ModuleState::Entrada* entrada(const ShaderModule& m, const std::string& n) {
  for (auto& e : m.s_->entries)
    if (e.name == n) return &e;
  return nullptr;
}

// ---- 3. device ----

class DeviceGl final : public BackendDevice {
 public:
  // Takes ownership of the context, which the destructor destroys. The state set here is set once
  // and relied on afterwards, so code that changes any of it must put it back, as present does
  // with GL_FRAMEBUFFER_SRGB.
  DeviceGl(std::shared_ptr<PantallaGl> p, EGLContext ctx, bool robusto) : p_(std::move(p)), ctx_(ctx), robusto_(robusto) {
    actual();
    glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
    glEnable(GL_FRAMEBUFFER_SRGB);
    // The core profile refuses to draw without a vertex array bound. This one has no attributes:
    // the vertex shaders have to build their positions from the vertex index.
    glCreateVertexArrays(1, &vao_);
    // The default alignment of 4 would misread tight rows: a 5-pixel R8 row takes 5 bytes, but GL
    // would step 8 to reach the next one.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
  }
  ~DeviceGl() override {
    actual();
    glDeleteVertexArrays(1, &vao_);
    // A context that is still current is only marked for deletion, so it is released first to make
    // the destroy take effect.
    eglMakeCurrent(p_->dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(p_->dpy, ctx_);
  }
  void actual() {
    if (eglGetCurrentContext() != ctx_) eglMakeCurrent(p_->dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, ctx_);
  }
  PantallaGl& pantalla() { return *p_; }
  EGLContext contexto() const { return ctx_; }

  std::expected<std::unique_ptr<Nativo>, std::string> texture(TextureState& t) override {
    actual();
    auto n = std::make_unique<TexGl>();
    n->dpy = p_->dpy;
    n->ctx = ctx_;
    glCreateTextures(GL_TEXTURE_2D, 1, &n->id);
    glTextureStorage2D(n->id, 1, formato_gl(t.desc.format).interno, GLsizei(t.desc.size.width), GLsizei(t.desc.size.height));
    // On this path the TexGl is destroyed with the return, and its destructor deletes the texture
    // name.
    if (auto e = glGetError(); e != GL_NO_ERROR) return std::unexpected(fmt::format("glTextureStorage2D: 0x{:x}", e));
    return n;
  }
  // Shares the texture's name, so a view samples with the format the texture was created with. No
  // GL call is made, hence no context switch.
  std::expected<std::unique_ptr<Nativo>, std::string> view(ViewState& v) override {
    auto n = std::make_unique<VistaGl>();
    n->tex = static_cast<TexGl&>(*v.texture.s_->nativo).id;
    return n;
  }
  std::expected<std::unique_ptr<Nativo>, std::string> sampler(SamplerState& s) override {
    actual();
    auto n = std::make_unique<SamplerGl>();
    n->dpy = p_->dpy;
    n->ctx = ctx_;
    glCreateSamplers(1, &n->id);
    auto dir = [](AddressMode m) {
      return GLint(m == AddressMode::Repeat ? GL_REPEAT : m == AddressMode::MirrorRepeat ? GL_MIRRORED_REPEAT : GL_CLAMP_TO_EDGE);
    };
    glSamplerParameteri(n->id, GL_TEXTURE_WRAP_S, dir(s.desc.address_u));
    glSamplerParameteri(n->id, GL_TEXTURE_WRAP_T, dir(s.desc.address_v));
    glSamplerParameteri(n->id, GL_TEXTURE_WRAP_R, dir(s.desc.address_w));
    // GL folds the minification and mipmap filters into one enum, so both are read together:
    // linear min with nearest mip gives GL_LINEAR_MIPMAP_NEAREST. Textures made here have one
    // level, so the mip half has no visible effect on them.
    bool lin_min = s.desc.min_filter == FilterMode::Linear, lin_mip = s.desc.mipmap_filter == FilterMode::Linear;
    glSamplerParameteri(n->id, GL_TEXTURE_MAG_FILTER, s.desc.mag_filter == FilterMode::Linear ? GL_LINEAR : GL_NEAREST);
    glSamplerParameteri(n->id, GL_TEXTURE_MIN_FILTER,
                        lin_min ? (lin_mip ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR_MIPMAP_NEAREST)
                                : (lin_mip ? GL_NEAREST_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST));
    glSamplerParameterf(n->id, GL_TEXTURE_MIN_LOD, s.desc.lod_min_clamp);
    glSamplerParameterf(n->id, GL_TEXTURE_MAX_LOD, s.desc.lod_max_clamp);
    return n;
  }
  std::expected<std::unique_ptr<Nativo>, std::string> buffer(BufferState& b) override {
    actual();
    auto n = std::make_unique<BufferGl>();
    n->dpy = p_->dpy;
    n->ctx = ctx_;
    glCreateBuffers(1, &n->id);
    // Immutable storage fixes the allowed uses at creation. GL_DYNAMIC_STORAGE_BIT is what lets
    // write_buffer call glNamedBufferSubData later; without it that call fails.
    GLbitfield flags = GL_DYNAMIC_STORAGE_BIT | ((b.desc.usage & BufferUsage::MapRead) ? GL_MAP_READ_BIT : 0);
    // GL rejects storage of size 0, so an empty buffer still gets 4 bytes. desc.size keeps the
    // requested size, and read_buffer goes by that.
    glNamedBufferStorage(n->id, GLsizeiptr(std::max<std::uint64_t>(b.desc.size, 4)), nullptr, flags);
    if (auto e = glGetError(); e != GL_NO_ERROR) return std::unexpected(fmt::format("glNamedBufferStorage: 0x{:x}", e));
    return n;
  }
  std::expected<std::unique_ptr<Nativo>, std::string> bgl(BglState&) override { return std::make_unique<VacioGl>(); }
  std::expected<std::unique_ptr<Nativo>, std::string> bind_group(BindGroupState&) override {
    return std::make_unique<VacioGl>();
  }
  std::expected<std::unique_ptr<Nativo>, std::string> pipeline_layout(PlState&) override {
    return std::make_unique<VacioGl>();
  }
  std::expected<std::unique_ptr<Nativo>, std::string> pipeline(PipelineState& p) override {
    actual();
    auto* ve = entrada(p.desc.vertex_module, p.desc.vertex_entry);
    auto* fe = entrada(p.desc.fragment_module, p.desc.fragment_entry);
    if (ve->glsl.empty() || fe->glsl.empty()) return std::unexpected(std::string("módulo sin GLSL para el backend GL"));
    GLuint vs = 0, fs = 0;
    if (auto e = compilar(GL_VERTEX_SHADER, ve->glsl, vs); !e.empty()) return std::unexpected("vértice: " + e);
    if (auto e = compilar(GL_FRAGMENT_SHADER, fe->glsl, fs); !e.empty()) {
      // No program holds the vertex shader yet, so it has to be deleted by hand when the fragment
      // shader fails.
      glDeleteShader(vs);
      return std::unexpected("fragmento: " + e);
    }
    auto n = std::make_unique<PipelineGl>();
    n->dpy = p_->dpy;
    n->ctx = ctx_;
    n->programa = glCreateProgram();
    glAttachShader(n->programa, vs);
    glAttachShader(n->programa, fs);
    glLinkProgram(n->programa);
    // An attached shader is only flagged by this call and goes away with the program, so both are
    // released here whether or not the link succeeds.
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = 0;
    glGetProgramiv(n->programa, GL_LINK_STATUS, &ok);
    if (!ok) {
      char log[2048] = {};
      glGetProgramInfoLog(n->programa, sizeof log, nullptr, log);
      // The failed program is deleted by PipelineGl's destructor as n goes out of scope.
      return std::unexpected(std::string("enlace: ") + log);
    }
    return n;
  }
  void write_buffer(BufferState& b, std::uint64_t offset, std::span<const std::byte> d) override {
    actual();
    glNamedBufferSubData(static_cast<BufferGl&>(*b.nativo).id, GLintptr(offset), GLsizeiptr(d.size()), d.data());
  }
  void write_texture(TextureState& t, Origin3d o, std::span<const std::byte> d, std::uint32_t bpr, Extent3d e) override {
    actual();
    auto f = formato_gl(t.desc.format);
    auto bpp = bytes_por_texel(t.desc.format);
    // GL counts the row length in pixels while bpr is in bytes: 256 bytes at 4 bytes a texel is 64
    // pixels. bpr must be a multiple of the texel size, since the division drops any remainder.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(bpr / bpp));
    glTextureSubImage2D(static_cast<TexGl&>(*t.nativo).id, 0, GLint(o.x), GLint(o.y), GLsizei(e.width),
                        GLsizei(e.height), f.formato, f.tipo, d.data());
    // Back to 0, meaning rows as wide as the upload, so that the setting does not leak into later
    // uploads on this context.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  }
  // Creates the texture's framebuffer on first use and keeps it in TexGl, which deletes it. The
  // device's context must be current.
  GLuint fbo_de(TextureState& t) {
    auto& n = static_cast<TexGl&>(*t.nativo);
    if (!n.fbo) {
      glCreateFramebuffers(1, &n.fbo);
      glNamedFramebufferTexture(n.fbo, GL_COLOR_ATTACHMENT0, n.id, 0);
    }
    return n.fbo;
  }
  // Replays the recorded passes and copies in order, buffer after buffer. GL runs commands in
  // issue order, so a copy sees the result of the passes recorded before it.
  void execute(std::span<const CommandBufferState* const> cbs) override {
    actual();
    glBindVertexArray(vao_);
    for (auto* cb : cbs)
      for (auto& c : cb->cmds) {
        if (auto* p = std::get_if<PassRec>(&c)) pase(*p);
        else copia(std::get<CopyRec>(c));
      }
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  }
  void pase(const PassRec& p) {
    // Only the first colour attachment is rendered to, and likewise only the first target's blend
    // and write mask are applied below.
    auto& a = p.attachments[0];
    auto& t = *a.view.s_->texture.s_;
    auto fbo = fbo_de(t);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
    glViewport(0, 0, GLsizei(t.desc.size.width), GLsizei(t.desc.size.height));
    // Clears obey the scissor and the colour mask, so both are opened up first; otherwise
    // LoadOp::Clear could leave part of the texture or some channels untouched.
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    // With any other load operation nothing is done here, and the draws land on what the texture
    // already holds.
    if (a.load == LoadOp::Clear) {
      GLfloat c[4] = {float(a.clear.r), float(a.clear.g), float(a.clear.b), float(a.clear.a)};
      glClearNamedFramebufferfv(fbo, GL_COLOR, 0, c);
    }
    glEnable(GL_SCISSOR_TEST);
    for (auto& d : p.draws) {
      auto& ps = *d.pipeline.s_;
      glUseProgram(static_cast<PipelineGl&>(*ps.nativo).programa);
      auto& tg = ps.desc.targets[0];
      if (tg.blend) {
        glEnable(GL_BLEND);
        glBlendEquation(GL_FUNC_ADD);
        glBlendFuncSeparate(factor_gl(tg.blend->color.src), factor_gl(tg.blend->color.dst), factor_gl(tg.blend->alpha.src),
                            factor_gl(tg.blend->alpha.dst));
      } else {
        glDisable(GL_BLEND);
      }
      glColorMask(tg.write_mask & 1, tg.write_mask & 2, tg.write_mask & 4, tg.write_mask & 8);
      // The scissor is top-left based, as are this context's window coordinates (see top).
      glScissor(GLint(d.scissor.x), GLint(d.scissor.y), GLsizei(d.scissor.w), GLsizei(d.scissor.h));
      // The group's index plays no part: binding numbers are used directly as GL texture units and
      // uniform buffer slots. Textures in two groups of one draw therefore need different binding
      // numbers, or the later group replaces the earlier one.
      for (auto& g : d.groups) {
        if (!g.s_) continue;
        // GL pairs a sampler with a texture unit, whereas here it is an entry of its own. It is
        // looked up before binding because it may come after the textures; one sampler serves all
        // textures of the group, the last if there are several. 0 leaves the texture's own
        // parameters in force.
        GLuint sampler = 0;
        for (auto& e : g.s_->desc.entries)
          if (e.sampler.s_) sampler = static_cast<SamplerGl&>(*e.sampler.s_->nativo).id;
        for (auto& e : g.s_->desc.entries) {
          if (e.view.s_) {
            glBindTextureUnit(e.binding, static_cast<VistaGl&>(*e.view.s_->nativo).tex);
            glBindSampler(e.binding, sampler);
          } else if (e.buffer.s_) {
            // A size of 0 means up to the end of the buffer: offset 64 in a 256-byte buffer binds
            // 192 bytes.
            auto tam = e.size ? e.size : e.buffer.s_->desc.size - e.offset;
            glBindBufferRange(GL_UNIFORM_BUFFER, e.binding, static_cast<BufferGl&>(*e.buffer.s_->nativo).id,
                              GLintptr(e.offset), GLsizeiptr(tam));
          }
        }
      }
      glDrawArraysInstancedBaseInstance(GL_TRIANGLES, GLint(d.first_vertex), GLsizei(d.vertices), GLsizei(d.instances),
                                        d.first_instance);
    }
    // present relies on this: a blit is clipped by the scissor, so one left enabled from the last
    // draw would cut the frame on the window.
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  }
  // Copies the whole of level 0 into the buffer on the GPU's side; read_buffer fetches the bytes
  // later.
  void copia(const CopyRec& c) {
    auto& t = *c.texture.s_;
    auto f = formato_gl(t.desc.format);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<BufferGl&>(*c.buffer.s_->nativo).id);
    // Pixels again, not bytes: 1280 bytes a row at 4 bytes a texel is 320 pixels, so a
    // 300-pixel-wide texture leaves 80 bytes of padding after each row.
    glPixelStorei(GL_PACK_ROW_LENGTH, GLint(c.bytes_per_row / bytes_por_texel(t.desc.format)));
    // With a pack buffer bound the last argument is an offset into it, so nullptr means its start.
    // GL refuses the copy if it would write past the size given.
    glGetTextureImage(static_cast<TexGl&>(*t.nativo).id, 0, f.formato, f.tipo, GLsizei(c.buffer.s_->desc.size), nullptr);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    // Must be unbound, or a later readback meant for CPU memory would take its pointer as an
    // offset into this buffer.
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  }
  void wait_idle() override {
    actual();
    glFinish();
  }
  std::vector<std::byte> read_buffer(BufferState& b) override {
    actual();
    glFinish();
    std::vector<std::byte> out(b.desc.size);
    glGetNamedBufferSubData(static_cast<BufferGl&>(*b.nativo).id, 0, GLsizeiptr(out.size()), out.data());
    return out;
  }
  // Returns the reason once the context has been reset, else nothing. A context made without reset
  // notification cannot tell, so it reports no loss.
  std::optional<std::string> perdida() override {
    if (!robusto_) return std::nullopt;
    actual();
    auto s = glGetGraphicsResetStatus();
    if (s == GL_NO_ERROR) return std::nullopt;
    return fmt::format("contexto GL reiniciado (0x{:x})", s);
  }

 private:
  std::shared_ptr<PantallaGl> p_;
  EGLContext ctx_;
  bool robusto_;
  GLuint vao_ = 0;
};

// ---- 4. surface ----

class SurfaceGl final : public BackendSurface {
 public:
  SurfaceGl(std::shared_ptr<PantallaGl> p, EGLSurface s, void* xdpy, unsigned long win)
      : p_(std::move(p)), s_(s), xdpy_(static_cast<Display*>(xdpy)), win_(win) {}
  ~SurfaceGl() override { eglDestroySurface(p_->dpy, s_); }
  SurfaceCapabilities capabilities(const AdapterState&) override {
    return {{TextureFormat::Bgra8Unorm, TextureFormat::Rgba8Unorm},
            {PresentMode::Fifo, PresentMode::Immediate},
            {CompositeAlphaMode::Opaque}};
  }
  // Allocates nothing: it records the device and the configuration, and the new size applies from
  // the next acquire. It must succeed before acquire or present, which use dev_ unchecked; dev_ is
  // borrowed, so the device has to outlive that use.
  std::optional<std::string> configure(DeviceState& d, const SurfaceConfiguration& c) override {
    auto* dev = dynamic_cast<DeviceGl*>(d.nativo.get());
    // The cast gives null for another backend's device. The display has to match too, since a
    // context can only be made current with surfaces of its own EGL display.
    if (!dev || &dev->pantalla() != p_.get()) return std::string("el device no es de esta pantalla EGL");
    dev_ = dev;
    config_ = c;
    return std::nullopt;
  }
  // There is no real swap chain: each call makes a fresh RGBA8 texture of the configured size, and
  // present later blits it to the window. Ownership goes to the caller through textura.
  Adquirida acquire() override {
    Adquirida a;
    XWindowAttributes at{};
    if (!XGetWindowAttributes(xdpy_, win_, &at)) return a;  // Lost
    if (at.map_state != IsViewable) {
      a.status = SurfaceStatus::Occluded;
      return a;
    }
    dev_->actual();
    auto n = std::make_unique<TexGl>();
    n->dpy = p_->dpy;
    n->ctx = dev_->contexto();
    glCreateTextures(GL_TEXTURE_2D, 1, &n->id);
    glTextureStorage2D(n->id, 1, GL_RGBA8, GLsizei(config_.width), GLsizei(config_.height));
    a.textura = std::move(n);
    // A window whose size no longer matches still gets a usable frame: configured at 800x600 and
    // now 801x600, it reports Suboptimal and the texture stays 800x600.
    a.status = (std::uint32_t(at.width) == config_.width && std::uint32_t(at.height) == config_.height)
                   ? SurfaceStatus::Good
                   : SurfaceStatus::Suboptimal;
    return a;
  }
  void present(TextureState& t) override {
    auto& n = static_cast<TexGl&>(*t.nativo);
    // The window's default framebuffer, written below as framebuffer 0, is reachable only while
    // its surface is current. The swap interval also applies to the current surface, so this comes
    // first.
    eglMakeCurrent(p_->dpy, s_, s_, dev_->contexto());
    eglSwapInterval(p_->dpy, config_.present_mode == PresentMode::Immediate ? 0 : 1);
    GLuint fbo = 0;
    glCreateFramebuffers(1, &fbo);
    glNamedFramebufferTexture(fbo, GL_COLOR_ATTACHMENT0, n.id, 0);
    auto w = GLint(config_.width), h = GLint(config_.height);
    // Texture row 0 is the top of the image; the window's row 0 is its bottom. The bytes go
    // across as they are: a window buffer that takes sRGB must not encode them again.
    glDisable(GL_FRAMEBUFFER_SRGB);
    // The swapped destination rows do the flip: with h = 600, source row 0 lands on window row
    // 599, its top line. Both rectangles have the same size, so nothing is scaled.
    glBlitNamedFramebuffer(fbo, 0, 0, 0, w, h, 0, h, w, 0, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    eglSwapBuffers(p_->dpy, s_);
    glEnable(GL_FRAMEBUFFER_SRGB);
    glDeleteFramebuffers(1, &fbo);
    // The surface is let go explicitly because actual() compares contexts only and would not
    // notice that the window is still bound.
    eglMakeCurrent(p_->dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, dev_->contexto());
  }
  const PantallaGl* pantalla() const { return p_.get(); }

 private:
  std::shared_ptr<PantallaGl> p_;
  EGLSurface s_;
  Display* xdpy_;
  unsigned long win_;
  DeviceGl* dev_ = nullptr;
  SurfaceConfiguration config_;
};

// ---- 5. adapter and instance ----

class AdapterGl final : public BackendAdapter {
 public:
  AdapterGl(std::shared_ptr<PantallaGl> p, AdapterInfo i, Limits l) : p_(std::move(p)), info_(std::move(i)), lim_(l) {}
  AdapterInfo info() override { return info_; }
  Limits limits() override { return lim_; }
  // Compares the PantallaGl objects themselves: a surface is presentable only if it came from the
  // same instance as this adapter.
  bool presenta_a(const SurfaceState& s) override {
    auto* gs = dynamic_cast<const SurfaceGl*>(s.nativo.get());
    return gs && gs->pantalla() == p_.get();
  }
  // The descriptor is not consulted. Robust access is tried first, and the flag handed to DeviceGl
  // records which kind of context was obtained, so that perdida knows whether it may ask for
  // resets.
  std::expected<std::unique_ptr<BackendDevice>, std::string> device(const DeviceDescriptor&) override {
    bool robusto = true;
    auto ctx = crear_contexto(*p_, true);
    if (ctx == EGL_NO_CONTEXT) {
      robusto = false;
      ctx = crear_contexto(*p_, false);
    }
    if (ctx == EGL_NO_CONTEXT) return std::unexpected(fmt::format("eglCreateContext 4.5 core falló (0x{:x})", eglGetError()));
    return std::make_unique<DeviceGl>(p_, ctx, robusto);
  }

 private:
  std::shared_ptr<PantallaGl> p_;
  AdapterInfo info_;
  Limits lim_;
};

// Serves at most one adapter, described on first request and then kept. A failed attempt is not
// remembered, so the next call tries again.
class InstanciaGl final : public BackendInstance {
 public:
  explicit InstanciaGl(std::shared_ptr<PantallaGl> p) : p_(std::move(p)) {}
  std::vector<std::shared_ptr<BackendAdapter>> adapters() override {
    if (p_->dpy == EGL_NO_DISPLAY) return {};
    if (!adapter_) {
      // Describe the adapter from a throw-away context.
      auto ctx = crear_contexto(*p_, false);
      if (ctx == EGL_NO_CONTEXT) return {};
      auto prev = eglGetCurrentContext();
      eglMakeCurrent(p_->dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, ctx);
      AdapterInfo inf;
      inf.backend = Backend::Gl;
      inf.name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
      inf.driver = reinterpret_cast<const char*>(glGetString(GL_VERSION));
      // These are Mesa's software rasterisers, recognised by the renderer string; any other
      // renderer is reported as Other, as GL does not say whether a GPU is discrete or integrated.
      bool cpu = inf.name.find("llvmpipe") != std::string::npos || inf.name.find("softpipe") != std::string::npos ||
                 inf.name.find("swrast") != std::string::npos;
      inf.device_type = cpu ? DeviceType::Cpu : DeviceType::Other;
      Limits l;
      GLint v = 0;
      glGetIntegerv(GL_MAX_TEXTURE_SIZE, &v);
      l.max_texture_dimension_1d = l.max_texture_dimension_2d = std::uint32_t(v);
      glGetIntegerv(GL_MAX_3D_TEXTURE_SIZE, &v);
      l.max_texture_dimension_3d = std::uint32_t(v);
      eglMakeCurrent(p_->dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      eglDestroyContext(p_->dpy, ctx);
      if (prev != EGL_NO_CONTEXT) eglMakeCurrent(eglGetCurrentDisplay(), EGL_NO_SURFACE, EGL_NO_SURFACE, prev);
      adapter_ = std::make_shared<AdapterGl>(p_, inf, l);
    }
    return {adapter_};
  }
  std::expected<std::unique_ptr<BackendSurface>, std::string> surface(const SurfaceTarget& t) override {
    if (p_->dpy == EGL_NO_DISPLAY) return std::unexpected("EGL: " + p_->error);
    if (!p_->x11 || !t.x11_display || !t.x11_window)
      return std::unexpected(std::string("EGL: la instancia GL no tiene pantalla X11 o falta la ventana"));
    // The platform variant of this call takes a pointer to the window id, not the id itself, hence
    // the local; it is needed only during the call.
    EGLNativeWindowType w = t.x11_window;
    auto s = eglCreatePlatformWindowSurfaceEXT(p_->dpy, p_->config, &w, nullptr);
    if (s == EGL_NO_SURFACE) return std::unexpected(fmt::format("eglCreatePlatformWindowSurface falló (0x{:x})", eglGetError()));
    return std::make_unique<SurfaceGl>(p_, s, t.x11_display, t.x11_window);
  }

 private:
  std::shared_ptr<PantallaGl> p_;
  std::shared_ptr<AdapterGl> adapter_;
};

}  // namespace

// Always gives an instance, even when EGL cannot be opened; the failure shows up as an empty
// adapter list and as the error text from surface.
std::unique_ptr<BackendInstance> instancia_gl(const InstanceDescriptor& d) {
  return std::make_unique<InstanciaGl>(abrir_pantalla(d.display));
}

}  // namespace pintra_hal::gpu::detail
