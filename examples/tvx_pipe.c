/* tvx_pipe: compresses standard input to standard output with libtavrix's push API, or, with
 * -d, decompresses. A sketch of the streaming loop: feed input in pieces, take output as it
 * comes, and finish once the input has ended.
 *
 *   cc tvx_pipe.c $(pkg-config --cflags --libs tavrix) -o tvx_pipe
 *   ./tvx_pipe < notes.txt > notes.tvx && ./tvx_pipe -d < notes.tvx > notes.txt
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <tavrix/tavrix.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

int main(int argc, char** argv) {
    const int decode = argc > 1 && strcmp(argv[1], "-d") == 0;
    /* The library's recommended buffer sizes; any size works. */
    const size_t in_size = decode ? tavrix_decode_in_size() : tavrix_encode_in_size();
    const size_t out_size = decode ? tavrix_decode_out_size() : tavrix_encode_out_size();
    unsigned char* in_buf = malloc(in_size);
    unsigned char* out_buf = malloc(out_size);
    tavrix_encoder* enc = NULL;
    tavrix_decoder* dec = NULL;
    tavrix_status s = in_buf == NULL || out_buf == NULL ? TAVRIX_ERROR_OUT_OF_MEMORY
                      : decode                          ? tavrix_decoder_create(&dec, TAVRIX_NO_LIMIT)
                                                        : tavrix_encoder_create(&enc, TAVRIX_THREADS_AUTO);
#ifdef _WIN32
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    while (s >= 0 && s != TAVRIX_STREAM_END) {
        tavrix_in_buffer in = {in_buf, fread(in_buf, 1, in_size, stdin), 0};
        const int last = feof(stdin) || ferror(stdin);
        /* Until this piece is taken and the output is drained; with `last` set, the same
           piece goes back until the stream ends (the encoder may take part of it a call). */
        do {
            tavrix_out_buffer out = {out_buf, out_size, 0};
            s = decode ? tavrix_decode(dec, &in, &out, last) : tavrix_encode(enc, &in, &out, last);
            if (fwrite(out_buf, 1, out.pos, stdout) != out.pos) s = TAVRIX_ERROR_WRITE;
            if (s < 0 || (out.pos < out.size && in.pos == in.size)) break;
        } while (s != TAVRIX_STREAM_END);
        if (ferror(stdin)) s = TAVRIX_ERROR_READ;
        if (last && s == TAVRIX_OK) s = TAVRIX_ERROR_UNEXPECTED_END;
    }
    tavrix_encoder_free(enc);
    tavrix_decoder_free(dec);
    free(in_buf);
    free(out_buf);
    if (fflush(stdout) != 0 && s >= 0) s = TAVRIX_ERROR_WRITE;
    if (s < 0) {
        fprintf(stderr, "tvx_pipe: %s\n", tavrix_status_text(s));
        return 1;
    }
    return 0;
}
