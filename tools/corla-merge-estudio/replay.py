#!/usr/bin/env python3
"""Real merge commits of a git history replayed through corla's tree merge, against git's.

  replay.py --git REPO --trabajo DIR --bin ETIQUETA=CORLA_FIXTURE [--bin ...] [--limite N] [--merge ID ...]

Every version a merge needs (base, both parents) is committed into a corla repository under
DIR (once; DIR/map.json keeps the commit ids), then each binary merges the two parents over
their base and checks the result out. Each file that differs from the merge git committed,
or that the merge reports in conflict, is printed as one tab-separated line:
  ETIQUETA  CLASS  MERGE  PATH  (base, left, right paths of the file)  DETAIL
CLASS is CONFLICT-git-also / CONFLICT-git-clean[-manual] (git's own automatic merge of the
file conflicts, or not; -manual when the committed merge differs from git's automatic one),
with -LOSES-TEXT when a line one side added is in no section of the checked-out conflict,
or clean-eq-gitauto-manual-edit / clean-diff-manual-edit / CLEAN-DIFFERENT for a clean file.
A merge of histories that crossed (several merge bases) is replayed over one of them, and
git's own merge, over a base made of them all, sees changes that one does not: a clean file
that differs where the bases' versions of it differ is clean-diff-other-base, not a loss.
A file renamed on one side is judged with each version's own file of it: the base's under
its old path, each side's under the path it gave it. A JSON summary ends the output.
"""
import argparse
import difflib
import json
import os
import shutil
import subprocess
import sys


def correr(args, **kw):
    return subprocess.run(args, capture_output=True, **kw)


class Historia:
    """The git repository read: trees, blobs, renames."""

    def __init__(self, repo):
        self.repo = repo

    def git(self, *a):
        p = correr(['git', '-C', self.repo, *a])
        if p.returncode not in (0, 1):
            raise RuntimeError(f'git {a}: {p.stderr.decode(errors="replace")}')
        return p.stdout

    def archivos(self, rev):
        """path -> blob id (None for what is not a blob)."""
        out = {}
        for linea in self.git('ls-tree', '-r', '-z', rev).split(b'\0'):
            if not linea:
                continue
            meta, path = linea.split(b'\t', 1)
            _, tipo, oid = meta.decode().split()
            out[path.decode('utf-8', 'surrogateescape')] = oid if tipo == 'blob' else None
        return out

    def blob(self, oid):
        return self.git('cat-file', 'blob', oid) if oid else b''

    def renombres(self, a, b):
        """old path -> new path of the files git finds renamed from a to b."""
        campos = self.git('diff', '-M', '--name-status', '-z', a, b).split(b'\0')
        out, k = {}, 0
        while k < len(campos) and campos[k]:
            estado = campos[k].decode()
            if estado.startswith(('R', 'C')):
                if estado.startswith('R'):
                    out[campos[k + 1].decode('utf-8', 'surrogateescape')] = campos[k + 2].decode('utf-8', 'surrogateescape')
                k += 3
            else:
                k += 2
        return out

    def merges(self):
        """(merge, first parent, second parent, merge base) of every two-parent merge."""
        out = []
        for linea in self.git('rev-list', '--merges', '--parents', 'HEAD').decode().split('\n'):
            partes = linea.split()
            if len(partes) != 3:
                continue
            base = self.git('merge-base', partes[1], partes[2]).decode().strip()
            if base:
                out.append((partes[0], partes[1], partes[2], base))
        return out

    def otras_bases(self, a, b, base):
        """The merge bases of a and b other than `base` (none unless their histories crossed)."""
        return [x for x in self.git('merge-base', '--all', a, b).decode().split() if x != base]


def varia_entre_bases(ruta, base, otras):
    """Whether the file at `ruta` of the replayed base (path -> blob id) differs in another
    merge base's tree (a list of such maps): there git's merge had another base."""
    return ruta is not None and any(o.get(ruta) != base.get(ruta) for o in otras)


