#!/usr/bin/env python3
"""The structural merge against git on real histories, and two checks of its conflict blocks.

  revisar_merges.py correr --fixture BIN --trabajo DIR [--triples N] [-j N] REPO...
  revisar_merges.py resumen DIR [--detalle]

`correr` takes git repositories (clones of real projects) and, for every file of a dialect
`corla-fixture merge-file` reads:
  - reales: each merge commit with two parents, each file both parents changed against their
    merge base, merged by `corla-fixture merge-file` and by `git merge-file -p`;
  - triples: N first-parent triples (v0, v1, v2) of a file per repository (seeded, so the same
    ones every run), each replayed as base v0, left v1, right = git's clean merge of v1 and
    v2 over v0, where merging that back gives v2 again: the expected result is v2.
Every case is written under DIR (the three inputs and both results), one JSON line per case
in DIR/reales.jsonl and DIR/triples.jsonl; then the summary is printed. `resumen` prints it
again from DIR.

The summary, judged by exact bytes:
  - the classes against git (clean and equal, clean and different, conflict where git is
    clean, ...) and, for triples, clean results that are not v2;
  - sections: every section of every conflict block must be its own version's bytes of one
    region, whole lines, the regions of one version in the blocks' order; a base section
    that is not the base's text there (a comment of one side shown as the base's) fails;
  - resolution: each conflict block resolved to the left everywhere must differ from the
    left's version only by changes the right made against the base (and likewise for the
    right); a clean result must differ from each side only by the other side's changes; a
    line both sides edited near one base line may stand as the clean merge of their token
    edits (both whole in it, none touching the other);
  - kept lines: every base line both sides keep unchanged (each side's longest matching run
    of lines against the base) is in the clean result, and in the result resolved to
    either side everywhere, as often as it is kept.
Exit status 0 when all cases ran, 1 when a case could not be run, 2 on a usage error.
"""
import argparse
import collections
import concurrent.futures as cf
import difflib
import json
import os
import random
import re
import subprocess
import sys

EXTENSIONES = {'rs', 'py', 'pyi', 'ts', 'js', 'mjs', 'cjs', 'go', 'c', 'h'}
BLOQUE = re.compile(rb'^<<<<<<< izquierda\n(.*?)^\|\|\|\|\|\|\| base\n(.*?)^=======\n(.*?)^>>>>>>> derecha\n',
                    re.S | re.M)


# ---- cases ----

def git(repo, *args):
    return subprocess.run(['git', '-C', repo, *args], capture_output=True).stdout


def extension(path):
    nombre = path.rsplit('/', 1)[-1]
    if '.' not in nombre:
        return None
    e = nombre.rsplit('.', 1)[1].lower()
    return e if e in EXTENSIONES else None


def blob(repo, rev, path=None):
    x = subprocess.run(['git', '-C', repo, 'cat-file', 'blob', rev if path is None else f'{rev}:{path}'],
                       capture_output=True)
    return x.stdout if x.returncode == 0 else None


def escribir(path, data):
    with open(path, 'wb') as f:
        f.write(data)


def leer(path):
    with open(path, 'rb') as f:
        return f.read()


def fusionar(fixture, e, d):
    """corla-fixture's merge of d/{base,ours,theirs}.e into d/ours_result: its exit code."""
    args = [fixture, 'merge-file', '--dialect', e] + [f'{d}/{n}.{e}' for n in ('base', 'ours', 'theirs')]
    try:
        x = subprocess.run(args, capture_output=True, timeout=120)
    except subprocess.TimeoutExpired:
        escribir(f'{d}/ours_result', b'')
        return 'timeout'
    escribir(f'{d}/ours_result', x.stdout)
    return x.returncode


def casos_reales(repo):
    out = []
    for linea in git(repo, 'rev-list', '--merges', '--parents', '--all').decode().split('\n'):
        if not linea:
            continue
        m, *padres = linea.split()
        if len(padres) != 2:
            continue
        bases = git(repo, 'merge-base', '--all', *padres).decode().split()
        if not bases:
            continue
        def cambiados(a, b):
            return {x.decode() for x in git(repo, 'diff', '--no-renames', '--name-only', '-z', a, b).split(b'\0') if x}
        for path in sorted(cambiados(bases[0], padres[0]) & cambiados(bases[0], padres[1])):
            if extension(path):
                out.append((repo, m, padres[0], padres[1], bases[0], path))
    return out


