#!/usr/bin/env python3
"""The yardstick: each operation of the program against the same work done
set-based with the sqlite3 shell and cp -a, on identical copies.

For each size it writes a sample installation with riapertura-sample, once:
it is kept in the store folder with a stamp (the sizes, the seed, the old
year and a hash of the sample tool's sources), and a later run whose stamp
matches copies it again instead of writing it. Then, interleaved and
repeated, it runs on fresh copies:
  - the program: `riapertura --batch --yes` (phases timed from its progress
    lines), then `--opening-stock N` and `--carry-forward N` for each company,
    then `--verify` (which must find everything right), timed against the
    limit's whole run;
  - the window: the same run pressed in the window without a display
    (bench/window_bench), timed against a batch run beside it (each on a copy
    written and synced just before, in alternating order), with its longest pause
    (where the window's thread was in each pause over 80 ms goes to
    <work>/<size>-window-<repetition>.pauses);
  - the limit: cp -a of the data folder and of each old year folder (then
    sync), one transaction per phase in the sqlite3 shell (journal_mode=DELETE,
    synchronous=FULL): the grouped update of the stock, the deletes and the
    counter update of the initialisation, INSERT ... SELECT for the opening
    movements and the carried items.
It checks that both leave the same databases (table by table, row by row;
the clock columns oRAMov and UltimoAggiornamento apart) and prints, as
Markdown tables, min and median seconds, the ratio program/limit per phase,
the program's peak RSS per command, and from S2 to S3 how much the program
and the limit grew (with S2's figures of an earlier run when S2 is not run).

  bench/yardstick.py --sizes S1 --repeat 3
  bench/yardstick.py --sizes S1,S2 --repeat 3     (S2 takes about an hour)
  bench/yardstick.py --sizes S3                   (one company ten times an S2 company)
  bench/yardstick.py --sizes S1,S2 --window-only  (the window against the batch)

Not part of the test run. Builds the current year in build-yardstick/; needs
the sqlite3 shell and GNU time (Debian packages sqlite3 and time).
"""

import argparse
import datetime
import hashlib
import itertools
import json
import os
import re
import shutil
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "scripts"))
from current_year import build  # noqa: E402
# The sample tool's own default: the installations of earlier runs.
SEED = 20231231
# Per size: the companies and what each holds, the repetitions by default, and
# whether the window is run beside the batch (at S3 two more copies of 6.5 GB
# and two more runs of several minutes each repetition).
SIZES = {
    "S1": dict(companies=(1, 2, 3), articles=10000, movements=200000, open_items=20000,
               due_dates=2000, repeat=3, window=True),
    "S2": dict(companies=(1, 2, 3), articles=100000, movements=2000000, open_items=200000,
               due_dates=20000, repeat=3, window=True),
    "S3": dict(companies=(1,), articles=1000000, movements=20000000, open_items=2000000,
               due_dates=20000, repeat=1, window=False),
}
PHASES = ("safety copy", "new year folders", "stock restoration", "initialisation",
          "whole reopening run", "opening stock movements", "carry-forward")
EXEMPT = ("DISTINTA_BASE", "LISTINO_AUTO_1", "ORDINE_CLIENTE", "PREVENTIVI")
COUNTERS = (["Progr_Fatture", "Progr_ddt", "Progr_OrdFor", "Progr_Carico_Merce",
             "Progr_Preventivo", "Progr_Bolla"]
            + [f"Progr_{n}" for n in range(1, 21) if n != 10]
            + ["Codice_Libero", "Contatore_Corpo_Documenti", "Progr_Mov_Mag", "Progr_Mov_Cont",
               "Progr_Mov_Provv", "Progr_Mov_Trasp", "Progr_Mov_Iva"])
PRAGMAS = "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;\n"


def find_ci(parent, *parts):
    p = parent
    for part in parts:
        hit = None
        for entry in sorted(os.listdir(p)) if os.path.isdir(p) else []:
            if entry.lower() == part.lower():
                hit = os.path.join(p, entry)
                break
        if hit is None:
            return os.path.join(p, part)
        p = hit
    return p


class Install:
    def __init__(self, prefix, old, new):
        self.prefix, self.old, self.new = prefix, old, new
        self.root = os.path.join(prefix, "c", "Program Files (x86)", "Tecnar")

    def dati(self):
        return find_ci(self.root, "dati")

    def year_folder(self, c, year):
        return find_ci(self.dati(), "esercizi", f"Azienda_{c}", str(year))

    def db(self, c, year):
        return os.path.join(self.year_folder(c, year), "dati.mdb")


