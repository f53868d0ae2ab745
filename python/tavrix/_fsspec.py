"""The codec for fsspec: compression "tavrix", inferred from the extension .tvx.

fsspec opens a compressed file by calling the registered function with the underlying file
and the mode "r", "w" or "a" (its modes' first letter). Dask reads and writes through fsspec in
the process that runs each task: every worker of a distributed cluster must have imported
tavrix (LocalCluster(..., preload=["tavrix"]), or `dask worker --preload tavrix`), or its
tasks fail with a KeyError for "tavrix". fsspec is optional: without it, nothing is done.
"""

NAME = "tavrix"
EXTENSION = "tvx"


def open_for_fsspec(infile, mode="rb", **kwargs):
    """fsspec's callback: a TavrixFile over infile ("r" reads, "w" writes, "a" appends). An
    append replaces the file with a new stream (see TavrixFile), so it goes through the path
    of a local file; other file systems are refused. Dask's to_csv(single_file=True) writes
    its first partition and appends each of the others."""
    from ._file import TavrixFile

    mode = mode[:1] if mode else "r"
    if mode == "a":
        from ._append import fsspec_local_path

        return TavrixFile(fsspec_local_path(infile), mode="a")
    return TavrixFile(infile, mode=mode)


def register() -> bool:
    """Registers the codec with fsspec if fsspec is installed; True when it did."""
    try:
        from fsspec.compression import register_compression
    except ImportError:
        return False
    # force: importing tavrix again (a reload, a second interpreter path) must not fail.
    register_compression(NAME, open_for_fsspec, EXTENSION, force=True)
    return True
