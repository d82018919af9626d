#!/usr/bin/env python3
"""What the viewer shows of a project, checked against figures worked out here on their own.

usage: contra_git.py --proyecto DIR --bin BUILD/bin [--git GIT_DIR] [--archivos N] [--detalle]

The batches the viewer read are taken from `ovido-historia --proyecto DIR` (eventos). With
--git, each batch is first checked against git: its time (author time), its description (the
message's first line) and the files it touched against `git diff-tree` with its first parent
(born, changed, dead; a link or a submodule is no file, and what lies under a folder named
.corla is left out, as the import leaves it). The figures are then worked out from those
batches by the path rules and counting rules the viewer documents, and compared by exact
text with what `ovido-probe` prints (tables of both lenses on every page, sidebar rows,
tiles, batch cards, footer, keys moving the focus, date ranges) and with `ovido-historia`'s
co-change and months. Prints per check how many compared alike and the first differences.
Run it under taskset to keep it on the processors given to you.
"""
import argparse
import collections
import datetime
import os
import random
import subprocess
import sys

QUADS = {"00_tripal", "01_bolir", "02_hacel", "03_fondel", "shared", "web"}
MARKS = {"src", "tests", "benches", "examples"}
LEVELS = ["cuadrante", "dominio", "crate", "archivo", "simbolo"]
LIMITE = 300  # versions the viewer reads from a repository


def chain(path, sym):
    """(key, name) of each level from quadrant down to file (and symbol): the viewer's path rules."""
    t = path
    while True:
        if t.startswith("./"):
            t = t[2:]
        elif t.startswith("/"):
            t = t[1:]
        else:
            break
    while t.endswith("/"):
        t = t[:-1]
    s = [x for x in t.split("/") if x]
    n = len(s)
    if n == 0:
        return []
    if s[0] in QUADS:
        q = s[0]
        dom = s[1] if n >= 2 else "(sueltos)"
        L = 2 if n >= 2 else 1
    else:
        q = "(raíz)"
        dom = s[0] if n >= 2 else "(sueltos)"
        L = 1 if n >= 2 else 0
    tope = L - 1 if L >= 1 else 0
    con = False
    marca = 0
    for i, x in enumerate(s):
        if x in MARKS:
            con = i > tope
            marca = i
            break
    out = [(q, q), (q + "/" + dom, dom)]
    if con:
        out.append(("/".join(s[:marca]), s[marca - 1]))
        out.append((t, "/".join(s[marca:])))
    else:
        out.append((q + "/" + dom + "/(sin crate)", "(sin crate)"))
        out.append((t, "/".join(s[min(n - 1, L):])))
    if sym:
        out.append((t + "::" + sym, sym))
    return out


def is_hex(w):
    """A word shown as '…': more than 6 bytes of ASCII hex digits with at least one letter."""
    if len(w) <= 6:
        return False
    letter = False
    for c in w:
        if c.isdigit() and c.isascii():
            continue
        if c in "abcdefABCDEF":
            letter = True
            continue
        return False
    return letter


def alnum(c):
    return c.isascii() and c.isalnum()


def limpiar(text):
    """A description as the tables and cards show it."""
    out = []
    i = 0
    while i < len(text):
        c = text[i]
        if not alnum(c):
            out.append(" " if c in "\t\n\r" else c)
            i += 1
            continue
        j = i
        while j < len(text) and alnum(text[j]):
            j += 1
        w = text[i:j]
        out.append("…" if is_hex(w) else w)
        i = j
    return "".join(out).strip()


def tipo_de(m):
    """The conventional-commit type a card shows, or None."""
    tipos = ["feat", "fix", "test", "docs", "refactor", "chore", "perf", "style", "build", "ci", "revert"]
    idx = [k for k in (m.find(":"), m.find("(")) if k >= 0]
    if not idx:
        return None
    i = min(idx)
    if i == 0:
        return None
    return m[:i] if m[:i] in tipos else None


def run(args, cwd=None):
    r = subprocess.run(args, cwd=cwd, capture_output=True)
    return r.stdout.decode("utf-8", "surrogateescape"), r.returncode, r.stderr.decode("utf-8", "replace")


