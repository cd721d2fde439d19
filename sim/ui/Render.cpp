/*
 * Render.cpp - the screen drawn with cairo's image surfaces and its text
 * API (fonts through fontconfig). Objects are drawn in the order they were
 * shown; a picture that cannot be read is drawn as a labelled box.
 */
#include "Render.h"

#include "UID.h"

#include <algorithm>
#include <cairo.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <png.h>
#include <zlib.h>
#include <chrono>
#include <sstream>

namespace zel::sim {

namespace {

// Prefix that resolveImage() puts before relative file names. While it is empty, names are used
// just as given.
std::string imageDirectory;

// The remainder picks the family and setFont() picks the weight, so fonts 0 to 2 are the three
// families in normal weight and 3 to 5 the same three in bold. Font 4, for example, gives 4 % 3 =
// 1, serif, in bold.
const char *familyOf(Font font)
{
    switch (font % 3) {
    case 1: return "DejaVu Serif";
    case 2: return "DejaVu Sans Mono";
    default: return "DejaVu Sans";
    }
}

// Both measureText() and drawLabel() select their font here. If one of them chose it differently,
// wrapped lines would no longer match the width they are drawn at.
void setFont(cairo_t *cr, Font font, FontSize size)
{
    cairo_select_font_face(cr, familyOf(font), CAIRO_FONT_SLANT_NORMAL,
                           font >= 3 ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, fontPixels(size));
}

// Takes 0xRRGGBB and ignores the bits above the low 24. 0x2060C0 becomes 32/255 red, 96/255 green
// and 192/255 blue.
void setColor(cairo_t *cr, UInt32 rgb)
{
    cairo_set_source_rgb(cr, (rgb >> 16 & 0xff) / 255.0, (rgb >> 8 & 0xff) / 255.0, (rgb & 0xff) / 255.0);
}

/* A scratch context for measuring, one a thread (cairo contexts are not
 * shared between threads), given back when its thread ends: the page's
 * drawing thread comes and goes with its feed. */
cairo_t *measuringContext()
{
    struct Scratch {
        cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
        cairo_t *cr = cairo_create(surface);
        ~Scratch()
        {
            cairo_destroy(cr);
            cairo_surface_destroy(surface);
        }
    };
    thread_local Scratch scratch;
    return scratch.cr;
}

/* Draws @p text in @p box, vertically centred: left aligned unless the
 * TextFlag bits of @p flags centre it or align it right. */
void drawLabel(cairo_t *cr, const std::string &text, const Box &box, Font font, FontSize size, UInt32 flags)
{
    // The font has to be set before the extents are read, since cairo measures with whatever font
    // is current.
    setFont(cr, font, size);
    cairo_text_extents_t ext;
    cairo_text_extents(cr, text.c_str(), &ext);
    cairo_font_extents_t fe;
    cairo_font_extents(cr, &fe);
    // The 3 pixels kept free here and on the right are the 6 that measureText() adds to a width
    // and drawParagraph() takes off its box.
    double x = box.x + 3;
    if (flags & kTextCentred)
        x = box.x + (box.w - ext.x_advance) / 2;
    else if (flags & kTextRightAligned)
        x = box.x + box.w - ext.x_advance - 3;
    // cairo places text by its baseline. With a box 20 high, ascent 12 and descent 4, the baseline
    // lies 14 below the top and the text spans 2 to 18. The font's extents are used, not the
    // text's, so labels with and without descenders sit at the same height.
    double y = box.y + (box.h + fe.ascent - fe.descent) / 2;
    cairo_move_to(cr, x, y);
    cairo_show_text(cr, text.c_str());
}

void labelledBox(cairo_t *cr, const Box &b, const std::string &label)
{
    cairo_set_source_rgb(cr, 0.93, 0.93, 0.93);
    cairo_rectangle(cr, b.x + 0.5, b.y + 0.5, b.w - 1, b.h - 1);
    // Preserving the path lets the stroke below outline the same rectangle; a plain fill would
    // discard it.
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 0.45, 0.45, 0.45);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    cairo_move_to(cr, b.x, b.y);
    cairo_line_to(cr, b.x + b.w, b.y + b.h);
    cairo_move_to(cr, b.x + b.w, b.y);
    cairo_line_to(cr, b.x, b.y + b.h);
    cairo_stroke(cr);
    cairo_set_source_rgb(cr, 0.15, 0.15, 0.15);
    // A long label is cut off at the box edge. The clip is part of the saved state, so the restore
    // lifts it again for whatever is drawn next.
    cairo_save(cr);
    cairo_rectangle(cr, b.x, b.y, b.w, b.h);
    cairo_clip(cr);
    drawLabel(cr, label, b, 0, 2, kTextCentred);
    cairo_restore(cr);
    // The path is not part of what cairo_restore() brings back, and showing text leaves a current
    // point behind, so it is dropped here.
    cairo_new_path(cr);
}

// Draws at the picture's own size unless both w and h are given; then each axis is stretched
// separately and proportions may change. On false nothing has been drawn, and the callers put a
// labelledBox() in its place.
bool drawPicture(cairo_t *cr, const std::string &name, int x, int y, int w = 0, int h = 0)
{
    // On failure cairo still returns a surface object, one that carries an error status. Hence the
    // status check instead of a null check, and the destroy on both paths.
    cairo_surface_t *img = cairo_image_surface_create_from_png(resolveImage(name).c_str());
    bool ok = cairo_surface_status(img) == CAIRO_STATUS_SUCCESS;
    if (ok) {
        cairo_save(cr);
        // Moving before scaling keeps x and y in screen pixels. Both must precede
        // cairo_set_source_surface(), which ties the picture to the transformation in force at
        // that moment. A 640 pixel wide picture drawn with w = 320 is scaled by 0.5.
        cairo_translate(cr, x, y);
        if (w && h)
            cairo_scale(cr, static_cast<double>(w) / cairo_image_surface_get_width(img),
                        static_cast<double>(h) / cairo_image_surface_get_height(img));
        cairo_set_source_surface(cr, img, 0, 0);
        // Paint has no bounds of its own, but outside the picture the source is transparent, so
        // the rest of the screen is left as it was.
        cairo_paint(cr);
        cairo_restore(cr);
    }
    cairo_surface_destroy(img);
    return ok;
}

/* The colours an object is drawn in: its own, or the display's. */
struct Colours {
    UInt32 fg, bg;
};

Colours coloursOf(const Screen &screen, const Object &o)
{
    if (o.customColors)
        return {o.fg, o.bg};
    return {screen.fg, screen.bg};
}

void fillBox(cairo_t *cr, const Box &b)
{
    cairo_rectangle(cr, b.x, b.y, b.w, b.h);
    cairo_fill(cr);
}

/* A one-pixel line inside the box: the half-pixel offset keeps it sharp. */
void strokeFrame(cairo_t *cr, const Box &b)
{
    cairo_rectangle(cr, b.x + 0.5, b.y + 0.5, b.w - 1, b.h - 1);
    cairo_stroke(cr);
}

/* Texts and amounts; an amount shows its currency unless that is "n". */
void drawText(cairo_t *cr, const Object &o, Colours c)
{
    // Without colours of its own a text paints no background, so whatever lies beneath shows
    // through.
    if (o.customColors) {
        setColor(cr, c.bg);
        fillBox(cr, o.box);
    }
    // An amount "5.00" with currency "EUR" is shown as "EUR 5.00"; with an empty currency it stays
    // bare as well.
    std::string shown = o.text;
    if (o.kind == Kind::Amount && o.currency != "n" && !o.currency.empty())
        shown = o.currency + " " + o.text;
    setColor(cr, c.fg);
    drawLabel(cr, shown, o.box, o.font, o.fontSize, o.flags);
}

/* As many wrapped lines as fit the box whole. */
void drawParagraph(cairo_t *cr, const Object &o, Colours c)
{
    const Box &b = o.box;
    std::vector<std::string> lines;
    // The 6 pixels are drawLabel()'s two side margins. The result is ignored: a word too wide for
    // the box still gets its line and is drawn past the edge.
    wrapText(o.text, o.font, o.fontSize, b.w - 6, lines);
    setColor(cr, c.fg);
    int lh = Screen::lineHeight(o.fontSize);
    // At font size 2 a line is 16 pixels high, so a box of 40 holds two lines: 32 fits, 48 does
    // not. Giving a line its own box lets the alignment flags work line by line.
    for (size_t i = 0; i < lines.size() && static_cast<int>((i + 1) * lh) <= b.h; ++i)
        drawLabel(cr, lines[i], Box{b.x, b.y + static_cast<int>(i) * lh, b.w, lh}, o.font, o.fontSize, o.flags);
}

/* A rounded box with its caption centred; greyed while not sensitive. */
void drawButton(cairo_t *cr, const Object &o, Colours c)
{
    const Box &b = o.box;
    // An integer division: a button 20 high gets corners of radius 5, and from 24 on the radius
    // stays at 6.
    double r = std::min(6, b.h / 4);
    // Starts the outline without a current point, so no stray line leads to the first arc. The
    // arcs run clockwise from the top right corner, and cairo joins one to the next with the
    // straight sides.
    cairo_new_sub_path(cr);
    cairo_arc(cr, b.x + b.w - r, b.y + r, r, -1.5708, 0);
    cairo_arc(cr, b.x + b.w - r, b.y + b.h - r, r, 0, 1.5708);
    cairo_arc(cr, b.x + r, b.y + b.h - r, r, 1.5708, 3.14159);
    cairo_arc(cr, b.x + r, b.y + r, r, 3.14159, 4.71239);
    cairo_close_path(cr);
    if (o.customColors)
        setColor(cr, c.bg);
    else
        cairo_set_source_rgb(cr, 0.86, 0.89, 0.95);
    cairo_fill_preserve(cr);
    setColor(cr, o.sensitive ? c.fg : 0x999999);
    cairo_set_line_width(cr, 1.5);
    cairo_stroke(cr);
    drawLabel(cr, o.text, b, o.font, o.fontSize, kTextCentred);
}

/* The side of a checkbox's or a radio button's mark. */
int markSide(const Box &b)
{
    // A box lower than 18 pixels shrinks the mark to its height.
    return std::min(b.h, 18);
}

void drawCheckbox(cairo_t *cr, const Object &o, Colours c)
{
    const Box &b = o.box;
    int side = markSide(b);
    double cy = b.y + b.h / 2.0;
    setColor(cr, c.fg);
    cairo_rectangle(cr, b.x + 1.5, cy - side / 2.0, side - 3, side - 3);
    cairo_stroke(cr);
    if (!o.checked)
        return;
    cairo_set_line_width(cr, 2);
    // With a side of 18 the tick runs from (4, 0) down to (9, 5) and up to (15, -7), measured from
    // the box's left edge and its vertical middle.
    cairo_move_to(cr, b.x + 4, cy);
    cairo_line_to(cr, b.x + side / 2.0, cy + side / 2.0 - 4);
    cairo_line_to(cr, b.x + side - 3, cy - side / 2.0 + 2);
    cairo_stroke(cr);
}

void drawRadio(cairo_t *cr, const Object &o, Colours c)
{
    const Box &b = o.box;
    int side = markSide(b);
    double cy = b.y + b.h / 2.0;
    setColor(cr, c.fg);
    // A side of 18 gives a ring of radius 7.5 and, when checked, a dot of radius 4.5 inside it.
    cairo_arc(cr, b.x + side / 2.0, cy, side / 2.0 - 1.5, 0, 6.2832);
    cairo_stroke(cr);
    if (o.checked) {
        cairo_arc(cr, b.x + side / 2.0, cy, side / 4.0, 0, 6.2832);
        cairo_fill(cr);
    }
    drawLabel(cr, o.text, Box{b.x + side + 2, b.y, b.w - side - 2, b.h}, o.font, o.fontSize, kTextLeftAligned);
}

/* Input fields always draw in their own colours; the field with the focus
 * shows a blue border whether or not it asked for one. */
void drawInput(cairo_t *cr, const Screen &screen, const Object &o)
{
    // The object stores the caller's flags as one word; the union gives access to the single bits.
    FieldFlags flags;
    flags.word = o.flags;
    // The focus is optional: while it is unset the comparison is false for any id.
    bool focused = screen.focus == o.id;
    setColor(cr, o.bg);
    fillBox(cr, o.box);
    if (flags.bits.borderOn || focused) {
        setColor(cr, focused ? 0x2060C0 : o.borderColor);
        strokeFrame(cr, o.box);
    }
    setColor(cr, o.fg);
    UInt32 align = flags.bits.isRightJustified ? kTextRightAligned : kTextLeftAligned;
    drawLabel(cr, o.value, o.box, o.font, o.fontSize, align);
}

/* The bar's thumb is as tall, and as far down, as the share of the items
 * in view and above it. */
void drawScrollBar(cairo_t *cr, const Object &list, int visible)
{
    const Box &b = list.box;
    cairo_set_source_rgb(cr, 0.85, 0.85, 0.85);
    cairo_rectangle(cr, b.x + b.w - 8, b.y, 8, b.h);
    cairo_fill(cr);
    double share = std::min(1.0, static_cast<double>(visible) / list.items.size());
    double top = static_cast<double>(list.topLine) / list.items.size();
    cairo_set_source_rgb(cr, 0.45, 0.45, 0.45);
    cairo_rectangle(cr, b.x + b.w - 7, b.y + top * b.h, 6, share * b.h);
    cairo_fill(cr);
}

/* The lines in view from the top line on, the selected one highlighted. */
void drawList(cairo_t *cr, const Screen &screen, const Object &o, Colours c)
{
    const Box &b = o.box;
    listFlags flags = listFlagsOf(o);
    int lh = Screen::lineHeight(o.fontSize);
    // Text boxes and the highlight end before the scroll bar, which is drawn last.
    int textWidth = b.w - (flags.bits.scrollBarOn ? kScrollBarRoom : 0);
    if (flags.bits.borderListOn) {
        setColor(cr, c.fg);
        strokeFrame(cr, b);
    }
    // This is at least 1, so a box lower than one line still shows an item. The loop's second
    // condition stops at the end of a list that does not fill its box.
    int visible = screen.visibleLines(o);
    for (int i = 0; i < visible && o.topLine + i < static_cast<int>(o.items.size()); ++i) {
        int index = o.topLine + i;
        Box line{b.x, b.y + i * lh, textWidth, lh};
        // With nothing selected the value is -1, which matches no index.
        if (index == o.selected) {
            cairo_set_source_rgb(cr, 0.20, 0.40, 0.75);
            fillBox(cr, line);
            cairo_set_source_rgb(cr, 1, 1, 1);
        } else {
            setColor(cr, c.fg);
        }
        drawLabel(cr, o.items[index].text, line, o.font, o.fontSize, kTextLeftAligned);
    }
    // An empty list gets no bar, which also keeps drawScrollBar() from dividing by zero.
    if (flags.bits.scrollBarOn && !o.items.empty())
        drawScrollBar(cr, o, visible);
}

/* Rectangles draw in their fill colour, filled or as an outline. */
void drawRectangle(cairo_t *cr, const Object &o)
{
    setColor(cr, o.fill);
    if (o.flags & kRectangleOutlineOnly)
        strokeFrame(cr, o.box);
    else
        fillBox(cr, o.box);
}

/* A white pad with a signing line, and the ink once there is some. */
void drawSignature(cairo_t *cr, const Object &o)
{
    const Box &b = o.box;
    cairo_set_source_rgb(cr, 1, 1, 1);
    fillBox(cr, b);
    cairo_set_source_rgb(cr, 0.5, 0.5, 0.5);
    strokeFrame(cr, b);
    cairo_move_to(cr, b.x + 10, b.y + b.h * 0.8);
    cairo_line_to(cr, b.x + b.w - 10, b.y + b.h * 0.8);
    cairo_stroke(cr);
    cairo_set_source_rgb(cr, 0, 0, 0.35);
    cairo_set_line_width(cr, 2);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    for (const Stroke &s : o.strokes) {
        // The first point is read below, so a stroke without points has to be skipped.
        if (s.empty())
            continue;
        cairo_move_to(cr, b.x + s[0].first, b.y + s[0].second);
        // The first point is visited twice on purpose of the path: a stroke of a single point
        // becomes a zero-length line, which the round cap turns into a visible dot.
        for (auto [x, y] : s)
            cairo_line_to(cr, b.x + x, b.y + y);
        cairo_stroke(cr);
    }
}

void drawObject(cairo_t *cr, const Screen &screen, const Object &o)
{
    Colours c = coloursOf(screen, o);
    /* No path of the previous object may run into this one's. */
    cairo_new_path(cr);
    // Buttons, ticks and signatures leave a thicker line behind, so the width is set back before
    // the next object.
    cairo_set_line_width(cr, 1);
    switch (o.kind) {
    case Kind::Text:
    case Kind::Amount: drawText(cr, o, c); break;
    case Kind::Paragraph: drawParagraph(cr, o, c); break;
    case Kind::Button: drawButton(cr, o, c); break;
    case Kind::Checkbox: drawCheckbox(cr, o, c); break;
    case Kind::Radio: drawRadio(cr, o, c); break;
    case Kind::Input: drawInput(cr, screen, o); break;
    case Kind::List: drawList(cr, screen, o, c); break;
    case Kind::Rectangle: drawRectangle(cr, o); break;
    case Kind::Image:
        if (!drawPicture(cr, o.text, o.box.x, o.box.y))
            labelledBox(cr, o.box, o.text);
        break;
    case Kind::Symbol:
        labelledBox(cr, o.box, "sym " + std::to_string(o.symbolType) + "/" + std::to_string(o.symbolId));
        break;
    case Kind::Signature: drawSignature(cr, o); break;
    }
}

} // namespace

