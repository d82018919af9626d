// Strict JSON text parsing: white space, byte-order mark, nesting depth, duplicates.
#include <gtest/gtest.h>

#include "parse.hpp"

namespace sabro_config::detail {
namespace {

using nlohmann::json;

std::string anidado(std::size_t niveles, char abre, char cierra) {
  return std::string(niveles, abre) + std::string(niveles, cierra);
}

TEST(Parseo, AcceptsAndRejectsTexts) {
  struct Caso {
    std::string texto;
    bool valido;
  };
  const std::vector<Caso> casos{
      {"{}", true},
      {" \t\r\n{\"a\":1} \n", true},
      {"null", true},
      {"[1,2]", true},
      {"\"\\u00f1\"", true},
      {"", false},
      {"   ", false},
      {"{\"a\":1,}", false},
      {"{} x", false},
      {"{}{}", false},
      {"\xEF\xBB\xBF{}", false},
      {"\f{}", false},                     // form feed is not JSON white space
      {"\xC2\xA0{}", false},               // nor is a no-break space
      {std::string("{}\0", 3), false},     // a NUL byte is not an end
      {std::string("{\"a\":\"\0\"}", 9), false},
      {"// c\n{}", false},
      {"{'a':1}", false},
      {"{\"a\":\"\xFF\"}", false},         // invalid UTF-8 in a string
      {"{\"a\":\"\\ud800\"}", false},      // lone surrogate
      {"1e400", false},                    // number out of range
      {"[1,2", false},
  };
  for (const Caso& c : casos) {
    EXPECT_EQ(parse_estricto(c.texto).has_value(), c.valido) << c.texto;
  }
}

TEST(Parseo, ByteOrderMarkIsReportedAsSuch) {
  auto r = parse_estricto("\xEF\xBB\xBF{}");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().clase, "byte-order mark");
  EXPECT_EQ(r.error().byte, 1u);
}

TEST(Parseo, NestingDepthLimitIs127) {
  EXPECT_TRUE(parse_estricto(anidado(1, '[', ']')).has_value());
  EXPECT_TRUE(parse_estricto(anidado(127, '[', ']')).has_value());
  auto r = parse_estricto(anidado(128, '[', ']'));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().clase, "nesting too deep");
  EXPECT_EQ(r.error().byte, 128u);
  EXPECT_FALSE(parse_estricto(anidado(100000, '[', ']')).has_value());
  // Objects and arrays count alike, mixed.
  std::string obj127;
  for (int i = 0; i < 63; ++i) obj127 += "{\"a\":[";
  obj127 += "{}";
  for (int i = 0; i < 63; ++i) obj127 += "]}";
  EXPECT_TRUE(parse_estricto(obj127).has_value());  // 63 * 2 + 1 = 127 levels
  std::string obj128 = "[" + obj127 + "]";
  EXPECT_FALSE(parse_estricto(obj128).has_value());
  // Brackets inside strings are not nesting, escaped quotes do not end a string.
  std::string en_cadena = "[\"" + std::string(500, '[') + "\\\"" + std::string(500, '{') + "\"]";
  EXPECT_TRUE(parse_estricto(en_cadena).has_value());
}

TEST(Parseo, RepeatedKeyKeepsTheLastValue) {
  auto r = parse_estricto(R"({"lang":"fr","x":{"a":1},"lang":"en","x":{"b":2}})");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r)["lang"], "en");
  EXPECT_EQ((*r)["x"], json::parse(R"({"b":2})"));
}

TEST(Parseo, SyntaxErrorsGivePositionNotContent) {
  auto r = parse_estricto(R"({"api_key":"sk-SECRETO",})");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().clase, "syntax error");
  EXPECT_EQ(r.error().byte, 25u);
}

}  // namespace
}  // namespace sabro_config::detail
