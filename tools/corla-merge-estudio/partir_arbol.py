#!/usr/bin/env python3
"""Real commits split by path in two and merged back: an exact oracle for the tree merge.

  partir_arbol.py --git REPO --trabajo DIR --bin CORLA_FIXTURE [--commits N] [--desde K]
                  [--paso S] [--commit ID ...]

For each single-parent commit of REPO that changes two or more paths, its changes (as
`git diff -M` sees them: an added, deleted or changed path, a rename kept whole) are
split between two sides: alternate changes, the first half against the second, the first
and the last change against the rest, additions against deletions and renames; each
split both ways round. A commit that renames and edits a file also gives the edit in
place on one side and the pure rename (with every other change) on the other (one such
file at a time, and all of them at once); one that adds a file in a folder its renames
emptied also gives that file added in the old folder on one side against the renames
and the rest on the other (the merge should move it with the folder). The whole commit
is also merged with part of itself (the first side of the alternate and halves splits,
and each rename with an edit as a pure rename): a change made on both sides. The
parent, both sides and the commit are committed into a corla repository under DIR (once:
DIR/map.json keeps their ids by git tree), merged, and the merge checked out; the commit's
own tree is the exact answer, path by path and byte by byte, links (which a checkout
writes as files holding their targets, naming each) and empty folders included.
Executable bits are not compared: a version keeps none.

The same split is merged by git too (`git merge-tree`, in a scratch repository under DIR
that borrows REPO's objects; REPO is only read), so each case also says whether git gets
the commit's tree. One tab-separated line per case that is not exact:
  CLASS  COMMIT  SPLIT  DETAIL  PATHS
CLASS: CONFLICT-git-exact / conflict-git-not-exact (corla reports conflicts), WRONG-CLEAN
/ wrong-clean-git-not-exact (clean, but the tree differs: DETAIL says missing / extra /
content / link / empty-folder), kept-empty-folder (the only difference is a folder that
both sides changed and that the merge left empty, which its rules keep), ERROR (the tool
failed). A JSON summary ends the output.
"""
import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
from collections import Counter

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import replay  # noqa: E402

correr = replay.correr


# ---- a commit's changes ----

def cambios(raw):
    """The changes of a `git diff --raw -M -z` output, each a dict path -> new entry
    ((mode, blob id), or None for a path removed), with its kind: 'A', 'D', 'M', 'T' or
    'R' (a rename removes its old path and writes its new one)."""
    campos = raw.split(b'\0')
    out, k = [], 0
    while k < len(campos) and campos[k]:
        meta = campos[k].decode()
        _, modo_nuevo, _, oid_nuevo, estado = meta.lstrip(':').split()
        ruta = campos[k + 1].decode('utf-8', 'surrogateescape')
        tipo = estado[0]
        if tipo in 'RC':
            nueva = campos[k + 2].decode('utf-8', 'surrogateescape')
            k += 3
            if tipo == 'R':
                out.append(('R', {ruta: None, nueva: (modo_nuevo, oid_nuevo)}, ruta, nueva))
            else:
                out.append(('A', {nueva: (modo_nuevo, oid_nuevo)}, None, nueva))
            continue
        k += 2
        out.append((tipo, {ruta: None if tipo == 'D' else (modo_nuevo, oid_nuevo)}, ruta, ruta))
    return out


