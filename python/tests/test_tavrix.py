"""The Python module: every way in gives the program's streams and the data back; bad input
gives the documented exceptions and nothing worse; the limits hold at their boundaries."""

import array
import gc
import io
import random
import subprocess
import sys
import threading
import tracemalloc

import pytest

import tavrix
from conftest import corpus_entry, sha256

# ---- ways in ------------------------------------------------------------------------------


def random_pieces(data, seed, largest=70_000):
    rng = random.Random(seed)
    pos = 0
    while pos < len(data):
        size = rng.randint(1, largest)
        yield data[pos : pos + size]
        pos += size


def compress_pieces(data, pieces):
    compressor = tavrix.Compressor()
    out = [compressor.compress(piece) for piece in pieces]
    return b"".join(out) + compressor.flush()


def decompress_pieces(stream, pieces, seed=0):
    """A Decompressor fed the given pieces, each call with a random max_length (or none), then
    asked for the rest while it says it has more."""
    rng = random.Random(seed)
    decompressor = tavrix.Decompressor()
    out = []
    for piece in pieces:
        out.append(decompressor.decompress(piece, rng.choice([-1, 1, 777, 65536])))
        while not decompressor.needs_input and not decompressor.eof:
            out.append(decompressor.decompress(b"", rng.choice([-1, 1, 4096])))
    assert decompressor.eof and decompressor.unused_data == b""
    return b"".join(out)


def write_file(tmp_path, data, mode):
    path = tmp_path / "w.tvx"
    with tavrix.open(path, mode) as f:
        for piece in random_pieces(data, 2):
            assert f.write(memoryview(piece)) == len(piece)
        assert f.tell() == len(data)
    return path.read_bytes()


def write_file_object(tmp_path, data):
    sink = io.BytesIO()
    with tavrix.open(sink, "w") as f:
        f.write(data)
    assert not sink.closed  # a file object given to open() stays open
    return sink.getvalue()


def read_file_chunks(tmp_path, stream):
    path = tmp_path / "r.tvx"
    path.write_bytes(stream)
    out = bytearray()
    with tavrix.open(path, "r") as f:
        buffer = bytearray(5000)
        while True:
            got = f.readinto(buffer)
            if got == 0:
                break
            out += buffer[:got]
            out += f.read1(333)
    return bytes(out)


COMPRESS_WAYS = {
    "one-shot": lambda tmp_path, data: tavrix.compress(data),
    "one-shot bytearray": lambda tmp_path, data: tavrix.compress(bytearray(data)),
    "pieces of 1 byte": lambda tmp_path, data: compress_pieces(data, (data[i : i + 1] for i in range(len(data)))),
    "random pieces": lambda tmp_path, data: compress_pieces(data, random_pieces(data, 1)),
    "open wb": lambda tmp_path, data: write_file(tmp_path, data, "wb"),
    "open xb": lambda tmp_path, data: write_file(tmp_path, data, "xb"),
    "open w, file object": write_file_object,
}

BIG_WAYS = ("one-shot", "random pieces")

DECOMPRESS_WAYS = {
    "one-shot": lambda tmp_path, stream: tavrix.decompress(stream),
    "one-shot memoryview": lambda tmp_path, stream: tavrix.decompress(memoryview(stream)),
    "pieces of 1 byte": lambda tmp_path, stream: decompress_pieces(
        stream, (stream[i : i + 1] for i in range(len(stream)))
    ),
    "random pieces": lambda tmp_path, stream: decompress_pieces(stream, random_pieces(stream, 3, 20_000)),
    "open rb read()": lambda tmp_path, stream: tavrix.open(io.BytesIO(stream)).read(),
    "open r readinto/read1": read_file_chunks,
}

# Byte-at-a-time ways are left out above this size (they would only take time), and above
# LARGE only the one-shot and random-piece ways run.
SMALL = 200_000
LARGE = 1 << 23


def window_edge_input():
    """Just over one 16 MiB window, so that the encoder codes a full window while input still
    comes and the decoder slides its window: text with some variety, quick to compress."""
    words = [b"alpha", b"beta", b"gamma", b"delta", b"epsilon", b"\n", b"zeta", b"eta", b"theta"]
    rng = random.Random(16)
    parts, size = [], 0
    while size < (1 << 24) + 4097:
        word = words[rng.randrange(len(words))] + bytes([32 + rng.randrange(90)])
        parts.append(word)
        size += len(word)
    return b"".join(parts)[: (1 << 24) + 4097]


