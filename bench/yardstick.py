#!/usr/bin/env python3
"""The yardstick: each operation of the program against the same work done
set-based with the sqlite3 shell and cp -a, on identical copies.

For each size it writes a sample installation with riapertura-sample, then,
interleaved and repeated, runs on fresh copies:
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
It checks that both leave the same databases (table by table; the clock
columns oRAMov and UltimoAggiornamento apart) and prints min and median
seconds, the ratio program/limit per phase, and the program's peak RSS.

  bench/yardstick.py --sizes S1 --repeat 3
  bench/yardstick.py --sizes S1,S2 --repeat 3     (S2 takes about an hour)
  bench/yardstick.py --sizes S1,S2 --window-only  (the window against the batch)

Not part of the test run. Builds the current year in build-yardstick/; needs
the sqlite3 shell and GNU time (Debian packages sqlite3 and time).
"""

import argparse
import datetime
import os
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
SIZES = {
    "S1": dict(articles=10000, movements=200000, open_items=20000, due_dates=2000),
    "S2": dict(articles=100000, movements=2000000, open_items=200000, due_dates=20000),
}
COMPANIES = (1, 2, 3)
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


def dump(db, skip=(("mov_mag", "oramov"), ("mov_cont", "ultimoaggiornamento"))):
    con = sqlite3.connect(db)
    out = {}
    for (t,) in con.execute("select name from sqlite_master where type='table' order by name"):
        cols = [r[1] for r in con.execute(f'pragma table_info("{t}")')
                if (t.lower(), r[1].lower()) not in skip]
        sel = ", ".join(f'"{c}"' for c in cols)
        out[t] = con.execute(f'select rowid, {sel} from "{t}" order by rowid').fetchall()
    con.close()
    return out


def differences(a, b, inst_a, inst_b):
    diffs = []
    for c in COMPANIES:
        for year in (inst_a.old, inst_a.new):
            da, db_ = dump(inst_a.db(c, year)), dump(inst_b.db(c, year))
            for t in sorted(set(da) | set(db_)):
                if da.get(t) != db_.get(t):
                    ra, rb = da.get(t) or [], db_.get(t) or []
                    first = next((x for x in zip(ra, rb) if x[0] != x[1]), None)
                    diffs.append(f"Azienda_{c}/{year} {t}: {len(ra)} vs {len(rb)} rows; "
                                 f"first difference {first}")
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