def caso_real(fixture, trabajo, caso):
    repo, m, p1, p2, base, path = caso
    nombre = os.path.basename(os.path.abspath(repo))
    rec = dict(repo=nombre, merge=m, path=path)
    B, O, T = blob(repo, base, path), blob(repo, p1, path), blob(repo, p2, path)
    if B is None or O is None or T is None:
        rec['cls'] = 'skip-add-del'
        return rec
    e = extension(path)
    d = os.path.join(trabajo, 'reales', f'{nombre}-{m[:10]}-{path.replace("/", "_")}')
    os.makedirs(d, exist_ok=True)
    for n, data in (('base', B), ('ours', O), ('theirs', T)):
        escribir(f'{d}/{n}.{e}', data)
    rc = fusionar(fixture, e, d)
    g = subprocess.run(['git', 'merge-file', '-p', f'{d}/ours.{e}', f'{d}/base.{e}', f'{d}/theirs.{e}'],
                       capture_output=True)
    escribir(f'{d}/git_result', g.stdout)
    ours = leer(f'{d}/ours_result')
    rec.update(dir=d, ours_rc=rc, git_rc=g.returncode)
    if rc not in (0, 1):
        rec['cls'] = f'ours-error-{rc}'
    elif rc == 0 and g.returncode == 0:
        rec['cls'] = 'both-clean-same' if ours == g.stdout else 'both-clean-diff'
    elif rc == 0:
        rec['cls'] = 'ours-clean-git-conflict'
    elif g.returncode == 0:
        rec['cls'] = 'ours-conflict-git-clean'
    else:
        rec['cls'] = 'both-conflict'
    return rec


def casos_triples(repo, rnd, por_repo):
    triples = []
    archivos = [p for p in git(repo, 'ls-tree', '-r', '--name-only', 'HEAD').decode().split('\n') if extension(p)]
    for p in archivos:
        blobs = []
        for c in git(repo, 'log', '--first-parent', '--format=%H', '--', p).decode().split()[::-1]:
            x = subprocess.run(['git', '-C', repo, 'rev-parse', f'{c}:{p}'], capture_output=True)
            if x.returncode == 0:
                b = x.stdout.decode().strip()
                if not blobs or blobs[-1] != b:
                    blobs.append(b)
        for i in range(len(blobs) - 2):
            triples.append((repo, p, blobs[i], blobs[i + 1], blobs[i + 2]))
    rnd.shuffle(triples)
    return triples[:por_repo]


def caso_triple(fixture, trabajo, caso):
    repo, p, a, b, c = caso
    nombre = os.path.basename(os.path.abspath(repo))
    e = extension(p)
    d = os.path.join(trabajo, 'triples', f'{nombre}-{a[:8]}-{b[:8]}-{c[:8]}')
    os.makedirs(d, exist_ok=True)
    V = [blob(repo, x) for x in (a, b, c)]
    for n, t in zip(('v0', 'v1', 'v2'), V):
        escribir(f'{d}/{n}.{e}', t)
    rec = dict(repo=nombre, path=p, dir=d)
    g = subprocess.run(['git', 'merge-file', '-p', f'{d}/v0.{e}', f'{d}/v1.{e}', f'{d}/v2.{e}'], capture_output=True)
    if g.returncode != 0:
        rec['cls'] = 'replay-not-clean'
        return rec
    escribir(f'{d}/base.{e}', V[0])
    escribir(f'{d}/ours.{e}', V[1])
    escribir(f'{d}/theirs.{e}', g.stdout)
    g2 = subprocess.run(['git', 'merge-file', '-p', f'{d}/ours.{e}', f'{d}/base.{e}', f'{d}/theirs.{e}'],
                        capture_output=True)
    if g2.returncode != 0 or g2.stdout != V[2]:
        rec['cls'] = 'expectation-unknown'
        return rec
    rc = fusionar(fixture, e, d)
    rec['ours_rc'] = rc
    if rc == 0:
        rec['cls'] = 'clean-exact' if leer(f'{d}/ours_result') == V[2] else 'clean-WRONG'
    elif rc == 1:
        rec['cls'] = 'conflict'
    else:
        rec['cls'] = f'error-{rc}'
    return rec