void setImageDirectory(const std::string &dir)
{
    imageDirectory = dir;
}

// With the directory "/img", "logo.png" becomes "/img/logo.png", while "/tmp/logo.png" stays as it
// is. Both drawPicture() and pictureSize() look names up here, so they read the same file.
std::string resolveImage(const std::string &name)
{
    if (name.empty() || name[0] == '/' || imageDirectory.empty())
        return name;
    return imageDirectory + "/" + name;
}

// Reads the whole picture to learn its size. On false w and h keep the caller's values, which
// drawScreen() uses for its defaults.
bool pictureSize(const std::string &name, int &w, int &h)
{
    cairo_surface_t *img = cairo_image_surface_create_from_png(resolveImage(name).c_str());
    bool ok = cairo_surface_status(img) == CAIRO_STATUS_SUCCESS;
    if (ok) {
        w = cairo_image_surface_get_width(img);
        h = cairo_image_surface_get_height(img);
    }
    cairo_surface_destroy(img);
    return ok;
}

TextExtent measureText(const std::string &text, Font font, FontSize size)
{
    cairo_t *cr = measuringContext();
    setFont(cr, font, size);
    cairo_text_extents_t ext;
    cairo_text_extents(cr, text.c_str(), &ext);
    // Rounds up to whole pixels and adds the margins: an advance of 40.2 gives 41 + 6 = 47. The
    // height depends on the font size alone, not on the text.
    return TextExtent{static_cast<int>(ext.x_advance + 0.999) + 6, Screen::lineHeight(size)};
}

