// SPDX-License-Identifier: GPL-3.0-or-later
/* Measures libpng's write options on photographs: for each zlib level, filter set and strategy,
 * the CPU time to encode every picture given (8-bit RGB, decoded by libjpeg beforehand, not
 * timed) and the total size. What bench/pngoptions.sh prints is the table the PNG writer's
 * defaults were chosen from.
 *
 *   cc -O2 bench/pngoptions.c -lpng -ljpeg -lz -o pngoptions && ./pngoptions a.jpg b.jpg ...
 */
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* jpeglib.h needs stddef.h and stdio.h first. */
#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

// Rows are packed without padding, three bytes a pixel. ReadJpeg allocates the pixels, and main
// keeps them until the process ends, as each combination encodes them again.
typedef struct {
    unsigned char* pixels;
    int width, height;
} Picture;

// Returns 0 when the file cannot be opened. The standard libjpeg error handler ends the process on
// a fatal decoding error, so that case does not come back here.
static int ReadJpeg(const char* path, Picture* out) {
    FILE* f = fopen(path, "rb");
    if (!f) return 0;
    struct jpeg_decompress_struct cinfo;
    struct jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, f);
    jpeg_read_header(&cinfo, TRUE);
    // The colour space must be set after the header is read, which fills in the default, and
    // before decompression starts. The output size is valid only after the start.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    out->width = (int)cinfo.output_width;
    out->height = (int)cinfo.output_height;
    size_t stride = (size_t)out->width * 3;
    out->pixels = malloc(stride * (size_t)out->height);
    // jpeg_read_scanlines advances output_scanline, so the row address is worked out anew each
    // time. A picture 4000 wide has a stride of 12000, and row 2 starts at byte 24000.
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out->pixels + stride * cinfo.output_scanline;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    fclose(f);
    return 1;
}

typedef struct {
    size_t bytes;
} Counter;

// Stands in for writing: libpng hands over each piece of the file, and only its length is added
// up, so no disk time enters the measurement.
static void Count(png_structp png, png_bytep data, png_size_t length) {
    (void)data;
    ((Counter*)png_get_io_ptr(png))->bytes += length;
}

// Without a flush function libpng would use its default one, which treats the io pointer as a
// FILE; here it is a Counter.
static void NoFlush(png_structp png) { (void)png; }

static size_t Encode(const Picture* p, int level, int filters, int strategy) {
    Counter counter = {0};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back here. The picture then counts as 0 bytes.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return 0;
    }
    png_set_write_fn(png, &counter, Count, NoFlush);
    png_set_IHDR(png, info, (png_uint_32)p->width, (png_uint_32)p->height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    // Level, filters and strategy have to be set before the first row is written, since the
    // compressor is set up then.
    png_set_compression_level(png, level);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, filters);
    png_set_compression_strategy(png, strategy);
    png_write_info(png, info);
    // The casts make the offset a size_t product, which a large picture could push past the range
    // of int.
    for (int y = 0; y < p->height; ++y) png_write_row(png, p->pixels + (size_t)y * (size_t)p->width * 3);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return counter.bytes;
}

// Processor time of the whole process, so waiting and other programs do not count.
static double CpuSeconds(void) {
    struct timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s photo.jpg...\n", argv[0]);
        return 2;
    }
    int count = argc - 1;
    Picture* pictures = calloc((size_t)count, sizeof(Picture));
    for (int i = 0; i < count; ++i)
        if (!ReadJpeg(argv[i + 1], &pictures[i])) {
            fprintf(stderr, "cannot read %s\n", argv[i + 1]);
            return 1;
        }
    static const struct {
        const char* name;
        int filters;
    } filterSets[] = {
        {"all (libpng default)", PNG_ALL_FILTERS},
        {"none", PNG_FILTER_NONE},
        {"sub", PNG_FILTER_SUB},
        {"up", PNG_FILTER_UP},
        {"paeth", PNG_FILTER_PAETH},
        {"sub+up+paeth", PNG_FILTER_SUB | PNG_FILTER_UP | PNG_FILTER_PAETH},
    };
    static const struct {
        const char* name;
        int strategy;
    } strategies[] = {{"filtered", Z_FILTERED}, {"default", Z_DEFAULT_STRATEGY}, {"rle", Z_RLE}};
    // Five levels, six filter sets and three strategies give 90 table rows, each encoding all the
    // pictures once.
    static const int levels[] = {1, 2, 3, 4, 6};
    printf("| zlib level | filters | strategy | CPU s | MB |\n|---|---|---|---|---|\n");
    for (size_t l = 0; l < sizeof levels / sizeof *levels; ++l)
        for (size_t f = 0; f < sizeof filterSets / sizeof *filterSets; ++f)
            for (size_t s = 0; s < sizeof strategies / sizeof *strategies; ++s) {
                double start = CpuSeconds();
                size_t bytes = 0;
                for (int i = 0; i < count; ++i)
                    bytes += Encode(&pictures[i], levels[l], filterSets[f].filters, strategies[s].strategy);
                printf("| %d | %s | %s | %.2f | %.1f |\n", levels[l], filterSets[f].name, strategies[s].name,
                       CpuSeconds() - start, (double)bytes / 1e6);
                // Shows each row as soon as it is measured, also when the output goes to a pipe.
                fflush(stdout);
            }
    return 0;
}
