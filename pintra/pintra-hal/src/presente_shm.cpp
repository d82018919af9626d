// MIT-SHM presentation of CPU frames: damage between frames, the shared segment and the puts.
//
// Sections: damage; X errors during set-up; segment; presenter.
#include "pintra_hal/presente_shm.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace pintra_hal::shm {

// ---- damage ----

namespace {

[[noreturn]] void invariante(const char* m) {
  std::fputs(m, stderr);
  std::fputc('\n', stderr);
  std::abort();
}

// First and one-past-last differing column of a row that is known to differ.
std::pair<std::uint32_t, std::uint32_t> columnas(const std::uint32_t* a, const std::uint32_t* b, std::uint32_t w) {
  std::uint32_t x0 = 0, x1 = w;
  while (x0 < w && a[x0] == b[x0]) ++x0;
  while (x1 > x0 && a[x1 - 1] == b[x1 - 1]) --x1;
  return {x0, x1};
}

}  // namespace

std::vector<Rect> danos(std::span<const std::uint32_t> antes, std::span<const std::uint32_t> ahora,
                        std::uint32_t width, std::uint32_t height, std::uint32_t stride, std::uint32_t union_filas) {
  if (stride < width) invariante("shm::danos: stride shorter than a row");
  if (height > 0) {
    const std::size_t need = std::size_t(stride) * (height - 1) + width;
    if (antes.size() < need || ahora.size() < need) invariante("shm::danos: frame shorter than its size");
  }
  std::vector<Rect> out;
  if (width == 0) return out;
  // The open run: rows [y0, y1) with columns [x0, x1); y1 is one past its last changed row.
  bool abierto = false;
  std::uint32_t y0 = 0, y1 = 0, x0 = 0, x1 = 0;
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint32_t* a = antes.data() + std::size_t(y) * stride;
    const std::uint32_t* b = ahora.data() + std::size_t(y) * stride;
    if (std::memcmp(a, b, std::size_t(width) * 4) == 0) continue;
    const auto [c0, c1] = columnas(a, b, width);
    if (abierto && y - y1 < union_filas) {
      y1 = y + 1;
      x0 = std::min(x0, c0);
      x1 = std::max(x1, c1);
      continue;
    }
    if (abierto) out.push_back({x0, y0, x1 - x0, y1 - y0});
    abierto = true;
    y0 = y;
    y1 = y + 1;
    x0 = c0;
    x1 = c1;
  }
  if (abierto) out.push_back({x0, y0, x1 - x0, y1 - y0});
  return out;
}

// ---- X errors during set-up ----

namespace {

// Set-up requests can fail asynchronously (an attach to a remote server); Xlib's default
// handler would end the process, so set-up runs under this one and checks after a sync.
// UI thread only, like every other use of the connection.
int g_error_codigo = 0;
int anotar_error(Display*, XErrorEvent* e) {
  g_error_codigo = e->error_code;
  return 0;
}

struct BajoCaptura {
  explicit BajoCaptura(Display* dpy) : d(dpy) {
    XSync(d, False);
    g_error_codigo = 0;
    previo = XSetErrorHandler(anotar_error);
  }
  // The error code seen up to now (after a round trip), 0 for none.
  int error() {
    XSync(d, False);
    return g_error_codigo;
  }
  ~BajoCaptura() { XSetErrorHandler(previo); }
  Display* d;
  int (*previo)(Display*, XErrorEvent*) = nullptr;
};

}  // namespace

// ---- segment ----

struct PresentadorShm::Estado {
  Display* d = nullptr;
  Window win = 0;
  Visual* visual = nullptr;
  int depth = 0;
  GC gc = nullptr;
  XImage* img = nullptr;
  XShmSegmentInfo info{};
  std::uint32_t w = 0, h = 0;
  bool valido = false;    // the segment holds what the window shows
  bool en_vuelo = false;  // puts sent whose reading of the segment may not have finished
  std::thread llenado;    // faulting a new segment's pages in, off the frame's thread

