/*
 * Runs one input through a decoder chosen by probar and aborts through falla when a property
 * breaks, while input that a decoder refuses simply returns. Record types mostly go through
 * estable, with serial adapting encoders that can themselves fail. The two bridge message cases
 * instead compare the encoding with the input itself, and armar drives a stateful reassembler. No
 * state is kept between calls, so a failing input reproduces on its own.
 */
#pragma once
// The body of the integrity-layer fuzz target: the first byte picks a decoder, the rest is
// its input. A decoder may refuse any input but must never crash or read past it, and
// whatever it accepts must encode to bytes that decode and encode to the same bytes again.
// Shared by the libFuzzer target (scripts/fuzz-integridad.sh) and the seeded test.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "dostel_checkpoint/hilo.hpp"
#include "dostel_core/evento.hpp"
#include "format/asistente.hpp"
#include "format/celdas.hpp"
#include "format/concesion.hpp"
#include "format/familia.hpp"
#include "format/firmas.hpp"
#include "format/puente.hpp"
#include "format/recado.hpp"
#include "fork_proof/monotonico.hpp"

namespace integridad_fuzz {

// Aborting makes the failure count as a crash for libFuzzer and also stops the seeded test, and
// unlike assert it still works when NDEBUG is defined.
[[noreturn]] inline void falla(const char* que) {
  std::fprintf(stderr, "integridad_fuzz: %s\n", que);
  std::abort();
}

// decode(in) accepted -> encode -> decode -> encode gives the same bytes.
template <class Dec, class Enc>
void estable(codec::ByteView in, Dec dec, Enc enc, const char* nombre) {
  auto x = dec(in);
  if (!x) return;
  // b1 is compared with its own re-encoding and not with the input, because a decoder may accept
  // several spellings of one value: an event ignores trailing bytes and also reads the older
  // layout.
  codec::Bytes b1 = enc(*x);
  auto y = dec(codec::ByteView(b1));
  if (!y) falla(nombre);
  if (enc(*y) != b1) falla(nombre);
}

template <class T>
auto serial() {
  // A value that came out of a decoder must be encodable, so an encoding error here is a failure
  // and not a refusal.
  return [](const T& v) {
    auto b = v.serializar();
    if (!b) falla("serializar de un registro decodificado");
    return *b;
  };
}

inline void armar(codec::ByteView in) {
  // Frames cut at 2-byte lengths from the input, fed to one reassembler and a small buffer.
  format::cable::ArmadorPuente a;
  // The buffer stays the same size while input lengths vary, so the checks below can catch a
  // reassembler that claims or writes more than it was given.
  std::array<std::uint8_t, 3000> destino{};
  std::size_t i = 0;
  // The loop needs both length bytes, so a single byte left at the end is dropped.
  while (i + 2 <= in.size()) {
    // The length is big-endian and reduced below 1500: bytes 07 D0 give 2000, which becomes a
    // frame of 500 bytes.
    std::size_t n = (std::size_t{in[i]} << 8 | in[i + 1]) % 1500;
    i += 2;
    // The last frame is cut to what remains, which keeps subspan in range; it can be empty.
    n = std::min(n, in.size() - i);
    // A refused frame does not end the loop, so later frames meet whatever state the earlier ones
    // left in the reassembler.
    auto r = a.absorber(in.subspan(i, n), destino);
    if (r.tipo == format::cable::Absorcion::Tipo::Completa && r.longitud > destino.size()) falla("armador");
    if (a.escritos > destino.size()) falla("armador escritos");
    i += n;
  }
}

inline int probar(const std::uint8_t* data, std::size_t size) {
  // Without a selector byte there is nothing to run, and size - 1 below would wrap around.
  if (size == 0) return 0;
  codec::ByteView in(data + 1, size - 1);
  using namespace format;
  // The modulus must equal the number of cases, and the seeded test repeats it. A new case needs
  // both changed, or it is not reached there.
  switch (data[0] % 19) {
    case 0: estable(in, tipos::Canal::deserializar, serial<tipos::Canal>(), "canal"); break;
    case 1: estable(in, tipos::Manifiesto::deserializar, serial<tipos::Manifiesto>(), "manifiesto"); break;
    case 2: estable(in, tipos::ManifiestoFirmado::deserializar, serial<tipos::ManifiestoFirmado>(), "mf"); break;
    case 3: estable(in, tipos::SuperBloque::deserializar, serial<tipos::SuperBloque>(), "superbloque"); break;
    case 4: estable(in, tipos::Configuracion::deserializar, serial<tipos::Configuracion>(), "configuracion"); break;
    case 5:
      estable(in, grafo::deserializar_celdas, [](const auto& v) { return *grafo::serializar_celdas(v); }, "celdas");
      break;
    case 6: estable(in, firma::CuadernoFirmado::deserializar, serial<firma::CuadernoFirmado>(), "cuaderno"); break;
    case 7: estable(in, firma::OverlayRevocacion::deserializar, serial<firma::OverlayRevocacion>(), "overlay"); break;
    case 8: estable(in, firma::ConcesionCapacidad::deserializar, serial<firma::ConcesionCapacidad>(), "cap"); break;
    case 9: armar(in); break;
    case 10: {
      auto s = cable::leer_solicitud_puente(in);
      if (!s) break;
      codec::Bytes buf(in.size());
      auto n = cable::escribir_solicitud_puente(buf, *s);
      // This is stricter than estable: the bytes written must equal the start of the input. Input
      // after the first *n bytes is not compared.
      if (!n || !std::equal(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n), in.begin()))
        falla("solicitud");
      break;
    }
    case 11: {
      auto r = cable::leer_respuesta_puente(in);
      if (!r) break;
      codec::Bytes buf(in.size());
      auto n = cable::escribir_respuesta_puente(buf, *r);
      if (!n || !std::equal(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n), in.begin()))
        falla("respuesta");
      break;
    }
    case 12: estable(in, cable::MensajeAsistente::deserializar, serial<cable::MensajeAsistente>(), "asistente"); break;
    case 13:
      estable(in, concesion_tejido::ConcesionTejido::deserializar, serial<concesion_tejido::ConcesionTejido>(),
              "tejido");
      break;
    case 14: estable(in, agente::ConcesionAgente::deserializar, serial<agente::ConcesionAgente>(), "agente"); break;
    case 15: estable(in, unidad::ConcesionUnidad::deserializar, serial<unidad::ConcesionUnidad>(), "unidad"); break;
    case 16: estable(in, recado::Recado::deserializar, serial<recado::Recado>(), "recado"); break;
    case 17: {
      estable(in, dostel_core::Evento::desde_binario, [](const auto& e) { return e.a_binario(); }, "evento");
      auto e = dostel_core::Evento::desde_binario(in);
      if (e) {
        // An event that is no checkpoint is fine, but once converted, the event made back from it
        // must convert again. The two calls after this run only to exercise them on decoded text,
        // so their results are dropped.
        if (auto c = dostel_checkpoint::Checkpoint::desde_evento(*e))
          if (!dostel_checkpoint::Checkpoint::desde_evento(c->a_evento())) falla("checkpoint de evento");
        (void)e->coincide("a");
        (void)e->origen_limpio();
      }
      break;
    }
    case 18: {
      estable(in, dostel_checkpoint::desde_carga, [](const auto& r) { return dostel_checkpoint::canonizar(r); },
              "registro");
      // Avance must give back the whole input byte for byte, so an accepted input with ignored
      // trailing bytes would fail here.
      if (auto a = fork_proof::monotonico::Avance::de_carga(in))
        if (a->a_carga() != codec::Bytes(in.begin(), in.end())) falla("avance");
      break;
    }
  }
  // Refused and accepted inputs both return 0, which lets libFuzzer keep either in its corpus.
  return 0;
}

}  // namespace integridad_fuzz