def sqlite(db, script):
    subprocess.run(["sqlite3", "-batch", "-bail", db], input=PRAGMAS + script, text=True,
                   check=True, stdout=subprocess.DEVNULL)


def restore_sql():
    """The stock restoration, set-based: per listed code (movements not adding up to
    zero), its trimmed upper-case key; the first article row of that key gets the five
    depot sums of the movements whose code equals the key."""
    depots = ", ".join(f"total(case when Dep='0{d}' then Qta end) as d{d}" for d in range(1, 6))
    sets = ", ".join(f"Giacenza{d}=coalesce((select d{d} from temp.sums s "
                     f"where s.CodArt = ANAG_ART.CodArt COLLATE NOCASE), 0)" for d in range(1, 6))
    return f"""BEGIN;
CREATE TEMP TABLE keys AS SELECT DISTINCT upper(trim(CodArt)) AS k FROM
  (SELECT CodArt FROM MOV_MAG GROUP BY CodArt HAVING sum(Qta) <> 0) WHERE CodArt IS NOT NULL;
CREATE TEMP TABLE sums AS SELECT CodArt, {depots} FROM MOV_MAG
  WHERE Dep IN ('01','02','03','04','05') AND CodArt IS NOT NULL GROUP BY CodArt;
CREATE INDEX temp.sums_code ON sums(CodArt COLLATE NOCASE);
UPDATE ANAG_ART SET {sets}
  WHERE rowid IN (SELECT min(rowid) FROM ANAG_ART GROUP BY CodArt
                  HAVING CodArt COLLATE NOCASE IN (SELECT k FROM temp.keys));
COMMIT;
"""


def init_sql(new_db, old_year):
    con = sqlite3.connect(new_db)
    names = [r[0] for r in con.execute(
        "select Nome_Tabella_Archiviazione_dati_documento from CAUSALI "
        "where Attivazione_causale=1")]
    tables = {r[0].lower() for r in con.execute("select name from sqlite_master where type='table'")}
    con.close()
    stmts = []
    for t in ("MOV_MAG", "MOV_CONT", "MOV_IVA", "MOV_PROVV", "MOV_TRASP"):
        if t.lower() in tables:
            stmts.append(f"DELETE FROM {t};")
    stmts.append("DELETE FROM ANAG_ART WHERE ArticoloBloccato=1;")
    if "scadenziario" in tables:
        stmts.append(f"DELETE FROM SCADENZIARIO WHERE scadenza < '{old_year}-12-31';")
    for n in names:
        if n is None or n in EXEMPT:
            continue
        for p in ("T_", "C_"):
            if (p + n.rstrip()).lower() in tables:
                stmts.append(f'DELETE FROM "{p + n.rstrip()}";')
    sets = ", ".join(f"{c}=0" for c in COUNTERS)
    stmts.append(f"UPDATE CONTATORI SET {sets} WHERE rowid=(SELECT min(rowid) FROM CONTATORI);")
    return "BEGIN;\n" + "\n".join(stmts) + "\nCOMMIT;\n"