# ---- events as the viewer read them ----
def esc(x):
    """A field as the tools print it: tab, line feed, carriage return and backslash escaped."""
    return x.replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n").replace("\r", "\\r")


def unesc(x):
    out = []
    i = 0
    while i < len(x):
        if x[i] == "\\" and i + 1 < len(x):
            out.append({"t": "\t", "n": "\n", "r": "\r", "\\": "\\"}[x[i + 1]])
            i += 2
        else:
            out.append(x[i])
            i += 1
    return "".join(out)


def read_events(proj, bindir):
    out, rc, err = run([bindir + "/ovido-historia", "--proyecto", proj])
    assert rc == 0, err
    evs = []
    header = {}
    for line in out.split("\n"):
        if not line:
            continue
        if line.startswith("#"):
            k, _, v = line[2:].partition("\t")
            header[k] = v
            continue
        f = [unesc(x) for x in line.split("\t")]
        if f[0] == "tanda":
            evs.append({"orden": int(f[1]), "ts": int(f[2]), "id": f[3], "autor": f[4], "desc": f[5], "toc": []})
        else:
            assert f[0] == "toca", line
            evs[-1]["toc"].append((f[1], f[2], f[3]))
    return evs, header


# ---- git side ----
def git_commits(gitdir, limit):
    out = subprocess.run(["git", "-C", gitdir, "log", "--first-parent", "-n", str(limit), "--reverse", "-z",
                          "--format=%H%n%P%n%at%n%B"], capture_output=True).stdout.decode("utf-8", "replace")
    res = []
    for rec in out.split("\0"):
        if not rec.strip():
            continue
        h, parents, at, body = rec.split("\n", 3)
        body = body if body is not None else ""
        first = body.split("\n", 1)[0].strip(" \t\r\n\v\f")
        res.append({"h": h.strip(), "p": parents.split()[0] if parents.split() else None, "at": int(at), "desc": first})
    return res


def git_touches(gitdir, c):
    """The files a commit touched against its first parent, as the viewer's walk names them."""
    args = ["git", "-C", gitdir, "diff-tree", "-r", "-z", "--no-renames", "--no-commit-id"]
    args += [c["p"], c["h"]] if c["p"] else ["--root", c["h"]]
    out = subprocess.run(args, capture_output=True).stdout
    parts = out.split(b"\0")
    res = set()
    i = 0
    while i + 1 < len(parts):
        meta = parts[i].decode()
        path = parts[i + 1].decode("utf-8", "replace")
        i += 2
        if not meta.startswith(":"):
            break
        m1, m2, s1, s2, st = meta[1:].split()
        # Links and submodules are no files to the viewer's walk.
        old_file = m1 not in ("000000", "160000", "120000")
        new_file = m2 not in ("000000", "160000", "120000")
        if any(seg == ".corla" for seg in path.split("/")[:-1]):
            continue
        if old_file and new_file:
            if s1 != s2:
                res.add((path, "", "dentro"))
        elif new_file:
            res.add((path, "", "nace"))
        elif old_file:
            res.add((path, "", "MUERE"))
    return res


# ---- the model's figures, recomputed from the events ----
class Node:
    def __init__(self, key, name, lvl):
        self.key, self.name, self.lvl = key, name, lvl
        self.tandas = set()
        self.toques = self.nac = self.mur = 0
        self.children = set()
        self.desc = {2: set(), 3: set(), 4: set()}
        self.ultima_ts = 0
        self.ultima = ""
        self.ultima_ev = None
        self.parent = None
        self.por = collections.defaultdict(lambda: [0, 0, 0])  # orden -> toques, nacieron, murieron