DATA = {
    "empty": lambda: (b"", None),
    "one byte": lambda: (b"a", "artificial/a.txt"),
    "zeros": lambda: (bytes(300), None),
    "random": lambda: (random.Random(7).randbytes(70_000), None),
    "corpus aaa.txt": lambda: (None, "artificial/aaa.txt"),
    "corpus random.txt": lambda: (None, "artificial/random.txt"),
    "corpus bib": lambda: (None, "calgary/bib"),
    "corpus bible.txt": lambda: (None, "large/bible.txt"),
    "window edge": lambda: (window_edge_input(), None),
}


@pytest.mark.parametrize("name", DATA)
def test_every_way_in_gives_the_recorded_stream_and_the_data_back(name, tmp_path):
    data, recorded = DATA[name]()
    if recorded is not None:
        corpus_data, _input_sha, stream_size, stream_sha = corpus_entry(recorded)
        data = corpus_data if data is None else data
        assert data == corpus_data
    reference = tavrix.compress(data)
    if recorded is not None:
        assert (len(reference), sha256(reference)) == (stream_size, stream_sha)
    for way, compress in COMPRESS_WAYS.items():
        if (len(data) > SMALL and "1 byte" in way) or (len(data) > LARGE and way not in BIG_WAYS):
            continue
        for old in tmp_path.iterdir():
            old.unlink()
        assert compress(tmp_path, data) == reference, f"compress: {way}"
    for way, decompress in DECOMPRESS_WAYS.items():
        if (len(reference) > SMALL and "1 byte" in way) or (len(data) > LARGE and way not in BIG_WAYS):
            continue
        assert decompress(tmp_path, reference) == data, f"decompress: {way}"


def test_any_contiguous_buffer_is_accepted():
    numbers = array.array("i", range(10_000))
    stream = tavrix.compress(numbers)
    assert stream == tavrix.compress(numbers.tobytes())
    with pytest.raises(TypeError):
        tavrix.compress("text is not bytes")
    with pytest.raises(BufferError):
        tavrix.compress(memoryview(bytes(100))[::2])  # not contiguous


# ---- bad input ------------------------------------------------------------------------------

TEXT = b"The quick brown fox jumps over the lazy dog.\n" * 40
STREAM = tavrix.compress(TEXT)
EMPTY_STREAM = tavrix.compress(b"")
HEADER = b"0.1.0" + bytes(7)

