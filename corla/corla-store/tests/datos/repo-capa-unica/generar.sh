#!/bin/bash
# Writes the repository kept here with the corla-fixture and ovido-historia given (those
# of the build whose store layout it keeps): three versions of a small project with
# nested folders, sources of three languages, a file that is not text, an empty file
# and a file of two chunks; then one open fills the definition cache, and the reading
# cache it leaves is removed. Also writes the open's output (eventos.esperado), the work
# folder's small files as they were at each version (version-N/) and each version's tree
# as `ls-tree` lists it, newest first (arboles.esperado).
# objetos.esperado (hash, number of links and encoded size of every entry of the tree
# "objetos") was listed from a copy of the database by a walk of that tree, same build.
#   generar.sh CORLA_FIXTURE OVIDO_HISTORIA DEST
set -euo pipefail
cf=$1; oh=$2; dest=$3
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
w=$tmp/trabajo; p=$tmp/proy
mkdir -p "$w/src/util" "$p/.git"
printf 'clave\n' > "$tmp/pass"; chmod 600 "$tmp/pass"
"$cf" init --repo "$p/.corla" --passphrase-file "$tmp/pass" --time 1700000000 >/dev/null
version() {
  "$cf" commit -m "$1" --time "$2" --repo "$p/.corla" --work "$w" --passphrase-file "$tmp/pass" >/dev/null
  mkdir -p "$dest/version-$3"; cp -a "$w/." "$dest/version-$3/"
  rm "$dest/version-$3/grande.txt"  # large: checked by its objects' hashes alone
}
cat > "$w/src/main.c" <<'EOF'
#include <stdio.h>

static int doble(int x) { return 2 * x; }

int suma(int a, int b) { return a + b; }

int main(void) {
  printf("%d\n", suma(doble(1), 2));
  return 0;
}
EOF
cat > "$w/src/util/ayuda.js" <<'EOF'
function saludo(nombre) {
  return "hola " + nombre;
}

class Contador {
  constructor() { this.n = 0; }
  uno() { this.n += 1; return this.n; }
}

module.exports = { saludo, Contador };
EOF
printf '# Ejemplo\n\nUn repositorio pequeño.\n' > "$w/LEEME.md"
printf '\x00\x01\x02\xff\xfe no es texto \x80\x81' > "$w/datos.bin"
: > "$w/vacio.txt"
# 1,050,000 bytes: one whole chunk of 1 MiB and a short second one.
awk 'BEGIN { for (i = 0; i < 30000; ++i) printf "linea %06d %s\n", i, substr("abcdefghijabcdefghijabcdefghij", i % 10 + 1, 22) }' > "$w/grande.txt"
version uno 1700000001 1
cat > "$w/src/main.c" <<'EOF'
#include <stdio.h>

static int doble(int x) { return 2 * x; }

int suma(int a, int b) { return a + b; }

int resta(int a, int b) { return a - b; }

int main(void) {
  printf("%d\n", resta(suma(doble(1), 2), 1));
  return 0;
}
EOF
printf 'def triple(x):\n    return 3 * x\n\n\nclass Caja:\n    def abrir(self):\n        return True\n' > "$w/src/util/nuevo.py"
rm "$w/vacio.txt"
version dos 1700000002 2
# Only the short last chunk changes; the folder moves.
sed -i 's/^linea 029999/LINEA 029999/' "$w/grande.txt"
mkdir -p "$w/lib"; mv "$w/src/util" "$w/lib/util"
version tres 1700000003 3
"$oh" --proyecto "$p" > "$tmp/salida"
rm -rf "$p/.corla/cache"
# The root's path differs from run to run: the output keeps it as RAIZ.
sed "s|$p|RAIZ|g" "$tmp/salida" > "$dest/eventos.esperado"
for id in $("$cf" log --repo "$p/.corla" | cut -d' ' -f1); do
  echo "version $id"; "$cf" ls-tree --rev "$id" --repo "$p/.corla"
done > "$dest/arboles.esperado"
cp -a "$p/.corla" "$dest/corla"