def opening_sql(old_db, new_year):
    """Opening movements: per code group of the old year's movements, its key's first
    article, once per key (the first group of the key in code list order); depots 1
    and 2 with a stock other than 0; numbered from the counter in code list order.
    Then the new year's restoration."""
    return f"""ATTACH '{old_db}' AS old;
BEGIN;
CREATE TEMP TABLE codes AS SELECT row_number() OVER (ORDER BY CodArt) AS n,
  upper(trim(CodArt)) AS k FROM (SELECT CodArt FROM old.MOV_MAG GROUP BY CodArt);
CREATE TEMP TABLE arts AS SELECT c.n AS n, a.* FROM
  (SELECT min(n) AS n, k FROM temp.codes GROUP BY k) c JOIN old.ANAG_ART a
  ON a.rowid = (SELECT min(rowid) FROM old.ANAG_ART WHERE CodArt = c.k);
CREATE TEMP TABLE mv AS SELECT row_number() OVER (ORDER BY n, dep) - 1 AS i, * FROM (
  SELECT n, 1 AS dep, CodArt, CodIva, CostoMedio, CostoUltimo, CostoStandard, Giacenza1 AS q
    FROM temp.arts WHERE Giacenza1 <> 0
  UNION ALL SELECT n, 2, CodArt, CodIva, CostoMedio, CostoUltimo, CostoStandard, Giacenza2
    FROM temp.arts WHERE Giacenza2 <> 0);
INSERT INTO MOV_MAG (Progr_Mov_Mag, DataMov, DEP, Carico_Scarico, DescrMov, oRAMov, TipoMov,
  CodCliFor, TipoCliFor, TipoDoc, DataDoc, CodArt, CodIva, CostoMedio, CostoUltimo,
  CostoStandard, Qta, NumDoc)
SELECT (SELECT Progr_Mov_Mag FROM CONTATORI LIMIT 1) + i, '{new_year}-01-01', '0' || dep, 'C',
  'RIPORTO DA ESERCIZIO PRECEDENTE', '1899-12-30 ' || time('now', 'localtime'), 'RIAPERTURA',
  'TECNAR', 'F', 'RIAPERTURA', '{new_year}-01-01', CodArt, CodIva, CostoMedio, CostoUltimo,
  CostoStandard, q, '0' FROM temp.mv ORDER BY i;
UPDATE CONTATORI SET Progr_Mov_Mag = Progr_Mov_Mag + (SELECT count(*) FROM temp.mv)
  WHERE rowid = (SELECT min(rowid) FROM CONTATORI);
COMMIT;
DETACH old;
""" + restore_sql()


def carry_sql(old_db):
    """The carried items: every old year movement without Stato_Partita, in row order,
    numbered from the new year's counter plus one, with the writer's key and texts."""
    amount = lambda c: f"CASE WHEN {c} <> 0 THEN {c} END"
    return f"""ATTACH '{old_db}' AS old;
BEGIN;
CREATE TEMP TABLE items AS SELECT row_number() OVER (ORDER BY rowid) AS i, * FROM old.MOV_CONT
  WHERE Stato_Partita IS NULL;
INSERT INTO MOV_CONT (progr_mov_cont, ID_MOV_CONT, Data_Mov_Cont, DESCRIZIONE_OPERAZIONE,
  Tipo_Mov, Tipo_Documento, Numero_Documento, UltimoAggiornamento, TipoCliFor, CodCLIFOR,
  CodAgente, ID_Generico, Sezione, Imponibile_Mov_Cont, Imposta_Mov_Cont, Totale_Mov_Cont, Dep,
  Giorni_Scadenza, ID_PARTITA, Stato_PArtita, Cod_Cantiere, Cod_SubCantiere, User)
SELECT (SELECT Progr_Mov_Cont FROM CONTATORI LIMIT 1) + i,
  substr(Data_Mov_Cont, 1, 4) || '*' || trim(TipoCliFor) || '*' || CodCliFor || '*' ||
    trim(Tipo_Documento) || '*' || trim(Numero_Documento),
  date(Data_Mov_Cont), trim(upper(substr(DESCRIZIONE_OPERAZIONE, 1, 254))), trim(upper(Tipo_Mov)),
  Tipo_Documento, CAST(Numero_Documento AS REAL), datetime('now', 'localtime'), TipoCliFor,
  CodCliFor, CodAgente, ID_Generico, Sezione, {amount('Imponibile_Mov_Cont')},
  {amount('Imposta_Mov_Cont')}, {amount('Totale_Mov_Cont')}, Dep, 0, ID_PARTITA, NULL, 0, 0,
  'Velmaro'
FROM temp.items ORDER BY i;
UPDATE CONTATORI SET Progr_Mov_Cont = Progr_Mov_Cont + (SELECT count(*) FROM temp.items)
  WHERE rowid = (SELECT min(rowid) FROM CONTATORI);
COMMIT;
DETACH old;
"""


SKIP = (("mov_mag", "oramov"), ("mov_cont", "ultimoaggiornamento"))


def rows_of(con, t):
    """The columns compared and a cursor over the table's rows in rowid order."""
    cols = [r[1] for r in con.execute(f'pragma table_info("{t}")')
            if (t.lower(), r[1].lower()) not in SKIP]
    sel = ", ".join(f'"{c}"' for c in cols)
    return cols, con.execute(f'select rowid, {sel} from "{t}" order by rowid')


