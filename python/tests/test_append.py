"""Appending: a file's content grows as one stream, byte for byte the stream of all its content;
a failed or refused append leaves the old file exactly as it was, with no temporary file."""

import io
import os
import stat
import subprocess
import sys

import pytest

import tavrix


def snapshot(path):
    """What must not change: the bytes, the file's identity and its modification time."""
    st = os.stat(path)
    return path.read_bytes(), st.st_ino, st.st_mtime_ns


def leftovers(folder):
    return sorted(name for name in os.listdir(folder) if name.startswith(".tavrix"))


# A few kinds of old file: none, an empty one, a stream, and one whose content spans two of
# the encoder's 16 MiB windows (the copy must carry the window state across).
BIG = b"".join(b"line %d of a long log\n" % i for i in range(800_000))
OLD = [("missing", None), ("empty", b""), ("a stream", b"first\n"), ("two windows", BIG)]


@pytest.mark.parametrize("name,old", OLD, ids=[case[0] for case in OLD])
def test_appends_grow_one_stream(tmp_path, name, old):
    path = tmp_path / "log.tvx"
    if old is not None:
        path.write_bytes(tavrix.compress(old) if old else b"")
    content = old or b""
    # Binary, text and threaded appends, each closed by its own way.
    with tavrix.open(path, "ab") as f:
        assert f.writable() and not f.readable()
        f.write(b"second\n")
    content += b"second\n"
    assert path.read_bytes() == tavrix.compress(content)
    with tavrix.open(path, "at", encoding="utf-8", newline="") as f:
        f.write("dritte Zeile \u00e9\n")
    content += "dritte Zeile \u00e9\n".encode("utf-8")
    assert path.read_bytes() == tavrix.compress(content)
    f = tavrix.TavrixFile(str(path).encode(), "a", threads=2)
    f.write(memoryview(b"fourth\n"))
    f.close()
    content += b"fourth\n"
    assert path.read_bytes() == tavrix.compress(content)
    with tavrix.open(path, "a"):
        pass  # nothing written: the same stream again
    assert path.read_bytes() == tavrix.compress(content)
    assert tavrix.open(path).read() == content
    assert leftovers(tmp_path) == []


def fail_in_with(path):
    with tavrix.open(path, "ab") as f:
        f.write(b"new data")
        raise KeyError("the writer failed")


def fail_then_close_in_except(path):
    f = tavrix.open(path, "at")
    try:
        f.write("new data")
        raise KeyError("the writer failed")
    except KeyError:
        f.close()  # as fsspec's `with` closes: without being told why
        raise


def fail_then_close_in_finally(path):
    f = tavrix.open(path, "ab")
    try:
        f.write(b"new data")
        raise KeyError("the writer failed")
    finally:
        f.close()


def fail_at_the_rename(path):
    real_replace = os.replace

    def refuse(*args):
        raise PermissionError(13, "the rename failed")

    os.replace = refuse
    try:
        with tavrix.open(path, "ab") as f:
            f.write(b"new data")
    finally:
        os.replace = real_replace


FAILURES = [
    (fail_in_with, KeyError),
    (fail_then_close_in_except, KeyError),
    (fail_then_close_in_finally, KeyError),
    (fail_at_the_rename, PermissionError),
]


@pytest.mark.parametrize("fail,error", FAILURES, ids=[case[0].__name__ for case in FAILURES])
def test_a_failed_append_leaves_the_file_as_it_was(tmp_path, fail, error):
    path = tmp_path / "log.tvx"
    path.write_bytes(tavrix.compress(b"the old content\n"))
    before = snapshot(path)
    with pytest.raises(error):
        fail(path)
    assert snapshot(path) == before
    assert leftovers(tmp_path) == []
    # An exception handled before the open does not count: this append goes through.
    try:
        raise KeyError("handled before")
    except KeyError:
        with tavrix.open(path, "ab") as f:
            f.write(b"more\n")
    assert tavrix.decompress(path.read_bytes()) == b"the old content\nmore\n"


def test_a_full_disk_at_close_leaves_the_file_as_it_was(tmp_path):
    """The encoder holds up to 16 MiB before it writes, so a disk that fills up shows at
    close(): here a file size limit below the new stream's size (as `ulimit -f`)."""
    path = tmp_path / "log.tvx"
    path.write_bytes(tavrix.compress(b"the old content\n"))
    before = snapshot(path)
    code = """
import os, random, resource, signal, sys, tavrix
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
resource.setrlimit(resource.RLIMIT_FSIZE, (100_000, 100_000))
try:
    with tavrix.open(sys.argv[1], "ab") as f:
        f.write(random.Random(1).randbytes(300_000))
except OSError as error:
    print(error.errno == 27)  # EFBIG
"""
    run = subprocess.run([sys.executable, "-c", code, str(path)], capture_output=True, text=True, timeout=120, check=False)
    assert (run.returncode, run.stdout) == (0, "True\n"), run.stderr
    assert snapshot(path) == before
    assert leftovers(tmp_path) == []