CUT = ("cut short", tavrix.Status.UNEXPECTED_END, "failed to fill whole buffer")
BAD = [
    # (what, stream, status, text)
    ("nothing", b"", *CUT[1:]),
    ("half a header", STREAM[:6], *CUT[1:]),
    ("the header alone", STREAM[:12], *CUT[1:]),
    ("half a block", STREAM[: len(STREAM) // 2], *CUT[1:]),
    ("no terminator", STREAM[:-4], *CUT[1:]),
    ("half a terminator", STREAM[:-2], *CUT[1:]),
    ("a header that is not UTF-8", b"\xff" * 12 + STREAM[12:], tavrix.Status.INVALID_HEADER, "invalid utf-8 version str"),
    ("a block length past any block", HEADER + b"\xff\xff\xff\xff" + STREAM[16:], tavrix.Status.INVALID_DATA, "invalid data"),
    # 12 bytes of text and four zero bytes read as an empty stream; what follows shows that
    # the input is some other kind of file (the text is the one of `tavrix decompress`'s
    # Err: line for it).
    ("foreign: text that looks like an empty stream", b"hello world!\0\0\0\0and more", tavrix.Status.INVALID_DATA, "not a tavrix stream"),
    ("foreign: an empty stream and other bytes", EMPTY_STREAM + b"PK\3\4 a zip", tavrix.Status.INVALID_DATA, "not a tavrix stream"),
]


@pytest.mark.parametrize("what,stream,status,text", BAD, ids=[case[0] for case in BAD])
def test_bad_input_raises_the_documented_exception_in_every_way_in(what, stream, status, text):
    with pytest.raises(tavrix.TavrixError) as caught:
        tavrix.decompress(stream)
    assert (caught.value.status, str(caught.value)) == (status, text)

    cut = status == tavrix.Status.UNEXPECTED_END
    with pytest.raises(EOFError if cut else tavrix.TavrixError) as caught:
        tavrix.open(io.BytesIO(stream)).read()
    if not cut:
        assert (caught.value.status, str(caught.value)) == (status, text)

    decompressor = tavrix.Decompressor()
    if cut:  # the stream may go on in the next call
        assert TEXT.startswith(decompressor.decompress(stream))
        assert decompressor.needs_input and not decompressor.eof
    else:
        with pytest.raises(tavrix.TavrixError) as caught:
            decompressor.decompress(stream)
        assert caught.value.status == status
        with pytest.raises(tavrix.TavrixError):  # a failure is final
            decompressor.decompress(b"")


def test_damaged_streams_never_crash():
    """Every cut and many flipped bytes: the format has no checksum, so a damaged stream may
    decode to wrong bytes, but every call ends in bytes or a TavrixError."""
    stream = STREAM
    for end in range(len(stream)):
        with pytest.raises(tavrix.TavrixError):
            tavrix.decompress(stream[:end])
    rng = random.Random(5)
    outcomes = set()
    for _ in range(300):
        damaged = bytearray(stream)
        for _ in range(rng.randint(1, 3)):
            damaged[rng.randrange(len(damaged))] ^= 1 << rng.randrange(8)
        for way in (tavrix.decompress, lambda s: tavrix.Decompressor().decompress(s, 9000)):
            try:
                way(bytes(damaged))
                outcomes.add("bytes")
            except tavrix.TavrixError as error:
                outcomes.add(error.status)
    assert tavrix.Status.INVALID_DATA in outcomes


# ---- limits and what follows the stream ------------------------------------------------------


@pytest.mark.parametrize(
    "max_length,ok",
    [(len(TEXT), True), (len(TEXT) + 1, True), (len(TEXT) - 1, False), (0, False), (None, True)],
)
def test_one_shot_max_length(max_length, ok):
    if ok:
        assert tavrix.decompress(STREAM, max_length=max_length) == TEXT
    else:
        with pytest.raises(tavrix.TavrixError) as caught:
            tavrix.decompress(STREAM, max_length=max_length)
        assert caught.value.status == tavrix.Status.OUTPUT_LIMIT
    assert tavrix.decompress(EMPTY_STREAM, max_length=0) == b""


@pytest.mark.parametrize("max_length", [1, 1000, len(TEXT) - 1, len(TEXT), len(TEXT) + 1])
def test_decompressor_max_length_keeps_the_rest_for_the_next_call(max_length):
    decompressor = tavrix.Decompressor()
    out = decompressor.decompress(STREAM + b"tail", max_length)
    pieces = [out]
    while not decompressor.eof:
        assert len(out) == max_length and not decompressor.needs_input
        out = decompressor.decompress(b"", max_length)
        assert len(out) <= max_length
        pieces.append(out)
    assert b"".join(pieces) == TEXT
    assert decompressor.unused_data == b"tail"
    with pytest.raises(EOFError):
        decompressor.decompress(b"more")


def test_decompressor_max_length_zero_takes_the_input_and_gives_nothing():
    decompressor = tavrix.Decompressor()
    assert decompressor.decompress(STREAM, 0) == b""
    assert not decompressor.needs_input and not decompressor.eof
    assert decompressor.decompress(b"") == TEXT and decompressor.eof


def test_a_stream_given_whole_and_drained_in_small_steps_is_not_copied_per_step():
    """The input that waits for room (max_length) is kept, not copied again by every call: a
    copy per call made draining a stream take time growing with its size squared. Memory
    traced per call: each holds its 8 KiB of output, never the MiB of stream still waiting."""
    data = random.Random(3).randbytes(1 << 20)  # incompressible: the stream is as large
    stream = tavrix.compress(data)
    decompressor = tavrix.Decompressor()
    out = [decompressor.decompress(stream, 8192)]
    peaks = []
    tracemalloc.start()
    try:
        while not decompressor.eof:
            tracemalloc.reset_peak()
            before = tracemalloc.get_traced_memory()[0]
            out.append(decompressor.decompress(b"", 8192))
            peaks.append(tracemalloc.get_traced_memory()[1] - before)
    finally:
        tracemalloc.stop()
    assert b"".join(out) == data and len(peaks) >= 100
    assert max(peaks) < 64 << 10, f"a call took {max(peaks):,} bytes"


@pytest.mark.parametrize("split", range(len(STREAM) - 5, len(STREAM) + 3))
def test_unused_data_is_what_follows_the_terminator_in_the_call_that_ends_the_stream(split):
    joined = STREAM + b"NEXT"
    decompressor = tavrix.Decompressor()
    out = decompressor.decompress(joined[:split])
    if split < len(STREAM):
        assert not decompressor.eof and decompressor.unused_data == b""
        out += decompressor.decompress(joined[split:])
    assert out == TEXT and decompressor.eof
    assert decompressor.unused_data == joined[len(STREAM) : len(joined) if split < len(STREAM) else split]
    with pytest.raises(EOFError):  # as lzma: what comes after the call that ended it is the caller's
        decompressor.decompress(joined[split:])
    with pytest.raises(tavrix.TavrixError) as caught:
        tavrix.decompress(joined)  # one-shot: one stream and nothing after it
    assert caught.value.status == tavrix.Status.INVALID_DATA


class Trickle(io.RawIOBase):
    """A file that gives at most one byte a read, as a pipe may."""

    def __init__(self, data):
        self._data = io.BytesIO(data)

    def readable(self):
        return True

    def readinto(self, b):
        byte = self._data.read(1)
        b[: len(byte)] = byte
        return len(byte)


@pytest.mark.parametrize(
    "after,ok",
    [
        (HEADER + b"more", True),  # another stream: fine
        (EMPTY_STREAM, True),
        (HEADER + b"\xff" * 20, True),  # only the first 12 bytes are looked at
        # The beginning of a header: a second stream cut short, no concern of the first.
        (HEADER[:3], True),
        (HEADER[:11], True),
        (HEADER[:8] + b"PK\3\4", False),  # a header's beginning, then something else
        (b"0.2", False),
        (b"\0", False),
    ],
)
def test_what_may_follow_an_empty_stream(after, ok):
    """The rule of `tavrix decompress`: after a stream that decoded nothing, the first 12
    bytes (or fewer, where the input ends) must be a stream header or its beginning."""
    joined = EMPTY_STREAM + after
    decompressor = tavrix.Decompressor()
    ways = {
        "Decompressor": lambda: decompressor.decompress(joined),
        "file": lambda: tavrix.open(io.BytesIO(joined)).read(),
        "file read a byte at a time": lambda: tavrix.open(Trickle(joined)).read(),
    }
    for way, read in ways.items():
        if ok:
            assert read() == b"", way
        else:
            with pytest.raises(tavrix.TavrixError, match="^not a tavrix stream$"):
                read()
    if ok:
        assert decompressor.unused_data == after
    # After a stream that decoded something, whatever follows is ignored by readers.
    assert tavrix.open(io.BytesIO(STREAM + after)).read() == TEXT


@pytest.mark.parametrize("source", [io.BytesIO, Trickle], ids=["file", "file read a byte at a time"])
@pytest.mark.parametrize(
    "read", [lambda f: f.read(), lambda f: f.read(5), lambda f: f.readline(), lambda f: list(f),
             lambda f: f.readinto(bytearray(10)), lambda f: f.peek()],
    ids=["read()", "read(5)", "readline", "lines", "readinto", "peek"],
)
def test_foreign_input_is_refused_by_every_read_after_the_first(source, read):
    """The bytes that showed the input to be foreign are read by then: a second read must not
    judge what follows them, or nothing, and give b"" as if the file were an empty stream."""
    f = tavrix.open(source(EMPTY_STREAM + b"PK\3\4 a zip"))
    for _ in range(3):
        with pytest.raises(tavrix.TavrixError, match="^not a tavrix stream$") as caught:
            read(f)
        assert caught.value.status == tavrix.Status.INVALID_DATA


def test_max_output_stops_a_stream_that_decodes_to_far_more():
    bomb = tavrix.compress(bytes(30_000_000))
    assert len(bomb) * 900 < 30_000_000  # about 1:1000
    decompressor = tavrix.Decompressor(max_output=1_000_000)
    assert decompressor.decompress(bomb) == bytes(1_000_000)  # the bytes up to the cap
    assert not decompressor.needs_input and not decompressor.eof
    with pytest.raises(tavrix.TavrixError) as caught:
        decompressor.decompress(b"")
    assert caught.value.status == tavrix.Status.OUTPUT_LIMIT
    with pytest.raises(tavrix.TavrixError):
        tavrix.decompress(bomb, max_length=1_000_000)
    with tavrix.TavrixFile(io.BytesIO(bomb), max_output=1_000_000) as f:
        assert f.read(1_000_000) == bytes(1_000_000)
        with pytest.raises(tavrix.TavrixError) as caught:
            f.read()
    assert caught.value.status == tavrix.Status.OUTPUT_LIMIT


@pytest.mark.parametrize("max_output", [1, 100, len(TEXT) - 1, len(TEXT)])
@pytest.mark.parametrize("max_length", [-1, 1, 50, 100, 5000])
def test_max_output_gives_every_byte_up_to_it_then_raises(max_output, max_length):
    decompressor = tavrix.Decompressor(max_output=max_output)
    pieces, data = [], STREAM
    try:
        while not decompressor.eof:
            pieces.append(decompressor.decompress(data, max_length))
            assert max_length < 0 or len(pieces[-1]) <= max_length
            data = b""
        status = None
    except tavrix.TavrixError as error:
        status = error.status
    assert b"".join(pieces) == TEXT[:max_output]
    if max_output < len(TEXT):
        assert status == tavrix.Status.OUTPUT_LIMIT
        with pytest.raises(tavrix.TavrixError):  # and stays failed
            decompressor.decompress(b"")
    else:
        assert status is None


def test_a_decompressor_whose_output_was_lost_stays_failed():
    """A MemoryError in the middle of a call loses the bytes the decoder had given: a later
    call must not go on as if there were no gap. (In a child process whose address space is
    capped just above what it uses.)"""
    code = """if True:
        import resource, tavrix
        stream = tavrix.compress(bytes(1 << 28))
        decompressor = tavrix.Decompressor()
        decompressor.decompress(stream[:64], 0)  # the decoder's own memory is taken
        with open("/proc/self/status") as status:
            used = next(int(line.split()[1]) << 10 for line in status if line.startswith("VmSize:"))
        resource.setrlimit(resource.RLIMIT_AS, (used + (96 << 20), resource.getrlimit(resource.RLIMIT_AS)[1]))
        for data in (stream[64:], b""):
            try:
                print(len(decompressor.decompress(data)))
            except (MemoryError, tavrix.TavrixError) as error:
                print(type(error).__name__)
    """
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=300, check=False)
    assert run.returncode == 0, run.stderr
    assert run.stdout.split() == ["MemoryError", "TavrixError"]


def test_a_compressor_whose_output_was_lost_stays_failed():
    """A MemoryError in the middle of compress() loses the blocks the encoder had given: once
    memory is back, a later call must not go on and end the stream as if there were no gap,
    nor a TavrixFile's close() report success. (In a child process whose address space is
    capped for one call, after the first window, at a little more than it uses: the second
    window's output cannot be held.)"""
    code = """if True:
        import io, os, resource, tavrix
        data = memoryview(os.urandom(32 << 20))  # incompressible: each window gives 16 MiB of output
        first, second = data[: 16 << 20], data[16 << 20 :]  # no copies once memory is short
        compressor = tavrix.Compressor(threads=1)
        f = tavrix.TavrixFile(io.BytesIO(), "wb", threads=1)
        compressor.compress(first)
        f.write(first)
        with open("/proc/self/status") as status:
            used = next(int(line.split()[1]) << 10 for line in status if line.startswith("VmSize:"))
        unlimited = resource.getrlimit(resource.RLIMIT_AS)
        for call, short in [(lambda: compressor.compress(second), True), (compressor.flush, False),
                            (lambda: compressor.compress(b"x"), False), (lambda: f.write(second), True),
                            (f.close, False)]:
            resource.setrlimit(resource.RLIMIT_AS, (used + (8 << 20), unlimited[1]) if short else unlimited)
            try:
                result = call()
                print("ok" if result is None else len(result))
            except Exception as error:
                print(type(error).__name__)
    """
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=300, check=False)
    assert run.returncode == 0, run.stderr
    assert run.stdout.split() == ["MemoryError", "TavrixError", "TavrixError", "MemoryError", "TavrixError"]


