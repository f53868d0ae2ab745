# Type stubs of the compiled part of tavrix (src/_tavrixmodule.c).
import sys
from typing import Any, Optional

# Any object with the buffer protocol (bytes, bytearray, memoryview, array.array, NumPy
# arrays, mmap). Python 3.12 names that protocol; before it there is no type for it without
# typing_extensions, so any object is accepted (and a wrong one raises TypeError at run time).
if sys.version_info >= (3, 12):
    from collections.abc import Buffer as ReadableBuffer
else:
    ReadableBuffer = Any

FORMAT_VERSION: str
LIBRARY_VERSION: str
STREAM_HEADER: bytes
DECODE_INPUT_SIZE: int
OK: int
STREAM_END: int
INVALID_DATA: int
INVALID_HEADER: int
UNEXPECTED_END: int
READ: int
WRITE: int
OUT_OF_MEMORY: int
BAD_ARGUMENT: int
OUTPUT_LIMIT: int

class TavrixError(Exception):
    status: int

class Compressor:
    def __init__(self, *, threads: int = 0) -> None: ...
    def compress(self, data: ReadableBuffer, /) -> bytes: ...
    def flush(self) -> bytes: ...

class Decompressor:
    def __init__(self, *, max_output: Optional[int] = None) -> None: ...
    def decompress(self, data: ReadableBuffer, max_length: int = -1) -> bytes: ...
    @property
    def eof(self) -> bool: ...
    @property
    def unused_data(self) -> bytes: ...
    @property
    def needs_input(self) -> bool: ...

def compress(data: ReadableBuffer, /) -> bytes: ...
def decompress(data: ReadableBuffer, max_length: Optional[int] = None) -> bytes: ...
def compress_bound(size: int, /) -> int: ...
