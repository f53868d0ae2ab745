/* tavrix._tavrix: the compiled half of the Python module, on libtavrix's public C interface.
 *
 * It only moves buffers between Python objects and the library's contexts; the file object,
 * open() and the fsspec registration are Python (tavrix/__init__.py). Every codec call runs
 * with the GIL released, so threads that compress or decompress different data run at the
 * same time. An object's context is used by one thread at a time: each Compressor and
 * Decompressor has a lock, and the one-shot functions keep a context per thread (in the
 * thread state's dictionary, so it is freed with the thread) and reset it for each call,
 * which allocates nothing.
 *
 * Errors: the library's statuses become tavrix.TavrixError, whose text is the library's (the
 * texts the tavrix program prints after "Err:") and whose `status` attribute is the status
 * code; running out of memory is MemoryError.
 */
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <pythread.h>
#include <structmember.h>

#include <stdint.h>
#include <string.h>

#include "tavrix/tavrix.h"

static PyObject* TavrixError; /* tavrix.TavrixError */

/* ---- Places that the library's coming additions will simplify --------------------------- */

/* Sizes of the pieces in which Python code feeds the codecs: a reader takes compressed
 * input in pieces of the size the library's own pull-style decoder reads (64 KiB), a writer
 * hands over whatever the caller writes. When the library publishes recommended buffer
 * sizes, they replace these two numbers. */
#define DECODE_INPUT_SIZE ((size_t)1 << 16)
#define OUTPUT_CHUNK_SIZE ((size_t)1 << 16)
#define ENCODE_FIRST_OUTPUT ((size_t)1 << 12)

/* A call that returned TAVRIX_OK but moved neither buffer although both had room: the
 * library would return the same again, so a loop around it would never end. Today's library
 * does not do this; the check keeps a change of contract from hanging the interpreter. When
 * the library gives "no progress" a status of its own, this test becomes a comparison with
 * it. */
static int made_no_progress(const tavrix_in_buffer* in, size_t in_before, const tavrix_out_buffer* out,
                            size_t out_before) {
    return in->pos == in_before && out->pos == out_before && in->pos < in->size && out->pos < out->size;
}

/* The foreign-input rule of the tavrix program: a stream that decoded to nothing (the empty
 * stream, 16 bytes) followed by bytes that do not start with the header this program writes
 * is taken for a file in another format that merely looks like an empty stream (12 bytes of
 * UTF-8 text and four zero bytes), not for an empty file with something appended. `rest` is
 * what is known of the bytes after the stream; as the program, only its first 12 bytes are
 * looked at, and fewer pass when they are the header's beginning (a second stream cut short
 * is judged when it is read, not here). */
static const unsigned char STREAM_HEADER[12] = TAVRIX_FORMAT_VERSION;
/* The text of TavrixError for such input (status TAVRIX_ERROR_INVALID_DATA), the tavrix
 * program's too: the library has none, since to the codec the input is a valid stream. */
static const char NOT_A_STREAM[] = "not a tavrix stream";

static int is_foreign_after_empty_stream(uint64_t decoded, const unsigned char* rest, size_t rest_size) {
    if (decoded != 0 || rest_size == 0) {
        return 0;
    }
    const size_t n = rest_size < sizeof STREAM_HEADER ? rest_size : sizeof STREAM_HEADER;
    return memcmp(rest, STREAM_HEADER, n) != 0;
}

/* ---- Errors ------------------------------------------------------------------------------ */

/* Raises TavrixError(text) with .status = status. */
static void raise_tavrix_error(int status, const char* text) {
    PyObject* exc = PyObject_CallFunction(TavrixError, "s", text);
    if (exc == NULL) {
        return;
    }
    PyObject* code = PyLong_FromLong(status);
    if (code == NULL || PyObject_SetAttrString(exc, "status", code) < 0) {
        Py_XDECREF(code);
        Py_DECREF(exc);
        return;
    }
    Py_DECREF(code);
    PyErr_SetObject(TavrixError, exc);
    Py_DECREF(exc);
}

static void raise_status(int status) {
    if (status == TAVRIX_ERROR_OUT_OF_MEMORY) {
        PyErr_NoMemory();
    } else {
        raise_tavrix_error(status, tavrix_status_text(status));
    }
}

static void raise_no_progress(void) {
    raise_tavrix_error(TAVRIX_ERROR_BAD_ARGUMENT, "the codec made no progress");
}

/* ---- Output: a bytes object that grows ---------------------------------------------------- */

typedef struct {
    PyObject* bytes; /* NULL until the first room is asked for */
    size_t pos;      /* bytes written */
    size_t size;     /* the object's size */
    size_t limit;    /* the most it may hold (SIZE_MAX: no limit) */
} Output;

/* Makes room after pos: doubles the object, at least by `want`, at most up to the limit.
 * Returns -1 with an exception set; 0 when the limit is reached (no room made), 1 when there
 * is room. */
