"""TavrixFile and open(): .tvx files as file objects, the way lzma.LZMAFile and lzma.open work."""

import builtins
import io
import os
import sys
import warnings
from typing import IO, Optional, Union

from . import _append, _tavrix
from ._tavrix import Compressor, Decompressor, TavrixError

_MODE_CLOSED = 0
_MODE_READ = 1
_MODE_WRITE = 2

PathOrFile = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]", IO[bytes]]


def _not_a_stream() -> TavrixError:
    error = TavrixError("not a tavrix stream")
    error.status = _tavrix.INVALID_DATA
    return error


def _write_failed() -> TavrixError:
    error = TavrixError("an earlier write failed: its output is lost, so the stream cannot go on")
    error.status = _tavrix.WRITE
    return error


class _StreamReader(io.RawIOBase):
    """Raw reader of the decoded bytes of the one stream in a file object: a Decompressor fed
    in pieces, with the position and rewinding that seek() needs."""

    def __init__(self, fp: IO[bytes], max_output: Optional[int]) -> None:
        self._fp = fp
        self._max_output = max_output
        self._decompressor = Decompressor(max_output=max_output)
        self._eof = False
        self._pos = 0  # the position in the decoded bytes
        self._size = -1  # the decoded size, once known
        self._foreign = False  # the input was found not to be a stream: every read says so
        # Where the stream begins in fp, to decode it again from there (a backward seek); None
        # when fp cannot seek. lzma's reader goes back to position 0 instead, which for a
        # stream that starts inside a file (after a header of another format, or another
        # stream) decodes other bytes than the stream's; this one goes back to the stream.
        self._start: Optional[int] = None
        seekable = getattr(fp, "seekable", None)
        if seekable is not None and seekable():
            try:
                self._start = fp.tell()
            except OSError:  # claims to seek, but cannot say where it stands
                pass

    def readable(self) -> bool:
        return True

    def close(self) -> None:
        self._decompressor = None  # type: ignore[assignment]
        super().close()

    def seekable(self) -> bool:
        return self._start is not None

    def readinto(self, b) -> int:  # type: ignore[override]
        with memoryview(b) as view, view.cast("B") as byte_view:
            data = self.read(len(byte_view))
            byte_view[: len(data)] = data
        return len(data)

    def read(self, size: int = -1) -> bytes:
        if self._foreign:
            raise _not_a_stream()
        if size < 0:
            return self.readall()
        if size == 0 or self._eof:
            return b""
        while True:
            if self._decompressor.eof:
                try:
                    self._after_stream()
                except TavrixError:
                    # The bytes judged are read: a later read would judge what follows them,
                    # or nothing, and give b"" as if the file were an empty stream.
                    self._foreign = True
                    raise
                self._eof = True
                self._size = self._pos
                return b""
            if self._decompressor.needs_input:
                block = self._fp.read(_tavrix.DECODE_INPUT_SIZE)
                if not block:
                    raise EOFError("Compressed file ended before the end-of-stream marker was reached")
            else:
                block = b""
            data = self._decompressor.decompress(block, size)
            if data:
                self._pos += len(data)
                return data

    def _after_stream(self) -> None:
        """What follows the stream is not read (the tavrix program ignores it too), but after an
        empty stream it must start as another stream: anything else is foreign input that
        merely looks like an empty stream. As the program, this looks at the first 12 bytes
        after the stream (fewer when the file ends sooner): they pass when they are the
        header, or the beginning of it (a second stream cut short, which is no concern of the
        first). The Decompressor has judged the bytes it was given; the file tells the rest."""
        if self._pos != 0:
            return
        header = _tavrix.STREAM_HEADER
        rest = self._decompressor.unused_data[: len(header)]
        while len(rest) < len(header):
            more = self._fp.read(len(header) - len(rest))
            if not more:
                break
            rest += more
        if rest != header[: len(rest)]:
            raise _not_a_stream()

    def _rewind(self) -> None:
        if self._start is None:
            raise io.UnsupportedOperation(
                "cannot seek backwards: the stream is decoded again from its start, and the file object cannot seek"
            )
        self._fp.seek(self._start)
        self._eof = False
        self._pos = 0
        self._decompressor = Decompressor(max_output=self._max_output)

    def seek(self, offset: int, whence: int = io.SEEK_SET) -> int:
        if whence == io.SEEK_SET:
            pass
        elif whence == io.SEEK_CUR:
            offset = self._pos + offset
        elif whence == io.SEEK_END:
            if self._size < 0:
                while self.read(io.DEFAULT_BUFFER_SIZE):
                    pass
            offset = self._size + offset
        else:
            raise ValueError(f"Invalid value for whence: {whence}")
        if offset < self._pos:
            self._rewind()
        else:
            offset -= self._pos
        while offset > 0:
            data = self.read(min(io.DEFAULT_BUFFER_SIZE, offset))
            if not data:
                break
            offset -= len(data)
        return self._pos

    def tell(self) -> int:
        return self._pos