class FailingSink(io.BytesIO):
    """A file whose first write fails (a full disk), and later writes work again."""

    failed = False

    def write(self, data):
        if not self.failed:
            self.failed = True
            raise OSError(28, "No space left on device")
        return super().write(data)


def test_a_file_whose_write_failed_never_ends_its_stream():
    """The header the first write gave was lost: a stream that went on, and was ended by
    close(), would lack it."""
    sink = FailingSink()
    f = tavrix.TavrixFile(sink, "wb")
    with pytest.raises(OSError):
        f.write(TEXT)
    with pytest.raises(tavrix.TavrixError, match="earlier write failed"):
        f.write(TEXT)
    with pytest.raises(tavrix.TavrixError, match="earlier write failed"):
        f.close()
    assert f.closed and sink.getvalue() == b""


# ---- file objects ---------------------------------------------------------------------------


def test_file_reading_matches_an_uncompressed_file(bib):
    """The same calls on a TavrixFile and on the plain bytes give the same results."""
    data = bib[0]
    calls = [
        ("read", 10), ("readline",), ("peek",), ("read1", 100), ("seek", 50_000), ("read", 7),
        ("seek", -20, io.SEEK_CUR), ("tell",), ("readline", 5), ("seek", 0, io.SEEK_END), ("read",),
        ("tell",), ("seek", 123), ("readinto", 300), ("seek", -10, io.SEEK_END), ("read",),
    ]
    plain = io.BufferedReader(io.BytesIO(data))
    with tavrix.open(io.BytesIO(tavrix.compress(data))) as f:
        assert f.readable() and f.seekable() and not f.writable()
        for call in calls:
            name, *args = call
            if name == "readinto":
                mine, theirs = bytearray(args[0]), bytearray(args[0])
                assert f.readinto(mine) == plain.readinto(theirs) and mine == theirs, call
            elif name == "peek":
                ahead = f.peek()
                assert ahead and data[plain.tell() :].startswith(ahead), call
            else:
                assert getattr(f, name)(*args) == getattr(plain, name)(*args), call
        assert f.seek(10**9) == len(data)  # as LZMAFile: a seek stops at the end
    assert f.closed
    with pytest.raises(ValueError):
        f.read()
    with tavrix.open(io.BytesIO(tavrix.compress(data))) as f:
        assert list(f) == data.splitlines(keepends=True)
    # An unnamed file in a for loop: nothing but the iterator keeps it alive.
    lines = []
    for line in tavrix.open(io.BytesIO(tavrix.compress(data))):
        lines.append(line)
    assert lines == data.splitlines(keepends=True)