static int output_grow(Output* out, size_t want) {
    if (out->size >= out->limit) {
        return 0;
    }
    size_t grow = out->size > want ? out->size : want;
    size_t new_size = out->size + grow;
    if (new_size < out->size || new_size > out->limit) {
        new_size = out->limit;
    }
    if (new_size > (size_t)PY_SSIZE_T_MAX) {
        PyErr_NoMemory();
        return -1;
    }
    if (out->bytes == NULL) {
        out->bytes = PyBytes_FromStringAndSize(NULL, (Py_ssize_t)new_size);
        if (out->bytes == NULL) {
            return -1;
        }
    } else if (_PyBytes_Resize(&out->bytes, (Py_ssize_t)new_size) < 0) {
        return -1;
    }
    out->size = new_size;
    return 1;
}

static PyObject* output_finish(Output* out) {
    if (out->bytes == NULL) {
        return PyBytes_FromStringAndSize(NULL, 0);
    }
    if (out->pos != out->size && _PyBytes_Resize(&out->bytes, (Py_ssize_t)out->pos) < 0) {
        return NULL;
    }
    PyObject* result = out->bytes;
    out->bytes = NULL;
    return result;
}

static void output_drop(Output* out) {
    Py_CLEAR(out->bytes);
}

/* A first output size for `input` bytes of input: a guess for decoding (text often shrinks
 * to a quarter), within the limit. */
static size_t first_output_size(size_t input, size_t limit) {
    size_t guess = input > SIZE_MAX / 4 ? SIZE_MAX : input * 4;
    if (guess < OUTPUT_CHUNK_SIZE) {
        guess = OUTPUT_CHUNK_SIZE;
    }
    if (guess > ((size_t)1 << 26)) {
        guess = (size_t)1 << 26;
    }
    return guess < limit ? guess : limit;
}

/* ---- The codec loops (the GIL released around each library call) ------------------------ */

/* Encodes all of `in` (and, with finish, ends the stream) into `out`. Returns 0; or, with an
 * exception set, the library's negative status or PYTHON_ERROR (an error of Python's). */
#define PYTHON_ERROR (-100)
static int encode_all(tavrix_encoder* encoder, tavrix_in_buffer* in, Output* out, int finish) {
    for (;;) {
        /* Most calls give nothing or the 12-byte header (the encoder codes whole windows), so
         * the first room is small; a window's output doubles it a few times. */
        if (out->pos == out->size && output_grow(out, ENCODE_FIRST_OUTPUT) < 0) {
            return PYTHON_ERROR;
        }
        tavrix_out_buffer buf = {PyBytes_AS_STRING(out->bytes), out->size, out->pos};
        const size_t in_before = in->pos;
        const size_t out_before = buf.pos;
        tavrix_status status;
        Py_BEGIN_ALLOW_THREADS
        status = tavrix_encode(encoder, in, &buf, finish);
        Py_END_ALLOW_THREADS
        out->pos = buf.pos;
        if (status < 0) {
            raise_status(status);
            return status;
        }
        if (status == TAVRIX_STREAM_END) {
            return 0;
        }
        /* TAVRIX_OK: the input is all taken, or the output is full (more may be waiting). */
        if (!finish && in->pos == in->size && buf.pos < buf.size) {
            return 0;
        }
        if (made_no_progress(in, in_before, &buf, out_before)) {
            raise_no_progress();
            return TAVRIX_ERROR_BAD_ARGUMENT;
        }
    }
}

/* Decodes from `in` into `out` until the stream ends (returns TAVRIX_STREAM_END), the input
 * is used up with room left (TAVRIX_OK), or `out` has reached its limit (TAVRIX_OK). Returns
 * a negative status for a failure of the library, or PYTHON_ERROR with a Python exception set. */
static int decode_some(tavrix_decoder* decoder, tavrix_in_buffer* in, Output* out, int finish) {
    for (;;) {
        if (out->pos == out->size) {
            const int grown = output_grow(out, first_output_size(in->size - in->pos, out->limit));
            if (grown < 0) {
                return PYTHON_ERROR;
            }
            if (grown == 0) {
                return TAVRIX_OK; /* the caller's max_length */
            }
        }
        tavrix_out_buffer buf = {PyBytes_AS_STRING(out->bytes), out->size, out->pos};
        const size_t in_before = in->pos;
        const size_t out_before = buf.pos;
        tavrix_status status;
        Py_BEGIN_ALLOW_THREADS
        status = tavrix_decode(decoder, in, &buf, finish);
        Py_END_ALLOW_THREADS
        out->pos = buf.pos;
        if (status != TAVRIX_OK) {
            return status;
        }
        if (in->pos == in->size && buf.pos < buf.size) {
            return TAVRIX_OK; /* wants more input */
        }
        if (made_no_progress(in, in_before, &buf, out_before)) {
            raise_no_progress();
            return PYTHON_ERROR;
        }
    }
}

/* ---- Locks (as the standard library's compression modules take them) --------------------- */

