"""The codec for fsspec: compression "tavrix", inferred from the extension .tvx.

fsspec opens a compressed file by calling the registered function with the underlying file
and the mode "r", "w" or "a" (its modes' first letter). Dask reads and writes through fsspec in
the process that runs each task: every worker of a distributed cluster must have imported
tavrix (LocalCluster(..., preload=["tavrix"]), or `dask worker --preload tavrix`). On a worker
that has not (or cannot), a task that reads or writes .tvx files fails with fsspec's error
(ValueError "Compression type tavrix not supported", or KeyError 'tavrix'), which reaches the
client like any task's error. fsspec is optional: without it, nothing is done.
"""

import copyreg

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


def _reduce_open_file(open_file):
    """How an fsspec OpenFile pickles in a process that has imported tavrix. Dask sends a
    task's OpenFiles to the workers pickled, and fsspec's own way makes them again through
    OpenFile(...), which checks the compression: on a worker without the codec the task then
    fails while it is unpickled, where distributed (2022.12) loses the worker's connection to
    the scheduler, and compute() never returns. An OpenFile that names this codec is made
    again from its attributes instead, without that check; fsspec looks the codec up when the
    file is opened, in the task, whose error the client gets. Other OpenFiles, and OpenFiles
    of a kind that sets its own state, pickle as fsspec makes them."""
    cls = type(open_file)
    state = getattr(open_file, "__dict__", None)
    if open_file.compression != NAME or state is None or hasattr(cls, "__setstate__"):
        return open_file.__reduce__()
    state = dict(state, fobjects=[])  # the open file objects stay where they are
    return copyreg.__newobj__, (cls,), state


def register() -> bool:
    """Registers the codec with fsspec if fsspec is installed; True when it did."""
    try:
        from fsspec.compression import register_compression
        from fsspec.core import OpenFile
    except ImportError:
        return False
    # force: importing tavrix again (a reload, a second interpreter path) must not fail.
    register_compression(NAME, open_for_fsspec, EXTENSION, force=True)
    copyreg.pickle(OpenFile, _reduce_open_file)
    return True
