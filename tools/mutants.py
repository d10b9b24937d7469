#!/usr/bin/env python3
"""Mutation testing of the tool's sources against its Linux suite.

Makes one small change at a time to a line of src/ (a comparison flipped,
&& and || swapped, a literal moved by one, a call or assignment dropped, a
negation removed) in scratch copies of the repository, rebuilds, runs the
Linux suite (unit, end-to-end and replacement tests; not the browser test,
the Windows suite or fuzzing), and lists the changes no test caught. Not
part of CI: a sample of 250 takes the better part of an hour.

    tools/mutants.py [--sample 250] [--seed 1] [--jobs 2] [--files src/a.cpp ...]
    tools/mutants.py --replay build/mutants/results.tsv --tree OTHER_CHECKOUT
    tools/mutants.py --sanitize --files src/listing_files.cpp ...

Writes every result to build/mutants/results.tsv and prints the figures
and the survivors. A change that does not compile is drawn again and does
not count; one whose suite runs past --timeout counts as hung. With
--sanitize, each change is built and tested under AddressSanitizer and
UBSan, which see a read one byte past a view or a copy one byte too long
that the plain suite may not.

--replay makes the changes of an earlier results.tsv again, in the tree of
another checkout (an older commit, say), each on the line of that tree's
file that reads the same; a change whose line is not there, or is there
more than once, is left out. It writes build/mutants/replay.tsv: the same
sample, before and after.
"""
import argparse
import concurrent.futures
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import threading
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
DEFAULT_FILES = ["src/building_scan.cpp", "src/scan_warnings.cpp", "src/listing_files.cpp", "src/listing_files.h",
                 "src/disk_files.cpp", "src/messages.cpp", "src/run_scan.cpp",
                 "src/platform_posix.cpp", "src/interruption.cpp"]
TARGETS = ["building-index", "unit_tests", "end_to_end_tests", "replacement_tests"]

# (name, pattern, replacement): each match on a line is one change.
OPERATORS = [
    ("== to !=", r"==", "!="),
    ("!= to ==", r"!=", "=="),
    ("<= to <", r" <= ", " < "),
    ("< to <=", r" < ", " <= "),
    (">= to >", r" >= ", " > "),
    ("> to >=", r" > ", " >= "),
    ("&& to ||", r" && ", " || "),
    ("|| to &&", r" \|\| ", " && "),
    ("true to false", r"\btrue\b", "false"),
    ("false to true", r"\bfalse\b", "true"),
    ("literal + 1", r"(?<![\w.'\"])(\d+)(?![\w.'\"])", None),
    ("drop !", r"!(?=[\w(])", ""),
    ("++ to --", r"\+\+", "--"),
]


def candidate_changes(files):
    changes = []
    for name in files:
        lines = (ROOT / name).read_text().split("\n")
        in_comment = False
        for number, line in enumerate(lines, 1):
            code = line.strip()
            if in_comment or code.startswith("/*"):
                in_comment = "*/" not in code
                continue
            if (not code or code.startswith(("//", "#", "static_assert", "namespace", "}"))
                    or "constexpr std::string_view" in code):
                continue
            body = line.split("//")[0]
            for label, pattern, replacement in OPERATORS:
                for match in re.finditer(pattern, body):
                    if label == "literal + 1":
                        new = str(int(match.group(1)) + 1)
                    else:
                        new = replacement
                    mutated = body[:match.start()] + new + body[match.end():]
                    changes.append((name, number, label, line, mutated.rstrip()))
            # A statement dropped: a call or an assignment on a line of its own.
            if (code.endswith(";") and not code.startswith(("return", "break", "continue"))
                    and ("(" in code or " = " in code or "++" in code)
                    and not re.match(r"^(const |constexpr |static |auto |std::|int |bool |char |[A-Z]\w* )", code)):
                indent = line[:len(line) - len(line.lstrip())]
                changes.append((name, number, "drop statement", line, indent + ";"))
    return changes


def replayed_changes(results, tree):
    """The compiled changes of an earlier run, placed on the lines of `tree`
    that read as theirs did."""
    changes = []
    rows = results.read_text().split("\n")[1:]
    for row in rows:
        fields = row.split("\t")
        if len(fields) != 6 or fields[0] == "uncompiled":
            continue
        _, name, _, label, original, mutated = fields
        path = tree / name
        if not path.exists():
            print(f"  not there: {name}: {original}")
            continue
        lines = path.read_text().split("\n")
        places = [i for i, line in enumerate(lines) if line.strip() == original]
        if len(places) != 1:
            print(f"  {'not there' if not places else 'there more than once'}: {name}: {original}")
            continue
        line = lines[places[0]]
        indent = line[:len(line) - len(line.lstrip())]
        changes.append((name, places[0] + 1, label, line, indent + mutated))
    return changes