static void acquire_lock(PyThread_type_lock lock) {
    if (!PyThread_acquire_lock(lock, 0)) {
        Py_BEGIN_ALLOW_THREADS
        PyThread_acquire_lock(lock, 1);
        Py_END_ALLOW_THREADS
    }
}

/* ---- Compressor -------------------------------------------------------------------------- */

typedef struct {
    PyObject_HEAD
    tavrix_encoder* encoder;
    PyThread_type_lock lock;
    int flushed;
    int failed; /* the status of a failure, which every later call raises again */
} Compressor;

/* The text of every call after a failed one. */
static const char COMPRESSOR_FAILED[] = "an earlier call failed: its output is lost, so the stream cannot go on";

/* A failure in the middle of a call (the library's, or no memory for the output): the
 * encoder may have taken input and given output that the call could not return, so a stream
 * that went on would lack it, decode as damaged or, worse, as other data. The call raises its
 * exception, and every later one TavrixError (the same status for the library's failures,
 * TAVRIX_ERROR_OUT_OF_MEMORY for MemoryError). */
static void compressor_fail(Compressor* self, int status) {
    if (status == PYTHON_ERROR) {
        status = PyErr_ExceptionMatches(PyExc_MemoryError) ? TAVRIX_ERROR_OUT_OF_MEMORY : TAVRIX_ERROR_BAD_ARGUMENT;
    }
    self->failed = status;
}

static int compressor_failed(const Compressor* self) {
    if (self->failed != 0) {
        raise_tavrix_error(self->failed, COMPRESSOR_FAILED);
        return 1;
    }
    return 0;
}

static PyObject* Compressor_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    static char* keywords[] = {"threads", NULL};
    int threads = TAVRIX_THREADS_AUTO;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|$i:Compressor", keywords, &threads)) {
        return NULL;
    }
    if (threads != TAVRIX_THREADS_AUTO && threads != TAVRIX_THREADS_ONE && threads != TAVRIX_THREADS_TWO) {
        PyErr_SetString(PyExc_ValueError, "threads must be 0 (automatic), 1 or 2");
        return NULL;
    }
    Compressor* self = (Compressor*)type->tp_alloc(type, 0);
    if (self == NULL) {
        return NULL;
    }
    self->lock = PyThread_allocate_lock();
    if (self->lock == NULL) {
        Py_DECREF(self);
        PyErr_SetString(PyExc_MemoryError, "cannot allocate a lock");
        return NULL;
    }
    tavrix_status status;
    Py_BEGIN_ALLOW_THREADS
    status = tavrix_encoder_create(&self->encoder, threads);
    Py_END_ALLOW_THREADS
    if (status != TAVRIX_OK) {
        self->encoder = NULL;
        Py_DECREF(self);
        raise_status(status);
        return NULL;
    }
    return (PyObject*)self;
}

static void Compressor_dealloc(Compressor* self) {
    if (self->encoder != NULL) {
        tavrix_encoder_free(self->encoder);
    }
    if (self->lock != NULL) {
        PyThread_free_lock(self->lock);
    }
    PyTypeObject* type = Py_TYPE(self);
    type->tp_free((PyObject*)self);
}

static PyObject* Compressor_compress(Compressor* self, PyObject* arg) {
    Py_buffer data;
    if (PyObject_GetBuffer(arg, &data, PyBUF_SIMPLE) < 0) {
        return NULL;
    }
    PyObject* result = NULL;
    acquire_lock(self->lock);
    if (compressor_failed(self)) {
        /* raised */
    } else if (self->flushed) {
        PyErr_SetString(PyExc_ValueError, "Compressor has been flushed");
    } else {
        tavrix_in_buffer in = {data.buf, (size_t)data.len, 0};
        Output out = {NULL, 0, 0, SIZE_MAX};
        int status = encode_all(self->encoder, &in, &out, 0);
        if (status == 0) {
            result = output_finish(&out);
            status = result == NULL ? PYTHON_ERROR : 0;
        }
        output_drop(&out);
        if (status != 0) {
            compressor_fail(self, status);
        }
    }
    PyThread_release_lock(self->lock);
    PyBuffer_Release(&data);
    return result;
}

static PyObject* Compressor_flush(Compressor* self, PyObject* Py_UNUSED(ignored)) {
    PyObject* result = NULL;
    acquire_lock(self->lock);
    if (compressor_failed(self)) {
        /* raised */
    } else if (self->flushed) {
        PyErr_SetString(PyExc_ValueError, "Repeated call to flush()");
    } else {
        self->flushed = 1;
        tavrix_in_buffer in = {NULL, 0, 0};
        Output out = {NULL, 0, 0, SIZE_MAX};
        int status = encode_all(self->encoder, &in, &out, 1);
        if (status == 0) {
            result = output_finish(&out);
            status = result == NULL ? PYTHON_ERROR : 0;
        }
        output_drop(&out);
        if (status != 0) {
            compressor_fail(self, status);
        }
    }
    PyThread_release_lock(self->lock);
    return result;
}

