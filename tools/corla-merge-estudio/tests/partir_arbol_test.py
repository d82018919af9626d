#!/usr/bin/env python3
"""partir_arbol.py: a commit's changes read from git's raw diff (a rename whole), splits that
give every change to exactly one side, the named differences of a checked-out tree, and a
tiny history run end to end through corla-fixture, where every split merges back exactly."""
import importlib.util
import json
import os
import subprocess
import tempfile
import unittest

_aqui = os.path.dirname(os.path.abspath(__file__))
_spec = importlib.util.spec_from_file_location('partir_arbol', os.path.join(_aqui, '..', 'partir_arbol.py'))
partir_arbol = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(partir_arbol)


def historia(d):
    """A two-commit history whose second commit edits, adds, deletes, renames with an
    edit, moves a file between folders, empties a folder, adds a file in the folder a
    rename moved to and changes a link."""
    def git(*a):
        return subprocess.run(['git', '-C', d, '-c', 'user.name=t', '-c', 'user.email=t@t', *a],
                              capture_output=True, check=True).stdout.decode().strip()

    def escribir(ruta, texto):
        p = os.path.join(d, ruta)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, 'w') as f:
            f.write(texto)
    git('init', '-q')
    largo = ''.join(f'int v{k};\n' for k in range(30))
    escribir('a.c', 'int a;\n')
    escribir('viejo/r.c', largo)
    escribir('solo/x.txt', 'x\n')
    escribir('m/mover.txt', 'se mueve\n')
    escribir('run.sh', 'echo hola\n')
    os.chmod(os.path.join(d, 'run.sh'), 0o755)
    os.symlink('a.c', os.path.join(d, 'enlace'))
    git('add', '-A')
    git('commit', '-q', '-m', 'uno')
    escribir('a.c', 'int a2;\n')
    escribir('nuevo.txt', 'n\n')
    escribir('otra/extra.c', 'int extra;\n')
    os.makedirs(os.path.join(d, 'nueva'), exist_ok=True)
    git('mv', 'viejo/r.c', 'nueva/r.c')
    with open(os.path.join(d, 'nueva', 'r.c'), 'a') as f:
        f.write('int w;\n')
    os.makedirs(os.path.join(d, 'otra'), exist_ok=True)
    git('mv', 'm/mover.txt', 'otra/mover.txt')
    git('rm', '-q', 'solo/x.txt')
    os.unlink(os.path.join(d, 'enlace'))
    os.symlink('run.sh', os.path.join(d, 'enlace'))
    git('add', '-A')
    git('commit', '-q', '-m', 'dos')
    return git


class Cambios(unittest.TestCase):
    def test_a_rename_is_one_change_of_two_paths(self):
        with tempfile.TemporaryDirectory() as d:
            git = historia(d)
            raw = subprocess.run(['git', '-C', d, 'diff', '--raw', '-M', '-z', '--no-abbrev', 'HEAD~1', 'HEAD'],
                                 capture_output=True, check=True).stdout
            cs = partir_arbol.cambios(raw)
            tipos = {(t, v, n) for t, _, v, n in cs}
            self.assertEqual(tipos, {('M', 'a.c', 'a.c'), ('A', 'nuevo.txt', 'nuevo.txt'),
                                     ('A', 'otra/extra.c', 'otra/extra.c'),
                                     ('R', 'viejo/r.c', 'nueva/r.c'), ('R', 'm/mover.txt', 'otra/mover.txt'),
                                     ('D', 'solo/x.txt', 'solo/x.txt'), ('M', 'enlace', 'enlace')})
            r = next(a for t, a, v, _ in cs if v == 'viejo/r.c')
            self.assertIsNone(r['viejo/r.c'])
            self.assertEqual(r['nueva/r.c'], ('100644', git('rev-parse', 'HEAD:nueva/r.c')))
            enlace = next(a for t, a, v, _ in cs if v == 'enlace')
            self.assertEqual(enlace['enlace'][0], '120000')