def rutas_de(path, base, izq, der, ren_izq, ren_der):
    """Each version's path of the file the merge put at `path` (None where it has none).

    `base`, `izq`, `der` are the versions' path sets; `ren_izq` / `ren_der` map a base path
    to the path that side renamed it to. A file one side renamed is the base's file under
    its old path, and the other side's under the path that side kept (or gave) it."""
    en_base = path if path in base else None
    if en_base is None:
        for ren in (ren_izq, ren_der):
            for viejo, nuevo in ren.items():
                if nuevo == path and viejo in base:
                    en_base = viejo
    def del_lado(lado, ren):
        if en_base is not None:
            if en_base in ren:
                return ren[en_base]
            if en_base in lado:
                return en_base
            return None
        return path if path in lado else None
    return en_base, del_lado(izq, ren_izq), del_lado(der, ren_der)


def agregadas(base, lado):
    """The lines the side added or changed against the base."""
    b, s = base.split(b'\n'), lado.split(b'\n')
    out = []
    for tag, _, _, j1, j2 in difflib.SequenceMatcher(None, b, s, autojunk=False).get_opcodes():
        if tag in ('replace', 'insert'):
            out += s[j1:j2]
    return out


def perdidas(resultado, base, izq, der):
    """Non-blank lines one side added that the checked-out result lacks."""
    tiene = set(resultado.split(b'\n'))
    return [x for lado in (izq, der) for x in agregadas(base, lado) if x.strip() and x not in tiene]


class Corla:
    def __init__(self, trabajo, historia, frase):
        self.trabajo, self.historia, self.frase = trabajo, historia, frase
        self.repo = os.path.join(trabajo, '.corla')
        self.mapa_ruta = os.path.join(trabajo, 'map.json')
        self.mapa = json.load(open(self.mapa_ruta)) if os.path.exists(self.mapa_ruta) else {}

    def cf(self, binario, *a):
        p = correr([binario, *a, '--repo', self.repo])
        return p.returncode, p.stdout.decode('utf-8', 'replace'), p.stderr.decode('utf-8', 'replace')

    def iniciar(self, binario):
        if not os.path.isdir(self.repo):
            rc, _, e = self.cf(binario, 'init', '--passphrase-file', self.frase, '--time', '1')
            if rc != 0:
                raise RuntimeError(f'init: {e}')

    def version(self, binario, sha):
        if sha in self.mapa:
            return self.mapa[sha]
        w = os.path.join(self.trabajo, f'w-{sha[:12]}')
        shutil.rmtree(w, ignore_errors=True)
        os.makedirs(w)
        env = dict(os.environ, GIT_INDEX_FILE=os.path.join(self.trabajo, 'index'))
        subprocess.run(['git', '-C', self.historia.repo, 'read-tree', sha], env=env, check=True)
        subprocess.run(['git', '-C', self.historia.repo, 'checkout-index', '-a', '-f', '--prefix=' + w + '/'],
                       env=env, check=True)
        rc, o, e = self.cf(binario, 'commit', '--work', w, '-m', sha, '--passphrase-file', self.frase, '--time', '2')
        if rc != 0:
            raise RuntimeError(f'commit {sha}: {e}')
        shutil.rmtree(w)
        self.mapa[sha] = o.split()[1]
        with open(self.mapa_ruta, 'w') as f:
            json.dump(self.mapa, f)
        return self.mapa[sha]


def leer_carpeta(d):
    out = {}
    for raiz, _, nombres in os.walk(d):
        for n in nombres:
            p = os.path.join(raiz, n)
            with open(p, 'rb') as f:
                out[os.path.relpath(p, d)] = f.read()
    return out


