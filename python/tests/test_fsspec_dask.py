"""fsspec, pandas and Dask read and write .tvx files through the codec that `import tavrix`
registers, on a distributed cluster of two worker processes too, byte-exact with the program's
streams."""

import io
import os
import subprocess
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