class Particiones(unittest.TestCase):
    def test_each_split_gives_every_change_to_one_side(self):
        def c(t):
            return (t, {}, None, None)
        for cs in ([c('M'), c('M')], [c('A'), c('D'), c('R')], [c('A'), c('M'), c('R'), c('A'), c('D')]):
            with self.subTest(n=len(cs)):
                ps = partir_arbol.particiones(cs)
                vistos = set()
                for nombre, izq, der in ps:
                    self.assertTrue(izq and der, nombre)
                    self.assertEqual(sorted(izq + der), list(range(len(cs))), nombre)
                    clave = (tuple(sorted(izq)), tuple(sorted(der)))
                    self.assertNotIn(clave, vistos, nombre)
                    vistos.add(clave)
                # Every split comes both ways round.
                self.assertEqual(vistos, {(b, a) for a, b in vistos})
        altas = dict((n, (i, d)) for n, i, d in partir_arbol.particiones([c('A'), c('M'), c('D'), c('A'), c('M')]))
        self.assertEqual(altas['altas-bajas'], ([0, 3], [2, 1, 4]))


class Diferencias(unittest.TestCase):
    def test_each_kind_of_difference(self):
        quiere = {'a': ('f', b'1'), 'l': ('l', b'a'), 'sub': ('d', b'')}
        casos = [
            ({'l': ('l', b'a'), 'sub': ('d', b'')}, 'missing', ['-a']),
            ({**quiere, 'b': ('f', b'2')}, 'extra', ['+b']),
            ({**quiere, 'a': ('f', b'9')}, 'content', ['~a']),
            ({**quiere, 'l': ('f', b'a')}, 'link', ['~l']),
            ({**quiere, 'vacia': ('d', b'')}, 'empty-folder', ['+vacia']),
            ({'a': ('f', b'1'), 'l': ('l', b'a')}, 'empty-folder', ['-sub']),
            (dict(quiere), '', []),
        ]
        for tiene, detalle, rutas in casos:
            with self.subTest(detalle=detalle, rutas=rutas):
                self.assertEqual(partir_arbol.diferencias(tiene, quiere), (detalle, rutas))


@unittest.skipUnless(os.environ.get('CORLA_FIXTURE'), 'CORLA_FIXTURE names the built tool')
class DeExtremoAExtremo(unittest.TestCase):
    def test_every_split_of_a_tiny_history_merges_back_exactly(self):
        with tempfile.TemporaryDirectory() as d:
            repo, trabajo = os.path.join(d, 'git'), os.path.join(d, 'trabajo')
            os.makedirs(repo)
            historia(repo)
            script = os.path.join(_aqui, '..', 'partir_arbol.py')
            p = subprocess.run(['python3', script, '--git', repo, '--trabajo', trabajo,
                                '--bin', os.environ['CORLA_FIXTURE']], capture_output=True)
            self.assertEqual(p.returncode, 0, p.stderr.decode(errors='replace'))
            lineas = p.stdout.decode().strip().split('\n')
            resumen = json.loads(lineas[-1])
            raw = subprocess.run(['git', '-C', repo, 'diff', '--raw', '-M', '-z', '--no-abbrev', 'HEAD~1', 'HEAD'],
                                 capture_output=True, check=True).stdout
            cs = partir_arbol.cambios(raw)
            # The splits; the whole commit against the first side of two of them; the
            # renamed-and-edited file as a pure rename against the whole commit and against
            # its edit in place (the pure move has no edit); the file added in the folder
            # the renames moved to, added in the old folder instead. Each both ways round.
            self.assertEqual(resumen['commits'], 1)
            self.assertEqual(resumen['cases'], len(partir_arbol.particiones(cs)) + 4 + 2 + 2 + 2)
            self.assertEqual(lineas[:-1], [])
            self.assertEqual(resumen['exact'], resumen['cases'])
            # git's own merge agrees, but for the added file in the old folder, whose
            # move it merges as a conflict.
            self.assertEqual(resumen['git-exact'], resumen['cases'] - 2)


if __name__ == '__main__':
    unittest.main()
