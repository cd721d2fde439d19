/*
 * Signature.h - the signatures the simulated UI daemon hands out.
 *
 * A signature is ink (strokes of points, in the coordinates of its box)
 * encoded in the format a capture asks for:
 *   BMP  a 24-bit uncompressed Windows bitmap of the box, black ink on white;
 *   PNG  the same picture as a PNG (cairo writes it);
 *   RAW  the points: per point two little-endian UInt16, x then y, and the
 *        pair FFFF FFFF where the pen lifts (after every stroke).
 * The ink comes from a synthetic stroke, from a text file of points ("x y"
 * per line, a blank line lifts the pen) or from a PNG picture (whose dark
 * pixels become the points of a raw signature).
 */
#ifndef ZEL_SIM_UI_SIGNATURE_H
#define ZEL_SIM_UI_SIGNATURE_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "BaseTypes.h"

namespace zel::sim {

using Stroke = std::vector<std::pair<int, int>>;
using Strokes = std::vector<Stroke>;

/* One "sign" of the control channel. */
struct SignInput {
    enum class Source { Synthetic, Points, Picture };
    Source source = Source::Synthetic;
    int width = 0, height = 0; /* a size of its own; 0: the capture box's */
    std::string file;
    Strokes points;                  /* Points */
    std::vector<std::uint8_t> png;   /* Picture: the file's bytes */
};

/* Reads "sign [WxH] [FILE]" arguments; false with a reason. */
bool parseSignInput(const std::vector<std::string> &args, SignInput &out, std::string &why);

/* A signature-like stroke that fills a box of @p w by @p h. */
Strokes syntheticStrokes(int w, int h);

/* Encodes @p input for a box of @p w by @p h in @p format
 * (UI_SIGCAP_FORMAT_*). @p ink receives the strokes to show on screen. */
bool encodeSignature(const SignInput &input, UInt32 format, int w, int h,
                     std::vector<std::uint8_t> &out, Strokes &ink, std::string &why);

} // namespace zel::sim

#endif
