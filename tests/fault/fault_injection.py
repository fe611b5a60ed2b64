#!/usr/bin/env python3
"""Kills the reopening run and each operation at random moments, reruns them,
and checks that nothing was lost or left half done.

For each mode (the run, the opening stock movements, the carry-forward) it
writes one sample installation, times an uninterrupted reference, then for
every trial: copies the installation, starts the batch, kills it with SIGKILL
after a random delay within the reference's time, inspects what was left,
runs the same command again (without --replace-new-year: what an interrupted
run left must never count as work) and compares the result with the
reference.

Two more modes: the restore of the reference run's safety copy, killed and
rerun like the others (the data folder must end equal to the copy, file by
file); and two instances, a reopening run and a second command (another run,
a restore, an operation, a dry run) started at a random moment of it (the
second is refused whenever the first holds the data root for its whole life,
the data folder ends as one of the orders in which the two could have run
alone, and every safety copy is whole).

Figures reported, each of which must be 0:
  integrity failures          a database whose integrity check fails
  half restored companies     an old year whose stock is neither the original
                              nor the fully restored one
  half initialised new years  a new year that is neither the copy of the old
                              year, nor fully initialised (nor, for the
                              operations, as before or fully done)
  half written files          a file under its final name in a safety copy
                              that is not whole
  changed safety copies       a safety copy that a later run changed
  bad reruns                  a rerun that fails, asks, or ends in another
                              state than the reference (the new year's article
                              stock columns apart in the run: a rerun copies
                              them from the already restored old year)
  verification faults         `riapertura --batch --verify` after a rerun
                              finds something wrong, or cannot run
  second instances not refused
                              a second instance that worked, or said it would,
                              while the first held the data root
  bad states of two instances a failure, a refusal for another reason than the
                              first's work, a data folder in no state the two
                              could leave one after the other, or a temporary
                              name left behind

Not part of the default test run (it takes minutes). Example:
  tests/fault/fault_injection.py --kills 50
"""

import argparse
import hashlib
import os
import random
import shutil
import signal
import struct
import sqlite3
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "scripts"))
from current_year import build  # noqa: E402
DATA_ROOT = os.path.join("c", "Program Files (x86)", "Tecnar")
HEADER = b"SQLite format 3\x00"
STOCK = {"giacenza1", "giacenza2", "giacenza3", "giacenza4", "giacenza5"}
# Columns that hold the clock's time of the write.
TIMED = {("mov_mag", "oramov"), ("mov_cont", "ultimoaggiornamento")}
SIDE = ("-journal", "-wal", "-shm")
# A safety copy's manifest at its root describes the copy; it is not data.
MANIFEST = ".riapertura-manifest"


def find_ci(parent, name):
    """The entry of `parent` named `name` without regard to case, or None."""
    try:
        for entry in sorted(os.listdir(parent)):
            if entry.lower() == name.lower():
                return os.path.join(parent, entry)
    except FileNotFoundError:
        pass
    return None


def data_root(prefix):
    return os.path.join(prefix, DATA_ROOT)


def dati(prefix):
    return find_ci(data_root(prefix), "dati")


def year_db(prefix, company, year):
    p = dati(prefix)
    for part in ("esercizi", f"Azienda_{company}", str(year), "dati.mdb"):
        p = find_ci(p, part) if p else None
    return p


def is_temp(name):
    return name.startswith(".") and name.endswith(".riapertura-tmp")


def is_database(path):
    try:
        with open(path, "rb") as f:
            return f.read(16) == HEADER
    except OSError:
        return False


def dump_db(path, skip=frozenset()):
    """Every table's rows in row id order, without the columns in `skip`
    (pairs of lower-case table and column names). Opening resolves a hot journal."""
    con = sqlite3.connect(path)
    try:
        return _dump(con, skip)
    except sqlite3.DatabaseError as e:
        # A damaged file differs from every whole state.
        return {"damaged": str(e)}
    finally:
        con.close()


