"""fsspec, pandas and Dask read and write .tvx files through the codec that `import tavrix`
registers, on a distributed cluster of two worker processes too, byte-exact with the program's
streams."""

import contextlib
import gc
import io
import os
import re
import signal
import subprocess
import sys
from pathlib import Path

import pytest

import tavrix

fsspec = pytest.importorskip("fsspec")
pandas = pytest.importorskip("pandas")
dd = pytest.importorskip("dask.dataframe")
db = pytest.importorskip("dask.bag")
distributed = pytest.importorskip("distributed")


def frame(part, rows=300):
    return pandas.DataFrame(
        {"id": range(part * rows, (part + 1) * rows), "city": [f"city {i % 7}" for i in range(rows)],
         "value": [i * 0.5 for i in range(rows)]}
    )


def test_fsspec_infers_tvx_and_pandas_reads_a_tavrix_file(tmp_path):
    path = str(tmp_path / "data.csv.tvx")
    text = frame(0).to_csv(index=False)
    with fsspec.open(path, "wt", compression="infer", newline="") as f:
        f.write(text)
    with open(path, "rb") as f:
        assert f.read() == tavrix.compress(text.encode())
    with fsspec.open(path, "rt", compression="infer", newline="") as f:
        assert f.read() == text
    with fsspec.open(path, "rb", compression="tavrix") as f:
        assert f.read() == text.encode()
    pandas.testing.assert_frame_equal(pandas.read_csv(tavrix.open(path)), frame(0))


def test_fsspec_closing_after_an_exception_leaves_the_stream_unfinished(tmp_path):
    """fsspec's `with` calls close() without the exception that left it; the stream must still
    not end, or the beginning of the data would read as all of it."""
    path = str(tmp_path / "part.csv.tvx")
    with pytest.raises(KeyError):
        with fsspec.open(path, "wt", compression="infer") as f:
            f.write("id\n1\n")
            raise KeyError("the writer failed")
    with pytest.raises(EOFError):
        tavrix.open(path).read()


def test_fsspec_appends_to_local_files_only(tmp_path):
    """A local file grows as one stream, through its path; fsspec's `with` closes the file
    without saying why, and an exception in it still leaves the file as it was. Any other
    file system is refused before anything is written."""
    path = str(tmp_path / "log.txt.tvx")
    with fsspec.open(path, "wt", compression="infer") as f:
        f.write("one\n")
    with fsspec.open(f"file://{path}", "at", compression="tavrix") as f:
        f.write("two\n")
    with open(path, "rb") as f:
        assert f.read() == tavrix.compress(b"one\ntwo\n")
    with pytest.raises(KeyError):
        with fsspec.open(path, "ab", compression="infer") as f:
            f.write(b"three\n")
            raise KeyError("the writer failed")
    with open(path, "rb") as f:
        assert f.read() == tavrix.compress(b"one\ntwo\n")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["log.txt.tvx"]

    with fsspec.open("memory://log.txt.tvx", "wb", compression="tavrix") as f:
        f.write(b"one\n")
    with pytest.raises(ValueError, match="local files only"):
        with fsspec.open("memory://log.txt.tvx", "ab", compression="tavrix") as f:
            f.write(b"two\n")
    with fsspec.open("memory://log.txt.tvx", "rb") as f:
        assert f.read() == tavrix.compress(b"one\n")


ROWS = "".join(f"{i},row {i}\n" for i in range(2000))


class Failure(Exception):
    """The writer's own failure, after some rows are written."""


def fsspec_with(mode):
    def write(path, fail):
        with fsspec.open(path, mode, compression="infer") as f:
            f.write(ROWS if "t" in mode else ROWS.encode())
            if fail:
                raise Failure

    return write


def fsspec_close_in_finally(path, fail):
    opened = fsspec.open(path, "wt", compression="tavrix")
    f = opened.open()
    try:
        f.write(ROWS)
        if fail:
            raise Failure
    finally:
        opened.close()


def contextlib_closing(path, fail):
    with contextlib.closing(tavrix.open(path, "wb")) as f:
        f.write(ROWS.encode())
        if fail:
            raise Failure


def text_wrapper_of_another_library(path, fail):
    with io.TextIOWrapper(tavrix.TavrixFile(path, "wb"), encoding="utf-8") as f:
        f.write(ROWS)
        if fail:
            raise Failure


