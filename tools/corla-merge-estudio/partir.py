#!/usr/bin/env python3
"""Real commits split in two and merged back: an exact oracle for the file merge.

  partir.py --git REPO --lote CORLA_MERGE_ESTUDIO --trabajo DIR [--commits N] [--desde K]
            [--paso S] [--ext c,h,rs,js,ts] [--casos DIR]

For each file a single-parent commit changes in two or more places (hunks of
`git diff -U0` with unchanged lines between them), a three-way merge is built whose base
is the parent's file and whose sides each apply some of the hunks (alternate hunks, the
first half against the second, one hunk against the rest; each split both ways round).
The commit's own file is then the exact answer. A second kind keeps the whole commit on
one side and puts, on the other, one comment line inserted far from every hunk: both
must survive. Each case is merged by `corla-merge-estudio lote` (the tree merge's path
for one file) and by `git merge-file`; results are compared byte for byte, never
normalised. One tab-separated line per case that is not exact:
  CLASS  COMMIT  PATH  SPLIT  MERGE(arbol|lineas)  DETAIL
CLASS: CONFLICT-git-clean (git merges the split to the commit's file), conflict-git-also,
WRONG-CLEAN (git merges it exactly; corla cleanly to other bytes: DETAIL says dropped /
duplicated / garbled / reordered / spacing), clean-other-git-not-exact (git did not give
the commit's file either). With --casos, each non-exact case's files are kept there.
A JSON summary ends the output.
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
from collections import Counter

HUNK = re.compile(rb'^@@ -(\d+)(?:,(\d+))? \+(\d+)(?:,(\d+))? @@')


def lineas(t):
    """The text cut after every line feed, each line keeping it (a last line may lack one);
    a carriage return is an ordinary byte."""
    out, i = [], 0
    while i < len(t):
        j = t.find(b'\n', i)
        j = len(t) if j < 0 else j + 1
        out.append(t[i:j])
        i = j
    return out


def trozos(diff):
    """(old start, old count, new start, new count) of every hunk of a -U0 diff, each start
    turned into the 0-based index of the first line changed (of the line after which lines
    are inserted, for a count of 0)."""
    out = []
    for ln in diff.split(b'\n'):
        m = HUNK.match(ln)
        if not m:
            continue
        a, b, c, d = m.groups()
        a, c = int(a), int(c)
        b = 1 if b is None else int(b)
        d = 1 if d is None else int(d)
        out.append((a if b == 0 else a - 1, b, c if d == 0 else c - 1, d))
    return out


def aplicar(base, nuevo, hunks):
    """Base's lines with the given hunks replaced by the new file's lines, as bytes."""
    out, k = [], 0
    for a, b, c, d in sorted(hunks):
        out += base[k:a]
        out += nuevo[c:c + d]
        k = a + b
    out += base[k:]
    return b''.join(out)


def separados(hunks):
    """Whether every two consecutive hunks have an unchanged base line between them."""
    return all(h2[0] > h1[0] + h1[1] for h1, h2 in zip(hunks, hunks[1:]))


def particiones(n):
    """Named (left hunk indices, right hunk indices) splits of n >= 2 hunks, each both ways."""
    todos = list(range(n))
    base = [('alternos', [i for i in todos if i % 2 == 0], [i for i in todos if i % 2]),
            ('mitades', todos[:n // 2], todos[n // 2:])]
    for nombre, i in (('primero', 0), ('medio', n // 2), ('ultimo', n - 1)):
        base.append((f'{nombre}-resto', [i], [j for j in todos if j != i]))
    out, vistos = [], set()
    for nombre, izq, der in base:
        for etiqueta, a, b in ((nombre, izq, der), (nombre + '-inv', der, izq)):
            clave = (tuple(a), tuple(b))
            if a and b and clave not in vistos:
                vistos.add(clave)
                out.append((etiqueta, a, b))
    return out


def lugar_lejano(base, hunks, minimo=4):
    """The index of a blank base line at least `minimo` lines from every hunk, as far from
    them as any (None when there is none): a comment inserted before it is an edit
    neither side's change touches."""
    mejor, lejos = None, minimo - 1
    for i, ln in enumerate(base):
        if ln.strip():
            continue
        dist = min(abs(i - a) if i < a else max(0, i - (a + max(b, 1) - 1)) for a, b, _, _ in hunks)
        if dist > lejos:
            mejor, lejos = i, dist
    return mejor


def comentario(base, i):
    """A comment line for the C-family languages, indented as the next non-blank line."""
    sangria = b''
    for ln in base[i:]:
        if ln.strip():
            sangria = ln[:len(ln) - len(ln.lstrip(b' \t'))]
            break
    return sangria + b'// a note far from the change\n'


def clase_de_diferencia(obtenido, esperado):
    """How a clean result differs from the expected bytes."""
    o, e = Counter(lineas(obtenido)), Counter(lineas(esperado))
    if o == e:
        return 'reordered'
    if b''.join(obtenido.split()) == b''.join(esperado.split()):
        return 'spacing'
    falta, sobra = e - o, o - e
    if falta and not sobra:
        return 'dropped'
    if sobra and not falta and all(x in e for x in sobra):
        return 'duplicated'
    return 'garbled'