def particiones(cs):
    """Named (left change indices, right change indices) splits of two or more changes,
    each both ways round, none repeated; each change goes to exactly one side."""
    n = len(cs)
    todos = list(range(n))
    base = [('alternos', [i for i in todos if i % 2 == 0], [i for i in todos if i % 2]),
            ('mitades', todos[:n // 2], todos[n // 2:]),
            ('primero-resto', [0], todos[1:]),
            ('ultimo-resto', [n - 1], todos[:-1]),
            ('altas-bajas', [i for i in todos if cs[i][0] == 'A'], [i for i in todos if cs[i][0] in 'DR'] +
             [i for i in todos if cs[i][0] not in 'ADR'])]
    out, vistos = [], set()
    for nombre, izq, der in base:
        for etiqueta, a, b in ((nombre, izq, der), (nombre + '-inv', der, izq)):
            clave = (tuple(sorted(a)), tuple(sorted(b)))
            if a and b and clave not in vistos:
                vistos.add(clave)
                out.append((etiqueta, a, b))
    return out


def combinar(cs, indices):
    out = {}
    for i in indices:
        out.update(cs[i][1])
    return out


# ---- the oracle ----

def esperado_de(h, arbol, blob):
    """path -> (kind, bytes) of a git tree as a checkout of its version writes it: 'f' for
    a file (its bytes), 'l' for a link (its target), 'd' for a submodule (an empty folder)."""
    out = {}
    for linea in h.git('ls-tree', '-r', '-z', arbol).split(b'\0'):
        if not linea:
            continue
        meta, ruta = linea.split(b'\t', 1)
        modo, tipo, oid = meta.decode().split()
        ruta = ruta.decode('utf-8', 'surrogateescape')
        if tipo == 'commit':
            out[ruta] = ('d', b'')
        else:
            out[ruta] = ('l' if modo == '120000' else 'f', blob(oid))
    return out


def leer_checkout(d, enlaces):
    """path -> (kind, bytes) of a checked-out folder: files ('l' for the paths the checkout
    named as links), and 'd' for every empty folder."""
    out = {}
    for raiz, dirs, nombres in os.walk(d):
        rel = os.path.relpath(raiz, d)
        if not dirs and not nombres and rel != '.':
            out[rel] = ('d', b'')
        for n in nombres:
            p = os.path.join(raiz, n)
            r = os.path.relpath(p, d)
            if os.path.islink(p):
                out[r] = ('symlink', os.readlink(p).encode('utf-8', 'surrogateescape'))
                continue
            with open(p, 'rb') as f:
                out[r] = ('l' if r in enlaces else 'f', f.read())
    return out


def diferencias(tiene, quiere):
    """(detail, paths) of how a checked-out tree differs from the expected one; detail
    is the worst of missing, extra, content, link, empty-folder present."""
    faltan = sorted(set(quiere) - set(tiene))
    sobran = sorted(set(tiene) - set(quiere))
    distintos = sorted(p for p in set(tiene) & set(quiere) if tiene[p] != quiere[p])
    clases = []
    if [p for p in faltan if quiere[p][0] != 'd']:
        clases.append('missing')
    if [p for p in sobran if tiene[p][0] != 'd']:
        clases.append('extra')
    if [p for p in distintos if tiene[p][1] != quiere[p][1]]:
        clases.append('content')
    if [p for p in distintos if tiene[p][1] == quiere[p][1]]:
        clases.append('link')
    if [p for p in faltan + sobran if (tiene.get(p) or quiere.get(p))[0] == 'd']:
        clases.append('empty-folder')
    rutas = [('-' + p) for p in faltan] + [('+' + p) for p in sobran] + [('~' + p) for p in distintos]
    return ','.join(clases), rutas


class Arena:
    """A scratch git repository borrowing the history's objects: the side trees and the
    commits git's merge needs are written here, never into the history."""

    def __init__(self, trabajo, historia):
        self.dir = os.path.join(trabajo, 'arena')
        if not os.path.isdir(self.dir):
            subprocess.run(['git', 'init', '-q', self.dir], check=True)
            objetos = correr(['git', '-C', historia, 'rev-parse', '--path-format=absolute', '--git-common-dir'])
            with open(os.path.join(self.dir, '.git', 'objects', 'info', 'alternates'), 'w') as f:
                f.write(os.path.join(objetos.stdout.decode().strip(), 'objects') + '\n')
        self.indice = os.path.join(trabajo, 'arena-index')
        self.h = replay.Historia(self.dir)
        self.env = dict(os.environ, GIT_INDEX_FILE=self.indice, GIT_AUTHOR_NAME='a', GIT_AUTHOR_EMAIL='a@a',
                        GIT_COMMITTER_NAME='a', GIT_COMMITTER_EMAIL='a@a', GIT_AUTHOR_DATE='@1 +0000',
                        GIT_COMMITTER_DATE='@1 +0000')

    def git(self, *a, entrada=None):
        p = subprocess.run(['git', '-C', self.dir, *a], input=entrada, capture_output=True, env=self.env)
        if p.returncode != 0:
            raise RuntimeError(f'git {a[:2]}: {p.stderr.decode(errors="replace")}')
        return p.stdout.decode().strip()

    def arbol(self, padre, asignaciones):
        """The git tree of `padre` (a tree-ish) with the assignments applied."""
        self.git('read-tree', padre)
        if not asignaciones:
            return self.git('rev-parse', padre + '^{tree}')
        lineas = []
        for ruta, e in sorted(asignaciones.items(), key=lambda x: x[1] is not None):
            r = ruta.encode('utf-8', 'surrogateescape')
            if e is None:
                lineas.append(b'0 0000000000000000000000000000000000000000\t' + r)
            else:
                lineas.append(f'{e[0]} {e[1]}\t'.encode() + r)
        self.git('update-index', '--replace', '--index-info', entrada=b'\n'.join(lineas) + b'\n')
        return self.git('write-tree')

    def git_bytes(self, *a):
        p = subprocess.run(['git', '-C', self.dir, *a], capture_output=True, env=self.env)
        if p.returncode != 0:
            raise RuntimeError(f'git {a[:2]}: {p.stderr.decode(errors="replace")}')
        return p.stdout

    def merge(self, b, i, d):
        """(clean, tree) of git's merge of trees i and d over b."""
        cb = self.git('commit-tree', b, '-m', 'b')
        ci = self.git('commit-tree', i, '-p', cb, '-m', 'i')
        cd = self.git('commit-tree', d, '-p', cb, '-m', 'd')
        p = correr(['git', '-C', self.dir, 'merge-tree', '--write-tree', '--name-only', '--no-messages', ci, cd],
                   env=self.env)
        return p.returncode == 0, p.stdout.decode().split('\n')[0].strip()


class Versiones:
    """Git trees committed into the corla repository through one working folder that is
    changed from one tree to the next (only the paths that differ are rewritten, so the
    snapshot cache spares the rest); DIR/versiones.jsonl keeps tree -> (commit, corla tree)."""

    def __init__(self, c, arena, binario):
        self.c, self.arena, self.bin = c, arena, binario
        self.w = os.path.join(c.trabajo, 'w')
        self.ruta = os.path.join(c.trabajo, 'versiones.jsonl')
        self.mapa = {}
        if os.path.exists(self.ruta):
            for linea in open(self.ruta):
                k, v = json.loads(linea)
                self.mapa[k] = v
        self.actual = None  # the git tree the working folder holds
        shutil.rmtree(self.w, ignore_errors=True)
        os.makedirs(self.w)
        self.lector = subprocess.Popen(['git', '-C', arena.dir, 'cat-file', '--batch'], stdin=subprocess.PIPE,
                                       stdout=subprocess.PIPE)

    def blob(self, oid):
        self.lector.stdin.write(oid.encode() + b'\n')
        self.lector.stdin.flush()
        cabeza = self.lector.stdout.readline().split()
        n = int(cabeza[2])
        datos = self.lector.stdout.read(n)
        self.lector.stdout.read(1)
        return datos

    def _quitar(self, ruta):
        p = os.path.join(self.w, ruta)
        if os.path.islink(p) or os.path.isfile(p):
            os.unlink(p)
        elif os.path.isdir(p):
            shutil.rmtree(p)
        d = os.path.dirname(p)
        while d != self.w and os.path.isdir(d) and not os.listdir(d):
            os.rmdir(d)
            d = os.path.dirname(d)

    def _poner(self, ruta, modo, oid):
        p = os.path.join(self.w, ruta)
        if os.path.lexists(p):
            self._quitar(ruta)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        if modo == '160000':
            os.makedirs(p)
        elif modo == '120000':
            os.symlink(self.blob(oid), p)
        else:
            with open(p, 'wb') as f:
                f.write(self.blob(oid))
            if modo == '100755':
                os.chmod(p, 0o755)

    def _ir_a(self, arbol):
        antes = self.actual or '4b825dc642cb6eb9a060e54bf8d69288fbee4904'  # the empty tree
        raw = self.arena.git_bytes('diff-tree', '-r', '-z', '--no-renames', antes, arbol)
        campos = raw.split(b'\0')
        altas = []
        for k in range(0, len(campos) - 1, 2):
            _, modo, _, oid, estado = campos[k].decode().lstrip(':').split()
            ruta = campos[k + 1].decode('utf-8', 'surrogateescape')
            if estado == 'D':
                self._quitar(ruta)
            else:
                altas.append((ruta, modo, oid))
        for ruta, modo, oid in altas:
            self._poner(ruta, modo, oid)
        self.actual = arbol

    def version(self, arbol):
        """(corla commit id, corla tree hash) of a git tree."""
        if arbol in self.mapa:
            return self.mapa[arbol]
        self._ir_a(arbol)
        rc, o, e = self.c.cf(self.bin, 'commit', '--work', self.w, '-m', arbol, '--passphrase-file', self.c.frase,
                             '--time', '2')
        if rc != 0:
            self.actual = None
            shutil.rmtree(self.w, ignore_errors=True)
            os.makedirs(self.w)
            raise RuntimeError(f'commit {arbol}: {e}')
        partes = o.split()
        self.mapa[arbol] = [partes[1], partes[3]]
        with open(self.ruta, 'a') as f:
            f.write(json.dumps([arbol, self.mapa[arbol]]) + '\n')
        return self.mapa[arbol]


def padre_de(ruta):
    return ruta.rsplit('/', 1)[0] if '/' in ruta else ''


def carpetas_movidas(cs, rutas_commit):
    """old folder -> new folder of the folders the commit's renames empty: every rename out
    of the folder goes to one folder, and the commit's tree has nothing left under the old."""
    destinos = {}
    for t, _, viejo, nuevo in cs:
        if t == 'R' and padre_de(viejo) != padre_de(nuevo) and padre_de(viejo):
            destinos.setdefault(padre_de(viejo), set()).add(padre_de(nuevo))
    return {v: next(iter(n)) for v, n in destinos.items()
            if len(n) == 1 and not any(r.startswith(v + '/') for r in rutas_commit)}


def casos_de(a, padre, cs, rutas_commit, rutas_padre):
    """(name, left tree, right tree) of every case of a commit: the splits, then for a
    rename with an edit the edit in place against the pure rename with every other change
    (one rename at a time, and all of them at once), and for a file the commit adds in a
    folder its renames moved, the file added in the old folder against the rest."""
    out = []
    for nombre, izq, der in particiones(cs):
        out.append((nombre, a.arbol(padre, combinar(cs, izq)), a.arbol(padre, combinar(cs, der))))
    ediciones, renombres = {}, {}
    for i, (t, asig, viejo, nuevo) in enumerate(cs):
        if t != 'R':
            continue
        modo_n, oid_n = asig[nuevo]
        antes = a.git('rev-parse', f'{padre}:{viejo}')
        if antes == oid_n:
            continue  # a pure rename: nothing to edit
        modo_v = a.git('ls-tree', padre, '--', viejo).split()[0]
        ediciones[viejo] = (modo_v, oid_n)
        renombres[i] = {viejo: None, nuevo: (modo_n, antes)}
    def contra(indices):
        edicion = {k: ediciones[k] for k in (cs[i][2] for i in indices)}
        renombre = combinar(cs, [j for j in range(len(cs)) if j not in indices])
        for i in indices:
            renombre.update(renombres[i])
        return a.arbol(padre, edicion), a.arbol(padre, renombre)
    # The same change on both sides: the whole commit against part of it.
    todo = a.arbol(padre, combinar(cs, range(len(cs))))
    for nombre, izq, _ in particiones(cs)[:4:2]:
        parte = a.arbol(padre, combinar(cs, izq))
        out.append((f'todo|{nombre}', todo, parte))
        out.append((f'{nombre}|todo', parte, todo))
    for i, r in renombres.items():
        pura = a.arbol(padre, r)
        out.append((f'todo|renombre:{cs[i][2]}', todo, pura))
        out.append((f'renombre|todo:{cs[i][2]}', pura, todo))
    casos = [(cs[i][2], [i]) for i in renombres]
    if len(renombres) > 1:
        casos.append(('todos', list(renombres)))
    for nombre, indices in casos:
        ti, td = contra(indices)
        out.append((f'edicion|renombre:{nombre}', ti, td))
        out.append((f'renombre|edicion:{nombre}', td, ti))
    carpetas = carpetas_movidas(cs, rutas_commit)
    altas = [i for i, (t, _, _, nuevo) in enumerate(cs) if t == 'A' and padre_de(nuevo) in carpetas.values()]
    if carpetas and altas:
        vuelta = {n: v for v, n in carpetas.items()}
        agregadas = {}
        for i in list(altas):
            nuevo = cs[i][3]
            viejo = vuelta[padre_de(nuevo)] + nuevo[len(padre_de(nuevo)):]
            # Only where the old folder had nothing: else it is an edit of another file.
            if viejo in rutas_padre or any(r.startswith(viejo + '/') for r in rutas_padre):
                altas.remove(i)
                continue
            agregadas[viejo] = cs[i][1][nuevo]
    if carpetas and altas:
        ti = a.arbol(padre, combinar(cs, [j for j in range(len(cs)) if j not in altas]))
        td = a.arbol(padre, agregadas)
        out.append(('movidas|agregadas-en-la-vieja', ti, td))
        out.append(('agregadas-en-la-vieja|movidas', td, ti))
    return out


def main():
    p = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    p.add_argument('--git', required=True)
    p.add_argument('--trabajo', required=True)
    p.add_argument('--bin', required=True)
    p.add_argument('--commits', type=int, default=10**9)
    p.add_argument('--desde', type=int, default=0)
    p.add_argument('--paso', type=int, default=1)
    p.add_argument('--commit', action='append', default=[], help='only the commits whose id starts so')
    a = p.parse_args()
    os.makedirs(a.trabajo, exist_ok=True)
    frase = os.path.join(a.trabajo, 'frase')
    if not os.path.exists(frase):
        with open(os.open(frase, os.O_WRONLY | os.O_CREAT, 0o600), 'w') as f:
            f.write('partir\n')
    arena = Arena(a.trabajo, a.git)
    c = replay.Corla(a.trabajo, arena.h, frase)
    c.iniciar(a.bin)
    v = Versiones(c, arena, a.bin)
    h = replay.Historia(a.git)
    resumen = Counter()
    todos = h.git('rev-list', '--no-merges', 'HEAD').decode().split()
    if a.commit:
        todos = [x for x in todos if any(x.startswith(y) for y in a.commit)]
    def parar(*_):
        raise KeyboardInterrupt
    # Stopped (a time limit), the summary of what was done still ends the output.
    signal.signal(signal.SIGTERM, parar)
    try:
        for sha in todos[a.desde::a.paso][:a.commits]:
            padres = h.git('rev-list', '--parents', '-n1', sha).decode().split()[1:]
            if len(padres) != 1:
                continue
            padre = padres[0]
            cs = cambios(h.git('diff', '--raw', '-M', '-z', '--no-abbrev', padre, sha))
            if len(cs) < 2:
                continue
            resumen['commits'] += 1
            if resumen['commits'] % 25 == 0:
                print(json.dumps(dict(sorted(resumen.items()))), file=sys.stderr, flush=True)
            resumen['changes'] += len(cs)
            resumen['renames'] += sum(x[0] == 'R' for x in cs)
            pt = arena.git('rev-parse', padre + '^{tree}')
            st = arena.git('rev-parse', sha + '^{tree}')
            try:
                cb, _ = v.version(pt)
                _, arbol_commit = v.version(st)
                casos = casos_de(arena, padre, cs, set(arena.h.archivos(st)), set(arena.h.archivos(pt)))
            except RuntimeError as e:
                resumen['ERROR'] += 1
                print('ERROR', sha[:10], '-', 'version', str(e).strip()[:200], sep='\t', flush=True)
                continue
            for nombre, ti, td in casos:
                resumen['cases'] += 1
                git_limpio, git_arbol = arena.merge(pt, ti, td)
                git_exacto = git_limpio and git_arbol == st
                resumen['git-exact'] += git_exacto
                try:
                    ci, cd = v.version(ti)[0], v.version(td)[0]
                except RuntimeError as e:
                    resumen['ERROR'] += 1
                    print('ERROR', sha[:10], nombre, 'version', str(e).strip()[:200], sep='\t', flush=True)
                    continue
                rc, o, e = c.cf(a.bin, 'merge', '--base', cb, '--left', ci, '--right', cd, '--write-conflicts')
                if rc not in (0, 1):
                    resumen['ERROR'] += 1
                    print('ERROR', sha[:10], nombre, 'merge', e.strip()[:200], sep='\t', flush=True)
                    continue
                lineas = o.splitlines()
                en_conflicto = [x.split()[1] for x in lineas[1:] if x.startswith('conflicto ')]
                if en_conflicto:
                    clase = 'CONFLICT-git-exact' if git_exacto else 'conflict-git-not-exact'
                    resumen[clase] += 1
                    print(clase, sha[:10], nombre, 'conflict', ' '.join(en_conflicto[:6]), sep='\t', flush=True)
                    continue
                arbol = lineas[0].split()[1]
                # Content-addressed trees: the same hash is the same paths, kinds and bytes.
                if arbol == arbol_commit:
                    resumen['exact'] += 1
                    continue
                salida = os.path.join(a.trabajo, 'salida')
                shutil.rmtree(salida, ignore_errors=True)
                rc, _, e = c.cf(a.bin, 'checkout', '--tree', arbol, '--into', salida)
                if rc != 0:
                    resumen['ERROR'] += 1
                    print('ERROR', sha[:10], nombre, 'checkout', e.strip()[:200], sep='\t', flush=True)
                    continue
                prefijo = 'aviso: el enlace '
                enlaces = {x[len(prefijo):].rsplit(' queda escrito', 1)[0] for x in e.splitlines() if x.startswith(prefijo)}
                detalle, rutas = diferencias(leer_checkout(salida, enlaces), esperado_de(arena.h, st, v.blob))
                shutil.rmtree(salida, ignore_errors=True)
                if not rutas:
                    detalle = 'same-checkout'
                clase = 'WRONG-CLEAN' if git_exacto else 'wrong-clean-git-not-exact'
                if detalle == 'empty-folder' and all(x.startswith('+') for x in rutas):
                    # The merge's rule: a folder both sides changed stays, even with nothing left in it.
                    clase = 'kept-empty-folder'
                resumen[clase] += 1
                resumen[clase + ':' + detalle] += 1
                print(clase, sha[:10], nombre, detalle, ' '.join(rutas[:6]), sep='\t', flush=True)
    except KeyboardInterrupt:
        resumen['stopped'] = 1
    print(json.dumps(dict(sorted(resumen.items()))))
    return 0


if __name__ == '__main__':
    sys.exit(main())