  // Faults every page of the new segment in on a helper thread: the first whole put then
  // copies into resident memory instead of taking a fault per page while the frame waits.
  void llenar_en_fondo() {
    char* base = info.shmaddr;
    const std::size_t n = std::size_t(img->bytes_per_line) * h;
    llenado = std::thread([base, n] {
#ifdef MADV_POPULATE_WRITE
      if (madvise(base, n, MADV_POPULATE_WRITE) == 0) return;
#endif
      const auto pagina = std::size_t(sysconf(_SC_PAGESIZE));
      for (std::size_t i = 0; i < n; i += pagina) reinterpret_cast<volatile char*>(base)[i] = 0;
    });
  }
  // The segment is written or dropped only once its pages are in.
  void esperar_llenado() {
    if (llenado.joinable()) llenado.join();
  }

  // Waits until the server has read every put sent (a round trip), so the segment may be
  // written again.
  void esperar() {
    if (!en_vuelo) return;
    XSync(d, False);
    en_vuelo = false;
  }

  void soltar() {
    esperar_llenado();
    if (!img) return;
    esperar();
    XShmDetach(d, &info);
    XSync(d, False);
    img->data = nullptr;  // the segment is not Xlib's to free
    XDestroyImage(img);
    img = nullptr;
    shmdt(info.shmaddr);
    info = {};
    w = h = 0;
    valido = false;
  }

  std::expected<void, std::string> segmento(std::uint32_t ancho, std::uint32_t alto) {
    soltar();
    // The image keeps a pointer to `info` (Xlib reads the segment id through it at each put),
    // so the member itself is filled in.
    XShmSegmentInfo& si = info;
    si = {};
    XImage* im = XShmCreateImage(d, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &si, ancho, alto);
    if (!im) return std::unexpected(std::string("XShmCreateImage failed"));
    auto falla = [&](std::string why) -> std::expected<void, std::string> {
      im->data = nullptr;
      XDestroyImage(im);
      if (si.shmaddr && si.shmaddr != reinterpret_cast<char*>(-1)) shmdt(si.shmaddr);
      si = {};
      return std::unexpected(std::move(why));
    };
    if (im->bits_per_pixel != 32 || im->byte_order != LSBFirst || im->bytes_per_line != int(ancho * 4))
      return falla("the window's image layout is not packed 32-bit little-endian");
    si.shmid = shmget(IPC_PRIVATE, std::size_t(im->bytes_per_line) * alto, IPC_CREAT | 0600);
    if (si.shmid < 0) return falla(std::string("shmget: ") + std::strerror(errno));
    si.shmaddr = static_cast<char*>(shmat(si.shmid, nullptr, 0));
    // Marked for removal at once: the kernel frees it when both sides have detached, even
    // if this process ends abruptly.
    shmctl(si.shmid, IPC_RMID, nullptr);
    if (si.shmaddr == reinterpret_cast<char*>(-1)) return falla(std::string("shmat: ") + std::strerror(errno));
    si.readOnly = True;
    im->data = si.shmaddr;
    int err = 0;
    {
      BajoCaptura cap(d);
      err = XShmAttach(d, &si) ? cap.error() : -1;
    }
    if (err != 0) return falla("XShmAttach failed (X error " + std::to_string(err) + ")");
    img = im;
    w = ancho;
    h = alto;
    valido = false;
    llenar_en_fondo();
    return {};
  }

  std::uint32_t* pixeles() { return reinterpret_cast<std::uint32_t*>(info.shmaddr); }

  void poner(const Rect& r, std::span<const std::uint32_t> argb) {
    esperar_llenado();
    std::uint32_t* dst = pixeles();
    for (std::uint32_t y = r.y; y < r.y + r.h; ++y)
      std::memcpy(dst + std::size_t(y) * w + r.x, argb.data() + std::size_t(y) * w + r.x, std::size_t(r.w) * 4);
    XShmPutImage(d, win, gc, img, int(r.x), int(r.y), int(r.x), int(r.y), r.w, r.h, False);
  }
};