class Corla:
    def __init__(self, binario):
        self.p = subprocess.Popen([binario, 'lote'], stdin=subprocess.PIPE, stdout=subprocess.PIPE)

    def merge(self, nombre, b, i, d, salida):
        self.p.stdin.write(f'{nombre}\t{b}\t{i}\t{d}\t{salida}\n'.encode())
        self.p.stdin.flush()
        r = self.p.stdout.readline().decode().split()
        if not r or r[0] == 'error':
            return None, None, None
        with open(salida, 'rb') as f:
            return r[0] == 'limpio', r[1], f.read()

    def cerrar(self):
        self.p.stdin.close()
        self.p.wait()


def git(repo, *a):
    return subprocess.run(['git', '-C', repo, *a], capture_output=True, check=True).stdout


def main():
    p = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    p.add_argument('--git', required=True)
    p.add_argument('--lote', required=True)
    p.add_argument('--trabajo', required=True)
    p.add_argument('--commits', type=int, default=10**9)
    p.add_argument('--desde', type=int, default=0)
    p.add_argument('--paso', type=int, default=1)
    p.add_argument('--ext', default='c,h,rs,js,ts,mjs,cjs')
    p.add_argument('--casos')
    a = p.parse_args()
    exts = tuple('.' + x for x in a.ext.split(','))
    os.makedirs(a.trabajo, exist_ok=True)
    corla = Corla(a.lote)
    resumen = Counter()
    todos = git(a.git, 'rev-list', '--no-merges', 'HEAD').decode().split()
    commits = todos[a.desde::a.paso][:a.commits]
    for sha in commits:
        padres = git(a.git, 'rev-list', '--parents', '-n1', sha).decode().split()[1:]
        if len(padres) != 1:
            continue
        padre = padres[0]
        nombres = git(a.git, 'diff', '--no-renames', '--diff-filter=M', '--name-only', '-z', padre, sha)
        resumen['commits'] += 1
        for ruta in (x.decode('utf-8', 'surrogateescape') for x in nombres.split(b'\0') if x):
            if not ruta.endswith(exts):
                continue
            diff = git(a.git, 'diff', '-U0', '--no-renames', '--no-ext-diff', '--text', padre, sha, '--', ruta)
            hunks = trozos(diff)
            if len(hunks) < 2 or not separados(hunks):
                continue
            tb = git(a.git, 'cat-file', 'blob', f'{padre}:{ruta}')
            tn = git(a.git, 'cat-file', 'blob', f'{sha}:{ruta}')
            base, nuevo = lineas(tb), lineas(tn)
            if aplicar(base, nuevo, hunks) != tn:
                resumen['skipped-hunks-do-not-apply'] += 1
                continue
            resumen['files'] += 1
            casos = [(n, aplicar(base, nuevo, [hunks[k] for k in izq]), aplicar(base, nuevo, [hunks[k] for k in der]), tn)
                     for n, izq, der in particiones(len(hunks))]
            i = lugar_lejano(base, hunks)
            if i is not None:
                nota = (i, 0, 0, 1)
                lejos = aplicar(base, [comentario(base, i)], [nota])
                ambos = aplicar(base, nuevo + [comentario(base, i)],
                                hunks + [(i, 0, len(nuevo), 1)])
                casos.append(('lejana-der', tn, lejos, ambos))
                casos.append(('lejana-izq', lejos, tn, ambos))
            ext = os.path.splitext(ruta)[1]
            for nombre, ti, td, esperado in casos:
                rutas = [os.path.join(a.trabajo, x + ext) for x in ('base', 'izquierda', 'derecha')]
                for r, t in zip(rutas, (tb, ti, td)):
                    with open(r, 'wb') as f:
                        f.write(t)
                g = subprocess.run(['git', 'merge-file', '-p', rutas[1], rutas[0], rutas[2]], capture_output=True)
                git_exacto = g.returncode == 0 and g.stdout == esperado
                limpio, via, obtenido = corla.merge(ruta, *rutas, os.path.join(a.trabajo, 'salida' + ext))
                resumen['cases'] += 1
                resumen['git-exact'] += git_exacto
                if limpio is None:
                    clase, detalle = 'ERROR', ''
                elif limpio and obtenido == esperado:
                    resumen['exact'] += 1
                    resumen['exact-' + via] += 1
                    continue
                elif not limpio:
                    clase, detalle = ('CONFLICT-git-clean' if git_exacto else 'conflict-git-also'), ''
                else:
                    clase = 'WRONG-CLEAN' if git_exacto else 'clean-other-git-not-exact'
                    detalle = clase_de_diferencia(obtenido, esperado)
                resumen[clase] += 1
                print(clase, sha[:10], ruta, nombre, via, detalle, sep='\t', flush=True)
                if a.casos and clase != 'conflict-git-also':
                    d = os.path.join(a.casos, f'{sha[:10]}-{ruta.replace("/", "_")}-{nombre}')
                    os.makedirs(d, exist_ok=True)
                    for n, t in (('base', tb), ('izquierda', ti), ('derecha', td), ('esperado', esperado),
                                 ('obtenido', obtenido or b''), ('git', g.stdout)):
                        with open(os.path.join(d, n + ext), 'wb') as f:
                            f.write(t)
    corla.cerrar()
    print(json.dumps(dict(sorted(resumen.items()))))
    return 0


if __name__ == '__main__':
    sys.exit(main())
