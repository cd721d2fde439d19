/*
 * MifareImage.h - the whole card in a file and back: zel-picc mifare dump
 * FILE and restore FILE.
 *
 * An image is the card's memory as it is, 64 blocks of 16 bytes, block 0
 * first (the .mfd layout of the MIFARE tools), with the keys that opened
 * each sector in their places in its trailer: the card reads key A back as
 * zeros, and a restore needs it. The file is its owner's only.
 */
#ifndef ZEL_TOOLS_PICC_MIFAREIMAGE_H
#define ZEL_TOOLS_PICC_MIFAREIMAGE_H

#include <cstdint>
#include <string>
#include <vector>

#include "MifareCard.h"

namespace zel::tools::mifare {

constexpr std::size_t kImageSize = kBlocks * kBlockSize;

/* Reads an image of exactly kImageSize bytes. */
bool readImage(const char *path, std::vector<std::uint8_t> &image);

/* Every sector, printed, or (with a @p path) into an image file; a sector
 * no key opens is said and left as zeros. Returns the exit code. */
int dump(Card &card, const std::string &path);

/* Writes @p image (read from @p path) back; wipes it. Returns the exit code. */
int restore(Card &card, std::vector<std::uint8_t> &image, const std::string &path);

} // namespace zel::tools::mifare

#endif
