// SVG path data reader: a cursor over the bytes, one command at a time.
#include "pintra_base/svg_path.hpp"

#include <charconv>
#include <cmath>

namespace pintra_base {
namespace {

// Holds a view, not a copy, so the text must outlive the reader. number() and flag() skip
// separators first and move past the token only on success; their error offset is where the token
// starts.
class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}
  void skip_ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r' || s_[i_] == '\f'))
      ++i_;
  }
  // Accepts at most one comma, so in "1,,2" the second comma is left and number() reports it.
  void skip_sep() {
    skip_ws();
    if (i_ < s_.size() && s_[i_] == ',') {
      ++i_;
      skip_ws();
    }
  }
  bool at_end() const { return i_ >= s_.size(); }
  // Has no bounds check; callers must test at_end() first.
  char peek() const { return s_[i_]; }
  std::size_t pos() const { return i_; }
  void bump() { ++i_; }
  // True when the next token can start a number (implicit command repetition).
  bool number_next() {
    skip_sep();
    if (at_end()) return false;
    char c = peek();
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.';
  }
  std::expected<double, SvgPathError> number() {
    skip_sep();
    std::size_t start = i_;
    std::size_t j = i_;
    auto digits = [&] {
      std::size_t k = j;
      while (j < s_.size() && s_[j] >= '0' && s_[j] <= '9') ++j;
      return j > k;
    };
    if (j < s_.size() && (s_[j] == '+' || s_[j] == '-')) ++j;
    bool any = digits();
    if (j < s_.size() && s_[j] == '.') {
      ++j;
      // digits() has to come first: it moves j, and a true any would otherwise short-circuit it.
      // Digits on either side of the dot are enough, and a second dot ends the number, so "-1.5.5"
      // reads as -1.5 and then .5.
      any = digits() || any;
    }
    if (!any) return std::unexpected(SvgPathError{SvgPathErrorKind::BadNumber, start});
    if (j < s_.size() && (s_[j] == 'e' || s_[j] == 'E')) {
      std::size_t k = j + 1;
      if (k < s_.size() && (s_[k] == '+' || s_[k] == '-')) ++k;
      // The exponent is taken only if a digit follows it; otherwise the number ends before the
      // 'e', which is left to be read as a command.
      if (k < s_.size() && s_[k] >= '0' && s_[k] <= '9') {
        j = k;
        digits();
      }
    }
    // from_chars rejects a leading '+', so skip it; the text is otherwise checked above.
    std::size_t from = (s_[start] == '+') ? start + 1 : start;
    double v = 0;
    auto r = std::from_chars(s_.data() + from, s_.data() + j, v);
    // Overflow such as 1e999 is reported by from_chars as an error, and so ends up as BadNumber.
    if (r.ec != std::errc{} || r.ptr != s_.data() + j || !std::isfinite(v))
      return std::unexpected(SvgPathError{SvgPathErrorKind::BadNumber, start});
    i_ = j;
    return v;
  }
  // Reads exactly one character, so flags may run into the next number: "1120" is flag 1, flag 1,
  // then 20.
  std::expected<bool, SvgPathError> flag() {
    skip_sep();
    if (at_end() || (peek() != '0' && peek() != '1'))
      return std::unexpected(SvgPathError{SvgPathErrorKind::BadFlag, i_});
    bool f = peek() == '1';
    ++i_;
    return f;
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
};

}  // namespace