// ---- presenter ----

PresentadorShm::PresentadorShm(std::unique_ptr<Estado> e) : e_(std::move(e)) {}

PresentadorShm::~PresentadorShm() {
  if (!e_) return;
  e_->soltar();
  if (e_->gc) XFreeGC(e_->d, e_->gc);
}

std::expected<std::unique_ptr<PresentadorShm>, std::string> PresentadorShm::crear(void* display, unsigned long window) {
  auto* d = static_cast<Display*>(display);
  if (!d || window == 0) return std::unexpected(std::string("no X11 window"));
  if (!XShmQueryExtension(d)) return std::unexpected(std::string("the display has no MIT-SHM"));
  XWindowAttributes at{};
  if (!XGetWindowAttributes(d, window, &at)) return std::unexpected(std::string("XGetWindowAttributes failed"));
  // DirectColor (what SDL picks for gamma ramps) stores pixels as TrueColor does; the
  // window's colormap applies to a swap chain's pixels the same way.
  const Visual* v = at.visual;
  if (!v || (v->c_class != TrueColor && v->c_class != DirectColor) || (at.depth != 24 && at.depth != 32) ||
      v->red_mask != 0xff0000 || v->green_mask != 0xff00 || v->blue_mask != 0xff)
    return std::unexpected("the window's visual does not store 0x00RRGGBB pixels (depth " + std::to_string(at.depth) +
                           ", class " + std::to_string(v ? v->c_class : -1) + ")");
  auto e = std::make_unique<Estado>();
  e->d = d;
  e->win = window;
  e->visual = at.visual;
  e->depth = at.depth;
  e->gc = XCreateGC(d, window, 0, nullptr);
  // Attach a first segment now, so an unusable server is found at set-up, not at a frame.
  const auto w = static_cast<std::uint32_t>(std::max(at.width, 1)), h = static_cast<std::uint32_t>(std::max(at.height, 1));
  if (auto r = e->segmento(w, h); !r) {
    XFreeGC(d, e->gc);
    return std::unexpected(r.error());
  }
  return std::unique_ptr<PresentadorShm>(new PresentadorShm(std::move(e)));
}

std::expected<Puesta, std::string> PresentadorShm::presentar(std::span<const std::uint32_t> argb, std::uint32_t width,
                                                            std::uint32_t height, bool todo,
                                                            std::optional<Filas> cambiadas) {
  Estado& e = *e_;
  if (argb.size() < std::size_t(width) * height) invariante("PresentadorShm::presentar: frame shorter than its size");
  if (width == 0 || height == 0) return Puesta{};
  if (e.w != width || e.h != height) {
    if (auto r = e.segmento(width, height); !r) return std::unexpected(r.error());
  }
  std::vector<Rect> rs;
  if (todo || !e.valido) {
    rs.push_back({0, 0, width, height});
  } else if (cambiadas) {
    // Only the rows that may have changed are compared; the rectangles found are moved back
    // to frame rows.
    const std::uint32_t y0 = std::min(cambiadas->y, height), h = std::min(cambiadas->h, height - y0);
    const std::size_t desde = std::size_t(y0) * width, n = std::size_t(h) * width;
    rs = danos({e.pixeles() + desde, n}, argb.subspan(desde, n), width, h, width);
    for (auto& r : rs) r.y += y0;
  } else {
    rs = danos({e.pixeles(), std::size_t(width) * height}, argb, width, height, width);
  }
  // The segment is written only once the server has read the previous puts (usually long
  // done: the wait is then one short round trip, taken here rather than right after the put
  // so the frame reaches the server without waiting for it to finish copying).
  if (!rs.empty()) e.esperar();
  Puesta p;
  for (const auto& r : rs) {
    e.poner(r, argb);
    ++p.rects;
    p.pixels += std::uint64_t(r.w) * r.h;
  }
  if (p.rects) {
    XFlush(e.d);
    e.en_vuelo = true;
  }
  e.valido = true;
  return p;
}

}  // namespace pintra_hal::shm
