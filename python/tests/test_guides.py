"""The Python examples of the guides (README.md, python/README.md, docs/): each runs as a
script of its own in a scratch folder, with this Python, between the setup and check lines
of its marker (scripts/run_examples.py describes the markers; it runs the other examples)."""

import argparse
import importlib.util
import os
import sys
from pathlib import Path

import pytest

SCRIPT = Path(__file__).resolve().parents[2] / "scripts" / "run_examples.py"
_spec = importlib.util.spec_from_file_location("run_examples", SCRIPT)
run_examples = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(run_examples)  # type: ignore[union-attr]

EXAMPLES = [example for example in run_examples.examples() if example.kind == "python"]


def test_the_guides_have_python_examples():
    assert len(EXAMPLES) >= 3, [example.where for example in EXAMPLES]


@pytest.mark.parametrize("example", EXAMPLES, ids=[example.where for example in EXAMPLES])
def test_a_python_example_of_the_guides_runs(example, tmp_path):
    run_examples.run_example(example, tmp_path, dict(os.environ), argparse.Namespace(python=sys.executable))