def build(evs):
    """Every node of every level with its batches and counts, from the batches in list order."""
    nodes = [dict() for _ in range(5)]
    for e in evs:  # list order = ingestion order
        touched = set()
        for (ruta, sym, acc) in e["toc"]:
            ch = chain(ruta, sym)
            prev = None
            for lvl, (k, nm) in enumerate(ch):
                n = nodes[lvl].get(k)
                if n is None:
                    n = nodes[lvl][k] = Node(k, nm, lvl)
                    if prev is not None:
                        n.parent = prev
                        prev.children.add(k)
                        a = prev
                        while a is not None:
                            if lvl in a.desc:
                                a.desc[lvl].add(k)
                            a = a.parent
                n.toques += 1
                n.nac += acc.lower() == "nace"
                n.mur += acc.lower() == "muere"
                c = n.por[e["orden"]]
                c[0] += 1
                c[1] += acc.lower() == "nace"
                c[2] += acc.lower() == "muere"
                touched.add((lvl, k))
                prev = n
        for lvl, k in touched:
            n = nodes[lvl][k]
            n.tandas.add(e["orden"])
            if e["ts"] >= n.ultima_ts:
                n.ultima_ts = e["ts"]
                n.ultima = e["desc"]
                n.ultima_ev = e
    return nodes


def peso_estructura(n):
    if n.lvl in (0, 1):
        return len(n.desc[2])
    if n.lvl == 2:
        return len(n.desc[3])
    if n.lvl == 3:
        return len(n.desc[4])
    return 0


def row(lente, n):
    if lente == "cambio":
        return [n.name, str(len(n.tandas)), str(n.toques), str(n.nac), str(n.mur), limpiar(n.ultima)], len(n.tandas)
    return [n.name, str(len(n.children)), str(len(n.desc[2])), str(len(n.desc[3])), str(len(n.desc[4])),
            str(len(n.tandas)), "sin descripción"], peso_estructura(n)


def acotar(t):
    b = t.encode()
    if len(b) <= 1024:
        return t
    return b[:1024].decode("utf-8", "ignore") + "…"


def expected_rows(nodes, lente, focus):
    """The focus's children as table rows: heaviest first, then by key bytes."""
    if focus is None:
        kids = list(nodes[0].values())
    else:
        lvl, k = focus
        kids = [nodes[lvl + 1][c] for c in nodes[lvl][k].children]
    rows = []
    for n in kids:
        cells, w = row(lente, n)
        rows.append((w, n.key.encode("utf-8", "surrogateescape"), [acotar(c) for c in cells], n))
    rows.sort(key=lambda r: (-r[0], r[1]))
    return rows


def probe(proj, bindir, item, opts, keys=None):
    args = [bindir + "/ovido-probe"]
    if keys:
        args += ["--keys", keys]
    args += ["--print", item, "--"] + opts
    out, rc, err = run(args, cwd=proj)
    assert rc == 0, (args, err)
    return out.split("\n")[:-1]


def focus_opts(focus):
    return [] if focus is None else ["--in", focus[1], "--level", LEVELS[focus[0]]]


class Tally:
    """Counts per check of what compared alike, and the first differences."""

    def __init__(self):
        self.ok = collections.Counter()
        self.bad = collections.Counter()
        self.notes = []

    def check(self, what, exp, got, ctx):
        if exp == got:
            self.ok[what] += 1
        else:
            self.bad[what] += 1
            if self.bad[what] <= 6:
                self.notes.append(f"[{what}] {ctx}\n   expected: {exp!r}\n   got:      {got!r}")