def correr(a):
    fixture = os.path.abspath(a.fixture)
    trabajo = os.path.abspath(a.trabajo)
    os.makedirs(trabajo, exist_ok=True)
    reales = [c for r in a.repos for c in casos_reales(r)]
    rnd = random.Random(7)
    triples = [c for r in a.repos for c in casos_triples(r, rnd, a.triples)]
    with cf.ThreadPoolExecutor(a.j) as ex:
        for nombre, casos, f in (('reales', reales, caso_real), ('triples', triples, caso_triple)):
            with open(os.path.join(trabajo, nombre + '.jsonl'), 'w') as out:
                for rec in ex.map(lambda c: f(fixture, trabajo, c), casos):
                    out.write(json.dumps(rec) + '\n')
    return resumen(trabajo, a.detalle)


# ---- the section check ----

def bloques(t):
    return [m.groups() for m in BLOQUE.finditer(t)]


def secciones_fuera_de_sitio(R, versiones):
    """Problems of the sections of the blocks of R: a non-empty section must be found in its
    version (left, base, right) at or after where that version's previous section ended,
    starting a line (or on the line that section ended on) and ending one."""
    problemas = []
    desde = [0, 0, 0]
    for i, secciones in enumerate(bloques(R)):
        for k, s in enumerate(secciones):
            v = versiones[k]
            cuerpo = s[:-1] if s.endswith(b'\n') else s
            if not cuerpo.strip():
                continue
            p = v.find(cuerpo, desde[k])
            while p != -1:
                inicio = p == 0 or v[p - 1:p] == b'\n' or p == desde[k]
                fin = p + len(cuerpo) == len(v) or v[p + len(cuerpo):p + len(cuerpo) + 1] == b'\n'
                if inicio and fin:
                    break
                p = v.find(cuerpo, p + 1)
            if p == -1:
                donde = 'no está en su versión' if cuerpo not in v else 'fuera de sitio'
                problemas.append((i, ('izquierda', 'base', 'derecha')[k], donde, cuerpo[:80]))
            else:
                desde[k] = p + len(cuerpo)
    return problemas


# ---- the resolve check ----

def lineas(t):
    return t.splitlines(keepends=True)


def trozos(a, b):
    sm = difflib.SequenceMatcher(None, a, b, autojunk=False)
    return [(i1, a[i1:i2], b[j1:j2]) for tag, i1, i2, j1, j2 in sm.get_opcodes() if tag != 'equal']


def cerrada(linea):
    return linea if linea.endswith(b'\n') else linea + b'\n'


TOKEN = re.compile(rb'\w+|\s+|[^\w\s]')


def fichas(linea):
    return TOKEN.findall(linea)


def fusion_de_fichas(b, x, y):
    """The clean three-way merge of one line's tokens (x and y edits of b), or None where
    their edits touch (replace, delete or insert within or right beside each other) and
    differ."""
    def ediciones(v):
        sm = difflib.SequenceMatcher(None, b, v, autojunk=False)
        return [(i1, i2, tuple(v[j1:j2])) for tag, i1, i2, j1, j2 in sm.get_opcodes() if tag != 'equal']
    todas = sorted(set(ediciones(x)) | set(ediciones(y)))
    for (a1, a2, _), (b1, b2, _) in zip(todas, todas[1:]):
        if b1 <= a2:
            return None
    out, i = [], 0
    for i1, i2, nuevo in todas:
        out += b[i:i1]
        out += nuevo
        i = i2
    return b''.join(out + b[i:])


# Replaced stretches wider than this (lines of a side) are not searched for lines both
# sides edited, nor are a side's lines further than CERCA base lines from the base line:
# a line's edit is looked for near its place (the line alignment of repeated lines may
# put it in the stretch beside), never across the file.
ANCHO_COMBINADAS = 24
CERCA = 12


