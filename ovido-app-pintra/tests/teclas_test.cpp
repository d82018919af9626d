/*
 * Checks how key presses turn into messages. Each key goes through Visor::on_key, and resumen
 * reduces the answer to a pair of numbers that a table can hold. An empty result means that the
 * key does nothing.
 */
#include <gtest/gtest.h>

#include <limits>

#include "apoyo.hpp"

namespace {
using namespace ovido_app_pintra;

// The message's variant index and its integer payload (0 when it has none).
std::optional<std::pair<std::size_t, std::int64_t>> resumen(const Tecla& t) {
  // One empty model serves every call, since the keys are tested without any project content.
  static const Modelo m = Modelo::desde_eventos({});
  auto r = Visor::on_key(m, t);
  if (!r) return std::nullopt;
  std::int64_t v = 0;
  // At most one of these matches, because the message holds a single alternative. A payload of 0
  // can also be a real value, so the index is needed to tell the messages apart.
  if (auto* x = r->si<msg::Cursor>()) v = x->d;
  if (auto* x = r->si<msg::Pagina>()) v = x->d;
  if (auto* x = r->si<msg::Lente>()) v = x->lente;
  // The index is the position of the message type in the variant: reordering those types changes
  // the numbers expected in the table.
  return std::make_pair(r->v.index(), v);
}

TEST(OnKey, Tabla) {
  using R = std::optional<std::pair<std::size_t, std::int64_t>>;
  constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  struct Caso { Nombrada k; const char* texto; R esperado; };
  // Digits 1 to 3 give payloads 0 to 2. Home and End send the 32-bit extremes and leave the
  // clamping to the update. Text must match as a whole, so "dd" gives nothing, and it counts even
  // when the key is Otra.
  const Caso casos[] = {
      {Nombrada::Enter, nullptr, R{{19, 0}}},       {Nombrada::Escape, nullptr, R{{3, 0}}},
      {Nombrada::Backspace, nullptr, R{{3, 0}}},    {Nombrada::Home, nullptr, R{{18, kMin}}},
      {Nombrada::End, nullptr, R{{18, kMax}}},      {Nombrada::PageUp, nullptr, R{{5, -1}}},
      {Nombrada::ArrowLeft, nullptr, R{{5, -1}}},   {Nombrada::PageDown, nullptr, R{{5, 1}}},
      {Nombrada::ArrowRight, nullptr, R{{5, 1}}},   {Nombrada::ArrowUp, nullptr, R{{18, -1}}},
      {Nombrada::ArrowDown, nullptr, R{{18, 1}}},   {Nombrada::Tab, nullptr, std::nullopt},
      {Nombrada::Space, " ", std::nullopt},         {Nombrada::Delete, nullptr, std::nullopt},
      {Nombrada::Insert, nullptr, std::nullopt},    {Nombrada::Caracter, "1", R{{0, 0}}},
      {Nombrada::Caracter, "2", R{{0, 1}}},         {Nombrada::Caracter, "3", R{{0, 2}}},
      {Nombrada::Caracter, "d", R{{6, 0}}},         {Nombrada::Caracter, "D", R{{6, 0}}},
      {Nombrada::Caracter, "m", R{{14, 0}}},        {Nombrada::Caracter, "M", R{{14, 0}}},
      {Nombrada::Caracter, "4", std::nullopt},      {Nombrada::Caracter, "dd", std::nullopt},
      {Nombrada::Otra, "1", R{{0, 0}}},             {Nombrada::Caracter, nullptr, std::nullopt},
  };
  for (const Caso& c : casos) {
    // A null pointer has to become an empty optional, since building a std::string from null is
    // undefined.
    Tecla t{c.k, c.texto ? std::optional<std::string>(c.texto) : std::nullopt};
    EXPECT_EQ(resumen(t), c.esperado) << static_cast<int>(c.k) << " " << (c.texto ? c.texto : "");
  }
}

TEST(OnKey, SoltarNoDaNadaYLosModificadoresNoCuentan) {
  Tecla t{Nombrada::Enter, std::nullopt};
  // Enter does produce a message in the table above, so the empty result here comes from the
  // release flag alone.
  t.soltada = true;
  EXPECT_FALSE(resumen(t));
  Tecla uno{Nombrada::Caracter, "1"};
  uno.mods = true;
  uno.repetida = true;
  // The outer parentheses keep the macro from splitting the template arguments at their comma.
  EXPECT_EQ(resumen(uno), (std::make_pair<std::size_t, std::int64_t>(0, 0)));
}
}  // namespace