def close_in_an_except_block_of_an_earlier_failure(path, fail):
    """The exception handled when the file was opened is no failure of its writing."""
    try:
        raise KeyError("before the file")
    except KeyError:
        f = tavrix.open(path, "wt")
        f.write(ROWS)
        if fail:
            raise Failure
        f.close()


CLOSINGS = {
    "fsspec with, text": fsspec_with("wt"),
    "fsspec with, binary": fsspec_with("wb"),
    "fsspec OpenFile.close() in a finally block": fsspec_close_in_finally,
    "contextlib.closing": contextlib_closing,
    "another library's text wrapper": text_wrapper_of_another_library,
    "close() in an except block of an earlier exception": close_in_an_except_block_of_an_earlier_failure,
}


@pytest.mark.parametrize("closing", CLOSINGS)
def test_a_write_that_failed_leaves_a_stream_that_readers_refuse(tmp_path, closing):
    """However the file object is closed on the way out of the failure: fsspec's exit calls a
    plain close(). Without the failure, the same way gives the whole stream."""
    path = str(tmp_path / "rows.csv.tvx")
    CLOSINGS[closing](path, fail=False)
    assert tavrix.decompress(Path(path).read_bytes()) == ROWS.encode()
    with pytest.raises(Failure):
        CLOSINGS[closing](path, fail=True)
    gc.collect()
    partial = Path(path).read_bytes()
    assert tavrix.compress(ROWS.encode()).startswith(partial)
    with pytest.raises(tavrix.TavrixError) as caught:
        tavrix.decompress(partial)
    assert caught.value.status == tavrix.Status.UNEXPECTED_END


def drop_after_writing(path, mode, fail):
    f = tavrix.open(path, mode) if mode != "fsspec" else fsspec.open(path, "wt", compression="infer").open()
    f.write(ROWS if mode != "wb" else ROWS.encode())
    if fail:
        raise Failure


@pytest.mark.parametrize("mode", ["wb", "wt", "fsspec"])
@pytest.mark.parametrize("fail", [True, False], ids=["after a failure", "never closed"])
def test_a_file_collected_unclosed_leaves_its_stream_unfinished(tmp_path, mode, fail):
    """The collector cannot tell a file dropped by an error from one whose close() was
    forgotten: neither is finished (lzma's files would be, and read as complete)."""
    path = str(tmp_path / "rows.csv.tvx")
    with pytest.warns(ResourceWarning, match="left unfinished"):
        try:
            drop_after_writing(path, mode, fail)
        except Failure:
            pass
        gc.collect()
    with pytest.raises(tavrix.TavrixError) as caught:
        tavrix.decompress(Path(path).read_bytes())
    assert caught.value.status == tavrix.Status.UNEXPECTED_END


@pytest.fixture(scope="module")
def client():
    """Two worker processes on the loopback interface, each importing tavrix at start."""
    cluster = distributed.LocalCluster(
        n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
        dashboard_address=None, preload=["tavrix"], silence_logs=40,
    )
    with distributed.Client(cluster) as c:
        yield c
    cluster.close()


def test_dask_reads_and_writes_tvx_files_on_a_local_cluster(client, tmp_path):
    def registered():
        import fsspec.compression

        return "tavrix" in fsspec.compression.compr

    assert list(client.run(registered).values()) == [True, True]

    # CSV parts and logs as the tavrix program writes them.
    parts = [frame(i) for i in range(4)]
    for i, part in enumerate(parts):
        (tmp_path / f"part-{i}.csv.tvx").write_bytes(tavrix.compress(part.to_csv(index=False).encode()))
    (tmp_path / "logs").mkdir()
    lines = [f"2026-12-17 event {i} {'ERROR' if i % 5 == 0 else 'ok'}\n" for i in range(1000)]
    for i in range(3):
        (tmp_path / "logs" / f"{i}.log.tvx").write_bytes(tavrix.compress("".join(lines[i::3]).encode()))

    df = dd.read_csv(str(tmp_path / "part-*.csv.tvx"), compression="tavrix", blocksize=None)
    assert df.npartitions == 4
    expected = pandas.concat(parts, ignore_index=True)
    pandas.testing.assert_frame_equal(df.compute().reset_index(drop=True), expected)

    bag = db.read_text(str(tmp_path / "logs" / "*.tvx"), compression="tavrix")
    assert sorted(bag.compute()) == sorted(lines)
    assert bag.filter(lambda line: "ERROR" in line).count().compute() == 200

    # Writing: every file is the program's stream of its text.
    out = tmp_path / "out"
    df.to_csv(str(out / "part-*.csv.tvx"), compression="tavrix", index=False)
    written = sorted(out.glob("part-*.csv.tvx"))
    assert len(written) == 4
    for i, path in enumerate(written):
        text = tavrix.decompress(path.read_bytes())
        assert path.read_bytes() == tavrix.compress(text)
        pandas.testing.assert_frame_equal(pandas.read_csv(io.BytesIO(text)), parts[i])
    # to_textfiles puts a line feed between the lines it is given.
    bag.map(lambda line: line.rstrip("\n")).to_textfiles(str(tmp_path / "copy" / "*.log.tvx"), compression="tavrix")
    copied = sorted((tmp_path / "copy").glob("*.log.tvx"))
    assert len(copied) == 3
    for path in copied:
        assert path.read_bytes() == tavrix.compress(tavrix.decompress(path.read_bytes()))
    copied_lines = [line.rstrip("\n") for path in copied for line in tavrix.open(path, "rt")]
    assert sorted(copied_lines) == sorted(line.rstrip("\n") for line in lines)