LONG_TEXT = b"".join(b"line %d of a text longer than a read's buffer\n" % i for i in range(1000))
SEEKS_BACK = [
    # (calls, each compared with the same call on the plain bytes)
    [("read", 20), ("read",), ("seek", 0), ("read", 20)],
    [("read", 30_000), ("seek", -20_000, io.SEEK_CUR), ("read", 10)],
    [("seek", -10, io.SEEK_END), ("read",), ("seek", 5), ("readline",)],
]


@pytest.mark.parametrize(
    "before", [tavrix.compress(b"another stream\n" * 3000), b"PK\3\4 not a stream", b""],
    ids=["after another stream", "after other bytes", "at the start"],
)
@pytest.mark.parametrize("calls", SEEKS_BACK)
def test_a_backward_seek_decodes_again_from_where_the_stream_began(before, calls):
    """A file object handed over in the middle of a file: going back starts again where the
    stream begins, not at the file's first byte (another stream's, or no stream's)."""
    source = io.BytesIO(before + tavrix.compress(LONG_TEXT) + b"after")
    source.seek(len(before))
    plain = io.BytesIO(LONG_TEXT)
    with tavrix.TavrixFile(source) as f:
        for name, *args in calls:
            assert getattr(f, name)(*args) == getattr(plain, name)(*args), (name, args)