def combinadas(base, mio, otro):
    """(mine, merged) line pairs where a base line edited by both sides merges by tokens
    into one line: mine's edit of it and the other's, both whole in the merged line."""
    def reemplazos(v):
        # A line the side changed may be aligned as deleted in one stretch and added in
        # the next: deletions and insertions count as well as replacements.
        out = []
        for tag, i1, i2, j1, j2 in difflib.SequenceMatcher(None, base, v, autojunk=False).get_opcodes():
            if tag != 'equal' and i2 - i1 <= ANCHO_COMBINADAS and j2 - j1 <= ANCHO_COMBINADAS:
                out.append((i1, i2, v[j1:j2]))
        return out
    def cerca(trozos, i):
        return {x for i1, i2, v in trozos if i1 - CERCA <= i < i2 + CERCA for x in v}
    rm, ro = reemplazos(mio), reemplazos(otro)
    cambiada_m = {i for i1, i2, _ in rm for i in range(i1, i2)}
    cambiada_o = {i for i1, i2, _ in ro for i in range(i1, i2)}
    pares = set()
    for i in sorted(cambiada_m & cambiada_o):
        b = fichas(base[i])
        candidatos_o = [o for o in cerca(ro, i) if o != base[i]]
        for r in cerca(rm, i):
            if r == base[i]:
                continue
            for o in candidatos_o:
                a = fusion_de_fichas(b, fichas(r), fichas(o))
                if a is not None and a != r:
                    pares.add((cerrada(r), cerrada(a)))
    return pares


def sin_explicar(res, mio, base, otro):
    """Hunks of diff(mio, res) that the other side's changes (diff(base, otro)) do not explain.
    A line shown removed in one place and added in another is a move or a shift of the
    alignment, not new text: such pairs cancel out across the file. A line of mine the hunk
    replaces by the token merge of mine's and the other's edits of one base line is that
    line edited by both: the pair is explained."""
    quita, pone = collections.Counter(), collections.Counter()
    for _, r, ad in trozos(base, otro):
        quita.update(cerrada(x) for x in r)
        pone.update(cerrada(x) for x in ad)
    juntas = combinadas(base, mio, otro)
    hs = []
    for pos, r, ad in trozos(mio, res):
        r, ad = [cerrada(x) for x in r], [cerrada(x) for x in ad]
        for x in list(r):
            for y in ad:
                if (x, y) in juntas:
                    r.remove(x)
                    ad.remove(y)
                    break
        hs.append((pos, r, ad))
    ur, ua = collections.Counter(), collections.Counter()
    for _, r, ad in hs:
        ur.update(collections.Counter(r) - quita)
        ua.update(collections.Counter(ad) - pone)
    xr, xa = ur - ua, ua - ur
    malos = []
    for pos, r, ad in hs:
        cr = collections.Counter(r) & xr
        ca = collections.Counter(ad) & xa
        if cr or ca:
            malos.append((pos, cr, ca))
    return malos


def resolucion(rc, B, O, T, R):
    """Unexplained hunks of the result resolved to the left, and to the right."""
    B, O, T = lineas(B), lineas(O), lineas(T)
    if rc == 1:
        izq = lineas(BLOQUE.sub(lambda m: m.group(1), R))
        der = lineas(BLOQUE.sub(lambda m: m.group(3), R))
        return sin_explicar(izq, O, B, T), sin_explicar(der, T, B, O)
    return sin_explicar(lineas(R), O, B, T), sin_explicar(lineas(R), T, B, O)


# ---- the kept-lines check ----

def conservadas(base, lado):
    """Indices of the base lines the side keeps unchanged (its longest matching run of lines)."""
    sm = difflib.SequenceMatcher(None, base, lado, autojunk=False)
    return {i for a, _, n in sm.get_matching_blocks() for i in range(a, a + n)}


