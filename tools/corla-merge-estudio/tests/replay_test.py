#!/usr/bin/env python3
"""replay.py: each version's file of a merged path follows renames, so the lost-text flag
judges a renamed file against its own versions; a file that differs between the merge
bases of crossed histories is told apart from a loss."""
import importlib.util
import os
import subprocess
import tempfile
import unittest

_spec = importlib.util.spec_from_file_location(
    'replay', os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'replay.py'))
replay = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(replay)


class Rutas(unittest.TestCase):
    def test_each_version_of_a_path(self):
        casos = [
            # (path, base, left, right, left renames, right renames, expected)
            ('a.c', {'a.c'}, {'a.c'}, {'a.c'}, {}, {}, ('a.c', 'a.c', 'a.c')),
            ('b.c', {'a.c'}, {'b.c'}, {'a.c'}, {'a.c': 'b.c'}, {}, ('a.c', 'b.c', 'a.c')),
            ('b.c', {'a.c'}, {'a.c'}, {'b.c'}, {}, {'a.c': 'b.c'}, ('a.c', 'a.c', 'b.c')),
            ('n.c', {'a.c'}, {'a.c', 'n.c'}, {'a.c'}, {}, {}, (None, 'n.c', None)),
            ('a.c', {'a.c'}, {'a.c'}, set(), {}, {}, ('a.c', 'a.c', None)),
        ]
        for path, b, l, r, rl, rr, esperado in casos:
            with self.subTest(path=path, rl=rl, rr=rr):
                self.assertEqual(replay.rutas_de(path, b, l, r, rl, rr), esperado)

    def test_a_renamed_file_keeping_both_edits_loses_nothing(self):
        base = b'int a;\nint b;\nint c;\n'
        izq = b'int a;\nint b2;\nint c;\n'   # renamed and edited on the left
        der = b'int a;\nint b;\nint c2;\n'   # edited in place on the right
        limpio = b'int a;\nint b2;\nint c2;\n'
        rb, rl, rr = replay.rutas_de('b.c', {'a.c'}, {'b.c'}, {'a.c'}, {'a.c': 'b.c'}, {})
        self.assertEqual(replay.perdidas(limpio, base, izq, der), [])
        # Read under the merged path alone, the base and the right would be empty and every
        # left line an addition: the right's edit then looks like a left line lost.
        self.assertNotEqual(replay.perdidas(limpio, b'', izq, b''), [])
        self.assertEqual(replay.perdidas(b'int a;\nint b2;\nint c;\n', base, izq, der), [b'int c2;'])
        self.assertEqual((rb, rl, rr), ('a.c', 'b.c', 'a.c'))


class Bases(unittest.TestCase):
    def test_a_file_that_differs_between_merge_bases(self):
        base = {'a.c': 'b1', 'b.c': 'b2'}
        casos = [
            # (path, other bases, expected)
            ('a.c', [], False),
            ('a.c', [{'a.c': 'b1', 'b.c': 'x'}], False),
            ('a.c', [{'a.c': 'b9', 'b.c': 'b2'}], True),
            ('a.c', [{'b.c': 'b2'}], True),
            ('n.c', [{'a.c': 'b1'}], False),
            ('n.c', [{'n.c': 'b5'}], True),
            (None, [{'a.c': 'b9'}], False),
        ]
        for path, otras, esperado in casos:
            with self.subTest(path=path, otras=otras):
                self.assertEqual(replay.varia_entre_bases(path, base, otras), esperado)

    def test_crossed_histories_have_several_merge_bases(self):
        with tempfile.TemporaryDirectory() as d:
            def git(*a):
                return subprocess.run(['git', '-C', d, '-c', 'user.name=t', '-c', 'user.email=t@t', *a],
                                      capture_output=True, check=True).stdout.decode().strip()
            def escribir(nombre, texto):
                with open(os.path.join(d, nombre), 'w') as f:
                    f.write(texto)
            git('init', '-q', '-b', 'uno')
            escribir('a.c', 'int a;\n')
            git('add', '.')
            git('commit', '-q', '-m', 'raiz')
            git('checkout', '-q', '-b', 'dos')
            escribir('d.c', 'int d;\n')
            git('add', '.')
            git('commit', '-q', '-m', 'd')
            git('checkout', '-q', 'uno')
            escribir('u.c', 'int u;\n')
            git('add', '.')
            git('commit', '-q', '-m', 'u')
            u, d1 = git('rev-parse', 'uno'), git('rev-parse', 'dos')
            # Each branch merges the other's tip: their next merge has two bases.
            git('merge', '-q', '--no-edit', d1)
            git('checkout', '-q', 'dos')
            git('merge', '-q', '--no-edit', u)
            h = replay.Historia(d)
            a, b = git('rev-parse', 'uno'), git('rev-parse', 'dos')
            base = git('merge-base', a, b)
            self.assertEqual(sorted(h.otras_bases(a, b, base) + [base]), sorted([u, d1]))
            self.assertEqual(h.otras_bases(u, a, u), [])


class Renombres(unittest.TestCase):
    def test_git_renames_between_two_commits(self):
        with tempfile.TemporaryDirectory() as d:
            def git(*a):
                return subprocess.run(['git', '-C', d, '-c', 'user.name=t', '-c', 'user.email=t@t', *a],
                                      capture_output=True, check=True).stdout.decode().strip()
            git('init', '-q')
            with open(os.path.join(d, 'a.c'), 'w') as f:
                f.write(''.join(f'int v{k};\n' for k in range(20)))
            git('add', '.')
            git('commit', '-q', '-m', 'one')
            uno = git('rev-parse', 'HEAD')
            git('mv', 'a.c', 'b.c')
            with open(os.path.join(d, 'b.c'), 'a') as f:
                f.write('int w;\n')
            git('commit', '-q', '-am', 'two')
            dos = git('rev-parse', 'HEAD')
            self.assertEqual(replay.Historia(d).renombres(uno, dos), {'a.c': 'b.c'})
            self.assertEqual(replay.Historia(d).renombres(uno, uno), {})


if __name__ == '__main__':
    unittest.main()