def limit_run(inst, today, timer):
    t0 = time.monotonic()
    copy = os.path.join(inst.root, "Copia_dati_" + today.strftime("%d%m%Y"))
    subprocess.run(["cp", "-a", inst.dati(), copy], check=True)
    subprocess.run(["sync"], check=True)
    t1 = time.monotonic()
    timer.add("safety copy", t1 - t0)
    for c in COMPANIES:
        subprocess.run(["cp", "-a", inst.year_folder(c, inst.old),
                        os.path.join(os.path.dirname(inst.year_folder(c, inst.old)),
                                     str(inst.new))], check=True)
    subprocess.run(["sync"], check=True)
    t2 = time.monotonic()
    timer.add("new year folders", t2 - t1)
    for c in COMPANIES:
        t = time.monotonic()
        sqlite(inst.db(c, inst.old), restore_sql())
        t3 = time.monotonic()
        timer.add("stock restoration", t3 - t)
        sqlite(inst.db(c, inst.new), init_sql(inst.db(c, inst.new), inst.old))
        timer.add("initialisation", time.monotonic() - t3)
    return time.monotonic() - t0


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--sizes", default="S1")
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--build", default=os.path.join(ROOT, "build-yardstick"))
    ap.add_argument("--work", default=None)
    ap.add_argument("--window-only", action="store_true",
                    help="only the run in the window against the batch beside it")
    opts = ap.parse_args()
    exe, sample, year = build(opts.build, window=True)
    window_bench = os.path.join(opts.build, "bench", "window_bench")
    work = opts.work or tempfile.mkdtemp(prefix="yardstick-")
    today = datetime.date.today()

    for size in opts.sizes.split(","):
        s = SIZES[size]
        base = os.path.join(work, f"{size}-base")
        if not os.path.isdir(base):
            subprocess.run([sample, "--prefix", base, "--companies", "1,2,3",
                            "--articles", str(s["articles"]), "--movements", str(s["movements"]),
                            "--open-items", str(s["open_items"]), "--due-dates",
                            str(s["due_dates"]), "--force"], check=True, stdout=subprocess.DEVNULL)
        results = {}  # (who, phase) -> [seconds]
        rss = []
        checked = False

        def keep(who, timer, total, name):
            for ph, sec in timer.times.items():
                results.setdefault((who, ph), []).append(sec)
            results.setdefault((who, name), []).append(total)

        for rep in range(opts.repeat):
            # The same run pressed in the window (offscreen), against the batch run
            # beside it: each on its own copy, written and synced the same way just
            # before, in alternating order, so that neither inherits the other's
            # write-back.
            for who in (("window", "batch") if rep % 2 == 0 else ("batch", "window")):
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
                    rss.append(peak)
                else:
                    total = limit_run(lim, today, t)
                keep(who, t, total, "whole reopening run")
            for op, flag, sql in (("opening stock movements", "--opening-stock", opening_sql),
                                  ("carry-forward", "--carry-forward", carry_sql)):
                for who in order:
                    t0 = time.monotonic()
                    for c in COMPANIES:
                        if who == "program":
                            _, peak = run_program(exe, prog, [flag, str(c)], Timer())
                            rss.append(peak)
                        else:
                            sqlite(lim.db(c, lim.new), sql(lim.db(c, lim.old)) if op ==
                                   "carry-forward" else sql(lim.db(c, lim.old), year))
                    keep(who, Timer(), time.monotonic() - t0, op)
            # The verification of the finished opening, on the program's copy (it must
            # check clean: anything else ends the yardstick), against the limit's run.
            t0 = time.monotonic()
            _, peak = run_program(exe, prog, ["--verify"], Timer())
            rss.append(peak)
            results.setdefault(("program", "verification"), []).append(time.monotonic() - t0)
            if not checked:
                diffs = differences(prog, lim, prog, lim)
                checked = True
                print(f"{size}: databases of program and limit "
                      + ("equal" if not diffs else "DIFFER:"))
                for d in diffs[:20]:
                    print("  " + d)

        print(f"\n{size} ({s['articles']} articles, {s['movements']} movements, "
              f"{s['open_items']} open items, {s['due_dates']} due dates per company; "
              f"3 companies; {opts.repeat} repetitions)")
        print(f"{'phase':28} {'program min/med s':>18} {'limit min/med s':>16} {'ratio (min)':>12}"
              if not opts.window_only else
              f"{'':28} {'window min/med s':>18} {'batch min/med s':>16} {'ratio (min)':>12}")
        phases = [] if opts.window_only else [
            "safety copy", "new year folders", "stock restoration", "initialisation",
            "whole reopening run", "opening stock movements", "carry-forward"]
        for ph in phases:
            p, l = results.get(("program", ph), [0]), results.get(("limit", ph), [0])
            ratio = min(p) / min(l) if min(l) > 0 else float("nan")
            print(f"{ph:28} {min(p):8.2f} /{statistics.median(p):7.2f} "
                  f"{min(l):7.2f} /{statistics.median(l):6.2f} {ratio:11.1f}x")
        if not opts.window_only:
            v, l = results[("program", "verification")], results[("limit", "whole reopening run")]
            print(f"{'verification':28} {min(v):8.2f} /{statistics.median(v):7.2f} "
                  f"{min(l):7.2f} /{statistics.median(l):6.2f} {min(v) / min(l):11.1f}x"
                  f"  (against the limit's whole reopening run)")
        w, b = results[("window", "run")], results[("window", "batch")]
        print(f"{'run in the window':28} {min(w):8.2f} /{statistics.median(w):7.2f} "
              f"{min(b):7.2f} /{statistics.median(b):6.2f} {min(w) / min(b):11.2f}x"
              f"  (against the batch beside it; by median "
              f"{statistics.median(w) / statistics.median(b):.2f}x)")
        print(f"longest pause of the window: {max(results[('window', 'pause')])} ms")
        if rss:
            print(f"program peak RSS: {max(rss):.0f} MB")
    if not opts.work:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