def differences(inst_a, inst_b, companies):
    """Tables that differ, compared row by row as they are read: a company of
    20,000,000 movements is never held whole."""
    diffs = []
    for c in companies:
        for year in (inst_a.old, inst_a.new):
            a, b = sqlite3.connect(inst_a.db(c, year)), sqlite3.connect(inst_b.db(c, year))
            names = "select name from sqlite_master where type='table'"
            ta, tb = {r[0] for r in a.execute(names)}, {r[0] for r in b.execute(names)}
            for t in sorted(ta | tb):
                where = f"Azienda_{c}/{year} {t}"
                if t not in ta or t not in tb:
                    diffs.append(f"{where}: only in the {'limit' if t in tb else 'program'}")
                    continue
                (cols_a, rows_a), (cols_b, rows_b) = rows_of(a, t), rows_of(b, t)
                if cols_a != cols_b:
                    diffs.append(f"{where}: columns {cols_a} vs {cols_b}")
                    continue
                na = nb = 0
                first = None
                for ra, rb in itertools.zip_longest(rows_a, rows_b):
                    na += ra is not None
                    nb += rb is not None
                    if first is None and ra != rb:
                        first = (ra, rb)
                if first is not None:
                    diffs.append(f"{where}: {na} vs {nb} rows; first difference {first}")
            a.close()
            b.close()
    return diffs


class Timer:
    def __init__(self):
        self.times = {}

    def add(self, phase, seconds):
        self.times[phase] = self.times.get(phase, 0.0) + seconds


def run_program(exe, inst, args, timer, phase_of_line=None):
    env = dict(os.environ, RIAPERTURA_PREFIX=inst.prefix, QT_QPA_PLATFORM="offscreen")
    # Peak RSS through time(1): a child forked from this (large) Python process
    # would report the parent's memory as its own high-water mark.
    rss_file = os.path.join(inst.prefix, ".peak-rss")
    t0 = time.monotonic()
    p = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", rss_file, exe, "--batch", "--yes"]
                         + args, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                         text=True, bufsize=1)
    phase, since = None, t0
    for line in p.stdout:
        now = time.monotonic()
        if phase_of_line:
            new_phase = phase_of_line(line.rstrip("\n"), phase)
            if new_phase != phase:
                if phase:
                    timer.add(phase, now - since)
                phase, since = new_phase, now
    status = p.wait()
    end = time.monotonic()
    if phase:
        timer.add(phase, end - since)
    if status != 0:
        sys.exit(f"program {args} failed with {status}")
    with open(rss_file) as f:
        peak = int(f.read().split()[-1]) / 1024.0
    os.remove(rss_file)
    return end - t0, peak


def run_phase(line, phase):
    if line.startswith("BACKUP DI SICUREZZA"):
        return "safety copy"
    if line.startswith("CREAZIONE NUOVI ARCHIVI"):
        return "new year folders"
    if line.startswith("RIPRISTINO MAGAZZINO AZIENDA"):
        return "stock restoration"
    if line.startswith("STO INIZIALIZZANDO"):
        return "initialisation"
    if line.startswith("RIAPERTURA ARCHIVI CONCLUSA") or line == "":
        return None
    return phase


def limit_run(inst, today, timer, companies):
    t0 = time.monotonic()
    copy = os.path.join(inst.root, "Copia_dati_" + today.strftime("%d%m%Y"))
    subprocess.run(["cp", "-a", inst.dati(), copy], check=True)
    subprocess.run(["sync"], check=True)
    t1 = time.monotonic()
    timer.add("safety copy", t1 - t0)
    for c in companies:
        subprocess.run(["cp", "-a", inst.year_folder(c, inst.old),
                        os.path.join(os.path.dirname(inst.year_folder(c, inst.old)),
                                     str(inst.new))], check=True)
    subprocess.run(["sync"], check=True)
    t2 = time.monotonic()
    timer.add("new year folders", t2 - t1)
    for c in companies:
        t = time.monotonic()
        sqlite(inst.db(c, inst.old), restore_sql())
        t3 = time.monotonic()
        timer.add("stock restoration", t3 - t)
        sqlite(inst.db(c, inst.new), init_sql(inst.db(c, inst.new), inst.old))
        timer.add("initialisation", time.monotonic() - t3)
    return time.monotonic() - t0


