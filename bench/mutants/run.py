#!/usr/bin/python3
"""Plants the one-line faults of mutants.txt one at a time and says which the
tests catch.

Each fault is planted in a private copy of the source tree (one per worker,
under --work), built there incrementally with the test preset, and tried
with the tests that can see its area; the copy's file is put back before the
next. A fault is caught when a test fails (or outlasts its timeout),
survives when every test passes, is "not compiling" when the build fails
(not counted), and is "stale" when its line is no longer in the source (not
counted either). The copies are kept, so that a second run builds little.

    bench/mutants/run.py                 # every fault, 4 workers on 6 cores
    bench/mutants/run.py --only web,site # the faults of two areas
    bench/mutants/run.py --only origin   # faults whose name holds "origin"
    bench/mutants/run.py --check         # which faults are stale, nothing built
"""

import argparse
import json
import os
import signal
import re
import shutil
import subprocess
import sys
import threading
import time
from dataclasses import dataclass, field
from pathlib import Path

HERE = Path(__file__).resolve().parent
SOURCE = HERE.parent.parent

# The test programs and script tests each area's code can reach. The README's
# walk-through (over a minute, and it sees every area) is left out unless
# --with-readme asks for it.
TOOL_TESTS = {"login_gate_batch_tests"}
SERVER_TESTS = {"login_gate_serve_tests", "CourseServer"}
PROGRAM_TESTS = {"login_gate_unit_tests", "login_gate_process_tests", "login_gate_memory_tests",
                 "Memcheck", "Reproducible", "login_gate_build_tree_tests"}
BUILD_TESTS = {"NewBatch", "Bundles", "Params", "ParamsRejected", "ParamsAccepted", "Install"}
AREA_TESTS = {
    "lti": SERVER_TESTS | TOOL_TESTS,
    "course": SERVER_TESTS | TOOL_TESTS,
    "web": SERVER_TESTS | TOOL_TESTS,
    "site": SERVER_TESTS | TOOL_TESTS,
    "footing": SERVER_TESTS,
    "csv": SERVER_TESTS | TOOL_TESTS | BUILD_TESTS,
    "backup": SERVER_TESTS | TOOL_TESTS,
    "read buffer": PROGRAM_TESTS | TOOL_TESTS,
}


@dataclass
class Mutant:
    area: str
    name: str
    file: str
    what: str
    original: str
    replacement: str
    occurrence: int = 1
    status: str = ""
    detail: str = ""
    seconds: float = 0.0


def read_table(path):
    """The faults of `path`: "[area]" heads a group; a fault is a line
    "name file [@N]", a line of what it breaks, "- original" and
    "+ replacement" (the original matched by its text without indentation,
    the Nth line that has it)."""
    mutants, area, current = [], None, None
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        if not line.strip() or line.startswith("#"):
            continue
        where = f"{path.name}:{number}"
        if line.startswith("["):
            area = line.strip().strip("[]")
            if area not in AREA_TESTS:
                sys.exit(f"{where}: no such area {area!r}")
            continue
        if line.startswith("- "):
            current.original = line[2:].strip()
        elif line.startswith("+ "):
            current.replacement = line[2:].strip()
        elif line.startswith("  "):
            current.what = line.strip()
        else:
            parts = line.split()
            if area is None or len(parts) not in (2, 3):
                sys.exit(f"{where}: expected 'name file [@N]' under an [area]")
            current = Mutant(area, parts[0], parts[1], "", "", "")
            if len(parts) == 3:
                current.occurrence = int(parts[2].lstrip("@"))
            mutants.append(current)
    names = [m.name for m in mutants]
    for m in mutants:
        if not m.original or not m.replacement:
            sys.exit(f"{m.name}: needs a '- ' line and a '+ ' line")
        if names.count(m.name) > 1:
            sys.exit(f"{m.name}: named twice")
    return mutants


def source_of(path):
    """The text of a source file, or None when the file is gone."""
    try:
        return path.read_text(encoding="utf-8")
    except FileNotFoundError:
        return None


