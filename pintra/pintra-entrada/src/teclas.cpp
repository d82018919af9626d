// Key map from the shell's logical keys to the toolkit's, and the Modifiers debug form.
#include "pintra_entrada/teclas.hpp"

namespace pintra_entrada {

std::string debug(const Modifiers& m) {
  auto b = [](bool v) { return v ? "true" : "false"; };
  return std::string("Modifiers { shift: ") + b(m.shift) + ", ctrl: " + b(m.ctrl) + ", alt: " + b(m.alt) +
         ", meta: " + b(m.meta) + " }";
}

Key tecla_de_ventana(const ShellKey& k) {
  switch (k.kind) {
    case ShellKey::Kind::Character:
      return Key::caracter(k.text);
    case ShellKey::Kind::Named:
      // The toolkit codes follow the shell's order up to F12; Super and Other have none.
      if (k.named == ShellNamed::Super || k.named == ShellNamed::Other) return Key::nombrada(NamedKey::Other);
      return Key::nombrada(static_cast<NamedKey>(static_cast<std::uint8_t>(k.named)));
    case ShellKey::Kind::Unidentified:
    case ShellKey::Kind::Dead:
      break;
  }
  return Key::nombrada(NamedKey::Other);
}

}  // namespace pintra_entrada