def test_a_file_object_that_cannot_seek_reads_on_and_refuses_seeks():
    f = tavrix.TavrixFile(Trickle(STREAM))
    assert f.read(10) == TEXT[:10] and not f.seekable()
    for offset, whence in [(0, io.SEEK_SET), (5, io.SEEK_CUR), (0, io.SEEK_END)]:
        with pytest.raises(io.UnsupportedOperation):
            f.seek(offset, whence)
    assert f.read() == TEXT[10:]


@pytest.mark.parametrize("write_mode,read_mode", [("wt", "rt"), ("xt", "rt"), ("w", "r")])
def test_text_and_binary_modes_on_a_path(tmp_path, write_mode, read_mode):
    path = tmp_path / "notes.txt.tvx"
    text = "naïve café\nzweite Zeile\r\n第三行\n"
    with tavrix.open(path, write_mode, **({"encoding": "utf-8", "newline": ""} if "t" in write_mode else {})) as f:
        f.write(text if "t" in write_mode else text.encode("utf-8"))
    assert path.read_bytes() == tavrix.compress(text.encode("utf-8"))
    if "t" in read_mode:
        with tavrix.open(path, read_mode, encoding="utf-8", newline="") as f:
            assert f.read() == text
    if write_mode.startswith("x"):
        with pytest.raises(FileExistsError):
            tavrix.open(path, write_mode, encoding="utf-8")
    # A with block left by an exception leaves the stream unfinished: the file reads as cut
    # short, never as the beginning of the data passing for all of it.
    path.unlink()
    with pytest.raises(KeyError):
        with tavrix.open(path, write_mode, **({"encoding": "utf-8"} if "t" in write_mode else {})) as f:
            f.write(text if "t" in write_mode else text.encode("utf-8"))
            raise KeyError("the writer failed")
    assert f.closed
    partial = path.read_bytes()
    assert tavrix.compress(text.encode("utf-8")).startswith(partial)
    with pytest.raises(tavrix.TavrixError) as caught:
        tavrix.decompress(partial)
    assert caught.value.status == tavrix.Status.UNEXPECTED_END
    with pytest.raises(EOFError):
        tavrix.open(path, read_mode).read()


