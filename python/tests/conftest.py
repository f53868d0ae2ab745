"""Shared data of the Python module's tests: the corpus with its recorded streams."""

import hashlib
from pathlib import Path

import pytest

CORPUS = Path(__file__).resolve().parents[2] / "tests" / "data" / "corpus"


def corpus_entry(name):
    """(input bytes, input SHA-256, stream size, stream SHA-256) of a file of EXPECTED.tsv."""
    for line in (CORPUS / "EXPECTED.tsv").read_text(encoding="utf-8").splitlines():
        path, _size, input_sha, stream_size, stream_sha = line.split("\t")
        if path == name:
            data = (CORPUS / path).read_bytes()
            assert hashlib.sha256(data).hexdigest() == input_sha, f"{path} differs from its recorded input"
            return data, input_sha, int(stream_size), stream_sha
    raise AssertionError(f"{name} is not in {CORPUS / 'EXPECTED.tsv'}")


def sha256(data):
    return hashlib.sha256(data).hexdigest()


@pytest.fixture(scope="session")
def bib():
    """A text file of the corpus (111,261 bytes) and its recorded stream's size and hash."""
    return corpus_entry("calgary/bib")