def sample_sources():
    """The files the sample tool is made of: its own, and the program's files it
    includes, each header with the .cpp beside it, followed include by include."""
    roots = [os.path.join(ROOT, "tools", "sample"), os.path.join(ROOT, "tools", "schema"),
             os.path.join(ROOT, "data")]
    todo = [os.path.join(r, f) for r in roots[:2] for f in os.listdir(r)
            if f.endswith((".cpp", ".h"))]
    seen = set()
    while todo:
        f = todo.pop()
        if f in seen:
            continue
        seen.add(f)
        with open(f, encoding="utf-8") as text:
            included = re.findall(r'^#include "([^"]+)"', text.read(), re.M)
        for name in included:
            for r in [os.path.dirname(f)] + roots:
                path = os.path.join(r, name)
                if os.path.isfile(path):
                    todo.append(path)
                    source = os.path.splitext(path)[0] + ".cpp"
                    if os.path.isfile(source):
                        todo.append(source)
                    break
    return sorted(seen)


def stamp_of(size, s, old_year):
    """What a written installation must match to be used again."""
    h = hashlib.sha256()
    for f in sample_sources():
        with open(f, "rb") as data:
            h.update(os.path.relpath(f, ROOT).encode() + b"\0" + data.read() + b"\0")
    return {"size": size, "companies": list(s["companies"]), "articles": s["articles"],
            "movements": s["movements"], "open items": s["open_items"],
            "due dates": s["due_dates"], "seed": SEED, "old year": old_year,
            "sample tool": h.hexdigest()}


def installation(sample, store, size, s, old_year):
    """The size's installation in the store, written unless one with the same
    stamp is there. It is written under another name and takes its own when
    complete, its stamp last: a cut-short writing is never used."""
    base = os.path.join(store, size)
    stamp_file = base + ".stamp"
    stamp = stamp_of(size, s, old_year)
    try:
        with open(stamp_file) as f:
            if json.load(f) == stamp and os.path.isdir(base):
                print(f"{size}: the installation written before, {base}")
                return base
    except (OSError, ValueError):
        pass
    for old in (stamp_file, base, base + ".writing"):
        if os.path.isdir(old):
            shutil.rmtree(old)
        elif os.path.exists(old):
            os.remove(old)
    print(f"{size}: writing the installation into {base}", flush=True)
    t0 = time.monotonic()
    rss_file = base + ".peak-rss"
    subprocess.run(["/usr/bin/time", "-f", "%M", "-o", rss_file, sample,
                    "--prefix", base + ".writing",
                    "--companies", ",".join(str(c) for c in s["companies"]),
                    "--articles", str(s["articles"]), "--movements", str(s["movements"]),
                    "--open-items", str(s["open_items"]), "--due-dates", str(s["due_dates"]),
                    "--seed", str(SEED), "--year", str(old_year)],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["sync"], check=True)
    os.rename(base + ".writing", base)
    with open(stamp_file, "w") as f:
        json.dump(stamp, f, indent=1)
    with open(rss_file) as f:
        peak = int(f.read().split()[-1]) / 1024.0
    os.remove(rss_file)
    print(f"{size}: written in {time.monotonic() - t0:.0f} s, peak RSS {peak:.0f} MB", flush=True)
    return base


def folder_bytes(path):
    return int(subprocess.run(["du", "-sb", path], check=True, stdout=subprocess.PIPE,
                              text=True).stdout.split()[0])


def code_version():
    """The commit measured, marked when the tree holds changes."""
    def git(*args):
        return subprocess.run(["git", "-C", ROOT] + list(args), stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, text=True).stdout.strip()
    return git("rev-parse", "--short", "HEAD") + (" (changed)" if git("status", "--porcelain",
                                                                        "--untracked-files=no")
                                                   else "")


def fmt(values):
    return f"{min(values):.2f} ({statistics.median(values):.2f})"