@pytest.mark.parametrize("mode", ["wt", "xt", "at", "w", "x", "a"])
@pytest.mark.parametrize(
    "arguments,error",
    [
        ({"encoding": "no-such-encoding"}, LookupError),
        ({"newline": "\t"}, ValueError),
        ({"encoding": 5}, TypeError),
        ({"errors": 5}, TypeError),
    ],
    ids=["unknown encoding", "bad newline", "encoding not a str", "errors not a str"],
)
def test_an_open_that_fails_leaves_the_file_as_it_was(tmp_path, mode, arguments, error):
    """Checked before the file is created or truncated; binary modes take no text arguments."""
    old = tmp_path / "old.tvx"
    old.write_bytes(STREAM)
    new = tmp_path / "new.tvx"
    if "t" not in mode:
        error = ValueError
    for path in (old, new) if mode[0] in "wa" else (new,):
        with pytest.raises(error):
            tavrix.open(path, mode, **arguments)
    gc.collect()  # a half-made file object, if one were left, would be collected now
    assert old.read_bytes() == STREAM and not new.exists()


@pytest.mark.parametrize("mode", ["a+", "ab+", "r+", "rw", "rbt", "wa"])
def test_modes_that_are_refused(tmp_path, mode):
    with pytest.raises(ValueError):
        tavrix.open(tmp_path / "x.tvx", mode)
    assert not (tmp_path / "x.tvx").exists()


def test_compressor_ends_once():
    compressor = tavrix.Compressor()
    stream = compressor.compress(b"abc")
    assert tavrix.decompress(stream + compressor.flush()) == b"abc"
    with pytest.raises(ValueError):
        compressor.compress(b"more")
    with pytest.raises(ValueError):
        compressor.flush()


# ---- threads --------------------------------------------------------------------------------


def test_two_threads_give_the_bytes_of_one():
    rng = random.Random(11)
    inputs = [bytes(rng.choice(b"abcdefgh ") for _ in range(100_000)) + rng.randbytes(2000) for _ in range(4)]
    expected = [tavrix.compress(data) for data in inputs]
    results = {}

    def work(thread):
        for round_ in range(2):
            for i, data in enumerate(inputs):
                stream = tavrix.compress(data)
                results[(thread, round_, i)] = (stream, tavrix.decompress(stream))
                compressor = tavrix.Compressor()
                assert compressor.compress(data) + compressor.flush() == stream

    threads = [threading.Thread(target=work, args=(t,)) for t in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert len(results) == 2 * 2 * len(inputs)
    for (_thread, _round, i), (stream, data) in results.items():
        assert stream == expected[i] and data == inputs[i]
