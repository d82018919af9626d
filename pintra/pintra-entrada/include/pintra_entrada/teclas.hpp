#pragma once
// pintra_entrada keys: the toolkit's key event handed to applications (KeyEvent, Key,
// NamedKey, Modifiers) and the window shell's own logical key (ShellKey, ShellKeyEvent)
// from which the runtime builds it. Plain values; any thread.

#include <cstdint>
#include <optional>
#include <string>

namespace pintra_entrada {

// Toolkit key codes (one byte): 0 Enter .. 19 CapsLock, 20..31 F1..F12, 32 Other.
enum class NamedKey : std::uint8_t {
  Enter = 0, Escape, Backspace, Tab, Space, Delete, Insert, Home, End, PageUp, PageDown,
  ArrowUp, ArrowDown, ArrowLeft, ArrowRight, Shift, Control, Alt, Meta, CapsLock,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12, Other
};

// Either a named key or a character key with its text.
struct Key {
  enum class Kind : std::uint8_t { Named, Character };
  Kind kind = Kind::Named;
  NamedKey named = NamedKey::Other;
  std::string text;  // Character only
  static Key nombrada(NamedKey k) { return Key{Kind::Named, k, {}}; }
  static Key caracter(std::string t) { return Key{Kind::Character, NamedKey::Other, std::move(t)}; }
  friend bool operator==(const Key&, const Key&) = default;
};

struct Modifiers {
  bool shift = false, ctrl = false, alt = false, meta = false;
  friend bool operator==(const Modifiers&, const Modifiers&) = default;
};
// "Modifiers { shift: false, ctrl: true, alt: false, meta: false }"
std::string debug(const Modifiers& m);

// The event given to App::on_key. state: 0 pressed, 1 released.
struct KeyEvent {
  Key key;
  std::optional<std::string> text;
  Modifiers modifiers;
  std::uint8_t state = 0;
  bool repeat = false;
  friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

// ---- the window shell's vocabulary ---------------------------------------------------------------

// Named keys as the shell reports them. Super is the logo key; Other is every named key
// without a toolkit code of its own (PrintScreen, media keys, ...).
enum class ShellNamed : std::uint8_t {
  Enter, Escape, Backspace, Tab, Space, Delete, Insert, Home, End, PageUp, PageDown,
  ArrowUp, ArrowDown, ArrowLeft, ArrowRight, Shift, Control, Alt, Meta, CapsLock,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12, Super, Other
};

struct ShellKey {
  enum class Kind : std::uint8_t { Named, Character, Unidentified, Dead };
  Kind kind = Kind::Unidentified;
  ShellNamed named = ShellNamed::Other;  // Named
  std::string text;                      // Character; Dead: the dead character (may be empty)
  std::uint32_t native = 0;              // Unidentified: the platform's code
  static ShellKey nombrada(ShellNamed n) { return ShellKey{Kind::Named, n, {}, 0}; }
  static ShellKey caracter(std::string t) { return ShellKey{Kind::Character, ShellNamed::Other, std::move(t), 0}; }
  friend bool operator==(const ShellKey&, const ShellKey&) = default;
};

// One key event of the shell. The SDL shell merges a key-down with the text-input event
// it produced, so `text` is what the key typed (absent for releases and non-text keys).
struct ShellKeyEvent {
  ShellKey logical;
  std::optional<std::string> text;
  bool pressed = true;
  bool repeat = false;
  friend bool operator==(const ShellKeyEvent&, const ShellKeyEvent&) = default;
};

// The toolkit key of a shell key: characters keep their text, named keys their code
// (Super and Other become Other), unidentified and dead keys become Named Other.
Key tecla_de_ventana(const ShellKey& k);

}  // namespace pintra_entrada