def _dump(con, skip):
    out = {}
    tables = [r[0] for r in con.execute(
        "select name from sqlite_master where type='table' order by name")]
    for t in tables:
        cols = [r[1] for r in con.execute(f'pragma table_info("{t}")')]
        keep = [c for c in cols if (t.lower(), c.lower()) not in skip]
        sel = ", ".join(f'"{c}"' for c in keep) or "1"
        out[t] = con.execute(f'select rowid, {sel} from "{t}" order by rowid').fetchall()
    return out


PRINT = ".riapertura-impronta-"
SQLITE_TYPES = {int: 1, float: 2, str: 3, bytes: 4, type(None): 5}


def _table_hash(con, table):
    """The program's hash of a table: BLAKE2b-256 of its column names and of
    every value with its type, rows in row id order."""
    try:
        cur = con.execute(f'select rowid, * from "{table}" order by rowid')
    except sqlite3.OperationalError:
        cur = con.execute(f'select * from "{table}"')
    h = hashlib.blake2b(digest_size=32)
    names = [d[0].encode() for d in cur.description]
    h.update(len(names).to_bytes(8, "little", signed=True))
    for n in names:
        h.update(len(n).to_bytes(8, "little", signed=True) + n)
    rows = 0
    for row in cur:
        rows += 1
        for v in row:
            t = SQLITE_TYPES[type(v)]
            h.update(bytes([t]))
            if t == 1:
                h.update(v.to_bytes(8, "little", signed=True))
            elif t == 2:
                h.update(struct.pack("<d", v))
            elif t in (3, 4):
                b = v.encode() if t == 3 else v
                h.update(len(b).to_bytes(8, "little", signed=True) + b)
    return rows, h.hexdigest()


def fingerprint_state(path):
    """What a fingerprint file stands for: its header (company, year) and
    whether it vouches for the database beside it, so that two runs whose
    databases differ only in skipped columns compare equal."""
    with open(path, "rb") as f:
        lines = f.read().decode().split("\n")
    head = tuple(lines[1:3])
    db = os.path.join(os.path.dirname(path), "dati.mdb")
    if not os.path.exists(db):
        return ("fingerprint", head, "no database")
    con = sqlite3.connect(db)
    try:
        tables = [r[0] for r in con.execute(
            "select name from sqlite_master where type='table' and substr(name,1,7)<>'sqlite_' "
            "order by name")]
        now = [f"{r} {h} {t}" for t in tables for r, h in [_table_hash(con, t)]]
    except sqlite3.DatabaseError as e:
        return ("fingerprint", head, f"damaged: {e}")
    finally:
        con.close()
    return ("fingerprint", head, lines[4:4 + len(now)] == now and lines[3] == f"tabelle {len(now)}")


def integrity(path):
    con = sqlite3.connect(path)
    try:
        return con.execute("pragma integrity_check").fetchone()[0] == "ok"
    except sqlite3.DatabaseError:
        return False
    finally:
        con.close()


def snapshot(folder, skip_for=lambda rel: frozenset()):
    """Logical content of a folder: databases dumped, other files hashed.
    Works on a scratch copy, so that the folder itself is not touched."""
    if not folder or not os.path.isdir(folder):
        return None
    scratch = tempfile.mkdtemp(prefix="fi-snap-")
    try:
        copy = os.path.join(scratch, "x")
        shutil.copytree(folder, copy, symlinks=True)
        out = {}
        for dirpath, dirnames, filenames in os.walk(copy):
            for name in filenames:
                full = os.path.join(dirpath, name)
                rel = os.path.relpath(full, copy).lower()
                if rel == MANIFEST:
                    continue
                if is_temp(name) or any(name.endswith(s) and os.path.exists(full[:-len(s)])
                                        for s in SIDE):
                    continue
                if is_database(full):
                    out[rel] = ("db", dump_db(full, skip_for(rel)))
                elif PRINT in name:
                    out[rel] = fingerprint_state(full)
                else:
                    with open(full, "rb") as f:
                        out[rel] = ("file", hashlib.sha256(f.read()).hexdigest())
        return out
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def raw_tree(folder):
    """Bytes of every file below a folder, by relative path."""
    out = {}
    for dirpath, _, filenames in os.walk(folder):
        for name in filenames:
            full = os.path.join(dirpath, name)
            with open(full, "rb") as f:
                out[os.path.relpath(full, folder)] = hashlib.sha256(f.read()).hexdigest()
    return out


