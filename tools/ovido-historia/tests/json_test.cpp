/*
 * Checks the JSON text the tool writes, byte for byte: first single strings with their escapes and
 * damaged UTF-8, then whole documents of events without project data.
 */
#include <gtest/gtest.h>

#include "proyecto.hpp"

namespace {
using ovido_historia::json_texto;

TEST(Json, Textos) {
  // The inputs are std::string so that they can hold a zero byte: with the length given, "nul\0x"
  // keeps its five bytes, where a plain literal would end at "nul".
  struct Caso {
    std::string entrada, salida;
  } casos[] = {
      {"", "\"\""},
      {"hola", "\"hola\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"t\tn\nr\r", "\"t\\tn\\nr\\r\""},
      {std::string("\x01\x1f", 2), "\"\\u0001\\u001f\""},
      {std::string("nul\0x", 5), "\"nul\\u0000x\""},
      {"año — ✓ 𝄞", "\"año — ✓ 𝄞\""},
      {"\xff", "\"\\ufffd\""},                    // not a lead byte
      {"a\xc3", "\"a\\ufffd\""},                  // cut short
      {"\xc0\xaf", "\"\\ufffd\\ufffd\""},         // overlong
      {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},  // surrogate
      {"\xf4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},  // above U+10FFFF
  };
  for (const auto& c : casos) EXPECT_EQ(json_texto(c.entrada), c.salida) << c.entrada;
}

TEST(Json, EventosSinProyecto) {
  std::vector<ovido_core::evento::Evento> ev(2);
  // The touched entities come before orden and ts in the initialiser, so here orden is 3 and ts is
  // 7.
  ev[0] = {"a", "ana", "x", {{"r.rs", "", "nace"}, {"r.rs", "f", "MUERE"}}, 3, 7};
  ev[1] = {"b", "", "", {}, 0, 0};
  // Null pointers stand for fixture mode: raiz, fuente and detalle must be absent.
  EXPECT_EQ(ovido_historia::eventos_json(ev, nullptr, nullptr),
            "{\n  \"eventos\": [\n"
            "    {\"id\": \"a\", \"autor\": \"ana\", \"descripcion\": \"x\", \"orden\": 3, \"ts\": 7, \"tocados\": "
            "[{\"ruta\": \"r.rs\", \"simbolo\": \"\", \"accion\": \"nace\"}, {\"ruta\": \"r.rs\", \"simbolo\": \"f\", "
            "\"accion\": \"MUERE\"}]},\n"
            "    {\"id\": \"b\", \"autor\": \"\", \"descripcion\": \"\", \"orden\": 0, \"ts\": 0, \"tocados\": []}\n"
            "  ]\n}\n");
  EXPECT_EQ(ovido_historia::eventos_json({}, nullptr, nullptr), "{\n  \"eventos\": []\n}\n");
}

}  // namespace
