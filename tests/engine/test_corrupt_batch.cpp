// SPDX-License-Identifier: GPL-3.0-or-later
// A batch over a folder of damaged copies of real images: it finishes, writes every file
// the kit can read, lists the others, and stays within a memory bound.
#include "imaging/formattable.h"
#include "imaging/image.h"
#include "support/testsupport.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

TEST(CorruptBatch, FinishesWritesTheReadableAndListsTheRest) {
    testsupport::TempDir dir;
    fs::create_directory(dir.File("in"));
    // Real photographs from ImageMagick's built-in images, in several formats.
    const char* bases[] = {"rose:-resize 300x photo.jpg", "wizard:-resize 200x photo.png", "logo:-resize 240x photo.gif",
                           "rose:-resize 150x photo.bmp", "wizard:-resize 120x photo.tif", "rose: photo.tga",
                           "rose:-resize 90x photo.pcx", "logo:-resize 100x -colorspace gray photo.pgm"};
    std::vector<std::pair<std::string, std::vector<uint8_t>>> originals;
    for (const char* b : bases) {
        std::string line = b;
        auto space = line.rfind(' ');
        std::string name = line.substr(space + 1), input = line.substr(0, space);
        auto colon = input.find(':');
        std::string cmd = "convert " + input.substr(0, colon + 1) + " " + input.substr(colon + 1) + " " +
                          testsupport::ShellQuote(dir.File(name));
        ASSERT_EQ(testsupport::Run(cmd + " 2>&1").exitCode, 0) << cmd;
        originals.push_back({fs::path(name).extension().string(), testsupport::ReadBytes(dir.File(name))});
    }
    // 320 damaged copies: cuts, bit flips and header edits, named with their true extension
    // so that the folder scan takes them.
    uint32_t state = 99;
    auto next = [&] { return state = state * 1103515245u + 12345u; };
    int made = 0;
    for (int round = 0; round < 40; ++round) {
        for (const auto& [ext, bytes] : originals) {
            auto copy = bytes;
            switch (round % 4) {
            case 0: copy.resize(next() % copy.size()); break;
            case 1:
                for (int f = 0; f < 1 + int(next() % 8); ++f) copy[next() % copy.size()] ^= uint8_t(1u << (next() % 8));
                break;
            case 2: // header edits: sizes and fields in the first bytes
                for (int f = 0; f < 4; ++f) copy[next() % std::min<size_t>(copy.size(), 32)] = uint8_t(next());
                break;
            default: copy.insert(copy.begin() + long(next() % copy.size()), 64, uint8_t(next()));
            }
            std::string name = "c" + std::to_string(made++) + (ext == ".pgm" ? ".pcx" : ext);
            testsupport::WriteBytes(dir.File("in/" + name), copy);
        }
    }
    // What the kit itself can read decides what must come out.
    int readable = 0;
    for (const auto& e : fs::directory_iterator(dir.File("in"))) {
        imaging::Image image;
        readable += image.Load(e.path().string(), imaging::FormatFromPath(e.path().string()));
    }
    ASSERT_GT(readable, 0);
    ASSERT_LT(readable, made);
    // A 2 GB address-space limit for the whole batch (AddressSanitizer reserves far more
    // address space than it uses, so its builds run without the limit).
#if defined(__SANITIZE_ADDRESS__)
    const std::string limit;
#else
    const std::string limit = "ulimit -v 2000000; ";
#endif
    auto r = testsupport::Run(limit + "env HOME=/nonexistent " +
                              testsupport::ShellQuote(testsupport::BinDir() + "/lumenstack-batch") + " convert -q -f png -o " +
                              testsupport::ShellQuote(dir.File("out")) + " " + testsupport::ShellQuote(dir.File("in")) + " 2>&1");
    EXPECT_EQ(r.exitCode, 1);
    size_t written = 0;
    for (const auto& e : fs::directory_iterator(dir.File("out"))) written += e.is_regular_file();
    EXPECT_EQ(int(written), readable) << r.output;
    // every unreadable file is listed with a reason
    size_t listed = 0;
    for (size_t at = r.output.find(": error: cannot read: "); at != std::string::npos;
         at = r.output.find(": error: cannot read: ", at + 1))
        ++listed;
    EXPECT_EQ(int(listed), made - readable);
}