class Unprintable:
    """A value whose text cannot be made: pandas' to_csv fails on its row after writing the
    rows before it."""

    def __str__(self):
        raise Failure("no text for this value")


def test_a_dask_write_that_failed_leaves_files_that_readers_refuse(client, tmp_path):
    """to_csv on the cluster failing at row 150,000 of 200,000: the error reaches the client,
    and the file, where pandas had written the rows before it, is refused (its stream is not
    finished) instead of reading as 150,000 rows."""
    rows = 200_000
    values = pandas.Series(range(rows), dtype=object)
    values[150_000] = Unprintable()
    df = dd.from_pandas(pandas.DataFrame({"id": range(rows), "value": values}), npartitions=1)
    with pytest.raises(Failure, match="no text"):
        df.to_csv(str(tmp_path / "out-*.csv.tvx"), compression="tavrix", index=False)
    with pytest.raises(tavrix.TavrixError) as caught:
        tavrix.decompress((tmp_path / "out-0.csv.tvx").read_bytes())
    assert caught.value.status == tavrix.Status.UNEXPECTED_END
    with tavrix.open(tmp_path / "out-0.csv.tvx", "rt") as f:
        with pytest.raises(EOFError):
            sum(1 for _ in f)
    run = subprocess.run([tavrix_program(), "decompress", str(tmp_path / "out-0.csv.tvx"), "-"],
                         capture_output=True, timeout=600, check=False)
    assert run.returncode != 0 and b"failed to fill whole buffer" in run.stderr, run.stderr


WITHOUT_TAVRIX = """
import sys

sys.modules["tavrix"] = None  # this worker's Python cannot import tavrix
"""

ON_A_WORKER_WITHOUT_TAVRIX = """
import sys


def can_import_tavrix():
    try:
        import tavrix  # noqa: F401
    except ImportError:
        return False
    return True


if __name__ == "__main__":  # the workers import this script again: only its functions
    import operator

    import dask.bag as db
    import dask.dataframe as dd
    import pandas
    from distributed import Client, LocalCluster, wait

    import tavrix

    folder = sys.argv[1]
    with tavrix.open(folder + "/in-0.csv.tvx", "wt") as f:
        f.write("a,b\\n1,2\\n")
    frame = dd.from_pandas(pandas.DataFrame({"a": range(10)}), npartitions=2)
    ways = {
        "read_csv": lambda: dd.read_csv(folder + "/in-*.csv.tvx", compression="tavrix", blocksize=None),
        "read_csv inferred": lambda: dd.read_csv(folder + "/in-*.csv.tvx", compression="infer", blocksize=None),
        "read_text": lambda: db.read_text(folder + "/in-*.csv.tvx", compression="tavrix"),
        "to_csv": lambda: frame.to_csv(folder + "/out-*.csv.tvx", compression="tavrix", compute=False),
        "to_textfiles": lambda: db.from_sequence(["a", "b"], npartitions=2).to_textfiles(
            folder + "/t-*.txt.tvx", compression="tavrix", compute=False),
    }
    cluster = LocalCluster(n_workers=1, threads_per_worker=1, processes=True, host="127.0.0.1",
                           dashboard_address=None, preload=[sys.argv[2]], silence_logs=50)
    with Client(cluster) as client:
        print("worker imports tavrix:", *client.run(can_import_tavrix).values(), flush=True)
        for name, way in ways.items():
            futures = client.compute(way())
            futures = futures if isinstance(futures, list) else [futures]
            try:
                wait(futures, timeout=30)
            except TimeoutError:
                print(name + ": no answer", flush=True)
                continue
            errors = [repr(future.exception()) for future in futures if future.status == "error"]
            print(name + ":", errors[0] if errors else "no error", flush=True)
        print("worker answers:", client.submit(operator.add, 1, 2).result(timeout=30), flush=True)
"""


