#!/usr/bin/env python3
"""Runs the examples of the guides (README.md, python/README.md, docs/**/*.md) as tests.

Every fenced code block of a guide carries a marker, an HTML comment just above it (invisible
where the guide is shown) that says how it is run, or why not:

    <!-- example: KIND
    setup: a line run before the block, in the scratch folder (more setup: lines may follow)
    check: a line run after it; the example fails when a setup or check line fails
    skip: the beginning of a line of the block that is not run (the test command itself)
    -->

KIND is one of
    sh            the block's lines, with sh -e;
    transcript    lines "$ command" run with sh, each followed by the output it must print
                  (standard output and error together; "took N seconds" figures may differ);
    c             a fragment of C, put into main() with stdio.h and tavrix/tavrix.h, compiled
                  against the library to ./example;
    sh installed  shell lines that build against an installed libtavrix;
    cmake installed  lines of a CMakeLists.txt of a C project `app` (app.c), configured, built
                  to build/app against an installed libtavrix;
    pip           the pip line of the Python module (scripts/test-python.sh runs it to make
                  the virtual environment that its tests use);
    python        a script, run with the Python that has the module; setup and check lines are
                  Python too, each run as a script of its own;
    not run: why  not run, and the reason.
A block without a marker fails every run, so no example is forgotten.

Each example runs in a scratch folder of its own (HOME is a folder inside it, so `~/` stays
there too), with the program under test first on PATH as `tavrix`, and TAVRIX_SOURCE naming
the checkout. A context runs the examples of the kinds that need what it has:
    program    (ctest, Release build) sh, transcript, c: --tavrix, --include, --library;
    installed  (scripts/check-install.sh) sh installed, cmake installed: --prefix;
    pip        (scripts/test-python.sh) pip: --scratch, the folder in which the line runs;
    python     (python/tests/test_guides.py, or here) python: this interpreter.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path
from typing import Dict, List, NamedTuple, Optional

ROOT = Path(__file__).resolve().parent.parent
GUIDES = ("README.md", "python/README.md", "docs/**/*.md")

CONTEXTS = {
    "program": {"sh", "transcript", "c"},
    "installed": {"sh installed", "cmake installed"},
    "pip": {"pip"},
    "python": {"python"},
}
KINDS = set().union(*CONTEXTS.values())

FENCE = re.compile(r"^(```+)([^\n`]*)\n(.*?)^\1[ \t]*$", re.M | re.S)
MARKER = re.compile(r"<!--\s*example:((?:(?!-->).)*)-->\s*\Z", re.S)
TIMING = re.compile(r"took [0-9.]+ seconds")
TIMEOUT = 600


class Example(NamedTuple):
    guide: Path
    line: int
    kind: str  # one of KINDS, or "not run"
    source: str
    setup: List[str]
    check: List[str]
    skip: List[str]

    @property
    def where(self) -> str:
        return f"{self.guide.relative_to(ROOT)}:{self.line}"


class Failure(Exception):
    pass


def guides(root: Path = ROOT) -> List[Path]:
    found: List[Path] = []
    for pattern in GUIDES:
        found.extend(sorted(p for p in root.glob(pattern) if p.is_file() and p not in found))
    return found


def parse_marker(text: str, where: str) -> Dict[str, object]:
    lines = text.strip().splitlines()
    head = lines[0].strip() if lines else ""
    fields: Dict[str, object] = {"kind": head, "setup": [], "check": [], "skip": []}
    if head.startswith("not run"):
        if not head[len("not run"):].lstrip(": ").strip():
            raise Failure(f"{where}: 'not run' needs a reason ('not run: why')")
        fields["kind"] = "not run"
    elif head not in KINDS:
        raise Failure(f"{where}: unknown kind of example {head!r} (one of {', '.join(sorted(KINDS))}, or 'not run: why')")
    for line in lines[1:]:
        key, sep, value = line.strip().partition(":")
        if not line.strip():
            continue
        if not sep or key not in ("setup", "check", "skip"):
            raise Failure(f"{where}: a marker line must start with setup:, check: or skip:, not {line.strip()!r}")
        fields[key].append(value.strip())  # type: ignore[union-attr]
    return fields


def examples(root: Path = ROOT) -> List[Example]:
    """Every fenced block of every guide with its marker; a block without one is an error."""
    found: List[Example] = []
    unmarked: List[str] = []
    for guide in guides(root):
        text = guide.read_text(encoding="utf-8")
        for block in FENCE.finditer(text):
            line = text.count("\n", 0, block.start()) + 1
            where = f"{guide.relative_to(root)}:{line}"
            marker = MARKER.search(text, 0, block.start())
            if marker is None or text[marker.end() : block.start()].strip():
                unmarked.append(where)
                continue
            fields = parse_marker(marker.group(1), where)
            found.append(Example(guide, line, fields["kind"], block.group(3), fields["setup"], fields["check"], fields["skip"]))  # type: ignore[arg-type]
    if unmarked:
        raise Failure("code blocks without an <!-- example: ... --> marker (see scripts/run_examples.py): " + ", ".join(unmarked))
    return found


# -- running ---------------------------------------------------------------------------------


def shell(command: str, cwd: Path, env: Dict[str, str], what: str) -> str:
    run = subprocess.run(["sh", "-e", "-c", command], cwd=cwd, env=env, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, timeout=TIMEOUT, check=False)
    output = run.stdout.decode("utf-8", "replace")
    if run.returncode != 0:
        raise Failure(f"{what} failed with status {run.returncode}:\n  {command}\n{output}")
    return output


def run_transcript(example: Example, cwd: Path, env: Dict[str, str]) -> None:
    steps: List[List[str]] = []
    for line in example.source.splitlines():
        if line.startswith("$ "):
            steps.append([line[2:], ""])
        elif steps:
            steps[-1][1] += line + "\n"
        else:
            raise Failure(f"{example.where}: a transcript starts with '$ command'")
    for command, expected in steps:
        run = subprocess.run(["sh", "-c", command], cwd=cwd, env=env, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, timeout=TIMEOUT, check=False)
        got = run.stdout.decode("utf-8", "replace")
        if TIMING.sub("took T seconds", got) != TIMING.sub("took T seconds", expected):
            raise Failure(f"{example.where}: `{command}` printed\n{got}instead of\n{expected}")


def c_program(fragment: str) -> str:
    body = "".join("    " + line + "\n" if line else "\n" for line in fragment.splitlines())
    return f"#include <stdio.h>\n\n#include <tavrix/tavrix.h>\n\nint main(void) {{\n{body}    return 0;\n}}\n"


def run_example(example: Example, scratch: Path, env: Dict[str, str], options: argparse.Namespace) -> None:
    """Runs one example in `scratch` (an empty folder); raises Failure when it fails."""
    home = scratch / "home"
    home.mkdir()
    env = dict(env, HOME=str(home), TAVRIX_SOURCE=str(ROOT))
    python = example.kind == "python"

    def step(line: str, what: str) -> None:
        if python:
            run = subprocess.run([options.python, "-c", line], cwd=scratch, env=env, capture_output=True,
                                 text=True, timeout=TIMEOUT, check=False)
            if run.returncode != 0:
                raise Failure(f"{example.where}: {what} failed:\n  {line}\n{run.stdout}{run.stderr}")
        else:
            shell(line, scratch, env, f"{example.where}: {what}")

    for line in example.setup:
        step(line, "setup")
    lines = [line for line in example.source.splitlines() if not any(line.startswith(s) for s in example.skip)]
    source = "\n".join(lines) + "\n"
    if example.kind in ("sh", "sh installed", "pip"):
        shell(source, scratch, env, f"{example.where}: the example")
    elif example.kind == "transcript":
        run_transcript(example, scratch, env)
    elif example.kind == "c":
        (scratch / "example.c").write_text(c_program(source), encoding="utf-8")
        includes = [f"-I{Path(path).resolve()}" for path in options.include]
        command = ["cc", "-std=c99", "-Wall", "-Wextra", "-Werror", *includes, "-o", "example", "example.c",
                   str(Path(options.library).resolve()), "-lstdc++", "-lm", "-pthread"]
        run = subprocess.run(command, cwd=scratch, capture_output=True, text=True, timeout=TIMEOUT, check=False)
        if run.returncode != 0:
            raise Failure(f"{example.where}: the C example does not compile:\n{run.stderr}")
    elif example.kind == "cmake installed":
        project = "cmake_minimum_required(VERSION 3.25)\nproject(app C)\nadd_executable(app app.c)\n"
        (scratch / "CMakeLists.txt").write_text(project + source, encoding="utf-8")
        shell("cmake -S . -B build -G Ninja >/dev/null && cmake --build build >/dev/null", scratch, env,
              f"{example.where}: the CMake example")
    elif python:
        (scratch / "example.py").write_text(source, encoding="utf-8")
        run = subprocess.run([options.python, "example.py"], cwd=scratch, env=env, capture_output=True, text=True,
                             timeout=TIMEOUT, check=False)
        if run.returncode != 0:
            raise Failure(f"{example.where}: the script failed:\n{run.stdout}{run.stderr}")
    for line in example.check:
        step(line, "check")


def environment(context: str, options: argparse.Namespace, tools: Path) -> Dict[str, str]:
    """The variables of the examples of a context: the program under test as `tavrix` first on
    PATH (and for the installed context, the prefix's compilers' search paths)."""
    env = dict(os.environ)
    tools.mkdir()
    path = [str(tools)]
    if context == "program":
        (tools / "tavrix").symlink_to(Path(options.tavrix).resolve())
    elif context == "installed":
        prefix = Path(options.prefix).resolve()
        path.insert(0, str(prefix / "bin"))
        env["PKG_CONFIG_PATH"] = str(prefix / "lib" / "pkgconfig")
        env["CMAKE_PREFIX_PATH"] = str(prefix)
        env["LD_LIBRARY_PATH"] = str(prefix / "lib")
    elif context == "pip":
        # The guides' python3 is Debian's, whose packages the virtual environment sees; found
        # where it lies, as the environment's own python keeps pointing there.
        path.insert(0, str(Path(options.python).parent))
    env["PATH"] = os.pathsep.join(path + [env.get("PATH", "")])
    return env


def run_context(context: str, options: argparse.Namespace) -> int:
    chosen = [e for e in examples() if e.kind in CONTEXTS[context]]
    if not chosen:
        raise Failure(f"no example of the context {context} in {', '.join(str(g.relative_to(ROOT)) for g in guides())}")
    failures = 0
    with tempfile.TemporaryDirectory(prefix="tavrix-examples-") as work:
        env = environment(context, options, Path(work) / "tools")
        done: Dict[str, str] = {}
        for number, example in enumerate(chosen):
            if example.kind == "pip":
                # The same line in two guides is one installation.
                if example.source in done:
                    print(f"same as {done[example.source]}: {example.where}", flush=True)
                    continue
                done[example.source] = example.where
                scratch = Path(options.scratch)
                shutil.rmtree(scratch, ignore_errors=True)
                scratch.mkdir(parents=True)
                (scratch / "python").symlink_to(ROOT / "python")
            else:
                scratch = Path(work) / f"example-{number}"
                scratch.mkdir()
            try:
                run_example(example, scratch, env, options)
                print(f"ok: {example.where} ({example.kind})", flush=True)
            except (Failure, subprocess.TimeoutExpired) as error:
                failures += 1
                print(f"FAILED: {example.where} ({example.kind}): {error}", file=sys.stderr, flush=True)
    return 1 if failures else 0


def main(argv: Optional[List[str]] = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--context", choices=sorted(CONTEXTS), required=True)
    parser.add_argument("--tavrix", help="program: the tavrix executable under test")
    parser.add_argument("--include", action="append", default=[], help="program: a folder of the library's headers")
    parser.add_argument("--library", help="program: the static library libtavrix.a")
    parser.add_argument("--prefix", help="installed: where cmake --install put tavrix")
    parser.add_argument("--scratch", help="pip: the folder to run the pip line in (made anew)")
    parser.add_argument("--python", default=sys.executable, help="python, pip: the Python to run (default: this one)")
    options = parser.parse_args(argv)
    needed = {"program": ("tavrix", "library"), "installed": ("prefix",), "pip": ("scratch",), "python": ()}
    missing = [name for name in needed[options.context] if getattr(options, name) is None]
    if missing:
        parser.error(f"--context {options.context} needs --{' --'.join(missing)}")
    try:
        return run_context(options.context, options)
    except Failure as error:
        print(f"run_examples: {error}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
