#pragma once
// Interned names: the node kinds and field names of syntax trees. A grammar has a few
// hundred of them while a tree has one per node, so each distinct name is stored once in
// a process-wide table and a node holds one pointer to it.
//
// Lifetime: table entries are never freed, so a name (and any string_view taken from it)
// stays valid for the rest of the process. The table grows with the distinct names ever
// interned: the grammars' own, plus whatever other names trees are given (from a store,
// by hand).
// Threads: interning is safe from any thread; names are plain values.

#include <compare>
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace corla_core::ast {

namespace detalle {
inline constexpr std::string_view kNombreVacio{};
}

// One interned name. Equal names are the same entry, so comparing two names compares
// pointers; ordering and comparisons with other strings compare bytes.
class Nombre {
 public:
  constexpr Nombre() noexcept : e_(&detalle::kNombreVacio) {}  // the empty name
  Nombre(std::string_view s);                                   // interns `s` (copies its bytes)
  Nombre(const char* s) : Nombre(std::string_view(s)) {}
  Nombre(const std::string& s) : Nombre(std::string_view(s)) {}

  std::string_view vista() const noexcept { return *e_; }
  operator std::string_view() const noexcept { return *e_; }
  std::string str() const { return std::string(*e_); }
  const char* data() const noexcept { return e_->data(); }
  std::size_t size() const noexcept { return e_->size(); }
  bool empty() const noexcept { return e_->empty(); }

  friend bool operator==(Nombre a, Nombre b) noexcept { return a.e_ == b.e_; }
  friend bool operator==(Nombre a, std::string_view b) noexcept { return *a.e_ == b; }
  friend bool operator==(Nombre a, const char* b) noexcept { return *a.e_ == b; }
  friend bool operator==(Nombre a, const std::string& b) noexcept { return *a.e_ == b; }
  friend std::strong_ordering operator<=>(Nombre a, Nombre b) noexcept {
    return a.e_ == b.e_ ? std::strong_ordering::equal : *a.e_ <=> *b.e_;
  }
  friend std::strong_ordering operator<=>(Nombre a, std::string_view b) noexcept { return *a.e_ <=> b; }
  friend std::strong_ordering operator<=>(Nombre a, const char* b) noexcept { return *a.e_ <=> std::string_view(b); }
  friend std::strong_ordering operator<=>(Nombre a, const std::string& b) noexcept {
    return *a.e_ <=> std::string_view(b);
  }

  // The entry's address: equal for equal names, stable for the process.
  const void* identidad() const noexcept { return e_; }

 private:
  friend class NombreOpcional;
  struct SinNombre {};
  constexpr explicit Nombre(SinNombre) noexcept : e_(nullptr) {}
  const std::string_view* e_;
};

// Writes the name's bytes.
std::ostream& operator<<(std::ostream& os, Nombre n);

// A name or none, in the size of one pointer; it behaves as std::optional<Nombre>, and
// compares with strings as std::optional<std::string> does (none equals no string).
class NombreOpcional {
 public:
  constexpr NombreOpcional() noexcept : n_(Nombre::SinNombre{}) {}
  constexpr NombreOpcional(std::nullopt_t) noexcept : NombreOpcional() {}
  NombreOpcional(Nombre n) noexcept : n_(n) {}
  NombreOpcional(std::string_view s) : n_(s) {}
  NombreOpcional(const char* s) : n_(s) {}
  NombreOpcional(const std::string& s) : n_(s) {}
  NombreOpcional(const std::optional<std::string>& s) : NombreOpcional() {
    if (s) n_ = Nombre(*s);
  }
  NombreOpcional(std::optional<std::string_view> s) : NombreOpcional() {
    if (s) n_ = Nombre(*s);
  }

  bool has_value() const noexcept { return n_.e_ != nullptr; }
  explicit operator bool() const noexcept { return has_value(); }
  // Precondition: has_value().
  const Nombre& operator*() const noexcept { return n_; }
  const Nombre* operator->() const noexcept { return &n_; }
  void reset() noexcept { *this = NombreOpcional(); }
  // As std::optional<std::string_view> (the form content hashing takes).
  operator std::optional<std::string_view>() const {
    if (!has_value()) return std::nullopt;
    return n_.vista();
  }
  std::optional<std::string> como_string() const {
    if (!has_value()) return std::nullopt;
    return n_.str();
  }

  friend bool operator==(const NombreOpcional& a, const NombreOpcional& b) noexcept { return a.n_.identidad() == b.n_.identidad(); }
  friend bool operator==(const NombreOpcional& a, std::nullopt_t) noexcept { return !a.has_value(); }
  friend bool operator==(const NombreOpcional& a, Nombre b) noexcept { return a.n_.identidad() == b.identidad(); }
  friend bool operator==(const NombreOpcional& a, std::string_view b) noexcept { return a.has_value() && a.n_ == b; }
  friend bool operator==(const NombreOpcional& a, const char* b) noexcept { return a.has_value() && a.n_ == b; }
  friend bool operator==(const NombreOpcional& a, const std::string& b) noexcept { return a.has_value() && a.n_ == b; }
  friend bool operator==(const NombreOpcional& a, const std::optional<std::string>& b) noexcept {
    return a.has_value() ? b && a.n_ == *b : !b;
  }
  // None sorts first, as with std::optional.
  friend std::strong_ordering operator<=>(const NombreOpcional& a, const NombreOpcional& b) noexcept {
    if (!a.has_value() || !b.has_value()) return a.has_value() <=> b.has_value();
    return a.n_ <=> b.n_;
  }

 private:
  Nombre n_;  // entry pointer null: none
};

}  // namespace corla_core::ast

template <>
struct std::hash<corla_core::ast::Nombre> {
  std::size_t operator()(corla_core::ast::Nombre n) const noexcept {
    return std::hash<const void*>{}(n.identidad());
  }
};