class Worker:
    def __init__(self, index, timeout, tree=ROOT, kind="copy", preset="default"):
        self.dir = ROOT / "build" / "mutants" / f"{kind}{index}"
        self.timeout = timeout
        self.preset = preset
        if self.dir.exists():
            shutil.rmtree(self.dir)
        self.dir.mkdir(parents=True)
        for item in ["CMakeLists.txt", "CMakePresets.json", "src", "tests", "bench", "examples",
                     "cmake", "fuzz", "docs", "README.md", "LICENSE"]:
            source = tree / item
            if not source.exists():
                continue
            if source.is_dir():
                shutil.copytree(source, self.dir / item)
            else:
                shutil.copy2(source, self.dir / item)
        subprocess.run(["cmake", "--preset", self.preset], cwd=self.dir, check=True,
                       stdout=subprocess.DEVNULL)
        self.build()

    def build(self):
        return subprocess.run(["cmake", "--build", "--preset", self.preset, "--target", *TARGETS],
                              cwd=self.dir, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode == 0

    def verdict(self, change):
        name, number, _, _, mutated = change
        path = self.dir / name
        original = path.read_text()
        lines = original.split("\n")
        lines[number - 1] = mutated
        path.write_text("\n".join(lines))
        try:
            if not self.build():
                return "uncompiled"
            env = dict(os.environ, GTEST_FAIL_FAST="1")
            # A session of its own, so that a hung change's tests and the
            # tools they started (strace, the tool) all go with it.
            suite = subprocess.Popen(
                ["ctest", "--preset", self.preset, "-E", "browser|example",
                 "--stop-on-failure", "--timeout", str(self.timeout)],
                cwd=self.dir, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                text=True, errors="replace", start_new_session=True)
            try:
                output, _ = suite.communicate(timeout=self.timeout * 3)
            except subprocess.TimeoutExpired:
                output = "Timeout"
            finally:
                try:
                    os.killpg(suite.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                suite.wait()
            if output == "Timeout" or "Timeout" in output:
                return "hung"
            return "survived" if suite.returncode == 0 else "caught"
        finally:
            path.write_text(original)
            # The next build must see the file as changed again.
            os.utime(path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--sample", type=int, default=250, help="changes that compile")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--timeout", type=int, default=300, help="seconds for one test program")
    parser.add_argument("--files", nargs="+", default=DEFAULT_FILES)
    parser.add_argument("--replay", type=Path, help="an earlier results.tsv to make again")
    parser.add_argument("--first", type=int, help="with --replay: only its first so many rows")
    parser.add_argument("--resume", action="store_true",
                        help="keep the results.tsv of a run cut short and go on from it")
    parser.add_argument("--tree", type=Path, default=ROOT, help="the checkout to change")
    parser.add_argument("--sanitize", action="store_true",
                        help="build and test under AddressSanitizer and UBSan (the sanitize "
                             "preset): catches changes that only read or write out of bounds")
    args = parser.parse_args()

    out_dir = ROOT / "build" / "mutants"
    if args.replay:
        changes = replayed_changes(args.replay, args.tree.resolve())[:args.first]
        args.sample = len(changes)
        table_name = "replay.tsv"
        print(f"{len(changes)} changes found again in {args.tree}", flush=True)
    else:
        changes = candidate_changes(args.files)
        random.Random(args.seed).shuffle(changes)
        table_name = "results.tsv"
        print(f"{len(changes)} possible changes in {len(args.files)} files; "
              f"testing until {args.sample} compile, {args.jobs} at a time", flush=True)
    out_dir.mkdir(parents=True, exist_ok=True)
    kind = ("replay" if args.replay else "copy") + ("-sanitize" if args.sanitize else "")
    preset = "sanitize" if args.sanitize else "default"
    workers = [Worker(i, args.timeout, args.tree.resolve(), kind, preset)
               for i in range(args.jobs)]
    free = list(workers)
    lock = threading.Lock()
    results = []
    pending = iter(changes)

    def run_one(change):
        with lock:
            worker = free.pop()
        try:
            return change, worker.verdict(change)
        finally:
            with lock:
                free.append(worker)

    compiled = lambda: sum(1 for _, v in results if v != "uncompiled")
    already = set()  # changes a run cut short has judged
    if args.resume and (out_dir / table_name).exists():
        for row in (out_dir / table_name).read_text().split("\n")[1:]:
            fields = row.split("\t")
            if len(fields) == 6:
                verdict, name, number, label, original, mutated = fields
                results.append(((name, int(number), label, original, mutated), verdict))
                already.add((name, int(number), label, mutated))
        pending = iter([c for c in changes if (c[0], c[1], c[2], c[4].strip()) not in already])
        print(f"resuming after {compiled()} compiled changes", flush=True)
    with open(out_dir / table_name, "a" if already else "w") as table, \
            concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        if not already:
            table.write("verdict\tfile\tline\tchange\toriginal\tmutated\n")
        running = set()
        while True:
            while len(running) < args.jobs and compiled() + len(running) < args.sample:
                change = next(pending, None)
                if change is None:
                    break
                running.add(pool.submit(run_one, change))
            if not running:
                break
            done, running = concurrent.futures.wait(
                running, return_when=concurrent.futures.FIRST_COMPLETED)
            for future in done:
                change, verdict = future.result()
                results.append((change, verdict))
                name, number, label, original, mutated = change
                table.write(f"{verdict}\t{name}\t{number}\t{label}\t{original.strip()}\t"
                            f"{mutated.strip()}\n")
                table.flush()
                if verdict != "uncompiled":
                    print(f"[{compiled()}/{args.sample}] {verdict:9} {name}:{number} {label}",
                          flush=True)

    counts = {v: sum(1 for _, r in results if r == v)
              for v in ("caught", "survived", "hung", "uncompiled")}
    print(f"\ncompiled {compiled()}: caught {counts['caught']}, survived {counts['survived']}, "
          f"hung {counts['hung']} ({counts['uncompiled']} more did not compile)")
    print("survivors:")
    for (name, number, label, original, mutated), verdict in results:
        if verdict == "survived":
            print(f"  {name}:{number} {label}\n    - {original.strip()}\n    + {mutated.strip()}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