std::expected<BezPath, SvgPathError> parse_svg_path(std::string_view data) {
  BezPath path;
  Reader r(data);
  Point cur{}, start{};
  // The last control point used, which S and T reflect. Other commands set it to the current
  // point.
  Point last_ctrl{};
  char prev_cmd = 0;
  r.skip_ws();
  if (r.at_end()) return path;
  if (r.peek() != 'M' && r.peek() != 'm')
    return std::unexpected(SvgPathError{SvgPathErrorKind::MissingMoveTo, r.pos()});
// Returns from parse_svg_path on a bad number, dropping the local path. It declares variables, so
// each case that uses it needs its own braces.
#define PINTRA_NUM(name)      \
  auto name##_r = r.number(); \
  if (!name##_r) return std::unexpected(name##_r.error()); \
  double name = *name##_r
  while (true) {
    r.skip_ws();
    if (r.at_end()) break;
    char cmd = r.peek();
    std::size_t cmd_pos = r.pos();
    r.bump();
    bool rel = cmd >= 'a' && cmd <= 'z';
    char up = rel ? char(cmd - 32) : cmd;
    // Every point of one curve is measured from the same base, which is fixed until the whole
    // argument group has been read.
    Point base = rel ? cur : Point{0, 0};
    bool first = true;
    // The body runs before any check for a number, so a command without its arguments fails inside
    // number().
    do {
      switch (up) {
        case 'M': {
          PINTRA_NUM(x);
          PINTRA_NUM(y);
          Point p{base.x + x, base.y + y};
          if (first) {
            path.move_to(p);
            start = p;
          } else {
            path.line_to(p);
          }
          cur = p;
          last_ctrl = cur;
          break;
        }
        case 'L': {
          PINTRA_NUM(x);
          PINTRA_NUM(y);
          cur = {base.x + x, base.y + y};
          path.line_to(cur);
          last_ctrl = cur;
          break;
        }
        case 'H': {
          PINTRA_NUM(x);
          cur = {rel ? cur.x + x : x, cur.y};
          path.line_to(cur);
          last_ctrl = cur;
          break;
        }
        case 'V': {
          PINTRA_NUM(y);
          cur = {cur.x, rel ? cur.y + y : y};
          path.line_to(cur);
          last_ctrl = cur;
          break;
        }
        case 'C': {
          PINTRA_NUM(x1);
          PINTRA_NUM(y1);
          PINTRA_NUM(x2);
          PINTRA_NUM(y2);
          PINTRA_NUM(x);
          PINTRA_NUM(y);
          Point c2{base.x + x2, base.y + y2};
          Point p{base.x + x, base.y + y};
          path.curve_to({base.x + x1, base.y + y1}, c2, p);
          last_ctrl = c2;
          cur = p;
          break;
        }
        case 'S': {
          PINTRA_NUM(x2);
          PINTRA_NUM(y2);
          PINTRA_NUM(x);
          PINTRA_NUM(y);
          // Only a preceding cubic supplies a handle to reflect. With the current point at (10,0)
          // and the last handle at (10,10), c1 becomes (10,-10).
          bool smooth = prev_cmd == 'C' || prev_cmd == 'S';
          Point c1 = smooth ? Point{2 * cur.x - last_ctrl.x, 2 * cur.y - last_ctrl.y} : cur;
          Point c2{base.x + x2, base.y + y2};
          Point p{base.x + x, base.y + y};
          path.curve_to(c1, c2, p);
          last_ctrl = c2;
          cur = p;
          break;
        }
        case 'Q': {
          PINTRA_NUM(x1);
          PINTRA_NUM(y1);
          PINTRA_NUM(x);
          PINTRA_NUM(y);
          Point c{base.x + x1, base.y + y1};
          Point p{base.x + x, base.y + y};
          path.quad_to(c, p);
          last_ctrl = c;
          cur = p;
          break;
        }
        case 'T': {
          PINTRA_NUM(x);
          PINTRA_NUM(y);
          bool smooth = prev_cmd == 'Q' || prev_cmd == 'T';
          Point c = smooth ? Point{2 * cur.x - last_ctrl.x, 2 * cur.y - last_ctrl.y} : cur;
          Point p{base.x + x, base.y + y};
          path.quad_to(c, p);
          // The derived control point is stored too, so a chain of T commands keeps reflecting.
          last_ctrl = c;
          cur = p;
          break;
        }
        case 'A': {
          PINTRA_NUM(rx);
          PINTRA_NUM(ry);
          PINTRA_NUM(rot);
          auto large = r.flag();
          if (!large) return std::unexpected(large.error());
          auto sweep = r.flag();
          if (!sweep) return std::unexpected(sweep.error());
          PINTRA_NUM(x);
          PINTRA_NUM(y);
          Point p{base.x + x, base.y + y};
          append_svg_arc(path, cur, rx, ry, rot, *large, *sweep, p);
          cur = p;
          last_ctrl = cur;
          break;
        }
        case 'Z':
          path.close();
          // Relative commands after Z are measured from the subpath's start.
          cur = start;
          last_ctrl = cur;
          break;
        default:
          return std::unexpected(SvgPathError{SvgPathErrorKind::UnknownCommand, cmd_pos});
      }
      // Updated on each repetition, so the second group after one S reflects the first group's
      // handle.
      prev_cmd = up;
      first = false;
      // Z takes no arguments, so a number after it goes back to the outer loop and is reported as
      // an unknown command.
      if (up == 'Z') break;
      // Implicit repetition: after M the repeated pairs are line-tos.
      if (up == 'M') up = 'L';
      // rel is unchanged when M turns into L, so "m1 1 2 2" draws a relative line to (3,3).
      base = rel ? cur : Point{0, 0};
    } while (r.number_next());
  }
#undef PINTRA_NUM
  return path;
}

}  // namespace pintra_base