static PyMethodDef Compressor_methods[] = {
    {"compress", (PyCFunction)Compressor_compress, METH_O,
     "compress(data, /) -> bytes\n\n"
     "Takes data (any bytes-like object) into the stream and returns the compressed bytes\n"
     "that are ready: the header with the first call, then output only after each 16 MiB\n"
     "of input (the encoder codes whole windows), often b\"\". After a call that failed\n"
     "(MemoryError, TavrixError), every later call raises TavrixError: the stream lacks\n"
     "what that call lost and cannot be finished."},
    {"flush", (PyCFunction)Compressor_flush, METH_NOARGS,
     "flush() -> bytes\n\n"
     "Ends the stream: codes the rest of the input and returns the remaining bytes with the\n"
     "terminator. The compressor cannot be used afterwards. There is no flush that keeps\n"
     "the stream open: the format's one encoding of an input does not allow coding early."},
    {NULL, NULL, 0, NULL},
};

static PyTypeObject CompressorType = {
    PyVarObject_HEAD_INIT(NULL, 0)
    .tp_name = "tavrix.Compressor",
    .tp_basicsize = sizeof(Compressor),
    .tp_dealloc = (destructor)Compressor_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = "Compressor(*, threads=0)\n\n"
              "Compresses data into one tavrix stream incrementally, like lzma.LZMACompressor:\n"
              "compress() for each piece, then flush() once. threads: 0 chooses (two when the\n"
              "machine has more than one core), 1 or 2; the stream is the same either way.",
    .tp_methods = Compressor_methods,
    .tp_new = Compressor_new,
};

/* ---- Decompressor ------------------------------------------------------------------------ */

/* Input that a call took but the decoder did not use yet, because the output reached
 * max_length: kept for the next calls, in a buffer of our own. A call with new input while
 * some waits appends it (moving the rest to the front or growing the buffer only when it is
 * full, so each byte is copied a bounded number of times however the stream is cut); a call
 * without input decodes from the buffer in place. So a stream given whole and drained in
 * small steps is copied once, not once per step. The caller's own object is not kept instead:
 * a bytearray held by the decoder could no longer be resized by its owner. */
typedef struct {
    unsigned char* data; /* PyMem_Malloc'd, or NULL */
    size_t start;        /* the first byte not yet given to the decoder */
    size_t end;
    size_t capacity;
} Pending;

static int pending_empty(const Pending* p) {
    return p->start == p->end;
}

static void pending_clear(Pending* p) {
    PyMem_Free(p->data);
    p->data = NULL;
    p->start = p->end = p->capacity = 0;
}

/* Appends size bytes; -1 with MemoryError set (the pending bytes are as before). */
static int pending_append(Pending* p, const void* bytes, size_t size) {
    if (size == 0) {
        return 0;
    }
    if (p->capacity - p->end < size && p->start > 0) {
        memmove(p->data, p->data + p->start, p->end - p->start);
        p->end -= p->start;
        p->start = 0;
    }
    if (p->capacity - p->end < size) {
        if (size > (size_t)PY_SSIZE_T_MAX - p->end) {
            PyErr_NoMemory();
            return -1;
        }
        size_t capacity = p->end + size;
        if (p->capacity <= (size_t)PY_SSIZE_T_MAX / 2 && capacity < p->capacity * 2) {
            capacity = p->capacity * 2;
        }
        unsigned char* grown = PyMem_Realloc(p->data, capacity);
        if (grown == NULL) {
            PyErr_NoMemory();
            return -1;
        }
        p->data = grown;
        p->capacity = capacity;
    }
    memcpy(p->data + p->end, bytes, size);
    p->end += size;
    return 0;
}

typedef struct {
    PyObject_HEAD
    tavrix_decoder* decoder;
    PyThread_type_lock lock;
    char eof;
    char needs_input;
    PyObject* unused_data; /* bytes */
    Pending pending;       /* input taken but not yet given to the decoder (max_length) */
    int failed;            /* the status of a failure, which every later call raises again */
    const char* failed_text;
} Decompressor;

static PyObject* Decompressor_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    static char* keywords[] = {"max_output", NULL};
    PyObject* max_output_obj = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|$O:Decompressor", keywords, &max_output_obj)) {
        return NULL;
    }
    uint64_t max_output = TAVRIX_NO_LIMIT;
    if (max_output_obj != Py_None) {
        unsigned long long value = PyLong_AsUnsignedLongLong(max_output_obj);
        if (value == (unsigned long long)-1 && PyErr_Occurred()) {
            if (PyErr_ExceptionMatches(PyExc_OverflowError)) {
                PyErr_SetString(PyExc_ValueError, "max_output must be None or a non-negative integer");
            }
            return NULL;
        }
        max_output = value;
    }
    Decompressor* self = (Decompressor*)type->tp_alloc(type, 0);
    if (self == NULL) {
        return NULL;
    }
    self->needs_input = 1;
    self->unused_data = PyBytes_FromStringAndSize(NULL, 0);
    self->lock = PyThread_allocate_lock();
    if (self->unused_data == NULL || self->lock == NULL) {
        Py_DECREF(self);
        return PyErr_NoMemory();
    }
    tavrix_status status;
    Py_BEGIN_ALLOW_THREADS
    status = tavrix_decoder_create(&self->decoder, max_output);
    Py_END_ALLOW_THREADS
    if (status != TAVRIX_OK) {
        self->decoder = NULL;
        Py_DECREF(self);
        raise_status(status);
        return NULL;
    }
    return (PyObject*)self;
}

