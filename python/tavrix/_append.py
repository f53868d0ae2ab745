"""Appending to a tavrix file: the file's content grows, still as one stream.

A file holds one stream and readers decode the first stream only, so new data cannot simply go
after the old stream: it would never be read. Opening a file for appending instead decodes its
stream into a new encoder that writes a temporary file in the same folder; the caller's writes
continue that stream, and close() renames the temporary file over the old one. Until that
rename the old file is exactly as it was, so an exception or a failure at any point (a damaged
old stream, a full disk, an error of the caller) leaves it untouched and removes the temporary
file. The price: every open for appending decodes and compresses the whole old content once
more, and the folder must take the old and the new file side by side until the rename.

The new file keeps what it can of the old one: its permission bits (without set-ID and sticky
bits), group and extended attributes (POSIX ACLs among them) as far as the caller may give
them; a group or ACL that cannot be kept takes the group's permission bits away, so the new
file is never more open than the old. Other hard links to the old file keep the old content;
a symbolic link keeps pointing to the file, which is replaced.
"""

import builtins
import errno
import os
import stat
import sys
import tempfile
from typing import Optional

from . import _tavrix
from ._tavrix import Decompressor, TavrixError

NEEDS_PATH = (
    "a tavrix file is appended to by its path (tavrix.open(path, 'a')): its stream is decoded "
    "into a new one that replaces the file when it is closed, which a file object opened for "
    "appending cannot do"
)

# How much decoded data the copy of the old content handles at a time.
_COPY_PIECE = 1 << 20


def exception_since(raised_at_open: Optional[BaseException]) -> bool:
    """Whether an exception other than the one being handled when the file was opened is being
    handled now: close() called by a `with` statement that an exception leaves (fsspec's own
    `with` calls close() without telling why), or from an `except` or `finally` clause."""
    current = sys.exc_info()[1]
    return current is not None and current is not raised_at_open


def _refused(path: str, error: BaseException) -> BaseException:
    """The error of a refused append, naming the file, of the decoder's own kind."""
    text = f"cannot append to {path!r}: {error}"
    if isinstance(error, TavrixError):
        refused = TavrixError(text)
        refused.status = error.status
        return refused
    if isinstance(error, EOFError):
        return EOFError(text)
    return error


def _not_one_stream(path: str) -> TavrixError:
    error = TavrixError(
        f"cannot append to {path!r}: bytes follow the end of its stream, which appending would "
        "drop (readers ignore them; decode them on their own first)"
    )
    error.status = _tavrix.INVALID_DATA
    return error


def _default_mode() -> int:
    """The permission bits a new file gets from open(): 0666 less the umask."""
    try:
        with builtins.open("/proc/self/status", encoding="ascii") as status:
            for line in status:
                if line.startswith("Umask:"):
                    return 0o666 & ~int(line.split()[1], 8)
    except (OSError, ValueError):
        pass
    mask = os.umask(0o022)  # no other way to read it; set back at once
    os.umask(mask)
    return 0o666 & ~mask


