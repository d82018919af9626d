// Damage between frames, and MIT-SHM puts read back from the window (the X11 cases need a
// display: ctest runs them under a private Xvfb through con_xvfb.sh).
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <vector>

#include "pintra_hal/presente_shm.hpp"

namespace pintra_hal::shm {
namespace {

// A w x h frame filled with a pattern that differs in every pixel, alpha opaque.
std::vector<std::uint32_t> patron(std::uint32_t w, std::uint32_t h, std::uint32_t semilla) {
  std::vector<std::uint32_t> v(std::size_t(w) * h);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = 0xff000000u | ((i * 2654435761u + semilla) & 0xffffffu);
  return v;
}

// Paints rectangle r of `v` (row length w) with a colour no pattern pixel starts as.
void pintar(std::vector<std::uint32_t>& v, std::uint32_t w, Rect r, std::uint32_t c) {
  for (std::uint32_t y = r.y; y < r.y + r.h; ++y)
    for (std::uint32_t x = r.x; x < r.x + r.w; ++x) v[std::size_t(y) * w + x] = c ^ v[std::size_t(y) * w + x] ^ 0x10101;
}

struct CasoDanos {
  const char* nombre;
  std::vector<Rect> cambios;
  std::uint32_t union_filas;
  std::vector<Rect> esperado;
};

TEST(Danos, RectangulosCubrenLosCambiosYNadaMas) {
  constexpr std::uint32_t W = 40, H = 30;
  const std::vector<CasoDanos> casos = {
      {"iguales", {}, 8, {}},
      {"un pixel", {{5, 7, 1, 1}}, 8, {{5, 7, 1, 1}}},
      {"esquinas", {{0, 0, 1, 1}, {39, 29, 1, 1}}, 8, {{0, 0, 1, 1}, {39, 29, 1, 1}}},
      {"filas cercanas se unen", {{2, 3, 4, 2}, {10, 8, 3, 1}}, 8, {{2, 3, 11, 6}}},
      {"filas lejanas no", {{2, 3, 4, 2}, {10, 20, 3, 1}}, 8, {{2, 3, 4, 2}, {10, 20, 3, 1}}},
      {"sin union", {{2, 3, 4, 1}, {2, 4, 4, 1}, {2, 6, 4, 1}}, 1, {{2, 3, 4, 2}, {2, 6, 4, 1}}},
      {"todo", {{0, 0, W, H}}, 8, {{0, 0, W, H}}},
  };
  const auto antes = patron(W, H, 1);
  for (const auto& c : casos) {
    auto ahora = antes;
    for (const auto& r : c.cambios) pintar(ahora, W, r, 0x00123456);
    EXPECT_EQ(danos(antes, ahora, W, H, W, c.union_filas), c.esperado) << c.nombre;
  }
}

TEST(Danos, RespetaElStride) {
  // Two 4x3 frames in rows of 6 pixels: what lies past the width never counts.
  std::vector<std::uint32_t> a(6 * 3, 0), b(6 * 3, 0);
  b[4] = b[5] = b[6 + 5] = 9;  // past the width
  EXPECT_TRUE(danos(a, b, 4, 3, 6).empty());
  b[2 * 6 + 1] = 9;
  EXPECT_EQ(danos(a, b, 4, 3, 6), (std::vector<Rect>{{1, 2, 1, 1}}));
}

TEST(DanosMuerte, FrameCortoDetiene) {
  std::vector<std::uint32_t> a(10), b(10);
  EXPECT_DEATH(danos(a, b, 4, 3, 4), "shm::danos: frame shorter than its size");
}

// ---- on a window ----

class PresenteShmX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    d_ = XOpenDisplay(nullptr);
    if (!d_) GTEST_SKIP() << "no X display";
    win_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, W, H, 0, 0, 0);
    XSelectInput(d_, win_, StructureNotifyMask);
    XMapWindow(d_, win_);
    for (XEvent e;;) {
      XNextEvent(d_, &e);
      if (e.type == MapNotify) break;
    }
  }
  void TearDown() override {
    if (!d_) return;
    XDestroyWindow(d_, win_);
    XCloseDisplay(d_);
  }
  // The window's pixels as 0x00RRGGBB.
  std::vector<std::uint32_t> leer(std::uint32_t w, std::uint32_t h) {
    XImage* im = XGetImage(d_, win_, 0, 0, w, h, AllPlanes, ZPixmap);
    std::vector<std::uint32_t> v(std::size_t(w) * h);
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x) v[std::size_t(y) * w + x] = XGetPixel(im, int(x), int(y)) & 0xffffffu;
    XDestroyImage(im);
    return v;
  }
  static std::vector<std::uint32_t> rgb(std::vector<std::uint32_t> v) {
    for (auto& p : v) p &= 0xffffffu;
    return v;
  }
  static constexpr std::uint32_t W = 96, H = 64;
  Display* d_ = nullptr;
  Window win_ = 0;
};

TEST_F(PresenteShmX11, PuestaParcialIgualAlFrameCompleto) {
  auto p = PresentadorShm::crear(d_, win_);
  ASSERT_TRUE(p) << p.error();
  const auto a = patron(W, H, 3);
  auto r1 = (*p)->presentar(a, W, H, false);  // the first put is whole whatever is asked
  ASSERT_TRUE(r1);
  EXPECT_EQ(r1->pixels, std::uint64_t(W) * H);
  EXPECT_EQ(leer(W, H), rgb(a));

  auto b = a;
  pintar(b, W, {10, 5, 20, 3}, 0x00abcdef);
  pintar(b, W, {60, 50, 7, 9}, 0x00fedcba);
  auto r2 = (*p)->presentar(b, W, H, false);
  ASSERT_TRUE(r2);
  EXPECT_EQ(r2->rects, 2u);
  EXPECT_EQ(r2->pixels, 20u * 3 + 7u * 9);
  EXPECT_EQ(leer(W, H), rgb(b));

  // Nothing changed: nothing is sent and the window keeps the frame.
  auto r3 = (*p)->presentar(b, W, H, false);
  ASSERT_TRUE(r3);
  EXPECT_EQ(r3->rects, 0u);
  EXPECT_EQ(leer(W, H), rgb(b));

  // Asked whole (an exposed window): the whole frame goes even when nothing changed.
  XClearWindow(d_, win_);
  auto r4 = (*p)->presentar(b, W, H, true);
  ASSERT_TRUE(r4);
  EXPECT_EQ(r4->pixels, std::uint64_t(W) * H);
  EXPECT_EQ(leer(W, H), rgb(b));
}

TEST_F(PresenteShmX11, OtroTamanoVaEntero) {
  auto p = PresentadorShm::crear(d_, win_);
  ASSERT_TRUE(p) << p.error();
  ASSERT_TRUE((*p)->presentar(patron(W, H, 5), W, H, false));
  const auto c = patron(W / 2, H / 2, 6);
  auto r = (*p)->presentar(c, W / 2, H / 2, false);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->pixels, std::uint64_t(W / 2) * (H / 2));
  EXPECT_EQ(leer(W / 2, H / 2), rgb(c));
}

TEST_F(PresenteShmX11, SinVentanaFalla) {
  EXPECT_FALSE(PresentadorShm::crear(d_, 0));
  EXPECT_FALSE(PresentadorShm::crear(nullptr, win_));
}

}  // namespace
}  // namespace pintra_hal::shm
