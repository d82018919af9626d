#!/usr/bin/env python3
"""partir.py: a commit's hunks read from git's own -U0 diff rebuild the commit's file byte
for byte, any subset of them applies on its own, the splits cover every hunk once per
side, and a clean result's difference is named by what it lost or gained."""
import importlib.util
import os
import subprocess
import tempfile
import unittest

_spec = importlib.util.spec_from_file_location(
    'partir', os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'partir.py'))
partir = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(partir)


def diff_git(antes, despues):
    with tempfile.TemporaryDirectory() as d:
        a, b = os.path.join(d, 'a'), os.path.join(d, 'b')
        for p, t in ((a, antes), (b, despues)):
            with open(p, 'wb') as f:
                f.write(t)
        return subprocess.run(['git', 'diff', '--no-index', '-U0', '--text', a, b], capture_output=True).stdout


class Trozos(unittest.TestCase):
    def test_the_hunks_rebuild_the_new_file(self):
        casos = [
            # (name, old, new, hunks)
            ('a change, an insertion and a deletion', b'a\nb\nc\nd\ne\nf\ng\n', b'a\nB\nc\nd\nx\ne\ng\n', 3),
            ('an insertion at the top and a line added at the end', b'a\nb\nc\n', b'z\na\nb\nc\nd\n', 2),
            ('carriage returns and a last line without a line feed', b'a\r\nb\r\nc\r\nd', b'a\r\nB\r\nc\r\nD', 2),
            ('the first line deleted, the last changed', b'a\nb\nc\nd\n', b'b\nc\nD\n', 2),
        ]
        for nombre, antes, despues, n in casos:
            with self.subTest(nombre):
                hunks = partir.trozos(diff_git(antes, despues))
                self.assertEqual(len(hunks), n)
                self.assertTrue(partir.separados(hunks))
                base, nuevo = partir.lineas(antes), partir.lineas(despues)
                self.assertEqual(partir.aplicar(base, nuevo, hunks), despues)
                self.assertEqual(partir.aplicar(base, nuevo, []), antes)

    def test_a_subset_applies_alone(self):
        antes, despues = b'a\nb\nc\nd\ne\n', b'A\nb\nc\nd\nE\n'
        hunks = partir.trozos(diff_git(antes, despues))
        base, nuevo = partir.lineas(antes), partir.lineas(despues)
        self.assertEqual(partir.aplicar(base, nuevo, hunks[:1]), b'A\nb\nc\nd\ne\n')
        self.assertEqual(partir.aplicar(base, nuevo, hunks[1:]), b'a\nb\nc\nd\nE\n')

    def test_lines_split_on_line_feeds_only(self):
        self.assertEqual(partir.lineas(b'a\r\nb\rc\nd'), [b'a\r\n', b'b\rc\n', b'd'])


class Particiones(unittest.TestCase):
    def test_each_split_gives_every_hunk_to_one_side(self):
        for n in (2, 3, 4, 7):
            with self.subTest(n=n):
                vistos = set()
                for nombre, izq, der in partir.particiones(n):
                    self.assertTrue(izq and der, nombre)
                    self.assertEqual(sorted(izq + der), list(range(n)), nombre)
                    self.assertNotIn((tuple(izq), tuple(der)), vistos, nombre)
                    vistos.add((tuple(izq), tuple(der)))
                    self.assertIn((tuple(der), tuple(izq)), {(tuple(a), tuple(b)) for _, a, b in partir.particiones(n)})


class Lejos(unittest.TestCase):
    def test_the_far_place_is_a_blank_line_away_from_every_hunk(self):
        base = partir.lineas(b'a\n\nb\nc\nd\ne\n\nf\ng\nh\n\ni\n')
        self.assertEqual(partir.lugar_lejano(base, [(0, 1, 0, 1)]), 10)
        self.assertIsNone(partir.lugar_lejano(base, [(0, 1, 0, 1), (8, 1, 8, 1)]))
        self.assertEqual(partir.comentario(partir.lineas(b'\n    x;\n'), 0), b'    // a note far from the change\n')


class Diferencias(unittest.TestCase):
    def test_each_kind_of_difference(self):
        esperado = b'a\nb\nc\n'
        casos = [
            (b'a\nc\n', 'dropped'),
            (b'a\nb\nb\nc\n', 'duplicated'),
            (b'a\nc\nb\n', 'reordered'),
            (b'a\n  b\nc\n', 'spacing'),
            (b'a\nB\nc\n', 'garbled'),
        ]
        for obtenido, clase in casos:
            with self.subTest(clase):
                self.assertEqual(partir.clase_de_diferencia(obtenido, esperado), clase)


@unittest.skipUnless(os.environ.get('CORLA_MERGE_ESTUDIO'), 'CORLA_MERGE_ESTUDIO names the built tool')
class Lote(unittest.TestCase):
    def test_one_merge_per_line_by_the_file_merge_path(self):
        casos = [
            # (name, base, left, right, status, result)
            ('x.rs', b'fn a() {}\n\nfn b() {}\n', b'fn a() { 1; }\n\nfn b() {}\n', b'fn a() {}\n\nfn b() { 2; }\n',
             ['limpio', 'arbol'], b'fn a() { 1; }\n\nfn b() { 2; }\n'),
            ('x.txt', b'a\nb\nc\n', b'A\nb\nc\n', b'a\nb\nC\n', ['limpio', 'lineas'], b'A\nb\nC\n'),
            ('x.rs', b'fn a() {\n', b'fn a() {\n1\n', b'fn a() {\n', ['limpio', 'lineas'], b'fn a() {\n1\n'),
            ('x.c', b'int a;\n', b'int b;\n', b'int c;\n', ['conflicto', 'arbol'], None),
        ]
        corla = partir.Corla(os.environ['CORLA_MERGE_ESTUDIO'])
        with tempfile.TemporaryDirectory() as d:
            for nombre, b, i, r, estado, esperado in casos:
                with self.subTest(nombre=nombre, base=b):
                    rutas = [os.path.join(d, x) for x in ('b', 'i', 'r')]
                    for p, t in zip(rutas, (b, i, r)):
                        with open(p, 'wb') as f:
                            f.write(t)
                    limpio, via, obtenido = corla.merge(nombre, *rutas, os.path.join(d, 'o'))
                    self.assertEqual([('limpio' if limpio else 'conflicto'), via], estado)
                    if esperado is not None:
                        self.assertEqual(obtenido, esperado)
                    else:
                        self.assertIn(b'<<<<<<<', obtenido)
        corla.cerrar()


if __name__ == '__main__':
    unittest.main()
