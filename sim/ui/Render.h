/*
 * Render.h - drawing the screen model with cairo: the PNG picture of the
 * screen, and the text measurements the model needs to lay text out the
 * way the picture shows it.
 */
#ifndef ZEL_SIM_UI_RENDER_H
#define ZEL_SIM_UI_RENDER_H

#include <cstdint>
#include <string>
#include <vector>

#include "Screen.h"

namespace zel::sim {

/* Image files named by commands are looked up here when not absolute. */
void setImageDirectory(const std::string &dir);
std::string resolveImage(const std::string &name);
/* The size of a PNG file cairo can read; false for anything else. */
bool pictureSize(const std::string &name, int &w, int &h);

struct TextExtent {
    int width, height;
};
TextExtent measureText(const std::string &text, Font font, FontSize size);

/* Breaks @p text into lines no wider than @p width. False when a single
 * word is wider than that. Explicit newlines are kept. */
bool wrapText(const std::string &text, Font font, FontSize size, int width, std::vector<std::string> &lines);

/* Writes the screen as it looks now to a PNG file. */
bool renderPng(const Screen &screen, const std::string &path, std::string &why);
/* The same picture in memory, @p scale (1 to 4) device pixels to a screen
 * pixel, for displays that zoom without blurring the text. */
std::vector<std::uint8_t> renderPngData(const Screen &screen, int scale);

} // namespace zel::sim

#endif