// Fills lines greedily, word by word. Runs of blanks shrink to one space, an empty line in the
// text stays as an empty line, and an empty text gives no lines. Even when the result is false,
// all the text is in the lines.
bool wrapText(const std::string &text, Font font, FontSize size, int width, std::vector<std::string> &lines)
{
    lines.clear();
    std::istringstream paragraphs(text);
    std::string paragraph;
    bool fits = true;
    while (std::getline(paragraphs, paragraph)) {
        std::istringstream words(paragraph);
        std::string word, line;
        while (words >> word) {
            // The margins are taken off again, so the width is compared with the bare text and
            // callers must subtract margins themselves.
            if (measureText(word, font, size).width - 6 > width)
                fits = false;
            std::string candidate = line.empty() ? word : line + " " + word;
            // The check for an empty line keeps a too wide word from pushing a blank line ahead of
            // itself.
            if (!line.empty() && measureText(candidate, font, size).width - 6 > width) {
                lines.push_back(line);
                line = word;
            } else {
                line = candidate;
            }
        }
        lines.push_back(line);
    }
    return fits;
}

namespace {

/* The screen as it looks now, @p scale device pixels to a screen pixel. */
cairo_surface_t *drawScreen(const Screen &screen, int scale)
{
    cairo_surface_t *surface =
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, screen.width * scale, screen.height * scale);
    cairo_t *cr = cairo_create(surface);
    // From here on drawing code works in screen pixels whatever the scale. Text is drawn at the
    // larger size rather than enlarged afterwards.
    cairo_scale(cr, scale, scale);
    setColor(cr, screen.bg);
    cairo_paint(cr);
    if (!screen.background.empty() && !drawPicture(cr, screen.background, 0, 0, screen.width, screen.height))
        labelledBox(cr, Box{screen.width - 120, 0, 120, 16}, "bg " + screen.background);
    for (const Object &o : screen.objects)
        drawObject(cr, screen, o);
    // Asked once, so the size, the picture and the fallback box below concern the same slide.
    // Being drawn last, the slide covers the objects.
    std::string slide = screen.currentSlide(std::chrono::steady_clock::now());
    if (!slide.empty()) {
        // Size of the fallback box for a slide whose own size cannot be read.
        int w = 96, h = 72;
        pictureSize(slide, w, h);
        if (!drawPicture(cr, slide, screen.slideShow.x, screen.slideShow.y))
            labelledBox(cr, Box{screen.slideShow.x, screen.slideShow.y, w, h}, slide);
    }
    // Only the context ends here; the surface passes to the caller, who must destroy it.
    cairo_destroy(cr);
    return surface;
}