TEST(CorruptBatch, TinyFilesThatUnfoldIntoHugePicturesKeepTheProcessUnderAGigabyte) {
    // Each file passes every per-picture limit, yet decoding it would hold more than a
    // gigabyte at once: a JPEG 2000 codestream of 8192 x 8192 in three components (the
    // library keeps 32 bits a sample, our pixels come beside), and an interlaced RGBA PNG of
    // 12000 x 12000 (staged whole before it is split into pixels and alpha). The process
    // budget refuses both before the buffers are made.
    testsupport::TempDir dir;
    fs::create_directory(dir.File("in"));
    const std::string j2k = dir.File("small.j2k");
    ASSERT_EQ(testsupport::Run("convert -size 16x16 xc:red -depth 8 " + testsupport::ShellQuote(j2k) + " 2>&1").exitCode, 0);
    std::vector<uint8_t> bytes = testsupport::ReadBytes(j2k);
    ASSERT_GT(bytes.size(), 42u);
    ASSERT_EQ(bytes[41], 3) << "three components";
    // SIZ: FF4F FF51 Lsiz Rsiz Xsiz Ysiz XOsiz YOsiz XTsiz YTsiz, big-endian; one tile.
    for (size_t at : {size_t(8), size_t(12), size_t(24), size_t(28)})
        for (int k = 0; k < 4; ++k) bytes[at + size_t(k)] = uint8_t(8192u >> (24 - 8 * k));
    testsupport::WriteBytes(dir.File("in/unfolds.j2k"), bytes);

    const std::string makePng = R"(import struct, sys, zlib
W = H = 12000
def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
deflate = zlib.compressobj(9)
idat = []
for x0, y0, dx, dy in [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]:
    row = bytes(1 + 4 * ((W - x0 + dx - 1) // dx))
    for _ in range((H - y0 + dy - 1) // dy):
        idat.append(deflate.compress(row))
idat.append(deflate.flush())
sys.stdout.buffer.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', W, H, 8, 6, 0, 0, 1)) +
                        chunk(b'IDAT', b''.join(idat)) + chunk(b'IEND', b''))
)";
    const std::string png = dir.File("in/unfolds.png");
    ASSERT_EQ(testsupport::Run("/usr/bin/python3 -c " + testsupport::ShellQuote(makePng) + " > " + testsupport::ShellQuote(png)).exitCode, 0);
    ASSERT_LT(fs::file_size(png), 2'000'000u);

    // A picture of ordinary size in the same batch is written all the same.
    ASSERT_EQ(testsupport::Run("convert -size 3000x2000 gradient:red-blue " + testsupport::ShellQuote(dir.File("in/fine.png"))).exitCode, 0);

    // The batch runs under an address-space limit of 1 GiB (AddressSanitizer reserves far more
    // address space than it uses, so its builds run without it), and its peak resident size,
    // as the kernel counts it, is read by a parent that only waits for it.
#if defined(__SANITIZE_ADDRESS__)
    const std::string limit;
#else
    const std::string limit = "ulimit -v 1048576; ";
#endif
    const std::string measure = R"(import resource, subprocess, sys
done = subprocess.run(sys.argv[1:], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
sys.stdout.write(done.stdout)
print('exit', done.returncode)
print('peak-kb', resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)
)";
    auto r = testsupport::Run(limit + "env HOME=/nonexistent /usr/bin/python3 -c " + testsupport::ShellQuote(measure) + " " +
                              testsupport::ShellQuote(testsupport::BinDir() + "/lumenstack-batch") + " convert -f jpg -o " +
                              testsupport::ShellQuote(dir.File("out")) + " " + testsupport::ShellQuote(dir.File("in")));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("exit 1\n"), std::string::npos) << r.output;
    for (const char* name : {"unfolds.j2k", "unfolds.png"}) {
        const size_t at = r.output.find(name);
        ASSERT_NE(at, std::string::npos) << r.output;
        const std::string line = r.output.substr(at, r.output.find('\n', at) - at);
        EXPECT_NE(line.find("not enough memory"), std::string::npos) << r.output;
    }
    EXPECT_TRUE(fs::exists(dir.File("out/fine.jpg"))) << r.output;
    const size_t peakAt = r.output.find("peak-kb ");
    ASSERT_NE(peakAt, std::string::npos) << r.output;
    const long peakKb = std::stol(r.output.substr(peakAt + 8));
    EXPECT_LT(peakKb, 1024L * 1024L) << r.output;
}