class Replacement:
    """The temporary file that takes the place of `path` at commit(): what a TavrixFile opened
    for appending writes its stream to (write, flush, fileno, name as a file's)."""

    def __init__(self, path) -> None:
        self.name = path
        self._given = os.fsdecode(path)
        # Through symbolic links to the file itself: the link stays and its file is replaced.
        self._target = os.path.realpath(self._given)
        self._old: Optional[os.stat_result] = None
        self._failed = False
        self._file = None
        self._temp: Optional[str] = None

    # -- the old file -------------------------------------------------------------------------

    def copy_old_content(self, compressor) -> None:
        """Refuses what cannot be appended to, before anything is written, and compresses the
        old file's content into the new stream; the temporary file exists only after the old
        one has passed the first checks."""
        try:
            # Looked at before it is opened: opening a FIFO to read would wait for a writer.
            kind = stat.S_IFMT(os.stat(self._target).st_mode)
        except FileNotFoundError:
            kind = None  # created, as open(path, "a") creates it
        if kind == stat.S_IFDIR:
            raise IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), self._given)
        if kind is not None and kind != stat.S_IFREG:
            raise OSError(errno.EINVAL, "cannot append to a file that is not a regular file", self._given)
        old = builtins.open(self._target, "rb") if kind is not None else None
        try:
            if old is not None:
                self._old = os.fstat(old.fileno())
                if not stat.S_ISREG(self._old.st_mode):  # swapped since the look
                    raise OSError(errno.EINVAL, "cannot append to a file that is not a regular file", self._given)
                # The rename would replace a file that its own mode protects; opening it for
                # appending would refuse it, and so does this (root may write any file).
                if not os.access(self._target, os.W_OK):
                    raise PermissionError(errno.EACCES, os.strerror(errno.EACCES), self._given)
            folder = os.path.dirname(self._target)
            fd, self._temp = tempfile.mkstemp(prefix=".tavrix.tmp.", dir=folder)
            self._file = os.fdopen(fd, "wb")
            if old is not None and self._old.st_size > 0:
                self._decode_into(old, compressor)
        except BaseException:
            self.discard()
            raise
        finally:
            if old is not None:
                old.close()

    def _decode_into(self, old, compressor) -> None:
        """The old stream, decoded, into the compressor; an empty file counts as no content."""
        decompressor = Decompressor()
        try:
            while not decompressor.eof:
                block = b""
                if decompressor.needs_input:
                    block = old.read(_tavrix.DECODE_INPUT_SIZE)
                    if not block:
                        raise EOFError("Compressed file ended before the end-of-stream marker was reached")
                data = decompressor.decompress(block, _COPY_PIECE)
                if data:
                    self.write(compressor.compress(data))
        except (TavrixError, EOFError) as error:
            raise _refused(self._given, error) from None
        if decompressor.unused_data or old.read(1):
            raise _not_one_stream(self._given)

    # -- the new file -------------------------------------------------------------------------

    def write(self, data) -> int:
        try:
            return self._file.write(data)  # type: ignore[union-attr]
        except BaseException:
            self._failed = True
            raise

    def flush(self) -> None:
        self._file.flush()  # type: ignore[union-attr]

    def fileno(self) -> int:
        return self._file.fileno()  # type: ignore[union-attr]

    @property
    def closed(self) -> bool:
        return self._temp is None

    def commit(self) -> None:
        """Puts the new file in the old one's place: on the disk first, then renamed over it.
        On any failure the temporary file goes and the old file stays as it was."""
        try:
            if self._failed:
                raise OSError(errno.EIO, "a write of the new stream failed; the file was left as it was", self._given)
            self._file.flush()  # type: ignore[union-attr]
            os.fsync(self._file.fileno())  # type: ignore[union-attr]
            self._keep_metadata()
            self._file.close()  # type: ignore[union-attr]
            self._check_unchanged()
            os.replace(self._temp, self._target)  # type: ignore[arg-type]
        except BaseException:
            self.discard()
            raise
        self._temp = None
        self._sync_folder()

    def discard(self) -> None:
        """Removes the temporary file; the old file is not touched."""
        if self._file is not None:
            try:
                self._file.close()
            except OSError:
                pass
        if self._temp is not None:
            try:
                os.unlink(self._temp)
            except OSError:
                pass
            self._temp = None

    def _keep_metadata(self) -> None:
        if os.name != "posix":
            return
        fd = self._file.fileno()  # type: ignore[union-attr]
        if self._old is None:
            os.fchmod(fd, _default_mode())
            return
        mode = self._old.st_mode & 0o777
        mine = os.fstat(fd)
        if (mine.st_uid, mine.st_gid) != (self._old.st_uid, self._old.st_gid):
            try:
                os.fchown(fd, self._old.st_uid, self._old.st_gid)
            except OSError:
                try:
                    os.fchown(fd, -1, self._old.st_gid)
                except OSError:
                    mode &= ~0o070  # another group than the old one: it gets no access
        if hasattr(os, "listxattr"):
            try:
                names = os.listxattr(self._target)
            except OSError:
                names = []
            for name in names:
                try:
                    os.setxattr(fd, name, os.getxattr(self._target, name))
                except OSError:
                    if name == "system.posix_acl_access":
                        mode &= ~0o070  # the ACL's mask: without the ACL, no group access
        os.fchmod(fd, mode)

    def _check_unchanged(self) -> None:
        """Another writer that replaced or changed the file meanwhile would lose its work to
        the rename: refused instead (the window between this look and the rename remains)."""
        try:
            now = os.stat(self._target)
        except FileNotFoundError:
            now = None
        if self._old is None:
            changed = now is not None
        else:
            changed = now is None or (now.st_dev, now.st_ino, now.st_size, now.st_mtime_ns) != (
                self._old.st_dev, self._old.st_ino, self._old.st_size, self._old.st_mtime_ns)
        if changed:
            raise OSError(errno.EBUSY, "the file changed while it was open for appending; left as it is now", self._given)

    def _sync_folder(self) -> None:
        """The rename on the disk too (POSIX); the new file is in place either way."""
        if os.name != "posix":
            return
        try:
            fd = os.open(os.path.dirname(self._target), os.O_RDONLY | os.O_DIRECTORY)
        except OSError:
            return
        try:
            os.fsync(fd)
        except OSError:
            pass
        finally:
            os.close(fd)


def open_replacement(file, compressor) -> Replacement:
    """The Replacement of the file at path `file`, holding its old content compressed into
    `compressor` already; a file object is refused (ValueError), before anything is written."""
    if not isinstance(file, (str, bytes, os.PathLike)):
        raise ValueError(NEEDS_PATH)
    replacement = Replacement(file)
    replacement.copy_old_content(compressor)
    return replacement


def fsspec_local_path(infile) -> str:
    """The path of the file fsspec opened for appending, which must be a local one; fsspec's
    file object is closed (nothing was written through it). Any other file system is refused
    before anything is written."""
    try:
        from fsspec.implementations.local import LocalFileOpener
    except ImportError:  # pragma: no cover (fsspec calls this, so it is there)
        LocalFileOpener = None
    if LocalFileOpener is None or not isinstance(infile, LocalFileOpener):
        kind = type(getattr(infile, "fs", None) or infile).__name__
        raise ValueError(
            f"appending to a tavrix file works on local files only (not on {kind}): the file's "
            "stream is decoded into a new one that replaces it by a rename in its folder"
        )
    path = infile.path
    infile.close()
    return path
