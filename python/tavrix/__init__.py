"""Compress and decompress tavrix (.tvx) streams, in the shape of the standard library's lzma.

One shot::

    stream = tavrix.compress(data)          # the same bytes as `tavrix compress`
    data = tavrix.decompress(stream)

Incremental: ``Compressor`` (``compress()`` per piece, ``flush()`` ends the stream) and
``Decompressor`` (``decompress(data, max_length)``, ``eof``, ``unused_data``,
``needs_input``). Files: ``tavrix.open(path_or_file, "rb" | "wb" | "xb" | "ab" | "rt" | "wt" |
"xt" | "at")`` gives a ``TavrixFile`` (binary) or a text wrapper around one.

After ``import tavrix``, fsspec (when installed) knows the compression ``"tavrix"`` and the
extension ``.tvx``, so ``fsspec.open(..., compression="infer")`` and Dask's
``read_text``/``read_csv``/``to_textfiles``/``to_csv`` read and write .tvx files. pandas does not
use that registry for paths: give it a file object (``pandas.read_csv(tavrix.open(path))``).
Workers of a distributed cluster are other processes: start them with ``preload=["tavrix"]``
(``LocalCluster``) or ``--preload tavrix`` (``dask worker``) so that they know it too; on a
worker that does not, a task that reads or writes .tvx files fails with fsspec's error
(ValueError "Compression type tavrix not supported", or KeyError 'tavrix'), which the client
gets as it gets any task's error.

Where this differs from lzma, because of the format:
- a stream is one stream: readers decode the first and ignore what follows (as the tavrix
  program does), except that bytes after an empty stream that do not start another stream
  are foreign input (TavrixError "not a tavrix stream"); ``decompress`` refuses any bytes
  after the stream;
- no flush in the middle of a stream: the encoder codes its input 16 MiB at a time, because
  the format has exactly one encoding of every input; ``flush()`` ends the stream;
- appending (by path) writes the old content and the new data as one new stream, which
  replaces the file when it is closed: each append decodes and compresses the old content again;
- a write that fails never leaves a stream that reads as complete: a TavrixFile closed on the
  way out of an exception (a with block, fsspec's and so Dask's exit, a finally clause), or
  collected without close(), leaves its stream unfinished, so readers refuse the partial
  file (see TavrixFile); lzma finishes it.

Every codec call releases the GIL, so threads compress or decompress in parallel. os.fork()
waits for a block that a Compressor's second thread is writing, so the child may go on with
any Compressor or Decompressor that no other thread was in a call on at the fork.
"""

import enum as _enum

from . import _tavrix
from ._tavrix import Compressor, Decompressor, TavrixError, compress, decompress
from ._file import TavrixFile, open

__all__ = [
    "FORMAT_VERSION",
    "Compressor",
    "Decompressor",
    "Status",
    "TavrixError",
    "TavrixFile",
    "compress",
    "decompress",
    "open",
]

#: The version of the library (and of this module).
__version__ = _tavrix.LIBRARY_VERSION
#: The version text that starts the 12-byte header of every stream written ("0.1.0").
FORMAT_VERSION = _tavrix.FORMAT_VERSION


class Status(_enum.IntEnum):
    """The library's status codes: ``TavrixError.status`` is one of the negative ones."""

    OK = _tavrix.OK
    STREAM_END = _tavrix.STREAM_END
    #: Damaged data (text "invalid data") or foreign input ("not a tavrix stream").
    INVALID_DATA = _tavrix.INVALID_DATA
    #: The first 12 bytes are not a stream header ("invalid utf-8 version str").
    INVALID_HEADER = _tavrix.INVALID_HEADER
    #: The stream is cut short ("failed to fill whole buffer").
    UNEXPECTED_END = _tavrix.UNEXPECTED_END
    READ = _tavrix.READ
    WRITE = _tavrix.WRITE
    OUT_OF_MEMORY = _tavrix.OUT_OF_MEMORY
    BAD_ARGUMENT = _tavrix.BAD_ARGUMENT
    #: The output would exceed max_length or max_output.
    OUTPUT_LIMIT = _tavrix.OUTPUT_LIMIT


from . import _fsspec  # noqa: E402  (registers the codec with fsspec when it is installed)

_fsspec.register()