def perdidas(rc, B, O, T, R):
    """Base lines both sides keep unchanged that the clean result (or the result resolved to
    the left, or to the right, everywhere) lacks, counted with their repeats."""
    B, O, T = lineas(B), lineas(O), lineas(T)
    faltan = collections.Counter(cerrada(B[i]) for i in conservadas(B, O) & conservadas(B, T))
    if rc == 1:
        resoluciones = [BLOQUE.sub(lambda m: m.group(k), R) for k in (1, 3)]
    else:
        resoluciones = [R]
    out = collections.Counter()
    for x in resoluciones:
        out |= faltan - collections.Counter(cerrada(y) for y in lineas(x))
    return out


# ---- summary ----

def resumen(trabajo, detalle):
    estado = 0
    for nombre in ('reales', 'triples'):
        ruta = os.path.join(trabajo, nombre + '.jsonl')
        if not os.path.exists(ruta):
            continue
        recs = [json.loads(x) for x in open(ruta)]
        clases = collections.Counter(r['cls'] for r in recs)
        print(f'{nombre}: {len(recs)} casos: ' + ', '.join(f'{k} {v}' for k, v in sorted(clases.items())))
        if any(r['cls'].startswith(('ours-error', 'error-', 'timeout')) for r in recs):
            estado = 1
        n_bloques = 0
        fuera, fallos, perdidos = [], [], []
        for r in recs:
            if r.get('ours_rc') not in (0, 1) or 'dir' not in r:
                continue
            d, e = r['dir'], r['path'].rsplit('.', 1)[1].lower()
            B, O, T = (leer(f'{d}/{n}.{e}') for n in ('base', 'ours', 'theirs'))
            R = leer(f'{d}/ours_result')
            if r['ours_rc'] == 1:
                n_bloques += len(bloques(R))
                marcas = R.count(b'\n<<<<<<< ') + R.startswith(b'<<<<<<< ')
                if marcas != len(bloques(R)) or not marcas:
                    fuera.append((d, [(-1, '-', 'bloque mal formado', b'')]))
                p = secciones_fuera_de_sitio(R, (O, B, T))
                if p:
                    fuera.append((d, p))
            izq, der = resolucion(r['ours_rc'], B, O, T, R)
            if izq or der:
                fallos.append((d, izq, der))
            p = perdidas(r['ours_rc'], B, O, T, R)
            if p:
                perdidos.append((d, p))
        print(f'  secciones: {n_bloques} bloques, {len(fuera)} casos con secciones que no son su texto en su sitio')
        for d, ps in fuera:
            print(f'    {d}')
            for i, k, donde, cuerpo in ps[:6 if detalle else 2]:
                print(f'      bloque {i} {k}: {donde}: {cuerpo!r}')
        print(f'  resolución: {len(fallos)} casos con cambios que ningún lado hizo')
        for d, izq, der in fallos:
            print(f'    {d} (izquierda {len(izq)}, derecha {len(der)})')
            if detalle:
                for lado, hs in (('izquierda', izq), ('derecha', der)):
                    for pos, cr, ca in hs[:4]:
                        print(f'      {lado} @{pos}: -{sum(cr.values())} +{sum(ca.values())}')
                        for x in list(cr)[:3]:
                            print(f'        - {x[:100]!r}')
                        for x in list(ca)[:3]:
                            print(f'        + {x[:100]!r}')
        print(f'  líneas conservadas: {len(perdidos)} casos donde falta una línea de la base que ambos lados '
              'conservan')
        for d, p in perdidos:
            print(f'    {d} ({sum(p.values())} líneas)')
            if detalle:
                for x in list(p)[:4]:
                    print(f'      - {x[:100]!r}')
    return estado


def main():
    p = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    sub = p.add_subparsers(dest='orden', required=True)
    c = sub.add_parser('correr')
    c.add_argument('--fixture', required=True)
    c.add_argument('--trabajo', required=True)
    c.add_argument('--triples', type=int, default=150)
    c.add_argument('-j', type=int, default=2)
    c.add_argument('--detalle', action='store_true')
    c.add_argument('repos', nargs='+')
    r = sub.add_parser('resumen')
    r.add_argument('trabajo')
    r.add_argument('--detalle', action='store_true')
    a = p.parse_args()
    sys.exit(correr(a) if a.orden == 'correr' else resumen(a.trabajo, a.detalle))


if __name__ == '__main__':
    main()
