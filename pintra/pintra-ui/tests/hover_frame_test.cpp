// The hover frame on the fake shell with the scripted GPU backend: a pointer move that only
// changes the hovered node redraws the rows of the two highlights from the retained tree,
// and its pixels are, byte for byte, those of a full repaint of the same state; anything
// else that changed before the frame sends it down the full path.
#include <gtest/gtest.h>

#include "banco_runtime.hpp"

namespace pe = pintra_entrada;

namespace {

struct HvModel {
  std::vector<std::string> log;
};

// Five rows of eight labelled hover buttons sharing the window's width (fractional edges,
// rounded corners, text), with or without enter and leave messages; the view does not read
// the log, so a full repaint after the messages paints the same state.
struct HvApp {
  using Model = HvModel;
  using Msg = std::string;
  bool mensajes = false;
  std::string title() const { return "hover"; }
  Model init(pintra_ui::Handle<Msg>&) const { return {}; }
  Model update(Model m, Msg msg, pintra_ui::Handle<Msg>&) const {
    m.log.push_back(std::move(msg));
    return m;
  }
  pintra_compositor::View<Msg> view(const Model&) const {
    using Vw = pintra_compositor::View<Msg>;
    using C = pintra_compositor::Color;
    std::vector<Vw> filas;
    for (int r = 0; r < 5; ++r) {
      std::vector<Vw> botones;
      for (int c = 0; c < 8; ++c) {
        const std::string n = "B" + std::to_string(r * 8 + c);
        std::vector<Vw> rotulo;
        rotulo.push_back(Vw{}.text(n, 13, C{0.92f, 0.93f, 0.95f, 1}));
        auto b = Vw{}.grow(1).fill_color(C{0.165f, 0.176f, 0.208f, 1}).hover(C{0.239f, 0.471f, 0.847f, 1})
                     .radius_all(5).padding(4, 4, 4, 4).children(std::move(rotulo));
        if (mensajes) b = std::move(b).on_pointer_enter("entra " + n).on_pointer_leave("sale " + n);
        botones.push_back(std::move(b));
      }
      filas.push_back(Vw{}.height(Vw::px(37.5f)).gap(2.5f, 0).children(std::move(botones)));
    }
    return Vw{}.width(Vw::pct(100)).height(Vw::pct(100)).column().gap(0, 3.25f).padding(7, 7, 11, 11)
        .fill_color(C{0.11f, 0.12f, 0.15f, 1}).children(std::move(filas));
  }
};

using Banco = pintra_ui::prueba::BancoRuntime<HvApp>;

std::vector<std::uint32_t> pixeles(Banco& b) { return b.marco().grafico->pixmap().pixels; }

// The same state painted by the full path: the retained render and frame dropped.
std::vector<std::uint32_t> repintado_entero(Banco& b) {
  pintra_ui::invalidar_render(b.marco());
  b.marco().retained_frame.reset();
  const auto completos = b.marco().frames_completos;
  b.frame();
  EXPECT_EQ(b.marco().frames_completos, completos + 1);
  return pixeles(b);
}

TEST(HoverFrame, RedrawsTheHighlightRowsWithTheBytesOfAFullRepaint) {
  // Pointer positions on a 1280x800 window; each step starts from the one before.
  const struct {
    const char* nombre;
    double x, y;
  } pasos[] = {
      {"onto a button from outside", 100, 30},
      {"to its neighbour in the row", 260, 30},
      {"to a button two rows down", 300, 110},
      {"off every button", 640, 700},
      {"back onto one", 1200, 190},
  };
  for (bool mensajes : {false, true}) {
    Banco b(HvApp{mensajes});
    const auto alto = b.marco().grafico->pixmap().height;
    ASSERT_EQ(alto, 800u);
    b.frame();  // a full frame to retain
    for (const auto& p : pasos) {
      SCOPED_TRACE(std::string(p.nombre) + (mensajes ? ", with messages" : ", without messages"));
      const auto antes = pixeles(b);
      const auto hover_antes = b.marco().frames_hover, completos = b.marco().frames_completos;
      // The first present after the move is the hover frame; its rows are read right then.
      std::vector<std::vector<std::uint32_t>> presentados;
      std::optional<pintra_raster::RowRange> filas;
      b.rt.al_presentar([&](std::uint64_t, const pintra_raster::Pixmap& px) {
        if (presentados.empty()) filas = b.marco().grafico->filas_ultimo_render();
        presentados.push_back(px.pixels);
        return true;
      });
      b.mover(p.x, p.y);
      b.frame();
      b.rt.al_presentar({});
      ASSERT_EQ(b.marco().frames_hover, hover_antes + 1) << "the move did not take the hover frame";
      ASSERT_TRUE(filas.has_value());
      EXPECT_LE(filas->h, 2u * (38u + 3u) + 80u) << "rows " << filas->y << "+" << filas->h;
      // With messages the model moved: the full frame follows the hover frame at once.
      ASSERT_EQ(presentados.size(), mensajes ? 2u : 1u);
      EXPECT_EQ(b.marco().frames_completos, completos + (mensajes ? 1 : 0));
      const auto hover = presentados.front();
      EXPECT_NE(hover, antes) << "the highlight did not move";
      const auto entero = repintado_entero(b);
      ASSERT_EQ(hover.size(), entero.size());
      std::size_t distintos = 0, primero = hover.size();
      for (std::size_t i = 0; i < hover.size(); ++i)
        if (hover[i] != entero[i]) {
          ++distintos;
          primero = std::min(primero, i);
        }
      EXPECT_EQ(distintos, 0u) << "first differing pixel at x " << primero % 1280 << " y " << primero / 1280;
    }
    if (mensajes) {
      EXPECT_EQ(b.rt.model()->log, (std::vector<std::string>{"entra B0", "sale B0", "entra B1", "sale B1",
                                                             "entra B17", "sale B17", "entra B39"}));
    }
  }
}

// Whatever else changed on screen between the hover change and the frame (a message, the
// runtime's own state such as the focus or the selection) is drawn by the full path,
// which paints the hover too.
TEST(HoverFrame, AnyOtherChangeBeforeTheFrameTakesTheFullPath) {
  const struct {
    const char* nombre;
    std::function<void(Banco&)> cambio;
  } casos[] = {
      {"a message", [](Banco& b) { b.rt.deliver(b.loop, "otro"); }},
      // Focus, selection, ripples and the other runtime state the frame paints invalidate.
      {"the runtime's own state", [](Banco& b) { pintra_ui::invalidar_render(b.marco()); }},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    Banco b(HvApp{false});
    b.frame();
    b.mover(100, 30);
    c.cambio(b);
    const auto hover = b.marco().frames_hover, completos = b.marco().frames_completos;
    b.frame();
    EXPECT_EQ(b.marco().frames_hover, hover);
    EXPECT_EQ(b.marco().frames_completos, completos + 1);
    EXPECT_EQ(b.marco().hover_pintado, b.st().hovered);
  }
}

}  // namespace

