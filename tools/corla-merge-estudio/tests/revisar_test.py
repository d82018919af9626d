#!/usr/bin/env python3
"""revisar_merges.py: the resolve check explains a line both sides edited at different
tokens by their token merge, and only by it: a merged line missing a side's edit, or
holding an edit neither side made, stays unexplained."""
import importlib.util
import os
import unittest

_spec = importlib.util.spec_from_file_location(
    'revisar_merges', os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'revisar_merges.py'))
rm = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(rm)


def sin_explicar(res, mio, base, otro):
    return rm.sin_explicar(*(rm.lineas(x) for x in (res, mio, base, otro)))


class FusionDeFichas(unittest.TestCase):
    def test_table(self):
        casos = [
            # (base, x, y, merged or None)
            (b'case 27: /* S */\n', b'case 27: /* "S" */\n', b'case 28: /* "S" */\n', b'case 28: /* "S" */\n'),
            (b"    , '  Commands:'\n", b"    '  Commands:'\n", b"    '  Commands:',\n", b"    '  Commands:',\n"),
            (b'f(1, 2);\n', b'f(3, 2);\n', b'f(1, 4);\n', b'f(3, 4);\n'),
            (b'f(1, 2);\n', b'f(3, 2);\n', b'f(5, 2);\n', None),          # one token, two edits
            (b'f(1, 2);\n', b'f(1x, 2);\n', b'f(1, 2);\n', b'f(1x, 2);\n'),
            (b'a b\n', b'a c b\n', b'a d b\n', None),                      # two insertions at one place
            (b'a b\n', b'ab\n', b'a  b\n', None),                          # edits of one token
        ]
        for b, x, y, esperado in casos:
            with self.subTest(b=b, x=x, y=y):
                self.assertEqual(rm.fusion_de_fichas(rm.fichas(b), rm.fichas(x), rm.fichas(y)), esperado)
                self.assertEqual(rm.fusion_de_fichas(rm.fichas(b), rm.fichas(y), rm.fichas(x)), esperado)


class LineaDeAmbos(unittest.TestCase):
    BASE = b'int a;\nswitch (t) {\n  case 27: /* S */\n    f(1, 2);\n}\nint z;\n'
    MIO = b'int a;\nswitch (t) {\n  case 27: /* "S" */\n    f(3, 2);\n}\nint z;\n'
    OTRO = b'int a;\nswitch (t) {\n  case 28: /* S */\n    f(1, 4);\n}\nint z;\n'

    def test_both_edits_in_the_merged_line_are_explained(self):
        res = b'int a;\nswitch (t) {\n  case 28: /* "S" */\n    f(3, 4);\n}\nint z;\n'
        self.assertEqual(sin_explicar(res, self.MIO, self.BASE, self.OTRO), [])
        self.assertEqual(sin_explicar(res, self.OTRO, self.BASE, self.MIO), [])

    def test_a_merged_line_without_a_sides_edit_is_a_loss(self):
        # Mine's quotes and mine's 3 lost: the other's lines, taken whole.
        for res in (self.OTRO, b'int a;\nswitch (t) {\n  case 28: /* "S" */\n    f(1, 4);\n}\nint z;\n'):
            with self.subTest(res=res):
                self.assertNotEqual(sin_explicar(res, self.MIO, self.BASE, self.OTRO), [])

    def test_a_merged_line_with_an_edit_neither_side_made_is_a_loss(self):
        for res in (b'int a;\nswitch (t) {\n  case 29: /* "S" */\n    f(3, 4);\n}\nint z;\n',
                    b'int a;\nswitch (t) {\n  case 28: /* "S" */\n    f(3, 4, 5);\n}\nint z;\n'):
            with self.subTest(res=res):
                self.assertNotEqual(sin_explicar(res, self.MIO, self.BASE, self.OTRO), [])
                self.assertNotEqual(sin_explicar(res, self.OTRO, self.BASE, self.MIO), [])

    def test_edits_of_one_token_are_never_merged(self):
        otro = b'int a;\nswitch (t) {\n  case 27: /* S */\n    f(5, 2);\n}\nint z;\n'
        res = b'int a;\nswitch (t) {\n  case 27: /* "S" */\n    f(5, 2);\n}\nint z;\n'
        self.assertNotEqual(sin_explicar(res, self.MIO, self.BASE, otro), [])

    def test_a_base_line_far_from_the_edit_explains_nothing(self):
        # The other side's edit of a look-alike line far down the file is no edit of this one.
        relleno = b''.join(b'int v%d;\n' % i for i in range(3 * rm.CERCA))
        base = b'g(1, 2);\n' + relleno + b'f(1, 2);\n'
        mio = b'g(1, 2);\n' + relleno + b'f(3, 2);\n'
        otro = b'f(1, 4);\n' + relleno + b'f(1, 2);\n'
        res = b'f(1, 4);\n' + relleno + b'f(3, 4);\n'
        self.assertNotEqual(sin_explicar(res, mio, base, otro), [])


if __name__ == '__main__':
    unittest.main()