static void Decompressor_dealloc(Decompressor* self) {
    if (self->decoder != NULL) {
        tavrix_decoder_free(self->decoder);
    }
    if (self->lock != NULL) {
        PyThread_free_lock(self->lock);
    }
    Py_XDECREF(self->unused_data);
    pending_clear(&self->pending);
    PyTypeObject* type = Py_TYPE(self);
    type->tp_free((PyObject*)self);
}

/* Makes every later call raise TavrixError(text) with .status = status. */
static void decompressor_latch(Decompressor* self, int status, const char* text) {
    self->failed = status;
    self->failed_text = text;
    self->needs_input = 0;
    pending_clear(&self->pending);
}

static void decompressor_fail(Decompressor* self, int status, const char* text) {
    decompressor_latch(self, status, text);
    raise_tavrix_error(status, text);
}

/* A Python exception (no memory for the output, ...) once the decoder has taken this call's
 * input: what it decoded goes with the call's output, so going on would leave a gap in the
 * data. The call raises that exception, and every later one TavrixError. */
static void decompressor_lost_output(Decompressor* self) {
    decompressor_latch(self,
                       PyErr_ExceptionMatches(PyExc_MemoryError) ? TAVRIX_ERROR_OUT_OF_MEMORY
                                                                 : TAVRIX_ERROR_BAD_ARGUMENT,
                       "an earlier call failed after decoding: its output is lost");
}

/* The call's input: the bytes kept from the last calls followed by `data`. Without kept
 * bytes it is `data` itself, read in place. Returns 1 when the input is the kept buffer, 0
 * when it is `data`, -1 with MemoryError set (nothing taken). */
static int decompressor_take_input(Decompressor* self, const Py_buffer* data, tavrix_in_buffer* in) {
    if (pending_empty(&self->pending)) {
        in->src = data->buf;
        in->size = (size_t)data->len;
        in->pos = 0;
        return 0;
    }
    if (pending_append(&self->pending, data->buf, (size_t)data->len) < 0) {
        return -1;
    }
    in->src = self->pending.data + self->pending.start;
    in->size = self->pending.end - self->pending.start;
    in->pos = 0;
    return 1;
}

/* After a call that did not end the stream: keeps what the decoder left of the input. -1
 * with MemoryError set when it could not be kept. */
static int decompressor_keep_rest(Decompressor* self, int from_pending, const tavrix_in_buffer* in) {
    if (from_pending) {
        self->pending.start += in->pos;
        if (pending_empty(&self->pending)) {
            pending_clear(&self->pending); /* a whole stream's copy is not held once used */
        }
        return 0;
    }
    return pending_append(&self->pending, (const unsigned char*)in->src + in->pos, in->size - in->pos);
}

static PyObject* Decompressor_decompress(Decompressor* self, PyObject* args, PyObject* kwargs) {
    static char* keywords[] = {"data", "max_length", NULL};
    Py_buffer data;
    Py_ssize_t max_length = -1;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "y*|n:decompress", keywords, &data, &max_length)) {
        return NULL;
    }
    PyObject* result = NULL;
    acquire_lock(self->lock);
    if (self->failed != 0) {
        raise_tavrix_error(self->failed, self->failed_text);
        goto done;
    }
    if (self->eof) {
        PyErr_SetString(PyExc_EOFError, "Already at end of stream");
        goto done;
    }
    tavrix_in_buffer in;
    const int from_pending = decompressor_take_input(self, &data, &in);
    if (from_pending < 0) {
        goto done;
    }
    Output out = {NULL, 0, 0, max_length < 0 ? SIZE_MAX : (size_t)max_length};
    const int status = decode_some(self->decoder, &in, &out, 0);
    if (status == PYTHON_ERROR) {
        output_drop(&out);
        decompressor_lost_output(self);
        goto done;
    }
    if (status == TAVRIX_ERROR_OUTPUT_LIMIT && out.pos > 0) {
        /* The bytes up to max_output are the caller's: this call gives them, the next raises. */
        decompressor_latch(self, status, tavrix_status_text(status));
        result = output_finish(&out);
        output_drop(&out);
        goto done;
    }
    if (status < 0) {
        output_drop(&out);
        decompressor_fail(self, status, tavrix_status_text(status));
        goto done;
    }
    const unsigned char* rest = (const unsigned char*)in.src + in.pos;
    const size_t rest_size = in.size - in.pos;
    if (status == TAVRIX_STREAM_END) {
        tavrix_stats stats;
        tavrix_decoder_stats(self->decoder, &stats);
        if (is_foreign_after_empty_stream(stats.bytes_out, rest, rest_size)) {
            output_drop(&out);
            decompressor_fail(self, TAVRIX_ERROR_INVALID_DATA, NOT_A_STREAM);
            goto done;
        }
        PyObject* unused = PyBytes_FromStringAndSize((const char*)rest, (Py_ssize_t)rest_size);
        if (unused == NULL) {
            output_drop(&out);
            decompressor_lost_output(self);
            goto done;
        }
        Py_SETREF(self->unused_data, unused);
        pending_clear(&self->pending);
        self->eof = 1;
        self->needs_input = 0;
    } else {
        if (decompressor_keep_rest(self, from_pending, &in) < 0) {
            output_drop(&out);
            decompressor_lost_output(self);
            goto done;
        }
        /* All input taken: with the output full up to max_length the decoder may hold more. */
        self->needs_input = rest_size == 0 && !(out.pos == out.limit && out.limit != SIZE_MAX);
    }
    result = output_finish(&out);
    output_drop(&out);
    if (result == NULL) {
        decompressor_lost_output(self);
    }