def test_a_task_on_a_worker_without_tavrix_fails_at_the_client(tmp_path):
    """Deterministic: the worker's Python cannot import tavrix. Every way in fails with fsspec's
    error at the client, and the worker goes on serving; before, the reads' tasks could not be
    unpickled there, the worker lost its scheduler connection and compute() never returned.
    Run as a script in its own process group, killed after a time, so that a hang fails the
    test instead of holding up the suite."""
    (tmp_path / "without_tavrix.py").write_text(WITHOUT_TAVRIX, encoding="utf-8")
    (tmp_path / "script.py").write_text(ON_A_WORKER_WITHOUT_TAVRIX, encoding="utf-8")
    run = subprocess.Popen(
        [sys.executable, "script.py", str(tmp_path), str(tmp_path / "without_tavrix.py")],
        cwd=tmp_path, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, start_new_session=True,
    )
    try:
        out, err = run.communicate(timeout=240)
    except subprocess.TimeoutExpired:
        os.killpg(run.pid, signal.SIGKILL)
        out, err = run.communicate()
    lines = out.splitlines()
    assert lines[0] == "worker imports tavrix: False", err
    answers = dict(line.split(": ", 1) for line in lines[1:-1])
    assert list(answers) == ["read_csv", "read_csv inferred", "read_text", "to_csv", "to_textfiles"], err
    for name, answer in answers.items():
        assert re.fullmatch(r"ValueError\('Compression type tavrix not supported'\)|KeyError\('tavrix'\)", answer), (
            name, answer, err)
    assert lines[-1] == "worker answers: 3", err


def tavrix_program():
    """The command line: TAVRIX_EXE, or the checkout's ./tavrix (which builds it if needed)."""
    return os.environ.get("TAVRIX_EXE") or str(Path(__file__).resolve().parents[2] / "tavrix")


def decompressed_by_the_program(path):
    run = subprocess.run([tavrix_program(), "decompress", str(path), "-"], capture_output=True, timeout=600, check=False)
    assert run.returncode == 0, run.stderr
    # (after what ./tavrix says when it builds first), with no note of bytes after the stream
    assert run.stderr.splitlines()[-1].startswith(b"Decompress Success!"), run.stderr
    assert b"after the end of the stream" not in run.stderr, run.stderr
    return run.stdout


def test_dask_writes_a_single_file_as_one_stream_on_a_local_cluster(client, tmp_path):
    """to_csv(single_file=True) writes the first partition and appends every other one: the
    file is one stream of all the rows in order. A run that fails raises, and the file holds
    the partitions written before the failure, still one complete stream."""
    parts = [frame(i) for i in range(4)]
    df = dd.from_pandas(pandas.concat(parts, ignore_index=True), npartitions=4)
    path = tmp_path / "all.csv.tvx"
    df.to_csv(str(path), single_file=True, compression="tavrix", index=False)
    text = decompressed_by_the_program(path)
    assert path.read_bytes() == tavrix.compress(text)
    assert text.decode() == pandas.concat(parts).to_csv(index=False)

    def third_fails(part):
        # Only once the two before it are in the file, so that what it holds is known.
        if part["id"].iloc[0] == 2 * len(part):
            import time

            deadline = time.monotonic() + 60
            while time.monotonic() < deadline:
                try:
                    if tavrix.decompress(path.read_bytes()).count(b"\n") == 1 + 2 * len(part):
                        break
                except (tavrix.TavrixError, OSError):
                    pass
                time.sleep(0.05)
            raise RuntimeError("the third partition failed")
        return part

    with pytest.raises(RuntimeError, match="third partition"):
        df.map_partitions(third_fails).to_csv(str(path), single_file=True, compression="tavrix", index=False)
    text = decompressed_by_the_program(path)
    assert text.decode() == pandas.concat(parts[:2]).to_csv(index=False)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["all.csv.tvx"]
