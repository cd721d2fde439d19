/*
 * Signature.cpp - ink and its encodings. The pictures are drawn by cairo;
 * only the BMP container is written here, from cairo's pixels.
 */
#include "Signature.h"

#include <algorithm>
#include <cairo.h>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "UI.h"

namespace zel::sim {

namespace {

// Turns signature input into ink strokes and then into BMP, PNG or raw bytes. parseSignInput sorts
// the arguments into a size and a source, and encodeSignature takes the resulting SignInput, gets
// strokes from a generator, a points file or a decoded PNG, and picks the encoder. Pictures pass
// between the helpers as cairo surfaces, and whoever receives a surface from drawInk or flattened
// must destroy it. The limit below bounds both sides of a requested size and of a generated
// drawing.
constexpr int kMaxSide = 4096;

// Cairo calls this repeatedly while it writes a PNG, so each chunk goes on the end of the vector
// behind closure. The vector has to be empty before the first call.
cairo_status_t appendBytes(void *closure, const unsigned char *data, unsigned int length)
{
    auto *out = static_cast<std::vector<std::uint8_t> *>(closure);
    out->insert(out->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

// Read position in a PNG held in memory. The bytes are borrowed, so the vector must outlive the
// cairo call that reads from it.
struct PngSource {
    const std::vector<std::uint8_t> *bytes;
    size_t at;
};

cairo_status_t readBytes(void *closure, unsigned char *data, unsigned int length)
{
    auto *src = static_cast<PngSource *>(closure);
    // Cairo expects exactly length bytes or an error, so a truncated PNG fails here before
    // anything is copied.
    if (src->at + length > src->bytes->size())
        return CAIRO_STATUS_READ_ERROR;
    memcpy(data, src->bytes->data() + src->at, length);
    src->at += length;
    return CAIRO_STATUS_SUCCESS;
}

cairo_surface_t *drawInk(const Strokes &ink, int w, int h)
{
    cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    cairo_t *cr = cairo_create(s);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0, 0, 0.35);
    // The pen grows with the box: a height of 300 gives a width of 5, while heights below 90 stay
    // at 1.5 so that thin lines remain visible.
    cairo_set_line_width(cr, std::max(1.5, h / 60.0));
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    for (const Stroke &stroke : ink) {
        if (stroke.empty())
            continue;
        // Whole numbers in cairo lie on the borders between pixels; adding 0.5 aims at the pixel's
        // centre.
        cairo_move_to(cr, stroke[0].first + 0.5, stroke[0].second + 0.5);
        for (size_t i = 1; i < stroke.size(); ++i)
            cairo_line_to(cr, stroke[i].first + 0.5, stroke[i].second + 0.5);
        // A lone point has no segment to stroke. A line of zero length with round caps makes it a
        // dot.
        if (stroke.size() == 1)
            cairo_line_to(cr, stroke[0].first + 0.5, stroke[0].second + 0.5);
        cairo_stroke(cr);
    }
    cairo_destroy(cr);
    // Drawing must be flushed before bmpOf reads the pixel memory directly.
    cairo_surface_flush(s);
    return s;
}

// Appends the low bytes of v, least significant first, whatever the host's byte order: 0x1234 in 2
// bytes becomes 34 12.
void putLE(std::vector<std::uint8_t> &out, std::uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::vector<std::uint8_t> bmpOf(cairo_surface_t *s)
{
    int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    int stride = cairo_image_surface_get_stride(s);
    const unsigned char *pixels = cairo_image_surface_get_data(s);
    // BMP rows are padded to a multiple of 4 bytes: a width of 10 needs 30 bytes of colour and
    // gets (30 + 3) & ~3 = 32.
    int rowBytes = (w * 3 + 3) & ~3;
    std::uint32_t imageSize = static_cast<std::uint32_t>(rowBytes * h);
    std::vector<std::uint8_t> out;
    out.reserve(54 + imageSize);
    out.push_back('B');
    out.push_back('M');
    // The pixels start at offset 54, after a file header of 14 bytes and an info header of 40. The
    // order and width of these fields are the format itself.
    putLE(out, 54 + imageSize, 4);
    putLE(out, 0, 4);
    putLE(out, 54, 4);
    putLE(out, 40, 4);
    putLE(out, static_cast<std::uint32_t>(w), 4);
    putLE(out, static_cast<std::uint32_t>(h), 4); /* positive: rows bottom-up */
    putLE(out, 1, 2);
    putLE(out, 24, 2);
    putLE(out, 0, 4);
    putLE(out, imageSize, 4);
    putLE(out, 2835, 4); /* 72 dpi */
    putLE(out, 2835, 4);
    putLE(out, 0, 4);
    putLE(out, 0, 4);
    // The positive height in the header promises the bottom row first, so the rows are walked
    // backwards. Cairo's stride is in bytes and may differ from rowBytes.
    for (int y = h - 1; y >= 0; --y) {
        const std::uint32_t *row = reinterpret_cast<const std::uint32_t *>(pixels + y * stride);
        for (int x = 0; x < w; ++x) {
            out.push_back(static_cast<std::uint8_t>(row[x]));       /* blue */
            out.push_back(static_cast<std::uint8_t>(row[x] >> 8));  /* green */
            out.push_back(static_cast<std::uint8_t>(row[x] >> 16)); /* red */
        }
        for (int pad = w * 3; pad < rowBytes; ++pad)
            out.push_back(0);
    }
    return out;
}

std::vector<std::uint8_t> rawOf(const Strokes &ink)
{
    std::vector<std::uint8_t> out;
    for (const Stroke &stroke : ink) {
        for (auto [x, y] : stroke) {
            // Clamping to 0xfffe keeps a coordinate from ever reading as the pen-lift marker:
            // 70000 is written as 65534, and a negative value as 0.
            putLE(out, static_cast<std::uint32_t>(std::clamp(x, 0, 0xfffe)), 2);
            putLE(out, static_cast<std::uint32_t>(std::clamp(y, 0, 0xfffe)), 2);
        }
        putLE(out, 0xffff, 2);
        putLE(out, 0xffff, 2);
    }
    return out;
}

/* A picture on white, opaque: transparent parts of a PNG are paper. */
cairo_surface_t *flattened(cairo_surface_t *picture)
{
    // The result is a new surface; the picture passed in stays with the caller, who destroys both.
    cairo_surface_t *flat = cairo_image_surface_create(CAIRO_FORMAT_RGB24, cairo_image_surface_get_width(picture),
                                                       cairo_image_surface_get_height(picture));
    cairo_t *cr = cairo_create(flat);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_source_surface(cr, picture, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(flat);
    return flat;
}

/* The dark pixels of a picture, one stroke per row run, as raw points. */
Strokes inkOf(cairo_surface_t *s)
{
    // Flattening first gives a known pixel layout whatever format the PNG was decoded to, and
    // makes transparent areas count as white.
    cairo_surface_t *img = flattened(s);
    int w = cairo_image_surface_get_width(img), h = cairo_image_surface_get_height(img);
    int stride = cairo_image_surface_get_stride(img);
    const unsigned char *pixels = cairo_image_surface_get_data(img);
    Strokes ink;
    for (int y = 0; y < h; ++y) {
        const std::uint32_t *row = reinterpret_cast<const std::uint32_t *>(pixels + y * stride);
        Stroke run;
        // The loop runs one step past the last pixel, where dark stays false, so that a run
        // touching the right edge is closed too.
        for (int x = 0; x <= w; ++x) {
            bool dark = false;
            if (x < w) {
                std::uint32_t p = row[x];
                // Dark means that the three channels average below 128: 200, 100 and 80 add up to
                // 380, which is under 384.
                dark = ((p >> 16 & 0xff) + (p >> 8 & 0xff) + (p & 0xff)) < 3 * 128;
            }
            if (dark) {
                run.push_back({x, y});
            } else if (!run.empty()) {
                // The two ends describe a horizontal run, so pixels 5 to 9 of a row become two
                // points. A single pixel stays a stroke of one point.
                ink.push_back(run.size() > 1 ? Stroke{run.front(), run.back()} : run);
                run.clear();
            }
        }
    }
    cairo_surface_destroy(img);
    return ink;
}

bool readFile(const std::string &path, std::vector<std::uint8_t> &out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

bool readPoints(const std::string &path, Strokes &out, std::string &why)
{
    std::ifstream in(path);
    if (!in) {
        why = "cannot read " + path;
        return false;
    }
    std::string line;
    Stroke current;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // A blank line ends the stroke, and several in a row add no empty strokes. Counting \r as
        // blank lets files with CRLF line ends work.
        if (line.find_first_not_of(" \t\r") == std::string::npos) {
            if (!current.empty())
                out.push_back(current);
            current.clear();
            continue;
        }
        std::istringstream fields(line);
        int x, y;
        // Text after the two numbers is ignored. The line number in the message counts blank lines
        // as well.
        if (!(fields >> x >> y) || x < 0 || y < 0) {
            why = path + ":" + std::to_string(number) + ": expected \"x y\"";
            return false;
        }
        current.push_back({x, y});
    }
    // The last stroke needs no blank line after it.
    if (!current.empty())
        out.push_back(current);
    if (out.empty()) {
        why = path + " holds no points";
        return false;
    }
    return true;
}

} // namespace

bool parseSignInput(const std::vector<std::string> &args, SignInput &out, std::string &why)
{
    // Starting afresh drops what an earlier call left in out. Within one call, a later size
    // replaces an earlier one.
    out = SignInput();
    for (const std::string &a : args) {
        int w = 0, h = 0;
        char tail = 0;
        // The extra %c tells a size from a file name that begins like one: "400x200" converts two
        // fields, but "400x200.png" converts three and is taken as a file.
        if (sscanf(a.c_str(), "%dx%d%c", &w, &h, &tail) == 2) {
            if (w < 8 || h < 8 || w > kMaxSide || h > kMaxSide) {
                why = "a signature size is from 8x8 to 4096x4096";
                return false;
            }
            out.width = w;
            out.height = h;
            continue;
        }
        std::vector<std::uint8_t> bytes;
        if (!readFile(a, bytes)) {
            why = "cannot read " + a;
            return false;
        }
        out.file = a;
        static const std::uint8_t pngMagic[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
        // The leading bytes decide, not the file's extension; whatever lacks the PNG signature is
        // parsed as a list of points.
        if (bytes.size() >= 8 && memcmp(bytes.data(), pngMagic, 8) == 0) {
            out.source = SignInput::Source::Picture;
            out.png = std::move(bytes);
        } else {
            out.source = SignInput::Source::Points;
            if (!readPoints(a, out.points, why))
                return false;
        }
    }
    return true;
}

Strokes syntheticStrokes(int w, int h)
{
    /* A looping scrawl across three fifths of the box and a flourish under it. */
    Strokes ink;
    Stroke scrawl;
    const double pi = 3.14159265358979;
    for (int i = 0; i <= 120; ++i) {
        double t = i / 120.0;
        // The sine and cosine make five turns while x drifts from 0.12 to 0.74 of the width. The
        // height of the loops shrinks from 0.18 to 0.09 of the box, so the scrawl stays above 0.63
        // of the height and clear of the flourish, which starts at 0.78 and rises to 0.70.
        double x = w * (0.12 + 0.62 * t + 0.04 * std::sin(t * 10 * pi));
        double y = h * (0.45 - 0.18 * std::cos(t * 10 * pi) * (1 - t * 0.5));
        scrawl.push_back({static_cast<int>(x), static_cast<int>(y)});
    }
    ink.push_back(scrawl);
    Stroke flourish;
    for (int i = 0; i <= 40; ++i) {
        double t = i / 40.0;
        flourish.push_back({static_cast<int>(w * (0.15 + 0.7 * t)),
                            static_cast<int>(h * (0.78 - 0.08 * std::sin(t * pi)))});
    }
    ink.push_back(flourish);
    return ink;
}

bool encodeSignature(const SignInput &input, UInt32 format, int w, int h,
                     std::vector<std::uint8_t> &out, Strokes &ink, std::string &why)
{
    // A size given with the input wins over the capture box; a width of 0 means that none was
    // given.
    if (input.width) {
        w = input.width;
        h = input.height;
    }
    w = std::clamp(w, 8, kMaxSide);
    h = std::clamp(h, 8, kMaxSide);
    out.clear();
    cairo_surface_t *picture = nullptr;
    switch (input.source) {
    case SignInput::Source::Synthetic: ink = syntheticStrokes(w, h); break;
    case SignInput::Source::Points: ink = input.points; break;
    case SignInput::Source::Picture: {
        PngSource src{&input.png, 0};
        picture = cairo_image_surface_create_from_png_stream(readBytes, &src);
        // Cairo reports failure through a surface in an error state rather than a null pointer,
        // and that surface has to be destroyed as well.
        if (cairo_surface_status(picture) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(picture);
            why = input.file + " is not a PNG cairo can read";
            return false;
        }
        ink = inkOf(picture);
        break;
    }
    }

    // The raw format needs strokes alone, so no drawing is made for it.
    if (format == UI_SIGCAP_FORMAT_RAW) {
        out = rawOf(ink);
    } else if (picture && format == UI_SIGCAP_FORMAT_PNG) {
        out = input.png; /* the given file, as it is */
    } else {
        /* A picture becomes an opaque bitmap of its own size. */
        cairo_surface_t *s = picture ? flattened(picture) : drawInk(ink, w, h);
        // Any format other than RAW and BMP ends up as PNG here. appendBytes relies on out having
        // been cleared above.
        if (format == UI_SIGCAP_FORMAT_BMP)
            out = bmpOf(s);
        else
            cairo_surface_write_to_png_stream(s, appendBytes, &out);
        cairo_surface_destroy(s);
    }
    if (picture)
        cairo_surface_destroy(picture);
    return true;
}

} // namespace zel::sim