class _TextFile(io.TextIOWrapper):
    """The text file of open(): leaving a with block by an exception leaves the stream
    unfinished, as TavrixFile does (the text still buffered goes into it first)."""

    def __exit__(self, exc_type, exc_value, traceback) -> None:
        if exc_type is not None:
            self.buffer._end_stream_on_close = False
        else:
            self.buffer._raised_at_open = sys.exc_info()[1]  # left normally, even inside a handler
        self.close()


class TavrixFile(io.BufferedIOBase):
    """A file object over one tavrix stream, like lzma.LZMAFile.

    TavrixFile(file, mode="r", *, max_output=None, threads=0)

    file is a path (str, bytes, os.PathLike) or a binary file object; mode is "r"/"rb" to
    read, "w"/"wb" to write (created or truncated, written in place as lzma does) or "x"/"xb"
    to create a new file, or "a"/"ab" to append (a path only: see below). Reading gives the
    decoded bytes of the first stream (a stream cut short raises EOFError, a damaged one
    TavrixError; max_output caps the decoded size); seek() works as in LZMAFile, emulated by
    decoding (backwards seeks start again from the beginning of the stream: the position a
    file object had when it was given). Writing compresses everything written into one
    stream, finished by close(). threads is the encoder's (see Compressor).

    Appending keeps the file one stream: opening decodes the file's stream (a missing or empty
    file has none) into the new stream, which is written to a temporary file in the same folder
    and renamed over the old file by close(). So each open for appending decodes and compresses
    the whole old content again. A file that is not one complete tavrix stream (damaged, cut
    short, foreign, or with bytes after its stream), or that may not be written, is refused at
    open, and a file object is refused (ValueError): the old file is never changed but by the
    final rename.

    A write that fails never leaves a stream that reads as complete. close() called by
    itself, or at the end of a `with` block left normally, finishes the stream. It is left
    unfinished (the file keeps what was written so far without the stream's end, so that
    reading it fails with EOFError, or TavrixError from tavrix.decompress, instead of giving
    the beginning of the data as if it were all of it; a file opened for appending is left
    exactly as it was) when:
    - a `with` block is left by an exception;
    - close() is called while an exception raised since the open is being handled: by
      another library's exit path (fsspec's `with`, which does not pass the exception on, so
      Dask's writers), an `except` or `finally` clause, contextlib.closing. (An except clause
      that means close() as the end of the data must call it after the clause, or leave a
      `with` block normally inside it.)
    - the file, or a text wrapper around it (open()'s, fsspec's), is collected without
      close() (ResourceWarning): the collector cannot tell an error that dropped it from a
      forgotten close();
    - a write raised (the file's own write failed, or MemoryError): later writes raise
      TavrixError, and so does close().
    """

    def __init__(self, file: PathOrFile, mode: str = "r", *, max_output: Optional[int] = None, threads: int = 0) -> None:
        self._fp: Optional[IO[bytes]] = None
        self._closefp = False
        self._mode = _MODE_CLOSED
        self._buffer: Optional[io.BufferedReader] = None
        self._compressor: Optional[Compressor] = None
        self._pos = 0
        self._end_stream_on_close = True  # False once a with block is left by an exception
        self._write_failed = False  # a write raised: compressed output may be lost
        # What close() compares with, to tell a close caused by a new exception.
        self._raised_at_open = sys.exc_info()[1]
        self._replacement: Optional[_append.Replacement] = None

        if mode in ("r", "rb"):
            mode_code = _MODE_READ
        elif mode in ("w", "wb", "x", "xb", "a", "ab"):
            mode_code = _MODE_WRITE
            self._compressor = Compressor(threads=threads)
        else:
            raise ValueError(f"Invalid mode: {mode!r}")

        if mode in ("a", "ab"):
            self._replacement = _append.open_replacement(file, self._compressor)
            self._fp = self._replacement  # type: ignore[assignment]
        elif isinstance(file, (str, bytes, os.PathLike)):
            if "b" not in mode:
                mode += "b"
            self._fp = builtins.open(file, mode)
            self._closefp = True
        elif hasattr(file, "read") or hasattr(file, "write"):
            self._fp = file  # type: ignore[assignment]
        else:
            raise TypeError("file must be a str, bytes or os.PathLike object, or a file object")
        self._mode = mode_code
        if mode_code == _MODE_READ:
            try:
                raw = _StreamReader(self._fp, max_output)  # type: ignore[arg-type]
            except BaseException:
                self.close()
                raise
            self._buffer = io.BufferedReader(raw)

    # -- state ---------------------------------------------------------------------------------

    def __exit__(self, exc_type, exc_value, traceback) -> None:
        if exc_type is not None:
            self._end_stream_on_close = False
        else:
            self._raised_at_open = sys.exc_info()[1]  # left normally, even inside a handler
        self.close()

    def _collected(self, owner) -> None:
        """The file (or its text wrapper `owner`) is being collected unclosed: the program
        never said its data was complete. After an error that left it unreferenced, finishing
        the stream would pass the beginning of the data for all of it, and the collector
        cannot tell that from a forgotten close(): the stream is left unfinished either way
        (where lzma's files finish it), with a ResourceWarning."""
        if self._mode == _MODE_WRITE and self._compressor is not None:
            self._end_stream_on_close = False
            warnings.warn(
                f"unclosed {owner!r} collected: its tavrix stream was left unfinished (close it, or use with)",
                ResourceWarning,
                source=owner,
            )

    def __del__(self) -> None:
        if getattr(self, "_mode", _MODE_CLOSED) != _MODE_CLOSED:
            self._collected(self)
        super().__del__()

    def _dealloc_warn(self, source) -> None:
        # io's hook: a text wrapper (open()'s, fsspec's, any io.TextIOWrapper) or a buffered
        # file around this one calls it when it is collected unclosed, just before it closes
        # this file: such a close() is the collector's, not the program's.
        self._collected(source)

    def close(self) -> None:
        """Ends the stream (writing) and closes the file if TavrixFile opened it. The stream is
        not ended, so that readers refuse the partial file, when a with block is left by an
        exception, when close() is called while an exception raised since the open is being
        handled (the exit of another library's with statement, which calls close() without the
        exception: fsspec's, so Dask's writers; a finally clause), after a write that raised,
        and when the file is collected without close()."""
        if self._mode == _MODE_CLOSED:
            return
        if self._mode == _MODE_WRITE and _append.exception_since(self._raised_at_open):
            self._end_stream_on_close = False
        self._raised_at_open = None
        if self._replacement is not None:
            self._close_replacement()
            return
        try:
            if self._mode == _MODE_READ:
                if self._buffer is not None:
                    self._buffer.close()
                self._buffer = None
            elif self._mode == _MODE_WRITE and self._compressor is not None:
                compressor, self._compressor = self._compressor, None
                if self._end_stream_on_close:
                    if self._write_failed:
                        raise _write_failed()
                    self._fp.write(compressor.flush())  # type: ignore[union-attr]
        finally:
            try:
                if self._closefp and self._fp is not None:
                    self._fp.close()
            finally:
                self._fp = None
                self._closefp = False
                self._mode = _MODE_CLOSED

    def _close_replacement(self) -> None:
        """Appending: the finished stream replaces the old file, or, after an exception or a
        failure, the new file goes and the old one stays as it was."""
        replacement, self._replacement = self._replacement, None
        compressor, self._compressor = self._compressor, None
        self._fp = None
        self._mode = _MODE_CLOSED
        try:
            if not self._end_stream_on_close:
                replacement.discard()  # type: ignore[union-attr]
                return
            if self._write_failed:
                raise _write_failed()
            replacement.write(compressor.flush())  # type: ignore[union-attr]
            replacement.commit()  # type: ignore[union-attr]
        except BaseException:
            replacement.discard()  # type: ignore[union-attr]
            raise

    @property
    def closed(self) -> bool:
        return self._mode == _MODE_CLOSED

    def fileno(self) -> int:
        self._check_not_closed()
        return self._fp.fileno()  # type: ignore[union-attr]

    def seekable(self) -> bool:
        return self.readable() and self._buffer.seekable()  # type: ignore[union-attr]

    def readable(self) -> bool:
        self._check_not_closed()
        return self._mode == _MODE_READ

    def writable(self) -> bool:
        self._check_not_closed()
        return self._mode == _MODE_WRITE

    @property
    def mode(self) -> str:
        return "rb" if self._mode == _MODE_READ else "wb"

    @property
    def name(self):
        self._check_not_closed()
        return self._fp.name  # type: ignore[union-attr]

    def _check_not_closed(self) -> None:
        if self._mode == _MODE_CLOSED:
            raise ValueError("I/O operation on closed file")

    def _check_can_read(self) -> None:
        if not self.readable():
            raise io.UnsupportedOperation("File not open for reading")

    def _check_can_write(self) -> None:
        if not self.writable():
            raise io.UnsupportedOperation("File not open for writing")

    # -- reading -------------------------------------------------------------------------------

    def peek(self, size: int = -1) -> bytes:
        """Decoded bytes ahead without moving the position: at least one unless at the end."""
        self._check_can_read()
        return self._buffer.peek(size)  # type: ignore[union-attr]

    def read(self, size: Optional[int] = -1) -> bytes:
        self._check_can_read()
        return self._buffer.read(size)  # type: ignore[union-attr]

    def read1(self, size: int = -1) -> bytes:
        self._check_can_read()
        if size < 0:
            size = io.DEFAULT_BUFFER_SIZE
        return self._buffer.read1(size)  # type: ignore[union-attr]

    def readinto(self, b) -> int:  # type: ignore[override]
        self._check_can_read()
        return self._buffer.readinto(b)  # type: ignore[union-attr]

    def readline(self, size: Optional[int] = -1) -> bytes:
        self._check_can_read()
        return self._buffer.readline(size)  # type: ignore[union-attr]

    def __iter__(self):
        # The TavrixFile itself, not its inner reader: `for line in tavrix.open(path)` holds
        # no other reference to it, and a collected TavrixFile closes that reader.
        self._check_can_read()
        return self

    def __next__(self) -> bytes:
        line = self.readline()
        if not line:
            raise StopIteration
        return line

    def seek(self, offset: int, whence: int = io.SEEK_SET) -> int:
        """Moves within the decoded bytes (reading only): forward by decoding, backward by
        decoding again from the start of the stream (where the file object stood when the
        TavrixFile was made). io.UnsupportedOperation when the file object cannot seek."""
        if not self.seekable():
            raise io.UnsupportedOperation("The underlying file object does not support seeking")
        return self._buffer.seek(offset, whence)  # type: ignore[union-attr]

    def tell(self) -> int:
        self._check_not_closed()
        if self._mode == _MODE_READ:
            return self._buffer.tell()  # type: ignore[union-attr]
        return self._pos

    # -- writing -------------------------------------------------------------------------------

    def write(self, data) -> int:  # type: ignore[override]
        """Compresses data (any bytes-like object) into the stream; returns its length in bytes."""
        self._check_can_write()
        if self._write_failed:
            raise _write_failed()
        with memoryview(data) as view:
            length = view.nbytes
        try:
            compressed = self._compressor.compress(data)  # type: ignore[union-attr]
            if compressed:
                self._fp.write(compressed)  # type: ignore[union-attr]
        except BaseException:
            # The compressor may have taken data and given output that did not reach the
            # file: a stream that went on would have a gap. Every later write raises, and
            # close() leaves the stream unfinished.
            self._write_failed = True
            raise
        self._pos += length
        return length