def print_size(size, s, repeat, results, rss):
    """The size's table, in Markdown."""
    print(f"\n### {size}: {len(s['companies'])} "
          f"compan{'y' if len(s['companies']) == 1 else 'ies'} of {s['articles']:,} articles, "
          f"{s['movements']:,} movements, {s['open_items']:,} open items, "
          f"{s['due_dates']:,} due dates; {repeat} repetition{'s' if repeat > 1 else ''}\n")
    if ("program", "whole reopening run") in results:
        print("| phase | program | limit | ratio |")
        print("|---|---|---|---|")
        for ph in PHASES:
            p, l = results[("program", ph)], results[("limit", ph)]
            print(f"| {ph} | {fmt(p)} | {fmt(l)} | {min(p) / min(l):.1f} |")
        v, l = results[("program", "verification")], results[("limit", "whole reopening run")]
        print(f"| verification (against the limit's whole run) | {fmt(v)} | {fmt(l)} | "
              f"{min(v) / min(l):.1f} |")
    if ("window", "run") in results:
        w, b = results[("window", "run")], results[("window", "batch")]
        print(f"| run in the window / batch beside it | {fmt(w)} | {fmt(b)} | "
              f"{min(w) / min(b):.2f} (median "
              f"{statistics.median(w) / statistics.median(b):.2f}) |")
        print(f"\nLongest pause of the window: {max(results[('window', 'pause')])} ms.")
    if rss:
        print("\nPeak RSS: " + ", ".join(f"{kind} {max(mb):.0f} MB" for kind, mb in rss.items())
              + ".")


