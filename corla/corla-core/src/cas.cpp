/*
 * Computes content hashes of syntax nodes with BLAKE3. A node's hash covers its kind, field, text
 * and the hashes of its children, so equal subtrees hash alike wherever they stand in a source.
 * hash_node folds a tree bottom-up and calls hash_components for each node, which uses a stack
 * buffer for small inputs and streaming for large ones. MemoComponentes gives the same results but
 * remembers the small inputs it has already hashed. The byte layout is written out in three places
 * that must agree: the size, the buffer form and the streamed form.
 */
#include "corla_core/cas.hpp"

#include <bit>
#include <cstring>

#include "corla_core/ast.hpp"
#include "format/blake3.hpp"

namespace corla_core::cas {
namespace {

// Fixed little-endian order, so hashes do not depend on the machine.
void put_u64(format::blake3::Hasher& h, std::uint64_t v) {
  std::array<std::uint8_t, 8> le{};
  for (int i = 0; i < 8; ++i) le[i] = static_cast<std::uint8_t>(v >> (8 * i));
  h.update(le);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string ContentHash::to_hex() const { return format::blake3::hex(bytes); }

std::string ContentHash::debug() const {
  std::string s = "ContentHash(";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) s += ", ";
    s += std::to_string(bytes[i]);
  }
  s += ')';
  return s;
}

std::optional<ContentHash> ContentHash::from_hex(std::string_view hex) {
  // Exactly 64 digits, in either case, with the high digit first: "4f" gives 4 * 16 + 15 = 79. A
  // wrong digit rejects the whole string.
  if (hex.size() != 64) return std::nullopt;
  ContentHash h;
  for (std::size_t i = 0; i < 32; ++i) {
    int hi = hex_value(hex[2 * i]), lo = hex_value(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    h.bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return h;
}

void encode(codec::Writer& w, const ContentHash& h) { w.raw(h.bytes); }
codec::Status decode(codec::Reader& r, ContentHash& h) { return r.raw(h.bytes); }

namespace {

// Small nodes (nearly all) are laid out in one stack buffer and hashed in one call; the
// bytes are the same as the streamed form of hash_components.
constexpr std::size_t kBufferPequeno = 2048;

std::size_t tamano_componentes(std::string_view kind, std::optional<std::string_view> field,
                               std::optional<std::span<const std::uint8_t>> text,
                               std::span<const ContentHash> children) {
  // Must match disponer byte for byte, since it decides whether the buffer is large enough. A
  // 4-byte kind with a 1-byte text, no field and no children takes 8+4+1+1+9+8 = 31 bytes; the
  // minimum is 18.
  return 8 + kind.size() + 1 + (field ? 8 + field->size() : 0) + 1 + (text ? 8 + text->size() : 0) + 8 +
         32 * children.size();
}

// Writes the layout into `buf` (large enough); returns the length.
std::size_t disponer(std::uint8_t* buf, std::string_view kind, std::optional<std::string_view> field,
                     std::optional<std::span<const std::uint8_t>> text,
                     std::span<const ContentHash> children) {
  // Every variable part has its length in front, so bytes cannot shift from one part to the next
  // unnoticed, and the 0/1 marks tell an absent field or text from an empty one. Changing anything
  // here changes the hashes.
  std::size_t n = 0;
  auto u64 = [&](std::uint64_t v) {
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(buf + n, &v, 8);
    } else {
      for (int i = 0; i < 8; ++i) buf[n + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
    n += 8;
  };
  auto raw = [&](const void* p, std::size_t len) {
    if (len) std::memcpy(buf + n, p, len);
    n += len;
  };
  u64(kind.size());
  raw(kind.data(), kind.size());
  buf[n++] = field ? 1 : 0;
  if (field) {
    u64(field->size());
    raw(field->data(), field->size());
  }
  buf[n++] = text ? 1 : 0;
  if (text) {
    u64(text->size());
    raw(text->data(), text->size());
  }
  u64(children.size());
  for (const auto& c : children) {
    std::memcpy(buf + n, c.bytes.data(), 32);
    n += 32;
  }
  return n;
}

ContentHash hash_en_flujo(std::string_view kind, std::optional<std::string_view> field,
                          std::optional<std::span<const std::uint8_t>> text,
                          std::span<const ContentHash> children) {
  // Takes the same steps as disponer without a size limit; a difference between the two would make
  // the hash depend on which side of kBufferPequeno a node falls.
  format::blake3::Hasher h;
  put_u64(h, kind.size());
  h.update(kind);
  if (field) {
    h.update_u8(1);
    put_u64(h, field->size());
    h.update(*field);
  } else {
    h.update_u8(0);
  }
  if (text) {
    h.update_u8(1);
    put_u64(h, text->size());
    h.update(*text);
  } else {
    h.update_u8(0);
  }
  put_u64(h, children.size());
  for (const auto& c : children) h.update(c.bytes);
  return ContentHash{h.finalize()};
}

// Table hash of a laid-out input (not cryptographic: entries are compared in full).
std::uint64_t clave(const std::uint8_t* p, std::size_t n) {
  // Mixing in the length separates inputs that differ only in trailing zeros, because the last
  // partial word is padded with zeros. Words are read in host order, so the value is good only
  // inside this process's table.
  std::uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    h = (h ^ w) * 0xBF58476D1CE4E5B9ull;
    h ^= h >> 29;
  }
  std::uint64_t resto = 0;
  if (i < n) std::memcpy(&resto, p + i, n - i);
  h = (h ^ resto) * 0x94D049BB133111EBull;
  return h ^ (h >> 31);
}

}  // namespace

ContentHash hash_components(std::string_view kind, std::optional<std::string_view> field,
                            std::optional<std::span<const std::uint8_t>> text,
                            std::span<const ContentHash> children) {
  if (tamano_componentes(kind, field, text, children) <= kBufferPequeno) {
    std::array<std::uint8_t, kBufferPequeno> buf;
    std::size_t n = disponer(buf.data(), kind, field, text, children);
    return ContentHash{format::blake3::hash(std::span<const std::uint8_t>(buf.data(), n))};
  }
  return hash_en_flujo(kind, field, text, children);
}

ContentHash MemoComponentes::operator()(std::string_view kind, std::optional<std::string_view> field,
                                        std::optional<std::span<const std::uint8_t>> text,
                                        std::span<const ContentHash> children) {
  // Large inputs bypass the table, which bounds both the buffer and the bytes kept per entry.
  if (tamano_componentes(kind, field, text, children) > kBufferPequeno)
    return hash_en_flujo(kind, field, text, children);
  std::array<std::uint8_t, kBufferPequeno> buf;
  std::size_t n = disponer(buf.data(), kind, field, text, children);
  std::uint64_t h = clave(buf.data(), n);
  // Keeps the table at most half full, so the probe below always meets a free slot and ends. With
  // 1024 slots, 512 entries fit and the next new one doubles the table.
  if (2 * (usadas_ + 1) > tabla_.size()) crecer();
  std::size_t mascara = tabla_.size() - 1;
  for (std::size_t i = h & mascara;; i = (i + 1) & mascara) {
    Entrada& e = tabla_[i];
    if (e.largo == 0) {  // free: no laid-out input is empty
      e.clave = h;
      // An offset rather than a pointer, since bytes_ may reallocate as it grows.
      e.inicio = bytes_.size();
      e.largo = static_cast<std::uint32_t>(n);
      bytes_.insert(bytes_.end(), buf.data(), buf.data() + n);
      e.digest = format::blake3::hash(std::span<const std::uint8_t>(buf.data(), n));
      ++usadas_;
      return ContentHash{e.digest};
    }
    if (e.clave == h && e.largo == n && std::memcmp(bytes_.data() + e.inicio, buf.data(), n) == 0)
      return ContentHash{e.digest};
  }
}

void MemoComponentes::crecer() {
  std::vector<Entrada> vieja = std::move(tabla_);
  // The size starts at 1024 and doubles, so it stays a power of two, as the mask requires.
  tabla_.assign(vieja.empty() ? 1024 : 2 * vieja.size(), Entrada{});
  std::size_t mascara = tabla_.size() - 1;
  for (const Entrada& e : vieja) {
    if (e.largo == 0) continue;
    // Stored entries are distinct, so the saved hash is enough to place them again without
    // comparing bytes.
    std::size_t i = e.clave & mascara;
    while (tabla_[i].largo != 0) i = (i + 1) & mascara;
    tabla_[i] = e;
  }
}

ContentHash hash_node(const ast::SemanticNode& node) {
  struct Marco {
    const ast::SemanticNode* n;
    std::size_t siguiente;
    std::size_t base;  // where this node's child hashes start in `hashes`
  };
  std::vector<ContentHash> hashes;
  std::vector<Marco> pila{{&node, 0, 0}};
  while (!pila.empty()) {
    Marco& m = pila.back();
    if (m.siguiente < m.n->children.size()) {
      const ast::SemanticNode* c = &m.n->children[m.siguiente++];
      // Hashes of earlier siblings and of the ancestors' finished children lie below this base and
      // stay untouched while the child is processed.
      pila.push_back({c, 0, hashes.size()});
      continue;
    }
    // All children are done, so the hashes from `base` up are theirs, in order. They are replaced
    // by this node's single hash: for a root with leaves A and B the vector goes from [A] to [A,
    // B] to [root]. The span must be used before the resize.
    std::span<const ContentHash> hijos(hashes.data() + m.base, hashes.size() - m.base);
    ContentHash h = hash_components(m.n->kind, m.n->field, como_bytes(m.n->text), hijos);
    hashes.resize(m.base);
    hashes.push_back(h);
    pila.pop_back();
    if (pila.empty()) return h;
  }
  return ContentHash{};  // not reached: the root frame returns
}

}  // namespace corla_core::cas
