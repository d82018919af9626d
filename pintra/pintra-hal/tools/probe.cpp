// pintra-gpu-probe: brings the GPU layer up and reports what it found.
//
//   pintra-gpu-probe [--backend vk|gl|env] [--offscreen] [--check-passes] [--frames N]
//
// --backend    vk or gl sets PINTRA_GPU_BACKEND for this run; env (default) keeps the environment.
// --offscreen  no window; otherwise an X11 window on $DISPLAY gets a surface and N frames.
// --check-passes  runs blur, colour filter and overlay on a pattern, reads the result back and
//              compares it with the CPU reference (at most 1/255 apart).
// Windowed, every frame uploads two greys (128 above, 64 below), presents them and reads the
// window back through X11: a swap-chain format that encoded the colours a second time would
// show up brighter, a flipped presentation upside down.
// Exit status: 0 all good, 1 a check failed, 2 no device or no surface, 64 bad usage.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "pintra_hal/compositores.hpp"
#include "pintra_hal/lectura.hpp"
#include "pintra_hal/referencia.hpp"
#include "pintra_hal/subida.hpp"
#include "pintra_hal/surface.hpp"

namespace {

using namespace pintra_hal;

int uso() {
  std::fputs("uso: pintra-gpu-probe [--backend vk|gl|env] [--offscreen] [--check-passes] [--frames N]\n", stderr);
  return 64;
}

bool revisar_pases(const Hal& hal) {
  constexpr std::uint32_t W = 96, H = 64;
  BlurCompositor blur(hal.device);
  ColorFilterCompositor filtro(hal.device);
  OverlayCompositor over(hal.device);
  auto im = referencia::patron(W, H);
  auto fuente = referencia::patron(24, 16, false);
  auto t = lectura::textura_con(hal, im, "pintra-probe-destino");
  auto s = lectura::textura_con(hal, fuente, "pintra-probe-fuente");
  const Rect rb{-6, 20, 50, 60};
  const Rect rf{40, -4, 80, 30};
  const ColorMatrix m{0.393f, 0.769f, 0.189f, 0, 0,   0.349f, 0.686f, 0.168f, 0, 0,
                      0.272f, 0.534f, 0.131f, 0, 0.1f, 0,      0,      0,      1, 0};
  auto enc = hal.device.create_command_encoder("pintra-probe");
  auto v = t.create_view();
  blur.blur(hal.device, hal.queue, enc, v, W, H, rb, 3.0f);
  filtro.apply(hal.device, hal.queue, enc, v, W, H, rf, m);
  over.composite_rect(hal.device, hal.queue, enc, v, s.create_view(), {60, 40, 24, 16}, W, H);
  hal.queue.submit(enc.finish());
  auto got = lectura::leer(hal, t);
  auto want = referencia::overlay(referencia::filtro(referencia::blur(im, rb, 3.0f), rf, m), fuente, 60, 40);
  auto d = referencia::comparar(got, want);
  std::printf("pases: %s (diferencia máxima %d/255 en x=%u y=%u canal %u)\n", d.maxima <= 1 ? "ok" : "MAL", d.maxima,
              d.x, d.y, d.canal);
  return d.maxima <= 1;
}

struct VentanaX11 : Ventana {
  Display* dpy = nullptr;
  ::Window win = 0;
  std::uint32_t w = 160, h = 120;
  gpu::SurfaceTarget objetivo() const override { return {dpy, win, 0}; }
  std::pair<std::uint32_t, std::uint32_t> tamano_interior() const override { return {w, h}; }
};

// Presents `frames` frames of a known grey and checks what X shows. The device is brought up
// again for the window (the GL backend needs the X display when its instance is made).
int con_ventana(int frames) {
  auto v = std::make_shared<VentanaX11>();
  v->dpy = XOpenDisplay(nullptr);
  if (!v->dpy) {
    std::puts("ventana: no hay DISPLAY");
    return 2;
  }
  v->win = XCreateSimpleWindow(v->dpy, DefaultRootWindow(v->dpy), 0, 0, v->w, v->h, 0, 0, 0);
  XSelectInput(v->dpy, v->win, StructureNotifyMask);
  XMapWindow(v->dpy, v->win);
  for (XEvent e;;) {
    XNextEvent(v->dpy, &e);
    if (e.type == MapNotify) break;
  }
  int rc = 0;
  {
    auto par = Hal::recreate_for_window(v);
    if (!par) {
      std::printf("ventana: %s\n", par.error().display().c_str());
      return 2;
    }
    auto& hal = par->first;
    auto* ws = &par->second;
    std::printf("ventana: formato %s, modo %s\n", std::string(gpu::nombre(ws->configuracion().format)).c_str(),
                std::string(gpu::nombre(ws->configuracion().present_mode)).c_str());
    std::vector<std::uint32_t> gris(std::size_t(v->w) * v->h, 0xFF808080u);
    std::fill(gris.begin() + std::ptrdiff_t(v->w * (v->h / 2)), gris.end(), 0xFF404040u);
    for (int i = 0; i < frames; ++i) {
      auto f = ws->acquire();
      if (!f) {
        std::printf("ventana: acquire: %s\n", f.error().display().c_str());
        return 2;
      }
      if (auto r = subida::render_to_view(hal.queue, f->render_view, gris, f->width, f->height, f->width); !r) {
        std::printf("ventana: %s\n", r.error().c_str());
        return 1;
      }
      ws->present(std::move(*f), hal);
    }
    hal.queue.wait_idle();
    XSync(v->dpy, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    XImage* img = XGetImage(v->dpy, v->win, 0, 0, v->w, v->h, AllPlanes, ZPixmap);
    if (!img) {
      std::puts("ventana: XGetImage falló");
      rc = 1;
    } else {
      for (auto [y, esperado] : {std::pair{v->h / 4, 128u}, std::pair{v->h * 3 / 4, 64u}}) {
        auto p = XGetPixel(img, int(v->w / 2), int(y));
        unsigned r = unsigned(p >> 16) & 0xFF, g = unsigned(p >> 8) & 0xFF, b = unsigned(p) & 0xFF;
        auto cerca = [&](unsigned c) { return c + 1 >= esperado && c <= esperado + 1; };
        bool ok = cerca(r) && cerca(g) && cerca(b);
        std::printf("ventana: píxel (%u, %u) %u,%u,%u: %s\n", v->w / 2, y, r, g, b,
                    ok ? "ok" : "MAL (¿doble codificación sRGB o imagen invertida?)");
        if (!ok) rc = 1;
      }
      XDestroyImage(img);
    }
  }
  XDestroyWindow(v->dpy, v->win);
  XCloseDisplay(v->dpy);
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  std::string backend = "env";
  bool offscreen = false, pases = false;
  int frames = 3;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--backend" && i + 1 < argc) backend = argv[++i];
    else if (a == "--offscreen") offscreen = true;
    else if (a == "--check-passes") pases = true;
    else if (a == "--frames" && i + 1 < argc) frames = std::atoi(argv[++i]);
    else return uso();
  }
  if (backend == "vk") ::setenv("PINTRA_GPU_BACKEND", "vulkan", 1);
  else if (backend == "gl") ::setenv("PINTRA_GPU_BACKEND", "gl", 1);
  else if (backend != "env") return uso();

  auto hal = Hal::new_inner(nullptr);
  if (!hal) {
    std::printf("bring-up: %s\n", hal.error().display().c_str());
    return 2;
  }
  auto inf = hal->adapter.info();
  std::printf("adapter: %s (%s, %s; %s)\n", inf.name.c_str(), std::string(gpu::nombre(inf.backend)).c_str(),
              std::string(gpu::nombre(inf.device_type)).c_str(), inf.driver.c_str());
  auto l = hal->device.limits();
  std::printf("límites: 2D %u, 1D %u, 3D %u\n", l.max_texture_dimension_2d, l.max_texture_dimension_1d,
              l.max_texture_dimension_3d);
  int rc = 0;
  if (pases && !revisar_pases(*hal)) rc = 1;
  if (!offscreen) rc = std::max(rc, con_ventana(frames));
  if (hal->perdido->load()) {
    std::puts("device perdido");
    rc = std::max(rc, 1);
  }
  return rc;
}