done:
    PyThread_release_lock(self->lock);
    PyBuffer_Release(&data);
    return result;
}

static PyMethodDef Decompressor_methods[] = {
    {"decompress", (PyCFunction)(void (*)(void))Decompressor_decompress, METH_VARARGS | METH_KEYWORDS,
     "decompress(data, max_length=-1) -> bytes\n\n"
     "Decodes data (any bytes-like object) and returns what it yields, at most max_length\n"
     "bytes when max_length is not negative; input that could not be used yet is kept for\n"
     "the next call (call with b\"\" while needs_input is False). Once the stream's\n"
     "terminator is read, eof is True and unused_data holds the bytes after it; further\n"
     "calls raise EOFError. TavrixError on a damaged stream, on output beyond max_output\n"
     "(once the bytes up to it are given out), and on bytes after an empty stream that do\n"
     "not start another stream (\"not a tavrix stream\": foreign input; judged on the bytes\n"
     "given with the call that ends the stream)."},
    {NULL, NULL, 0, NULL},
};

static PyMemberDef Decompressor_members[] = {
    {"eof", T_BOOL, offsetof(Decompressor, eof), READONLY, "True once the end of the stream is reached."},
    {"unused_data", T_OBJECT_EX, offsetof(Decompressor, unused_data), READONLY,
     "The bytes after the end of the stream (b\"\" before it)."},
    {"needs_input", T_BOOL, offsetof(Decompressor, needs_input), READONLY,
     "False when decompress() can give more output without more input."},
    {NULL, 0, 0, 0, NULL},
};

static PyTypeObject DecompressorType = {
    PyVarObject_HEAD_INIT(NULL, 0)
    .tp_name = "tavrix.Decompressor",
    .tp_basicsize = sizeof(Decompressor),
    .tp_dealloc = (destructor)Decompressor_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = "Decompressor(*, max_output=None)\n\n"
              "Decodes one tavrix stream incrementally, like lzma.LZMADecompressor. max_output\n"
              "caps the total output (the bytes up to it are given out, then TavrixError): a\n"
              "guard against a small stream that decodes to far more than expected.",
    .tp_methods = Decompressor_methods,
    .tp_members = Decompressor_members,
    .tp_new = Decompressor_new,
};

/* ---- One shot, on contexts kept per thread ------------------------------------------------ */

/* The calling thread's context of `type`, made on first use and kept in the thread state's
 * dictionary (freed when the thread ends). A borrowed reference. */
static PyObject* thread_context(PyTypeObject* type, PyObject* key) {
    PyObject* dict = PyThreadState_GetDict();
    if (dict == NULL) {
        PyErr_SetString(PyExc_RuntimeError, "no thread state dictionary");
        return NULL;
    }
    PyObject* context = PyDict_GetItemWithError(dict, key);
    if (context != NULL || PyErr_Occurred()) {
        return context;
    }
    context = PyObject_CallNoArgs((PyObject*)type);
    if (context == NULL) {
        return NULL;
    }
    const int stored = PyDict_SetItem(dict, key, context);
    Py_DECREF(context); /* the dictionary holds it */
    return stored < 0 ? NULL : context;
}

static PyObject* ENCODER_KEY;
static PyObject* DECODER_KEY;