def manifest_problems(folder):
    """What differs between a safety copy and its manifest (empty: whole)."""
    def unescape(field):
        out, i = bytearray(), 0
        while i < len(field):
            if field[i] == "%":
                out.append(int(field[i + 1:i + 3], 16))
                i += 3
            else:
                out.append(ord(field[i]))
                i += 1
        return bytes(out)

    path = os.path.join(folder, MANIFEST)
    if not os.path.exists(path):
        return ["no manifest"]
    with open(path, "rb") as f:
        text = f.read()
    body, _, last = text[:-1].rpartition(b"\n")
    body += b"\n"
    lines = body.decode("ascii").splitlines()
    if lines[0] != "riapertura-manifest 1" or \
            last.decode() != f"end {len(lines) - 1} {hashlib.blake2b(body, digest_size=32).hexdigest()}":
        return ["damaged manifest"]
    listed = {}
    for line in lines[1:]:
        kind, rel, *rest = line.split(" ")
        listed[unescape(rel)] = (kind, *[unescape(r) if kind == "l" else r for r in rest])
    found = {}
    root = os.fsencode(folder)
    for dirpath, dirnames, filenames in os.walk(root):
        for name in dirnames + filenames:
            full = os.path.join(dirpath, name)
            rel = os.path.relpath(full, root)
            if rel == MANIFEST.encode() or is_temp(os.fsdecode(name)):
                continue
            if os.path.islink(full):
                found[rel] = ("l", os.readlink(full))
            elif os.path.isdir(full):
                found[rel] = ("d",)
            else:
                with open(full, "rb") as f:
                    data = f.read()
                found[rel] = ("f", str(len(data)), hashlib.blake2b(data, digest_size=32).hexdigest())
    return [os.fsdecode(k) for k in sorted(set(listed) | set(found)) if listed.get(k) != found.get(k)]


def safety_copies(prefix):
    root = data_root(prefix)
    return sorted(os.path.join(root, e) for e in os.listdir(root)
                  if e.lower().startswith("copia_dati_"))