STREAM = tavrix.compress(b"0123456789" * 50)
REFUSED = [
    ("a plain CSV file", b"name,value\n" + b"1,2\n" * 30, tavrix.TavrixError, "invalid data"),
    ("cut short", STREAM[:-3], EOFError, "ended before the end-of-stream marker"),
    ("a damaged header", b"\xff" * 12 + STREAM[12:], tavrix.TavrixError, "invalid utf-8 version str"),
    ("two streams", STREAM + tavrix.compress(b"more"), tavrix.TavrixError, "bytes follow the end of its stream"),
    ("an empty stream and other bytes", tavrix.compress(b"") + b"PK\3\4", tavrix.TavrixError, "not a tavrix stream"),
]


@pytest.mark.parametrize("what,content,error,text", REFUSED, ids=[case[0] for case in REFUSED])
def test_what_is_not_one_stream_is_refused_before_anything_changes(tmp_path, what, content, error, text):
    path = tmp_path / "data.tvx"
    path.write_bytes(content)
    before = snapshot(path)
    with pytest.raises(error, match=text) as caught:
        tavrix.open(path, "ab")
    assert "cannot append to" in str(caught.value) and str(path) in str(caught.value)
    assert snapshot(path) == before
    assert leftovers(tmp_path) == []


def test_file_objects_folders_and_fifos_are_refused(tmp_path):
    path = tmp_path / "data.tvx"
    path.write_bytes(STREAM)
    before = snapshot(path)
    with open(path, "ab") as plain:
        with pytest.raises(ValueError, match="appended to by its path"):
            tavrix.open(plain, "ab")
    with pytest.raises(ValueError, match="appended to by its path"):
        tavrix.TavrixFile(io.BytesIO(STREAM), "a")
    with pytest.raises(IsADirectoryError):
        tavrix.open(tmp_path, "ab")
    os.mkfifo(tmp_path / "fifo")  # refused at once, not waited on for a writer
    with pytest.raises(OSError, match="not a regular file"):
        tavrix.open(tmp_path / "fifo", "ab")
    os.unlink(tmp_path / "fifo")
    assert snapshot(path) == before
    assert leftovers(tmp_path) == []


def test_a_read_only_file_as_the_program_treats_it(tmp_path):
    """Appending replaces the file, which only its folder's permission would stop: a file that
    its own mode protects is refused as opening it for writing would refuse it. Root may write
    any file, and so replaces it, as the tavrix program and cp do."""
    path = tmp_path / "data.tvx"
    path.write_bytes(STREAM)
    os.chmod(path, 0o444)
    before = snapshot(path)
    if os.geteuid() == 0:
        with tavrix.open(path, "ab") as f:
            f.write(b"!")
        assert tavrix.decompress(path.read_bytes()) == b"0123456789" * 50 + b"!"
        assert stat.S_IMODE(os.stat(path).st_mode) == 0o444
    else:
        with pytest.raises(PermissionError):
            tavrix.open(path, "ab")
        assert snapshot(path) == before
    assert leftovers(tmp_path) == []


def test_the_new_file_keeps_the_old_ones_mode_and_links(tmp_path):
    target = tmp_path / "data.tvx"
    target.write_bytes(STREAM)
    os.chmod(target, 0o640 | stat.S_ISUID)
    (tmp_path / "link.tvx").symlink_to("data.tvx")
    os.link(target, tmp_path / "hard.tvx")
    with tavrix.open(tmp_path / "link.tvx", "ab") as f:
        f.write(b"!")
    assert (tmp_path / "link.tvx").is_symlink()
    assert tavrix.decompress(target.read_bytes()) == b"0123456789" * 50 + b"!"
    assert stat.S_IMODE(os.stat(target).st_mode) == 0o640  # without the set-ID bit
    assert (tmp_path / "hard.tvx").read_bytes() == STREAM  # the other name keeps the old file
    # A new file gets the mode that open() would give it.
    mask = os.umask(0o027)
    try:
        with tavrix.open(tmp_path / "new.tvx", "ab") as f:
            f.write(b"x")
    finally:
        os.umask(mask)
    assert stat.S_IMODE(os.stat(tmp_path / "new.tvx").st_mode) == 0o640
    assert leftovers(tmp_path) == []


def test_a_file_changed_meanwhile_is_not_overwritten(tmp_path):
    path = tmp_path / "data.tvx"
    path.write_bytes(STREAM)
    f = tavrix.open(path, "ab")
    f.write(b"mine")
    other = tavrix.compress(b"another writer's content")
    (tmp_path / "other").write_bytes(other)
    os.replace(tmp_path / "other", path)
    with pytest.raises(OSError, match="changed while it was open for appending"):
        f.close()
    assert path.read_bytes() == other
    assert leftovers(tmp_path) == []