namespace {

// A failed acquisition on the hover frame is booked as on the full path (a timeout counts
// on the ladder, an occluded window ends the frame silently) and no frame is drawn past it:
// a second acquisition would hide the failure, a lost device among them.
TEST(HoverFrame, AFailedAcquisitionIsBookedAsOnTheFullPath) {
  const struct {
    pintra_hal::gpu::SurfaceStatus estado;
    bool perdido;
    std::uint32_t fallos;
  } casos[] = {
      {pintra_hal::gpu::SurfaceStatus::Timeout, false, 1},
      {pintra_hal::gpu::SurfaceStatus::Occluded, false, 0},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(pintra_hal::gpu::nombre(c.estado)));
    Banco b(HvApp{false});
    b.frame();
    b.mover(100, 30);
    {
      std::lock_guard l(b.guion->mu);
      b.guion->estados.push_back(c.estado);
    }
    const auto hover = b.marco().frames_hover, completos = b.marco().frames_completos;
    testing::internal::CaptureStderr();
    b.frame();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(b.marco().gpu_lost, c.perdido);
    EXPECT_EQ(b.marco().acquire_failures, c.fallos);
    EXPECT_EQ(b.marco().frames_hover, hover);
    EXPECT_EQ(b.marco().frames_completos, completos);
    EXPECT_FALSE(b.marco().render_cache.has_value());  // the next frame is a full one
  }
}

}  // namespace
