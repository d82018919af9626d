/*
 * Turns records into bytes and back, keeps them in a signed log, and maps checkpoints to and from
 * events. On the way in, `registrar` appends what `canonizar` wrote: a variant index, then the
 * fields in fixed order. On the way out, `leer_hilo` verifies the whole log before `desde_carga`
 * decodes its entries, and `eventos_del_hilo` keeps the checkpoints. Each encode function has a
 * decode twin that must read the same fields in the same order, and no state outlives a call.
 */
#include "dostel_checkpoint/hilo.hpp"

#include <cstdio>
#include <cstdlib>

#include "format/blake3.hpp"

namespace dostel_checkpoint {
namespace {

void encode_autor(codec::Writer& w, const Autor& a) {
  w.variant(static_cast<std::uint32_t>(a.index()));
  if (const Ia* ia = std::get_if<Ia>(&a)) format::encode(w, ia->modelo);
}

// `a` is assigned only once the author has been read whole, so a failed read leaves it as it was.
codec::Status decode_autor(codec::Reader& r, Autor& a) {
  auto i = r.variant();
  if (!i) return std::unexpected(i.error());
  if (*i == 0) {
    a = Humano{};
    return {};
  }
  if (*i != 1) return std::unexpected(codec::Error::DeCustom);
  Ia ia;
  CODEC_TRY(format::decode(r, ia.modelo));
  a = std::move(ia);
  return {};
}

// The fields carry no names or tags, so their order is the format: moving one makes entries
// already written unreadable, and `decode_cp` has to follow any change here.
void encode_cp(codec::Writer& w, const Checkpoint& c) {
  format::encode(w, c.app);
  format::encode(w, c.tipo);
  format::encode(w, c.linea);
  codec::encode(w, c.raiz);
  codec::encode(w, c.previo);
  codec::encode(w, c.ts);
  encode_autor(w, c.autor);
}

codec::Status decode_cp(codec::Reader& r, Checkpoint& c) {
  CODEC_TRY(format::decode(r, c.app));
  CODEC_TRY(format::decode(r, c.tipo));
  CODEC_TRY(format::decode(r, c.linea));
  CODEC_TRY(codec::decode(r, c.raiz));
  CODEC_TRY(codec::decode(r, c.previo));
  CODEC_TRY(codec::decode(r, c.ts));
  return decode_autor(r, c.autor);
}

void encode_prop(codec::Writer& w, const Propuesta& p) {
  codec::encode(w, p.hash_a);
  codec::encode(w, p.hash_b);
  format::encode(w, p.texto_a);
  format::encode(w, p.texto_b);
  // The tag is written even without a verdict, so the reader knows whether `codigo` or `numero`
  // comes next. Verdict 7 with values 1 and 300, then numero 9, gives 1, 7, 2, 1, 0xAC, 0x02, 9.
  w.option_tag(p.veredicto.has_value());
  if (p.veredicto) {
    codec::encode(w, p.veredicto->codigo);
    codec::encode(w, p.veredicto->valores);
  }
  codec::encode(w, p.numero);
}

codec::Status decode_prop(codec::Reader& r, Propuesta& p) {
  CODEC_TRY(codec::decode(r, p.hash_a));
  CODEC_TRY(codec::decode(r, p.hash_b));
  CODEC_TRY(format::decode(r, p.texto_a));
  CODEC_TRY(format::decode(r, p.texto_b));
  auto tag = r.option_tag();
  if (!tag) return std::unexpected(tag.error());
  if (*tag) {
    Veredicto v;
    CODEC_TRY(codec::decode(r, v.codigo));
    CODEC_TRY(codec::decode(r, v.valores));  // reserves no more than the bytes left allow
    p.veredicto = std::move(v);
  } else {
    p.veredicto.reset();
  }
  return codec::decode(r, p.numero);
}

}  // namespace

std::string slug(const Autor& a) {
  if (const Ia* ia = std::get_if<Ia>(&a)) return "ia:" + ia->modelo.str();
  return "humano";
}

std::string hex(const Hash& h) { return format::blake3::hex(h); }

std::optional<Hash> de_hex(std::string_view s) {
  // The length check comes first because the loop reads up to index 2 * 31 + 1 = 63 without
  // testing bounds.
  if (s.size() != 64) return std::nullopt;
  auto val = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  Hash h{};
  for (std::size_t i = 0; i < 32; ++i) {
    int a = val(s[2 * i]), b = val(s[2 * i + 1]);
    if (a < 0 || b < 0) return std::nullopt;
    // The first digit is the high half: "aF" gives 10 * 16 + 15 = 175.
    h[i] = static_cast<std::uint8_t>(a * 16 + b);
  }
  return h;
}

codec::Bytes canonizar(const Registro& r) {
  codec::Writer w;
  w.variant(static_cast<std::uint32_t>(r.index()));
  if (const Checkpoint* c = std::get_if<Checkpoint>(&r))
    encode_cp(w, *c);
  else
    encode_prop(w, std::get<Propuesta>(r));
  return w.take();
}

std::expected<Registro, codec::Error> desde_carga(codec::ByteView bytes) {
  codec::Reader r(bytes);
  auto i = r.variant();
  if (!i) return std::unexpected(i.error());
  if (*i == 0) {
    Checkpoint c;
    CODEC_TRY(decode_cp(r, c));
    return Registro{std::move(c)};
  }
  if (*i == 1) {
    Propuesta p;
    CODEC_TRY(decode_prop(r, p));
    return Registro{std::move(p)};
  }
  return std::unexpected(codec::Error::DeCustom);
}

void registrar(fork_proof::Escritor& escritor, const Registro& r) { escritor.anexar(canonizar(r)); }

std::expected<std::vector<Registro>, ErrorHilo> leer_hilo(const fork_proof::LogFirmado& log) {
  // Verification precedes decoding, so no payload is parsed from a log that fails it.
  if (auto v = log.verificar(); !v) return std::unexpected(ErrorHilo{ErrorHilo::Tipo::Log, v.error(), 0});
  std::vector<Registro> out;
  out.reserve(log.entradas.size());  // entries already in memory, not an untrusted count
  for (std::size_t i = 0; i < log.entradas.size(); ++i) {
    auto r = desde_carga(log.entradas[i].carga);
    // One unreadable entry discards the records read before it; the caller gets the index, not a
    // partial thread.
    if (!r) return std::unexpected(ErrorHilo{ErrorHilo::Tipo::RegistroIlegible, {}, i});
    out.push_back(std::move(*r));
  }
  return out;
}

std::expected<std::vector<Registro>, ErrorHilo> leer_hilo_de(const fork_proof::LogFirmado& log,
                                                             const fork_proof::Clave& clave) {
  // Comparing keys first means a foreign log reports ClaveAjena even if it is also damaged. After
  // this test the key that `leer_hilo` verifies under equals `clave`.
  if (log.clave != clave) return std::unexpected(ErrorHilo{ErrorHilo::Tipo::ClaveAjena, {}, 0});
  return leer_hilo(log);
}

std::expected<std::vector<dostel_core::Evento>, ErrorHilo> eventos_del_hilo(const fork_proof::LogFirmado& log) {
  auto regs = leer_hilo(log);
  if (!regs) return std::unexpected(regs.error());
  std::vector<dostel_core::Evento> out;
  for (const Registro& r : *regs)
    if (const Checkpoint* c = std::get_if<Checkpoint>(&r)) out.push_back(c->a_evento());
  return out;
}

dostel_core::Evento Checkpoint::a_evento() const {
  std::optional<Texto> prev;
  if (previo) prev = Texto::de_confianza(hex(*previo));
  auto e = dostel_core::Evento::checkpoint(app, tipo, linea, Texto::de_confianza(hex(raiz)), std::move(prev), ts);
  if (!e) {
    // Hex digits never include a 0x00 byte.
    std::fputs("un checkpoint siempre da un evento\n", stderr);
    // The only error `Evento::checkpoint` returns is for a 0x00 byte in raiz or previo, and both
    // are hex here.
    std::abort();
  }
  return std::move(*e);
}

std::optional<Checkpoint> Checkpoint::desde_evento(const dostel_core::Evento& e) {
  // Class and payload are tested separately because `Evento::nuevo` accepts any pairing of the
  // two.
  if (e.clase != dostel_core::Clase::Checkpoint) return std::nullopt;
  const auto* est = std::get_if<dostel_core::Estado>(&e.payload);
  if (!est) return std::nullopt;
  Checkpoint c;
  auto raiz = de_hex(est->raiz.view());
  if (!raiz) return std::nullopt;
  c.raiz = *raiz;
  if (est->previo) {
    auto p = de_hex(est->previo->view());
    // A malformed previo rejects the event; treating it as absent would turn a linked checkpoint
    // into a first one.
    if (!p) return std::nullopt;
    c.previo = *p;
  }
  c.app = e.origen;
  c.tipo = e.tipo;
  c.linea = e.titulo;
  c.ts = e.ts;
  c.autor = Humano{};
  return c;
}

}  // namespace dostel_checkpoint