class Program:
    def __init__(self, exe, prefix):
        self.exe = exe
        self.env = dict(os.environ, RIAPERTURA_PREFIX=prefix, QT_QPA_PLATFORM="offscreen")

    def args(self, mode, company):
        base = [self.exe, "--batch", "--yes"]
        if mode == "run":
            return base
        if mode == "dry-run":
            return [self.exe, "--batch", "--dry-run"]
        if mode == "restore":
            return base + ["--restore-safety-copy", company]
        if mode == "verify":
            return [self.exe, "--batch", "--verify"]
        return base + [f"--{mode}", str(company)]

    def start(self, mode, company=None):
        return subprocess.Popen(self.args(mode, company), env=self.env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, text=True)

    def run(self, mode, company=None):
        return subprocess.run(self.args(mode, company), env=self.env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, text=True)

    def verify(self, where, note):
        """The verification of what the rerun left: it must find everything right."""
        r = subprocess.run(self.args("verify", None), env=self.env, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, text=True)
        if r.returncode != 0:
            note("verification faults", f"{where}: exit {r.returncode}: "
                 + (r.stdout + r.stderr).strip()[-600:])

    def kill_after(self, mode, company, delay):
        p = subprocess.Popen(self.args(mode, company), env=self.env, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
        time.sleep(delay)
        finished = p.poll() is not None
        if not finished:
            p.send_signal(signal.SIGKILL)
        p.wait()
        return not finished


def stock_of(db):
    if not db:
        return None
    con = sqlite3.connect(db)
    try:
        return con.execute("select rowid, Giacenza1, Giacenza2, Giacenza3, Giacenza4, Giacenza5 "
                           "from ANAG_ART order by rowid").fetchall()
    except sqlite3.DatabaseError as e:
        return ("damaged", str(e))
    finally:
        con.close()


def copy_prefix(src, dst):
    shutil.rmtree(dst, ignore_errors=True)
    shutil.copytree(src, dst, symlinks=True)


def data_files(folder):
    """Bytes of every file below a data folder or a copy, by relative path,
    the copy's manifest apart: "equal to the copy, file by file"."""
    return {k: v for k, v in raw_tree(folder).items() if k != MANIFEST}


def databases_whole(folder, where, note):
    """Notes every database below `folder` whose integrity check fails. A temporary name is not a
    final one: what a kill cut short there is never taken for data, and the next copy removes it."""
    for dirpath, _, filenames in os.walk(folder):
        if any(is_temp(part) for part in os.path.relpath(dirpath, folder).split(os.sep)):
            continue
        for name in filenames:
            full = os.path.join(dirpath, name)
            if not is_temp(name) and is_database(full) and not integrity(full):
                note("integrity failures", f"{where}: {os.path.relpath(full, folder)}")


def lock_holder(prefix):
    """The process that holds the data root's lock, as its file says, or None."""
    try:
        with open(os.path.join(data_root(prefix), "riapertura.lock")) as f:
            for line in f:
                if line.startswith("pid="):
                    return int(line[4:])
    except (OSError, ValueError):
        pass
    return None


def restore_mode(opts, exe, work, ref_run, rnd, note):
    """Kills the restore of the reference run's safety copy at random moments,
    then reruns it: the data folder must end equal to the copy, file by file,
    and every safety copy whole."""
    chosen = os.path.basename(safety_copies(ref_run)[0])
    chosen_files = data_files(os.path.join(data_root(ref_run), chosen))
    one = os.path.join(work, "ref-restore")
    copy_prefix(ref_run, one)
    t0 = time.monotonic()
    r = Program(exe, one).run("restore", chosen)
    timing = time.monotonic() - t0
    if r.returncode != 0 or data_files(dati(one)) != chosen_files:
        sys.exit(f"reference restore failed ({r.returncode}): {r.stderr}")
    shutil.rmtree(one, ignore_errors=True)

    trial_dir = os.path.join(work, "trial-restore")
    i = killed = 0
    while killed < opts.kills:
        i += 1
        copy_prefix(ref_run, trial_dir)
        prog = Program(exe, trial_dir)
        copies_before = {p: raw_tree(p) for p in safety_copies(trial_dir)}
        if prog.kill_after("restore", chosen, rnd.uniform(0, timing * 1.1)):
            killed += 1
        scratch = os.path.join(work, "scratch")
        copy_prefix(trial_dir, scratch)
        databases_whole(scratch, f"restore #{i}", note)
        for p in safety_copies(scratch):
            if manifest_problems(p):
                note("half written files", f"restore #{i}: {os.path.basename(p)}")
        after_kill = snapshot(dati(scratch))
        shutil.rmtree(scratch, ignore_errors=True)

        copies_mid = {p: raw_tree(p) for p in safety_copies(trial_dir)}
        r = prog.run("restore", chosen)
        if r.returncode != 0:
            note("bad reruns", f"restore #{i}: exit {r.returncode}: {r.stderr.strip()[-300:]}")
        if data_files(dati(trial_dir)) != chosen_files:
            note("bad reruns", f"restore #{i}: the data folder differs from {chosen}")
        prog.verify(f"restore #{i}", note)
        for p, tree in {**copies_before, **copies_mid}.items():
            if raw_tree(p) != tree:
                note("changed safety copies", f"restore #{i}: {os.path.basename(p)}")
        # The rerun's own copy holds the data folder as the kill left it.
        for p in safety_copies(trial_dir):
            if p not in copies_mid and (snapshot(p) != after_kill or manifest_problems(p)):
                note("half written files", f"restore #{i}: rerun copy {os.path.basename(p)}")
    shutil.rmtree(trial_dir, ignore_errors=True)
    return i, killed


def instances_mode(opts, exe, work, ref_run, t_run, rnd, note, new_stock_skip, timed_skip):
    """Starts a reopening run, then a second instance at a random moment of it
    (another run, a restore, an operation, a dry run). Whichever comes second
    to the data root is refused, never both work at once: the data folder ends
    as one of the orders in which the two could have run alone, and every
    safety copy is whole."""
    chosen = os.path.basename(safety_copies(ref_run)[0])
    seconds = [("run", None), ("restore", chosen), ("opening-stock", 1), ("carry-forward", 2),
               ("dry-run", None)]
    skip = lambda rel: new_stock_skip(rel) | timed_skip(rel)

    # The states the two could leave when run one after the other, or alone.
    finals = {}
    for second in seconds:
        states = []
        for order in ([("run", None)], [second], [("run", None), second], [second, ("run", None)]):
            one = os.path.join(work, "ref-instances")
            copy_prefix(ref_run, one)
            for mode, arg in order:
                Program(exe, one).run(mode, arg)
            states.append(snapshot(dati(one), skip))
            shutil.rmtree(one, ignore_errors=True)
        finals[second] = states

    trial_dir = os.path.join(work, "trial-instances")
    i = concurrent = 0
    while concurrent < opts.kills:
        i += 1
        second = rnd.choice(seconds)
        copy_prefix(ref_run, trial_dir)
        prog = Program(exe, trial_dir)
        copies_before = {p: raw_tree(p) for p in safety_copies(trial_dir)}
        first = prog.start("run")
        time.sleep(rnd.uniform(0, t_run))
        # The first holds the data root now, and still when the second has
        # ended: the second's whole life lay within the first's work.
        held = lock_holder(trial_dir) == first.pid
        other = prog.start(*second)
        other_err = other.communicate()[1]
        overlapped = held and first.poll() is None
        first_err = first.communicate()[1]
        if overlapped:
            concurrent += 1
            if other.returncode != 2:
                note("second instances not refused", f"instances #{i} ({second[0]})")
        codes = (first.returncode, other.returncode)
        where = f"instances #{i} ({second[0]})"
        if 1 in codes:
            note("bad states of two instances", f"{where}: exit {codes}: "
                 f"{(first_err + other_err).strip()[-300:]}")
        # A refusal is the lock's or the open files': never a half-done start.
        for code, err in ((first.returncode, first_err), (other.returncode, other_err)):
            if code == 2 and second[0] != "dry-run" and "in uso" not in err and \
                    "aperti da altri programmi" not in err and "già" not in err:
                note("bad states of two instances", f"{where}: refused for {err.strip()[-200:]}")
        databases_whole(dati(trial_dir), where, note)
        if snapshot(dati(trial_dir), skip) not in finals[second]:
            note("bad states of two instances", f"{where}: the data folder is in no possible state")
        for p, tree in copies_before.items():
            if raw_tree(p) != tree:
                note("changed safety copies", f"{where}: {os.path.basename(p)}")
        for p in safety_copies(trial_dir):
            if p not in copies_before and manifest_problems(p):
                note("half written files", f"{where}: {os.path.basename(p)}")
        for dirpath, dirnames, filenames in os.walk(data_root(trial_dir)):
            for name in dirnames + filenames:
                if is_temp(name):
                    note("bad states of two instances", f"{where}: {name} left behind")
    shutil.rmtree(trial_dir, ignore_errors=True)
    return i, concurrent


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--kills", type=int, default=50,
                    help="kills per mode (default 50); trials that end before their kill "
                         "are checked too and not counted")
    ap.add_argument("--articles", type=int, default=1500)
    ap.add_argument("--movements", type=int, default=20000)
    ap.add_argument("--open-items", type=int, default=1500)
    ap.add_argument("--seed", type=int, default=20261213)
    ap.add_argument("--modes", default="run,opening-stock,carry-forward,restore,instances")
    ap.add_argument("--build", default=os.path.join(ROOT, "build-fault"))
    ap.add_argument("--work", default=None, help="scratch folder (default: a temporary one)")
    opts = ap.parse_args()

    exe, sample, year = build(opts.build)
    old, new = year - 1, year
    rnd = random.Random(opts.seed)
    work = opts.work or tempfile.mkdtemp(prefix="fault-injection-")
    companies = (1, 2, 3)

    base = os.path.join(work, "base")
    subprocess.run([sample, "--prefix", base, "--companies", "1,2,3", "--articles",
                    str(opts.articles), "--movements", str(opts.movements), "--open-items",
                    str(opts.open_items), "--seed", str(opts.seed), "--force"], check=True,
                   stdout=subprocess.DEVNULL)

    # The reference of each mode: the uninterrupted command, timed.
    ref_run = os.path.join(work, "ref-run")
    copy_prefix(base, ref_run)
    t0 = time.monotonic()
    r = Program(exe, ref_run).run("run")
    t_run = time.monotonic() - t0
    if r.returncode != 0:
        sys.exit(f"reference run failed ({r.returncode}): {r.stderr}")

    new_stock_skip = lambda rel: frozenset(("anag_art", c) for c in STOCK) \
        if f"/{new}/" in rel else frozenset()
    timed_skip = lambda rel: frozenset(TIMED)

    figures = {k: 0 for k in ("integrity failures", "half restored companies",
                              "half initialised new years", "half written files",
                              "changed safety copies", "bad reruns", "verification faults",
                              "second instances not refused", "bad states of two instances")}
    trials = {}
    details = []

    def note(kind, text):
        figures[kind] += 1
        details.append(f"{kind}: {text}")

    for mode in opts.modes.split(","):
        if mode == "restore":
            trials[mode] = restore_mode(opts, exe, work, ref_run, rnd, note)
            continue
        if mode == "instances":
            trials[mode] = instances_mode(opts, exe, work, ref_run, t_run, rnd, note,
                                          new_stock_skip, timed_skip)
            continue
        killed = 0
        if mode == "run":
            start, ref = base, ref_run
            timing = {None: t_run}
            skip = new_stock_skip
        else:
            # One reference per company: the operation on that company alone.
            start, ref = ref_run, os.path.join(work, f"ref-{mode}")
            copy_prefix(ref_run, ref)
            timing, ref_states = {}, {}
            skip = timed_skip
            for c in companies:
                one = os.path.join(work, f"ref-{mode}-{c}")
                copy_prefix(ref_run, one)
                for p in (one, ref):
                    t0 = time.monotonic()
                    r = Program(exe, p).run(mode, c)
                    timing[c] = time.monotonic() - t0
                    if r.returncode != 0:
                        sys.exit(f"reference {mode} {c} failed ({r.returncode}): {r.stderr}")
                ref_states[c] = snapshot(dati(one), skip)
                shutil.rmtree(one, ignore_errors=True)
        ref_state = snapshot(dati(ref), skip)
        start_plain = snapshot(dati(start))
        base_stock = {c: stock_of(year_db(start, c, old)) for c in companies}
        ref_stock = {c: stock_of(year_db(ref, c, old)) for c in companies}
        # A new year is whole as the copy of its old year, as it was before,
        # or as the reference left it.
        whole_new = {}
        for c in companies:
            states = []
            for p in (start, ref):
                if year_db(p, c, new):
                    states.append(dump_db(year_db(p, c, new), skip(f"/{new}/") | {
                        ("anag_art", s) for s in STOCK} if mode == "run" else skip("")))
            if mode == "run":
                states.append(dump_db(year_db(start, c, old),
                                      frozenset(("anag_art", s) for s in STOCK)))
            whole_new[c] = states

        trial_dir = os.path.join(work, f"trial-{mode}")
        i = 0
        while killed < opts.kills:
            i += 1
            company = rnd.choice(companies) if mode != "run" else None
            expected = ref_state if mode == "run" else ref_states[company]
            copy_prefix(start, trial_dir)
            prog = Program(exe, trial_dir)
            # Copies that exist before the command must never change.
            copies_before = {p: raw_tree(p) for p in safety_copies(trial_dir)}
            delay = rnd.uniform(0, timing[company] * 1.1)
            if prog.kill_after(mode, company, delay):
                killed += 1

            # What the kill left: on a scratch copy, so that the rerun meets it as it is.
            scratch = os.path.join(work, "scratch")
            copy_prefix(trial_dir, scratch)
            databases_whole(scratch, f"{mode} #{i}", note)
            for c in companies:
                s = stock_of(year_db(scratch, c, old))
                if s != base_stock[c] and s != ref_stock[c]:
                    note("half restored companies", f"{mode} #{i}: Azienda_{c}")
                nd = year_db(scratch, c, new)
                if nd:
                    d = dump_db(nd, skip(f"/{new}/") | {("anag_art", s) for s in STOCK}
                                if mode == "run" else skip(""))
                    if d not in whole_new[c]:
                        note("half initialised new years", f"{mode} #{i}: Azienda_{c}")
            if mode == "run":
                for p in safety_copies(scratch):
                    if snapshot(p) != start_plain or manifest_problems(p):
                        note("half written files", f"{mode} #{i}: {os.path.basename(p)}")
            after_kill = snapshot(dati(scratch))
            shutil.rmtree(scratch, ignore_errors=True)

            copies_mid = {p: raw_tree(p) for p in safety_copies(trial_dir)}
            done_before = mode != "run" and snapshot(dati(trial_dir), skip) == expected
            r = prog.run(mode, company)
            if r.returncode != 0 and not (r.returncode == 2 and done_before):
                note("bad reruns", f"{mode} #{i}: exit {r.returncode}: {r.stderr.strip()[-300:]}")
            if snapshot(dati(trial_dir), skip) != expected:
                note("bad reruns", f"{mode} #{i}: final state differs from the reference")
            prog.verify(f"{mode} #{i}", note)
            for p, tree in {**copies_before, **copies_mid}.items():
                if raw_tree(p) != tree:
                    note("changed safety copies", f"{mode} #{i}: {os.path.basename(p)}")
            # The rerun's own safety copy holds the data as the kill left them.
            if mode == "run":
                made = [p for p in safety_copies(trial_dir) if p not in copies_mid]
                for p in made:
                    if snapshot(p) != after_kill:
                        note("half written files", f"{mode} #{i}: rerun copy {os.path.basename(p)}")
        trials[mode] = (i, killed)
        shutil.rmtree(trial_dir, ignore_errors=True)

    print(f"installation: 3 companies x {opts.articles} articles, {opts.movements} movements, "
          f"{opts.open_items} open items; seed {opts.seed}; reference run {t_run:.1f} s")
    for mode, (n, k) in trials.items():
        what = "with the second started while the first ran" if mode == "instances" \
            else "killed before the end"
        print(f"{mode}: {n} trials, {k} of them {what}")
    for k, v in figures.items():
        print(f"{k}: {v}")
    for d in details:
        print("  " + d)
    if not opts.work:
        shutil.rmtree(work, ignore_errors=True)
    sys.exit(1 if any(figures.values()) else 0)


if __name__ == "__main__":
    main()