def open(  # noqa: A001  (the module's open, as lzma.open)
    file: PathOrFile,
    mode: str = "rb",
    *,
    encoding: Optional[str] = None,
    errors: Optional[str] = None,
    newline: Optional[str] = None,
) -> Union[TavrixFile, io.TextIOWrapper]:
    """Opens a tavrix file in binary or text mode, as lzma.open does.

    mode: "r", "rb", "w", "wb", "x", "xb", "a", "ab" (binary: a TavrixFile) or "rt", "wt",
    "xt", "at" (text: an io.TextIOWrapper around one, with encoding, errors and newline).
    Writing to a path writes the file in place (created or truncated), like lzma.open; a failed
    run leaves a partial file, and a `with` block left by an exception leaves the stream
    unfinished, so that the partial file is refused by readers (EOFError) rather than read as
    complete. Appending (a path only) writes the old content and the new data as one new
    stream that replaces the file at close(), or not at all (see TavrixFile).
    Every argument is checked before the file is touched: an open that raises leaves it as
    it was.
    """
    if "t" in mode:
        if "b" in mode:
            raise ValueError(f"Invalid mode: {mode!r}")
    else:
        if encoding is not None:
            raise ValueError("Argument 'encoding' not supported in binary mode")
        if errors is not None:
            raise ValueError("Argument 'errors' not supported in binary mode")
        if newline is not None:
            raise ValueError("Argument 'newline' not supported in binary mode")
    if "t" in mode:
        if hasattr(io, "text_encoding"):  # Python 3.10 and later
            encoding = io.text_encoding(encoding)
        # The text wrapper's arguments are checked before the file is created or truncated, so
        # that a failed open leaves the file as it was. lzma.open makes its file first, and an
        # unknown encoding then leaves an emptied file (and here, once, a valid empty stream).
        io.TextIOWrapper(io.BytesIO(), encoding, errors, newline)
    binary = TavrixFile(file, mode.replace("t", ""))
    if "t" in mode:
        try:
            return _TextFile(binary, encoding, errors, newline)
        except BaseException:
            binary._end_stream_on_close = False
            binary.close()
            raise
    return binary
