// The built-in font files, pulled into read-only data by the assembler at build time
// (PINTRA_FONTS_DIR is set by the build to the folder holding the copies).
#include "pintra_text/incrustadas.hpp"

// Places the bytes of the file between two global labels, the first aligned to 16. The zero byte
// comes after the end label and so is not counted in the size. The .previous directive returns the
// assembler to the section it was in, so what the compiler emits next does not land in .rodata.
#define PINTRA_INCBIN(sym, file)                                      \
    __asm__(".section .rodata\n"                                      \
            ".global " #sym "_inicio\n"                               \
            ".balign 16\n" #sym "_inicio:\n"                          \
            ".incbin \"" PINTRA_FONTS_DIR "/" file "\"\n"             \
            ".global " #sym "_fin\n" #sym "_fin:\n"                   \
            ".byte 0\n"                                               \
            ".previous\n")

PINTRA_INCBIN(pintra_fuente_inter, "Inter-Regular.otf");
PINTRA_INCBIN(pintra_fuente_dejavu, "DejaVuSans.ttf");
PINTRA_INCBIN(pintra_fuente_liberation, "LiberationMono-Regular.ttf");

extern "C" {
// C linkage keeps these names equal to the assembler labels. They stand for addresses only; the
// compiler knows no length.
extern const unsigned char pintra_fuente_inter_inicio[], pintra_fuente_inter_fin[];
extern const unsigned char pintra_fuente_dejavu_inicio[], pintra_fuente_dejavu_fin[];
extern const unsigned char pintra_fuente_liberation_inicio[], pintra_fuente_liberation_fin[];
}

namespace pintra_text::incrustadas {

namespace {
// The distance between the two labels is the file size. The bytes last for the whole program, so
// the span suits register_static, which does not copy.
std::span<const std::byte> tramo(const unsigned char* a, const unsigned char* b) {
    return {reinterpret_cast<const std::byte*>(a), static_cast<std::size_t>(b - a)};
}
}  // namespace

std::span<const std::byte> inter_regular() { return tramo(pintra_fuente_inter_inicio, pintra_fuente_inter_fin); }
std::span<const std::byte> dejavu_sans() { return tramo(pintra_fuente_dejavu_inicio, pintra_fuente_dejavu_fin); }
std::span<const std::byte> liberation_mono() {
    return tramo(pintra_fuente_liberation_inicio, pintra_fuente_liberation_fin);
}

}  // namespace pintra_text::incrustadas
