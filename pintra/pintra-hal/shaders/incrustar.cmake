# Expands the shared block into a shader and writes the expanded source (for glslangValidator)
# and a header holding it as a string (for the GL backend).
# -DENTRADA=<shader> -DCOMUN=<comun.glsl> -DSALIDA=<expanded file> -DCABECERA=<header> -DNOMBRE=<id>
file(READ ${ENTRADA} texto)
file(READ ${COMUN} comun)
string(REPLACE "//@comun" "${comun}" texto "${texto}")
file(WRITE ${SALIDA} "${texto}")
file(WRITE ${CABECERA} "// Generated from ${ENTRADA}.\n#pragma once\n#include <string_view>\ninline constexpr std::string_view ${NOMBRE}_glsl = R\"glsl(${texto})glsl\";\n")