def planted(text, mutant):
    """`text` with the fault planted, or None when it or its line is not
    there."""
    if text is None:
        return None
    lines = text.split("\n")
    seen = 0
    for index, line in enumerate(lines):
        if line.strip() == mutant.original:
            seen += 1
            if seen == mutant.occurrence:
                indent = line[: len(line) - len(line.lstrip())]
                lines[index] = indent + mutant.replacement
                return "\n".join(lines)
    return None


def source_files():
    listed = subprocess.run(["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                            cwd=SOURCE, check=True, capture_output=True).stdout
    return [name for name in listed.decode().split("\0") if name and (SOURCE / name).is_file()]


def sync_copy(copy):
    """The copy made the same as the source tree, touching only what differs
    (so that its build stays incremental)."""
    wanted = set(source_files())
    for name in wanted:
        source, target = SOURCE / name, copy / name
        data = source.read_bytes()
        if not target.is_file() or target.read_bytes() != data:
            target.parent.mkdir(parents=True, exist_ok=True)
            target.write_bytes(data)
            shutil.copymode(source, target)
    for path in copy.rglob("*"):
        relative = path.relative_to(copy)
        if relative.parts[0] == "build" or not path.is_file():
            continue
        if str(relative) not in wanted:
            path.unlink()


# The process groups of the builds and tests under way, ended at a stop.
RUNNING = set()
RUNNING_LOCK = threading.Lock()
STOPPING = threading.Event()


def run(command, cwd, seconds, log):
    """The exit status of `command` (None when it outlasted `seconds`), its
    output appended to `log`."""
    with open(log, "a", encoding="utf-8") as out:
        out.write("$ " + " ".join(map(str, command)) + "\n")
        out.flush()
        with RUNNING_LOCK:
            if STOPPING.is_set():
                return None
            child = subprocess.Popen(command, cwd=cwd, stdout=out, stderr=subprocess.STDOUT,
                                     start_new_session=True)
            RUNNING.add(child.pid)
        try:
            return child.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            os.killpg(child.pid, signal.SIGKILL)
            child.wait()
            return None
        finally:
            with RUNNING_LOCK:
                RUNNING.discard(child.pid)


def stop_everything(*_):
    """At Ctrl-C or SIGTERM: no new fault, every build and test ended; each
    worker then puts its file back."""
    with RUNNING_LOCK:
        STOPPING.set()
        for group in RUNNING:
            try:
                os.killpg(group, signal.SIGKILL)
            except ProcessLookupError:
                pass


class Worker:
    def __init__(self, index, work, cores):
        self.index = index
        self.copy = work / f"copy{index}"
        self.build = self.copy / "build" / "test"
        self.log = work / f"copy{index}.log"
        self.cores = cores
        self.last_file = None
        self.tests = {}  # area: the test numbers of its tests

    def prepare(self, with_readme):
        self.copy.mkdir(parents=True, exist_ok=True)
        sync_copy(self.copy)
        if not (self.build / "build.ninja").exists():
            if run(["cmake", "--preset", "test"], self.copy, 600, self.log) != 0:
                raise RuntimeError(f"configuring {self.copy} failed: see {self.log}")
        if run(["cmake", "--build", self.build, "-j", str(self.cores)], self.copy, 3600,
               self.log) != 0:
            raise RuntimeError(f"building {self.copy} failed: see {self.log}")
        listed = subprocess.run(["ctest", "--test-dir", str(self.build), "--show-only=json-v1"],
                                check=True, capture_output=True, text=True).stdout
        for area, kinds in AREA_TESTS.items():
            numbers = []
            for number, test in enumerate(json.loads(listed)["tests"], 1):
                program = Path((test.get("command") or ["?"])[0]).name
                family = test["name"].split(".")[0]
                if program in kinds or family in kinds or (with_readme and family == "Readme"):
                    numbers.append(number)
            self.tests[area] = numbers

    def ctest(self, numbers, per_test, seconds, stop_on_failure=True):
        """The names of the tests among `numbers` that failed (None: all passed)."""
        selection = self.copy / "build" / "mutant_tests.txt"
        selection.write_text("0,0,0," + ",".join(map(str, numbers)) + "\n")
        mark = self.log.stat().st_size if self.log.exists() else 0
        status = run(["ctest", "--test-dir", str(self.build), "-j", str(self.cores), "--timeout",
                      str(per_test), "-I", str(selection)] +
                     (["--stop-on-failure"] if stop_on_failure else []), self.copy, seconds,
                     self.log)
        if status == 0:
            return None
        with open(self.log, encoding="utf-8", errors="replace") as out:
            out.seek(mark)
            failed = re.findall(r"^\s*\d+ - (.+?) \((?:Failed|Timeout|SEGFAULT|Subprocess|"
                                r"Exception|Child|Not Run|OTHER_FAULT)", out.read(), re.M)
        return failed or (["(all tests outlasted the mutant's time)"] if status is None
                          else [f"(ctest exit {status})"])

    def try_mutant(self, mutant, args):
        target = self.copy / mutant.file
        original = source_of(target)
        text = planted(original, mutant)
        started = time.monotonic()
        if text is None:
            mutant.status = "stale"
            return
        try:
            target.write_text(text, encoding="utf-8")
            with open(self.log, "a", encoding="utf-8") as out:
                out.write(f"\n=== {mutant.area} {mutant.name} ({mutant.file})\n")
            built = run(["cmake", "--build", str(self.build), "-j", str(self.cores)], self.copy,
                        args.build_timeout, self.log)
            if built != 0:
                mutant.status = "not compiling"
            else:
                failed = self.ctest(self.tests[mutant.area], args.test_timeout,
                                    args.mutant_timeout)
                mutant.status = "caught" if failed else "survived"
                mutant.detail = ", ".join(failed[:3]) if failed else ""
        finally:
            target.write_text(original, encoding="utf-8")
            self.last_file = mutant.file
            mutant.seconds = time.monotonic() - started


def take_next(pending, lock, last_file):
    """The next fault for a worker: one in the file it built last, if any,
    so that the copy rebuilds one file, not two."""
    with lock:
        if not pending or STOPPING.is_set():
            return None
        for index, mutant in enumerate(pending):
            if mutant.file == last_file:
                return pending.pop(index)
        return pending.pop(0)


def score_table(mutants):
    areas = list(AREA_TESTS)
    rows = []
    total = {"caught": 0, "survived": 0, "stale": 0, "not compiling": 0}
    for area in areas + ["total"]:
        group = [m for m in mutants if area in ("total", m.area)]
        if not group:
            continue
        counts = {status: sum(m.status == status for m in group) for status in total}
        tried = counts["caught"] + counts["survived"]
        share = f"{100 * counts['caught'] / tried:.0f}%" if tried else "-"
        rows.append(f"{area:12} {counts['caught']:4d}/{tried:<4d} {share:>5}   "
                    f"stale {counts['stale']}, not compiling {counts['not compiling']}")
    return "\n".join(["area         caught/tried", *rows])


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--table", type=Path, default=HERE / "mutants.txt")
    parser.add_argument("--work", type=Path, default=SOURCE / "build" / "mutants",
                        help="where the copies and their builds live (default build/mutants)")
    parser.add_argument("--only", default="",
                        help="comma-separated areas or parts of names of the faults to plant")
    parser.add_argument("--workers", type=int, default=4)
    parser.add_argument("--cores", type=int, default=6,
                        help="CPUs every build and test of the run is held to (default 6)")
    parser.add_argument("--build-timeout", type=int, default=900)
    parser.add_argument("--test-timeout", type=int, default=180,
                        help="seconds one test may take under a fault before it counts as failed")
    parser.add_argument("--mutant-timeout", type=int, default=900,
                        help="seconds the tests of one fault may take in all")
    parser.add_argument("--with-readme", action="store_true",
                        help="run the README's walk-through too (over a minute per fault)")
    parser.add_argument("--no-baseline", action="store_true",
                        help="skip running the tests once unplanted first")
    parser.add_argument("--check", action="store_true",
                        help="only say which faults are stale in the source tree")
    args = parser.parse_args()
    signal.signal(signal.SIGINT, stop_everything)
    signal.signal(signal.SIGTERM, stop_everything)

    mutants = read_table(args.table)
    if args.only:
        wanted = [w.strip() for w in args.only.split(",") if w.strip()]
        mutants = [m for m in mutants if m.area in wanted or any(w in m.name for w in wanted)]
    for m in mutants:
        if planted(source_of(SOURCE / m.file), m) is None:
            m.status = "stale"
    stale = [m for m in mutants if m.status == "stale"]
    for m in stale:
        print(f"stale: {m.area} {m.name} ({m.file}): {m.original}")
    if args.check:
        print(f"{len(mutants) - len(stale)} of {len(mutants)} faults found in the source")
        return 0

    # Every build and test of the run on `cores` CPUs at most, the last of
    # those this process may use.
    allowed = sorted(os.sched_getaffinity(0))
    os.sched_setaffinity(0, allowed[-args.cores:])
    per_worker = max(1, args.cores * 2 // args.workers)

    args.work.mkdir(parents=True, exist_ok=True)
    os.chmod(args.work, 0o700)  # the copies' builds hold a batch's passwords
    workers = [Worker(i, args.work, per_worker) for i in range(args.workers)]
    started = time.monotonic()
    print(f"preparing {len(workers)} copies under {args.work} ...", flush=True)
    errors = []

    def prepare(worker):
        try:
            worker.prepare(args.with_readme)
        except Exception as error:  # reported below, for every copy
            errors.append(str(error))

    threads = [threading.Thread(target=prepare, args=(w,)) for w in workers]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if errors:
        sys.exit("\n".join(errors))
    print(f"copies built in {time.monotonic() - started:.0f} s", flush=True)

    pending = [m for m in mutants if m.status != "stale"]
    if not args.no_baseline:
        areas = sorted({m.area for m in pending})
        union = sorted({n for a in areas for n in workers[0].tests[a]})
        workers[0].cores = args.cores
        failed = workers[0].ctest(union, args.test_timeout, args.mutant_timeout,
                                  stop_on_failure=False)
        workers[0].cores = per_worker
        if failed:
            sys.exit("the tests fail with no fault planted: " + ", ".join(failed))
        print(f"the {len(union)} tests pass unplanted ({time.monotonic() - started:.0f} s)",
              flush=True)

    lock = threading.Lock()
    done = []
    total = len(pending)

    def work(worker):
        while True:
            mutant = take_next(pending, lock, worker.last_file)
            if mutant is None:
                return
            worker.try_mutant(mutant, args)
            if STOPPING.is_set():
                mutant.status = ""  # cut short: not counted
                return
            with lock:
                done.append(mutant)
                print(f"[{len(done):3d}/{total}] {mutant.status:13} {mutant.area}/{mutant.name} ({mutant.seconds:.0f} s)"
                      + (f": {mutant.detail}" if mutant.detail else ""), flush=True)

    threads = [threading.Thread(target=work, args=(w,)) for w in workers]
    for t in threads:
        t.start()
    for t in threads:
        while t.is_alive():
            t.join(timeout=1)  # a signal is handled between the waits
    if STOPPING.is_set():
        print("stopped: every copy's file is put back; the scores so far follow")

    with open(args.work / "results.tsv", "w", encoding="utf-8") as out:
        for m in mutants:
            out.write(f"{m.area}\t{m.name}\t{m.status}\t{m.seconds:.0f}\t{m.detail}\n")
    print()
    survivors = [m for m in mutants if m.status == "survived"]
    if survivors:
        print("survived:")
        for m in survivors:
            print(f"  {m.area}/{m.name} ({m.file}): {m.what}")
    broken = [m for m in mutants if m.status == "not compiling"]
    if broken:
        print("not compiling: " + ", ".join(f"{m.area}/{m.name}" for m in broken))
    print()
    print(score_table(mutants))
    print(f"\n{time.monotonic() - started:.0f} s in all; results in {args.work / 'results.tsv'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