void appendPng(png_structp png, png_bytep data, size_t length)
{
    auto *out = static_cast<std::vector<std::uint8_t> *>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

/* Encoding, not drawing, is what a picture costs: cairo's writer spends
 * nineteen parts in twenty of a 4x screen in libpng's adaptive filters
 * and zlib's default search. A screen is large areas of one colour and
 * sharp text: unfiltered rows and runs of equal bytes (Z_RLE) make a file
 * a seventh larger in a quarter of the time. False when libpng failed;
 * only plain locals live here, since its errors return by longjmp. */
bool encodePng(cairo_surface_t *surface, std::vector<std::uint8_t> *out)
{
    cairo_surface_flush(surface);
    const unsigned char *pixels = cairo_image_surface_get_data(surface);
    int width = cairo_image_surface_get_width(surface), height = cairo_image_surface_get_height(surface);
    int stride = cairo_image_surface_get_stride(surface);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, out, appendPng, nullptr);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_compression_strategy(png, Z_RLE);
    png_write_info(png, info);
    /* RGB24 is a native-endian word of 0x00RRGGBB per pixel. */
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    png_set_bgr(png);
    png_set_filler(png, 0, PNG_FILLER_AFTER);
#else
    png_set_filler(png, 0, PNG_FILLER_BEFORE);
#endif
    for (int y = 0; y < height; ++y)
        png_write_row(png, pixels + static_cast<size_t>(y) * static_cast<size_t>(stride));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

bool renderPng(const Screen &screen, const std::string &path, std::string &why)
{
    std::vector<std::uint8_t> png = renderPngData(screen, 1);
    FILE *f = png.empty() ? nullptr : fopen(path.c_str(), "wb");
    bool written = f && fwrite(png.data(), 1, png.size(), f) == png.size();
    if (f && fclose(f) != 0)
        written = false;
    if (!written)
        why = "cannot write " + path + ": " + (png.empty() ? "the picture could not be made" : strerror(errno));
    return written;
}

std::vector<std::uint8_t> renderPngData(const Screen &screen, int scale)
{
    std::vector<std::uint8_t> png;
    cairo_surface_t *surface = drawScreen(screen, std::clamp(scale, 1, 4));
    if (!encodePng(surface, &png))
        png.clear();
    cairo_surface_destroy(surface);
    return png;
}

} // namespace zel::sim