def compare_table(T, proj, bindir, nodes, lente, focus, n_evs):
    rows = expected_rows(nodes, lente, focus)
    total = len(rows)
    pages = max(1, (total + 29) // 30)
    ncols = 6 if lente == "cambio" else 7
    for pg in range(pages):
        opts = ["--lens", lente] + focus_opts(focus)
        if focus is not None and pg > 0:
            opts += ["--page", str(pg + 1)]
        if focus is None and pg > 0:
            continue  # a page is chosen only with a focus; the root holds at most seven quadrants
        txt = [unesc(t) for t in probe(proj, bindir, "textos", opts)]
        depth = 0 if focus is None else focus[0] + 1
        i = 1 + depth + ncols
        page_rows = rows[pg * 30:(pg + 1) * 30]
        got = [txt[i + r * ncols:i + (r + 1) * ncols] for r in range(len(page_rows))]
        for r, g in zip(page_rows, got):
            T.check("fila " + lente, r[2], g, f"{proj} {focus} p{pg + 1}")
        # units under the rows
        j = i + len(page_rows) * ncols
        sin = all(r[0] == 0 for r in page_rows)
        for r, g in zip(page_rows, txt[j:j + len(page_rows)]):
            T.check("medida " + lente, medida(lente, rows[0][3].lvl, r[0], sin), g, f"{proj} {focus}")
        if pg == 0:
            pie = probe(proj, bindir, "pie", opts)
            T.check("pie entidades", f"{total} entidades en este nivel", pie[0], f"{proj} {focus}")
            T.check("pie tandas", f"{n_evs} {'tanda' if n_evs == 1 else 'tandas'}", " ".join(pie[1].split(" ")[:2]),
                    f"{proj} {focus}")
            bal = probe(proj, bindir, "baldosas", opts)
            keys = [b.split("\t")[0] for b in bal]
            T.check("baldosas claves", [esc(r[3].key) for r in page_rows], keys, f"{proj} {focus}")
            cero = all(r[0] == 0 for r in page_rows)
            ws = [1 if cero else max(r[0], 1) for r in page_rows]
            s = sum(ws)
            # A name holding a line break spreads over two lines of the print: no areas then.
            if s > 0 and all(len(b.split("\t")) == 5 for b in bal):
                areas = [float(b.split("\t")[3]) * float(b.split("\t")[4]) for b in bal]
                good = all(abs(a - w / s) < 1e-6 for a, w in zip(areas, ws))
                T.check("baldosas areas", True, good, f"{proj} {focus} {list(zip(areas, ws))[:4]}")
    return rows


def medida(lente, lvl, n, sin):
    if sin:
        return "sin dato"
    if lente == "cambio":
        return f"{n} {'tanda' if n == 1 else 'tandas'}"
    uno = n == 1
    u = {2: "archivo" if uno else "archivos", 3: "símbolo" if uno else "símbolos", 4: ""}.get(lvl, "crate" if uno else "crates")
    return f"{n} {u}"


def fecha(ts):
    return datetime.datetime.fromtimestamp(ts, datetime.timezone.utc).strftime("%Y-%m-%d")


def compare_cards(T, proj, bindir, nodes, evs, focus):
    if focus is None:
        sel = list(evs)
        ult = None
    else:
        n = nodes[focus[0]][focus[1]]
        sel = [e for e in evs if e["orden"] in n.tandas]
        ult = n.ultima_ev
    idx = {id(e): i for i, e in enumerate(evs)}
    sel.sort(key=lambda e: (-e["ts"], -e["orden"], idx[id(e)]))
    exp = cards_lines(sel, ult)
    got = probe(proj, bindir, "tarjetas", focus_opts(focus))
    T.check("tarjetas", exp, got, f"{proj} {focus}")


def cocambio_expected(evs, lvl, keys):
    pos = {k: i for i, k in enumerate(keys)}
    w = collections.Counter()
    anchas = 0
    for e in evs:
        E = []
        for (ruta, sym, _) in e["toc"]:
            if lvl == 4 and not sym:
                continue
            ch = chain(ruta, sym if lvl == 4 else "")
            if len(ch) <= lvl:
                continue
            k = ch[lvl][0]
            if k in pos and pos[k] not in E:
                E.append(pos[k])
        if len(E) < 2:
            continue
        if len(E) > 12:
            anchas += 1
            continue
        E.sort()
        for a in range(len(E)):
            for b in range(a + 1, len(E)):
                w[(E[a], E[b])] += 1
    ed = []
    for (i, j), c in w.items():
        x, y = keys[i], keys[j]
        ed.append((min(x, y, key=lambda s: s.encode()), max(x, y, key=lambda s: s.encode()), c))
    ed.sort(key=lambda a: (-a[2], a[0].encode(), a[1].encode()))
    return ed[:45], max(0, len(ed) - 45), anchas


def compare_cocambio(T, proj, bindir, nodes, evs, focus, rows):
    keys = [r[3].key for r in rows[:30]]
    lvl = 0 if focus is None else focus[0] + 1
    ed, desc, anchas = cocambio_expected(evs, lvl, keys)
    args = [bindir + "/ovido-historia", "--proyecto", proj, "cocambio"]
    if focus is not None:
        args += ["--foco", LEVELS[focus[0]], focus[1]]
    out, rc, err = run(args)
    lines = ["\t".join(unesc(x) for x in l.split("\t")) for l in out.split("\n") if l and not l.startswith("#")][1:]
    T.check("cocambio aristas", [f"{a}\t{b}\t{c}" for a, b, c in ed], lines, f"{proj} {focus}")
    st = probe(proj, bindir, "estado", ["--graph", "--lens", "cambio"] + focus_opts(focus))
    T.check("cocambio estado", f"aristas={len(ed)}", [s for s in st if s.startswith("aristas=")][0], f"{proj} {focus}")
    tsl = [l for l in out.split("\n") if l.startswith("# tandas")]
    T.check("cocambio anchas", f"anchas\t{anchas}\tdescartadas\t{desc}", "\t".join(tsl[0].split("\t")[2:6]) if tsl else "",
            f"{proj} {focus}")


def compare_months(T, proj, bindir, evs):
    out, rc, err = run([bindir + "/ovido-historia", "--proyecto", proj, "ventanas"])
    got = {}
    for l in out.split("\n"):
        f = l.split("\t")
        if len(f) >= 2 and len(f[0]) == 7 and f[0][4] == "-":
            got[f[0]] = int(f[1])
    # A batch of unknown time (0) falls in 1970-01, as the time line files it.
    exp = collections.Counter(fecha(e["ts"])[:7] for e in evs)
    T.check("meses", dict(sorted(exp.items())), dict(sorted(got.items())), proj)


# ---- sidebar rows ----
def valor(n, lente):
    return len(n.tandas) if lente == "cambio" else peso_estructura(n)


def expected_filas(nodes, evs, nombre, focus, lente):
    abiertos = set()
    if focus is not None:
        n = nodes[focus[0]][focus[1]]
        while n is not None:
            abiertos.add((n.lvl, n.key))
            n = n.parent
    out = [f"{esc(nombre)}\t{len(evs)}\t1000\tcuadrante\tred{'f' if focus is None else ''}"]

    def grupo(ns, depth):
        ns = sorted(ns, key=lambda n: (-valor(n, lente), n.key.encode()))
        mx = max(valor(n, lente) for n in ns)
        d = 1.0 if mx == 0 else mx
        for n in ns[:30]:
            v = valor(n, lente)
            b = int(v / d * 1000.0 + 0.5)
            e = len(n.children) != 0 and n.lvl != 3
            dd = (n.lvl, n.key) in abiertos
            f = focus is not None and (n.lvl, n.key) == tuple(focus)
            fl = ("e" if e else "") + ("d" if dd else "") + ("f" if f else "")
            out.append(f"{'  ' * depth}{esc(n.name)}\t{v}\t{b}\t{LEVELS[n.lvl]}\t{fl or '-'}")
            if e and dd:
                grupo([nodes[n.lvl + 1][c] for c in n.children], depth + 1)
        if len(ns) > 30 and ns[0].parent is not None:
            p = ns[0].parent
            out.append(f"{'  ' * depth}…y {len(ns) - 30} más\t0\t0\t{LEVELS[p.lvl]}\ta")

    grupo(list(nodes[0].values()), 1)
    return out


def compare_filas(T, proj, bindir, nodes, evs, focuses):
    nombre = os.path.basename(os.path.abspath(proj).rstrip("/"))
    for f in focuses:
        for lente in ("cambio", "estructura"):
            got = probe(proj, bindir, "filas", ["--lens", lente] + focus_opts(f))
            T.check("filas " + lente, expected_filas(nodes, evs, nombre, f, lente), got, f"{f}")


# ---- keys ----
def compare_teclas(T, proj, bindir, nodes, vueltas=60):
    rnd = random.Random(7)
    for _ in range(vueltas):
        lente = rnd.choice(["1", "2"])
        lname = "estructura" if lente == "1" else "cambio"
        keys = [lente]
        focus = None
        for depth in range(rnd.randint(1, 4)):
            rows = expected_rows(nodes, lname, focus)
            if not rows or (focus and focus[0] >= 3):
                break
            k = rnd.randrange(min(len(rows), 30))
            # Before any focus the cursor is unset and the first Down lands on row 0; going
            # in puts it on row 0.
            keys += ["Down"] * (k + 1 if focus is None else k) + ["Enter"]
            focus = (0 if focus is None else focus[0] + 1, rows[k][3].key)
        if rnd.random() < 0.3 and focus is not None:
            keys.append("Escape")
            n = nodes[focus[0]][focus[1]]
            focus = None if n.parent is None else (focus[0] - 1, n.parent.key)
        st = probe(proj, bindir, "estado", [], keys=" ".join(keys))
        got = [s for s in st if s.startswith(("nivel=", "clave="))]
        exp = ["nivel=" + ("cuadrante" if focus is None else LEVELS[focus[0]]),
               "clave=" + ("" if focus is None else esc(focus[1]))]
        T.check("teclas", exp, got, " ".join(keys))


# ---- date ranges ----
def d2ts(d):
    return int(datetime.datetime.strptime(d, "%Y-%m-%d").replace(tzinfo=datetime.timezone.utc).timestamp())


def compare_rangos(T, proj, bindir, nodes, evs, focuses):
    months = sorted({fecha(e["ts"])[:7] for e in evs if e["ts"]})
    ranges = []
    for m in months[-4:] + months[:2]:
        y, mm = map(int, m.split("-"))
        last = (datetime.date(y + (mm == 12), mm % 12 + 1, 1) - datetime.timedelta(days=1)).isoformat()
        ranges.append((m + "-01", last))
    days = sorted({fecha(e["ts"]) for e in evs if e["ts"]})
    if days:
        ranges += [(days[-1], days[-1]), (days[0], days[len(days) // 2])]
    ranges.append(("1970-01-01", "1970-01-02"))
    idx = {id(e): i for i, e in enumerate(evs)}
    for a, b in ranges:
        ia, ib = d2ts(a), d2ts(b) + 86399
        # A batch of unknown time is in no range.
        sel = {e["orden"] for e in evs if e["ts"] != 0 and ia <= e["ts"] <= ib}
        for f in focuses:
            kids = list(nodes[0].values()) if f is None else [nodes[f[0] + 1][c] for c in nodes[f[0]][f[1]].children]
            rs = []
            for n in kids:
                t = [c for o, c in n.por.items() if o in sel]
                rs.append((len(t), n.key.encode(), [acotar(x) for x in [
                    n.name, str(len(t)), str(sum(c[0] for c in t)), str(sum(c[1] for c in t)),
                    str(sum(c[2] for c in t)), limpiar(n.ultima)]]))
            rs.sort(key=lambda r: (-r[0], r[1]))
            opts = ["--lens", "cambio", "--range", f"{a}..{b}"] + focus_opts(f)
            txt = [unesc(t) for t in probe(proj, bindir, "textos", opts)]
            i = 1 + (0 if f is None else f[0] + 1) + 6
            page = rs[:30]
            T.check("filas de un rango", [r[2] for r in page], [txt[i + r * 6:i + (r + 1) * 6] for r in range(len(page))],
                    f"{a}..{b} {f}")
            cand = [e for e in evs if e["orden"] in sel and (f is None or e["orden"] in nodes[f[0]][f[1]].tandas)]
            ult = None if f is None else nodes[f[0]][f[1]].ultima_ev
            cand.sort(key=lambda e: (-e["ts"], -e["orden"], idx[id(e)]))
            T.check("tarjetas de un rango", cards_lines(cand, ult), probe(proj, bindir, "tarjetas", opts), f"{a}..{b} {f}")


def cards_lines(sel, ult):
    out = []
    for e in sel[:200]:
        d = acotar(limpiar(e["desc"]))
        out.append(f"{fecha(e['ts'])}\t{esc(tipo_de(d) or '-')}\t{esc(d)}" + ("\t*" if e is ult else ""))
    if len(sel) > 200:
        out.append(f"fuera={len(sel) - 200}")
    return out


# ---- pages ----
def compare_paginas(T, proj, bindir, nodes):
    for lvl in range(3):
        for k, n in nodes[lvl].items():
            if len(n.children) <= 30:
                continue
            for lente in ("cambio", "estructura"):
                rows = expected_rows(nodes, lente, (lvl, k))
                nc = 6 if lente == "cambio" else 7
                pages = (len(rows) + 29) // 30
                for pg in range(pages):
                    page, resto = rows[pg * 30:(pg + 1) * 30], rows[(pg + 1) * 30:]
                    s = f"{pg * 30 + 1}–{pg * 30 + len(page)} de {len(rows)}"
                    if resto:
                        s += (f" · …y {len(resto)} más (suman {sum(r[0] for r in resto)} en la columna que ordena)"
                              " · → siguiente")
                    else:
                        s += " · ← anterior"
                    opts = ["--lens", lente] + focus_opts((lvl, k))
                    keys = " ".join(["Right"] * pg) or None
                    txt = [unesc(t) for t in probe(proj, bindir, "textos", opts, keys=keys)]
                    i = 1 + lvl + 1 + nc
                    T.check("paginas con teclas", [r[2] for r in page],
                            [txt[i + r * nc:i + (r + 1) * nc] for r in range(len(page))], f"{k} {lente} p{pg + 1}")
                    T.check("confesion de pagina", [s], [t for t in txt if t.startswith(f"{pg * 30 + 1}–")],
                            f"{k} {lente} p{pg + 1}")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--proyecto", required=True)
    ap.add_argument("--bin", required=True)
    ap.add_argument("--git")
    ap.add_argument("--archivos", type=int, default=20, help="files (most batches first) whose tables are compared")
    ap.add_argument("--detalle", action="store_true", help="print every difference, not the first few")
    a = ap.parse_args()
    proj, bindir = a.proyecto, a.bin
    T = Tally()
    evs, _ = read_events(proj, bindir)
    if a.git:
        gc = git_commits(a.git, LIMITE)
        T.check("numero de tandas", len(gc), len(evs), proj)
        for c, e in zip(gc, evs):
            T.check("hora", c["at"], e["ts"], c["h"])
            T.check("descripcion", c["desc"], e["desc"], c["h"])
            T.check("archivos tocados", sorted(git_touches(a.git, c)), sorted(t for t in e["toc"] if t[1] == ""),
                    c["h"] + " " + c["desc"])
    nodes = build(evs)
    compare_months(T, proj, bindir, evs)
    focuses = [None] + [(lvl, k) for lvl in range(3) for k in nodes[lvl]]
    files = sorted(nodes[3].values(), key=lambda n: (-len(n.tandas), n.key))[:a.archivos]
    focuses += [(3, n.key) for n in files]
    for f in focuses:
        for lente in ("cambio", "estructura"):
            rows = compare_table(T, proj, bindir, nodes, lente, f, len(evs))
            if lente == "cambio" and (f is None or f[0] < 3):
                compare_cocambio(T, proj, bindir, nodes, evs, f, rows)
        compare_cards(T, proj, bindir, nodes, evs, f)
    compare_filas(T, proj, bindir, nodes, evs, focuses[:80])
    compare_teclas(T, proj, bindir, nodes)
    compare_rangos(T, proj, bindir, nodes, evs, focuses[:12])
    compare_paginas(T, proj, bindir, nodes)
    print(f"# {proj}: {len(evs)} tandas, {len(focuses)} focos")
    for k in sorted(set(T.ok) | set(T.bad)):
        print(f"{k}\t{T.ok[k]} iguales\t{T.bad[k]} distintas")
    for n in T.notes if a.detalle else T.notes[:12]:
        print(n)
    return 1 if T.bad else 0


if __name__ == "__main__":
    sys.exit(main())