static PyObject* tavrix_compress_oneshot(PyObject* Py_UNUSED(module), PyObject* arg) {
    Py_buffer data;
    if (PyObject_GetBuffer(arg, &data, PyBUF_SIMPLE) < 0) {
        return NULL;
    }
    PyObject* result = NULL;
    Compressor* context = (Compressor*)thread_context(&CompressorType, ENCODER_KEY);
    if (context == NULL) {
        goto done;
    }
    const size_t bound = tavrix_compress_bound((size_t)data.len);
    if (bound == 0 || bound > (size_t)PY_SSIZE_T_MAX) {
        PyErr_NoMemory();
        goto done;
    }
    /* Pages of the bound that the stream does not reach are never touched, and the resize
     * at the end gives them back. */
    result = PyBytes_FromStringAndSize(NULL, (Py_ssize_t)bound);
    if (result == NULL) {
        goto done;
    }
    size_t size = 0;
    char* const dst = PyBytes_AS_STRING(result); /* a Python API call: not without the GIL */
    tavrix_status status;
    acquire_lock(context->lock);
    Py_BEGIN_ALLOW_THREADS
    status = tavrix_compress_with(context->encoder, data.buf, (size_t)data.len, dst, bound, &size);
    Py_END_ALLOW_THREADS
    PyThread_release_lock(context->lock);
    if (status != TAVRIX_OK) {
        Py_CLEAR(result);
        raise_status(status);
        goto done;
    }
    if (_PyBytes_Resize(&result, (Py_ssize_t)size) < 0) {
        result = NULL;
    }
done:
    PyBuffer_Release(&data);
    return result;
}

static PyObject* tavrix_decompress_oneshot(PyObject* Py_UNUSED(module), PyObject* args, PyObject* kwargs) {
    static char* keywords[] = {"data", "max_length", NULL};
    Py_buffer data;
    PyObject* max_length_obj = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "y*|O:decompress", keywords, &data, &max_length_obj)) {
        return NULL;
    }
    PyObject* result = NULL;
    size_t limit = SIZE_MAX;
    if (max_length_obj != Py_None) {
        const Py_ssize_t value = PyNumber_AsSsize_t(max_length_obj, PyExc_OverflowError);
        if (value == -1 && PyErr_Occurred()) {
            goto done;
        }
        if (value < 0) {
            PyErr_SetString(PyExc_ValueError, "max_length must be None or a non-negative integer");
            goto done;
        }
        limit = (size_t)value;
    }
    Decompressor* context = (Decompressor*)thread_context(&DecompressorType, DECODER_KEY);
    if (context == NULL) {
        goto done;
    }
    acquire_lock(context->lock);
    tavrix_status reset;
    Py_BEGIN_ALLOW_THREADS
    reset = tavrix_decoder_reset(context->decoder, limit == SIZE_MAX ? TAVRIX_NO_LIMIT : (uint64_t)limit);
    Py_END_ALLOW_THREADS
    if (reset != TAVRIX_OK) {
        PyThread_release_lock(context->lock);
        raise_status(reset);
        goto done;
    }
    /* The library's limit says when the stream holds more than max_length bytes; the output
     * object never needs more room than that. */
    Output out = {NULL, 0, 0, limit};
    tavrix_in_buffer in = {data.buf, (size_t)data.len, 0};
    int status = decode_some(context->decoder, &in, &out, 1);
    if (status == TAVRIX_OK && out.pos == out.limit) {
        /* Output full at max_length: one call with no room tells whether more would come. */
        char none;
        tavrix_out_buffer probe = {&none, 0, 0};
        Py_BEGIN_ALLOW_THREADS
        status = tavrix_decode(context->decoder, &in, &probe, 1);
        Py_END_ALLOW_THREADS
        if (status == TAVRIX_OK) {
            status = TAVRIX_ERROR_OUTPUT_LIMIT;
        }
    }
    PyThread_release_lock(context->lock);
    if (status == PYTHON_ERROR) {
        output_drop(&out);
        goto done;
    }
    if (status != TAVRIX_STREAM_END) {
        output_drop(&out);
        raise_status(status == TAVRIX_OK ? TAVRIX_ERROR_UNEXPECTED_END : status);
        goto done;
    }
    if (in.pos < in.size) {
        output_drop(&out);
        const size_t rest = in.size - in.pos;
        if (is_foreign_after_empty_stream(out.pos, (const unsigned char*)in.src + in.pos, rest)) {
            raise_tavrix_error(TAVRIX_ERROR_INVALID_DATA, NOT_A_STREAM);
            goto done;
        }
        PyObject* text = PyUnicode_FromFormat(
            "%zu %s after the end of the stream (one stream is decoded; Decompressor gives them as unused_data)",
            rest, rest == 1 ? "byte" : "bytes");
        if (text != NULL) {
            raise_tavrix_error(TAVRIX_ERROR_INVALID_DATA, PyUnicode_AsUTF8(text));
            Py_DECREF(text);
        }
        goto done;
    }
    result = output_finish(&out);
    output_drop(&out);
done:
    PyBuffer_Release(&data);
    return result;
}

static PyObject* tavrix_compress_bound_py(PyObject* Py_UNUSED(module), PyObject* arg) {
    const Py_ssize_t size = PyNumber_AsSsize_t(arg, PyExc_OverflowError);
    if (size == -1 && PyErr_Occurred()) {
        return NULL;
    }
    if (size < 0) {
        PyErr_SetString(PyExc_ValueError, "size must not be negative");
        return NULL;
    }
    return PyLong_FromSize_t(tavrix_compress_bound((size_t)size));
}