def print_growth(s2, s3, note):
    """From S2 to S3, per phase: how many times the program's time and the
    limit's grew, and the one against the other (above 1: the program grows
    more than the limit)."""
    print(f"\n### Growth from S2 to S3{note}\n")
    print("| phase | program S3 / S2 | limit S3 / S2 | program growth / limit growth |")
    print("|---|---|---|---|")
    for ph in PHASES + ("verification",):
        limit_ph = "whole reopening run" if ph == "verification" else ph
        try:
            p = min(s3["program|" + ph]) / min(s2["program|" + ph])
            l = min(s3["limit|" + limit_ph]) / min(s2["limit|" + limit_ph])
        except KeyError:
            continue
        print(f"| {ph} | {p:.2f} | {l:.2f} | {p / l:.2f} |")
    r2, r3 = s2.get("rss", {}), s3.get("rss", {})
    for kind in r3:
        if kind in r2:
            print(f"| peak RSS, {kind} | {max(r3[kind]) / max(r2[kind]):.2f} | | |")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--sizes", default="S1")
    ap.add_argument("--repeat", type=int, default=None,
                    help="repetitions (default: 3, and 1 at S3)")
    ap.add_argument("--build", default=os.path.join(ROOT, "build-yardstick"))
    ap.add_argument("--store", default=None,
                    help="where the written installations are kept with their stamps "
                         "(default: yardstick/ in the build folder)")
    ap.add_argument("--work", default=None,
                    help="keep the copies and the pauses files in this folder (by default a "
                         "folder in the store, removed at the end)")
    ap.add_argument("--window-only", action="store_true",
                    help="only the run in the window against the batch beside it")
    opts = ap.parse_args()
    exe, sample, year = build(opts.build, window=True)
    window_bench = os.path.join(opts.build, "bench", "window_bench")
    store = opts.store or os.path.join(opts.build, "yardstick")
    os.makedirs(store, exist_ok=True)
    work = opts.work or tempfile.mkdtemp(prefix="trials-", dir=store)
    today = datetime.date.today()
    measured = {}  # size -> its results, as they are kept in the store

    for size in opts.sizes.split(","):
        s = SIZES[size]
        companies = s["companies"]
        repeat = opts.repeat or s["repeat"]
        window = s["window"] or opts.window_only
        base = installation(sample, store, size, s, year - 1)
        # A trial holds two copies of the installation, each with its safety copy
        # and its new year: refused before the first when the disk has no room.
        need = 7 * folder_bytes(base)
        free = shutil.disk_usage(work).free
        if free < need:
            sys.exit(f"{size}: {free / 1e9:.0f} GB free in {work}, its trials need "
                     f"{need / 1e9:.0f} GB")
        results = {}  # (who, phase) -> [seconds]
        rss = {}  # command -> [MB]
        checked = False

        def keep(who, timer, total, name):
            for ph, sec in timer.times.items():
                results.setdefault((who, ph), []).append(sec)
            results.setdefault((who, name), []).append(total)

        for rep in range(repeat):
            # The same run pressed in the window (offscreen), against the batch run
            # beside it: each on its own copy, written and synced the same way just
            # before, in alternating order, so that neither inherits the other's
            # write-back.
            for who in ((("window", "batch") if rep % 2 == 0 else ("batch", "window"))
                        if window else ()):
                pair = Install(os.path.join(work, f"{size}-{who}"), year - 1, year)
                shutil.rmtree(pair.prefix, ignore_errors=True)
                subprocess.run(["cp", "-a", base, pair.prefix], check=True)
                subprocess.run(["sync"], check=True)
                if who == "batch":
                    total, _ = run_program(exe, pair, [], Timer())
                    results.setdefault(("window", "batch"), []).append(total)
                else:
                    t0 = time.monotonic()
                    pauses = os.path.join(work, f"{size}-window-{rep + 1}.pauses")
                    with open(pauses, "w") as where:
                        out = subprocess.run([window_bench],
                                             env=dict(os.environ, RIAPERTURA_PREFIX=pair.prefix,
                                                      QT_QPA_PLATFORM="offscreen",
                                                      WINDOW_BENCH_PAUSES="1"),
                                             stdout=subprocess.PIPE, stderr=where, text=True)
                    if out.returncode != 0:
                        sys.exit(f"window run failed: {out.stdout}")
                    results.setdefault(("window", "run"), []).append(time.monotonic() - t0)
                    pause = int(out.stdout.split("longest pause ")[1].split(" ms")[0])
                    results.setdefault(("window", "pause"), []).append(pause)
                shutil.rmtree(pair.prefix, ignore_errors=True)
            if opts.window_only:
                continue
            prog = Install(os.path.join(work, f"{size}-program"), year - 1, year)
            lim = Install(os.path.join(work, f"{size}-limit"), year - 1, year)
            for inst in (prog, lim):
                shutil.rmtree(inst.prefix, ignore_errors=True)
                subprocess.run(["cp", "-a", base, inst.prefix], check=True)
            # Interleaved: program first on even repetitions, the limit first on odd ones.
            order = ("program", "limit") if rep % 2 == 0 else ("limit", "program")
            for who in order:
                t = Timer()
                if who == "program":
                    total, peak = run_program(exe, prog, [], t, run_phase)
                    rss.setdefault("run", []).append(peak)
                else:
                    total = limit_run(lim, today, t, companies)
                keep(who, t, total, "whole reopening run")
            for op, flag, sql in (("opening stock movements", "--opening-stock", opening_sql),
                                  ("carry-forward", "--carry-forward", carry_sql)):
                for who in order:
                    t0 = time.monotonic()
                    for c in companies:
                        if who == "program":
                            _, peak = run_program(exe, prog, [flag, str(c)], Timer())
                            rss.setdefault(flag[2:], []).append(peak)
                        else:
                            sqlite(lim.db(c, lim.new), sql(lim.db(c, lim.old)) if op ==
                                   "carry-forward" else sql(lim.db(c, lim.old), year))
                    keep(who, Timer(), time.monotonic() - t0, op)
            # The verification of the finished opening, on the program's copy (it must
            # check clean: anything else ends the yardstick), against the limit's run.
            t0 = time.monotonic()
            _, peak = run_program(exe, prog, ["--verify"], Timer())
            rss.setdefault("verify", []).append(peak)
            results.setdefault(("program", "verification"), []).append(time.monotonic() - t0)
            if not checked:
                diffs = differences(prog, lim, companies)
                checked = True
                print(f"{size}: databases of program and limit "
                      + ("equal" if not diffs else "DIFFER:"), flush=True)
                for d in diffs[:20]:
                    print("  " + d)
            # The next repetition starts from fresh copies; these are not kept.
            if rep + 1 < repeat or not opts.work:
                for inst in (prog, lim):
                    shutil.rmtree(inst.prefix, ignore_errors=True)

        print_size(size, s, repeat, results, rss)
        kept = {"size": size, "code": code_version(), "date": today.isoformat(),
                "repetitions": repeat, "rss": rss}
        kept.update({f"{who}|{ph}": v for (who, ph), v in results.items()})
        measured[size] = kept
        if not opts.window_only:
            with open(os.path.join(store, f"{size}.results.json"), "w") as f:
                json.dump(kept, f, indent=1)

    if "S3" in measured and not opts.window_only:
        s2, note = measured.get("S2"), ""
        if s2 is None:
            try:
                with open(os.path.join(store, "S2.results.json")) as f:
                    s2 = json.load(f)
                note = f" (S2 of an earlier run: code {s2['code']}, {s2['date']})"
            except (OSError, ValueError):
                s2 = None
        if s2 is not None:
            print_growth(s2, measured["S3"], note)
    if not opts.work:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