def main():
    p = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    p.add_argument('--git', required=True)
    p.add_argument('--trabajo', required=True)
    p.add_argument('--bin', action='append', required=True, help='ETIQUETA=CORLA_FIXTURE')
    p.add_argument('--limite', type=int, default=10**9)
    p.add_argument('--merge', action='append', default=[], help='only the merges whose id starts so')
    a = p.parse_args()
    binarios = [tuple(x.split('=', 1)) for x in a.bin]
    os.makedirs(a.trabajo, exist_ok=True)
    frase = os.path.join(a.trabajo, 'frase')
    if not os.path.exists(frase):
        with open(frase, 'w') as f:
            f.write('replay\n')
    h = Historia(a.git)
    c = Corla(a.trabajo, h, frase)
    c.iniciar(binarios[0][1])
    resumen = {}
    elegidos = [x for x in h.merges() if not a.merge or any(x[0].startswith(y) for y in a.merge)]
    for m, p1, p2, b in elegidos[:a.limite]:
        cb, c1, c2 = (c.version(binarios[0][1], x) for x in (b, p1, p2))
        bf, lf, rf, quiere = h.archivos(b), h.archivos(p1), h.archivos(p2), h.archivos(m)
        ren_l, ren_r = h.renombres(b, p1), h.renombres(b, p2)
        otras = [h.archivos(x) for x in h.otras_bases(p1, p2, b)]
        mt = correr(['git', '-C', a.git, 'merge-tree', '--write-tree', '--name-only', '--no-messages', p1, p2])
        mtl = mt.stdout.decode().splitlines()
        auto, git_conf = h.archivos(mtl[0]), set(mtl[1:])
        for etiqueta, binario in binarios:
            rc, o, e = c.cf(binario, 'merge', '--base', cb, '--left', c1, '--right', c2, '--write-conflicts')
            if rc not in (0, 1):
                print(etiqueta, 'ERROR-merge', m[:10], e.strip(), sep='\t', flush=True)
                continue
            lineas = o.splitlines()
            arbol = lineas[0].split()[1]
            en_conflicto = {x.split()[1] for x in lineas[1:] if x.startswith('conflicto ')}
            salida = os.path.join(a.trabajo, f'out-{m[:12]}')
            shutil.rmtree(salida, ignore_errors=True)
            rc, _, e = c.cf(binario, 'checkout', '--tree', arbol, '--into', salida)
            if rc != 0:
                print(etiqueta, 'ERROR-checkout', m[:10], e.strip(), sep='\t', flush=True)
                continue
            tiene = leer_carpeta(salida)
            resumen[etiqueta + ' merges'] = resumen.get(etiqueta + ' merges', 0) + 1
            limpio = not en_conflicto
            for path in sorted(set(tiene) | set(quiere)):
                g = tiene.get(path)
                w = h.blob(quiere[path]) if quiere.get(path) else None
                if g == w and path not in en_conflicto:
                    continue
                ab = h.blob(auto[path]) if auto.get(path) else None
                manual = w != ab
                rb, rl, rr = rutas_de(path, set(bf), set(lf), set(rf), ren_l, ren_r)
                modos = tuple('-' if x is None else x for x in (rb, rl, rr))
                if path in en_conflicto:
                    textos = [h.blob(f.get(x)) if x else b'' for f, x in ((bf, rb), (lf, rl), (rf, rr))]
                    n = len(perdidas(g or b'', *textos)) if g is not None else 0
                    clase = 'CONFLICT-git-also' if path in git_conf else (
                        'CONFLICT-git-clean' + ('-manual' if manual else ''))
                    if n:
                        clase += '-LOSES-TEXT'
                    print(etiqueta, clase, m[:10], path, modos, n, sep='\t', flush=True)
                else:
                    limpio = False
                    if manual and g == ab:
                        clase = 'clean-eq-gitauto-manual-edit'
                    elif manual:
                        clase = 'clean-diff-manual-edit'
                    elif varia_entre_bases(rb, bf, otras):
                        clase = 'clean-diff-other-base'
                    else:
                        clase = 'CLEAN-DIFFERENT'
                    detalle = 'corla-absent' if g is None else ('git-absent' if w is None else 'bytes')
                    print(etiqueta, clase, m[:10], path, modos, detalle, sep='\t', flush=True)
            if limpio:
                resumen[etiqueta + ' clean_equal'] = resumen.get(etiqueta + ' clean_equal', 0) + 1
            shutil.rmtree(salida)
    print(json.dumps(resumen))
    return 0


if __name__ == '__main__':
    sys.exit(main())