static PyMethodDef module_methods[] = {
    {"compress", tavrix_compress_oneshot, METH_O,
     "compress(data, /) -> bytes\n\n"
     "Compresses data (any bytes-like object) into one tavrix stream: the bytes the tavrix\n"
     "program writes for the same input."},
    {"decompress", (PyCFunction)(void (*)(void))tavrix_decompress_oneshot, METH_VARARGS | METH_KEYWORDS,
     "decompress(data, max_length=None) -> bytes\n\n"
     "Decodes the one stream that data holds. TavrixError when the stream is damaged, foreign\n"
     "or cut short, when it would decode to more than max_length bytes, and when bytes\n"
     "follow it."},
    {"compress_bound", tavrix_compress_bound_py, METH_O,
     "compress_bound(size, /) -> int\n\nThe largest stream that size bytes of input compress to."},
    {NULL, NULL, 0, NULL},
};

static struct PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    .m_name = "tavrix._tavrix",
    .m_doc = "The compiled part of tavrix: the codec's contexts and one-shot calls (use the tavrix module).",
    .m_size = -1,
    .m_methods = module_methods,
};

static int add_status(PyObject* module, const char* name, int value) {
    return PyModule_AddIntConstant(module, name, value);
}

PyMODINIT_FUNC PyInit__tavrix(void) {
    if (tavrix_version_number() != TAVRIX_VERSION_NUMBER) {
        PyErr_Format(PyExc_ImportError, "libtavrix %s does not match the headers of %s", tavrix_version_string(),
                     TAVRIX_VERSION_STRING);
        return NULL;
    }
    if (PyType_Ready(&CompressorType) < 0 || PyType_Ready(&DecompressorType) < 0) {
        return NULL;
    }
    PyObject* module = PyModule_Create(&module_def);
    if (module == NULL) {
        return NULL;
    }
    TavrixError = PyErr_NewExceptionWithDoc(
        "tavrix.TavrixError",
        "A tavrix stream could not be compressed or decompressed. str() is the library's text\n"
        "(\"invalid data\", \"invalid utf-8 version str\", ...); .status the tavrix.Status code.",
        NULL, NULL);
    ENCODER_KEY = PyUnicode_InternFromString("tavrix._tavrix.encoder");
    DECODER_KEY = PyUnicode_InternFromString("tavrix._tavrix.decoder");
    if (TavrixError == NULL || ENCODER_KEY == NULL || DECODER_KEY == NULL) {
        goto fail;
    }
    Py_INCREF(TavrixError);
    if (PyModule_AddObject(module, "TavrixError", TavrixError) < 0) {
        Py_DECREF(TavrixError);
        goto fail;
    }
    Py_INCREF(&CompressorType);
    if (PyModule_AddObject(module, "Compressor", (PyObject*)&CompressorType) < 0) {
        Py_DECREF(&CompressorType);
        goto fail;
    }
    Py_INCREF(&DecompressorType);
    if (PyModule_AddObject(module, "Decompressor", (PyObject*)&DecompressorType) < 0) {
        Py_DECREF(&DecompressorType);
        goto fail;
    }
    PyObject* header = PyBytes_FromStringAndSize((const char*)STREAM_HEADER, sizeof STREAM_HEADER);
    if (header == NULL) {
        goto fail;
    }
    if (PyModule_AddObject(module, "STREAM_HEADER", header) < 0) { /* steals it only on success */
        Py_DECREF(header);
        goto fail;
    }
    if (PyModule_AddStringConstant(module, "FORMAT_VERSION", TAVRIX_FORMAT_VERSION) < 0 ||
        PyModule_AddStringConstant(module, "LIBRARY_VERSION", tavrix_version_string()) < 0 ||
        PyModule_AddIntConstant(module, "DECODE_INPUT_SIZE", (long)DECODE_INPUT_SIZE) < 0 ||
        add_status(module, "OK", TAVRIX_OK) < 0 || add_status(module, "STREAM_END", TAVRIX_STREAM_END) < 0 ||
        add_status(module, "INVALID_DATA", TAVRIX_ERROR_INVALID_DATA) < 0 ||
        add_status(module, "INVALID_HEADER", TAVRIX_ERROR_INVALID_HEADER) < 0 ||
        add_status(module, "UNEXPECTED_END", TAVRIX_ERROR_UNEXPECTED_END) < 0 ||
        add_status(module, "READ", TAVRIX_ERROR_READ) < 0 || add_status(module, "WRITE", TAVRIX_ERROR_WRITE) < 0 ||
        add_status(module, "OUT_OF_MEMORY", TAVRIX_ERROR_OUT_OF_MEMORY) < 0 ||
        add_status(module, "BAD_ARGUMENT", TAVRIX_ERROR_BAD_ARGUMENT) < 0 ||
        add_status(module, "OUTPUT_LIMIT", TAVRIX_ERROR_OUTPUT_LIMIT) < 0) {
        goto fail;
    }
    return module;
fail:
    Py_DECREF(module);
    return NULL;
}
