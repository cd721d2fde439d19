/*
 * MifareImage.cpp - dump and restore of a MIFARE Classic 1K card through
 * an image file.
 */
#include "MifareImage.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ToolSupport.h"

namespace zel::tools::mifare {

namespace {

/* Key A and key B of a trailer in an image. */
UInt8 *keyField(UInt8 *trailer, UInt8 type) { return trailer + (type == kKeyTypeA ? 0 : 10); }

/* Fills the keys of @p sector's trailer in @p image: the card reads key A
 * back as zeros, and key B too where the access bits hide it. */
void putKeys(Card &card, int sector, const Key *opened, UInt8 *trailer)
{
    memcpy(keyField(trailer, opened->type), opened->bytes, 6);
    UInt8 other = opened->type == kKeyTypeA ? kKeyTypeB : kKeyTypeA;
    if (const Key *k = openingKey(card, sector, other))
        memcpy(keyField(trailer, other), k->bytes, 6);
}

bool writeImage(const char *path, const UInt8 *image)
{
    /* The image holds keys: only its owner may read it, also when it
     * replaces a file that others could. */
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool ok = fchmod(fd, 0600) == 0 && write(fd, image, kImageSize) == static_cast<ssize_t>(kImageSize);
    return close(fd) == 0 && ok;
}

/* Access bits whose inverted copies disagree block a sector for good. */
bool accessBitsConsistent(const UInt8 *trailer)
{
    unsigned c1 = trailer[7] >> 4, c2 = trailer[8] & 0x0F, c3 = trailer[8] >> 4;
    return (~trailer[6] & 0x0F) == c1 && ((~trailer[6] >> 4) & 0x0F) == c2 && (~trailer[7] & 0x0F) == c3;
}

} // namespace

bool readImage(const char *path, std::vector<std::uint8_t> &image)
{
    FILE *f = fopen(path, "rb");
    if (!f)
        return false;
    image.assign(kImageSize + 1, 0);
    size_t n = fread(image.data(), 1, image.size(), f);
    fclose(f);
    if (n != kImageSize) {
        wipe(image.data(), image.size());
        image.clear();
        return false;
    }
    image.resize(kImageSize);
    return true;
}

int dump(Card &card, const std::string &path)
{
    UInt8 image[kImageSize] = {};
    int unreadable = 0;
    for (int sector = 0; sector < kSectors && !stopRequested(); ++sector) {
        UInt8 *data = image + sector * kSectorBlocks * kBlockSize;
        const char *what = "";
        const Key *opened = nullptr;
        Status s = readSector(card, sector * kSectorBlocks, kSectorBlocks, data, what, &opened);
        if (s) {
            printf("sector %2d: unreadable: %s (0x%x)\n", sector, PICC_Status_String(s), s);
            ++unreadable;
            continue;
        }
        if (!path.empty()) {
            putKeys(card, sector, opened, data + (kSectorBlocks - 1) * kBlockSize);
            continue;
        }
        for (int i = 0; i < kSectorBlocks; ++i)
            printBlock(sector * kSectorBlocks + i, data + i * kBlockSize);
    }
    bool written = path.empty() || unreadable == kSectors || writeImage(path.c_str(), image);
    int saved = errno;
    wipe(image, sizeof image);
    if (!written) {
        fprintf(stderr, "%s: mifare: cannot write %s: %s\n", programName(), path.c_str(), strerror(saved));
        return kExitFailed;
    }
    if (unreadable == kSectors)
        return failed("dump: no sector could be read", PICC_Status_String(ERR_PICC_AUTHENTICATION_FAILED),
                      ERR_PICC_AUTHENTICATION_FAILED);
    if (!path.empty())
        printf("dumped %d of %d sectors to %s\n", kSectors - unreadable, kSectors, path.c_str());
    fflush(stdout);
    return kExitOk;
}

/*
 * Writes an image back, sector by sector: the data blocks (never block 0,
 * the manufacturer's), then the trailer, which may change the keys. A
 * trailer is written only where the image holds its key A (a dump of a
 * sector it could not open holds zeros) and consistent access bits, so
 * that a restore cannot lock a sector.
 */
int restore(Card &card, std::vector<std::uint8_t> &image, const std::string &path)
{
    int restored = 0, failures = 0, trailersKept = 0;
    for (int sector = 0; sector < kSectors && !stopRequested(); ++sector) {
        int first = sector == 0 ? 1 : sector * kSectorBlocks;
        int trailer = trailerOf(sector);
        const char *what = "";
        Status s = writeBlocks(card, first, trailer - first, image.data() + first * kBlockSize, what);
        UInt8 *t = image.data() + trailer * kBlockSize;
        static const UInt8 kNoKey[6] = {};
        bool writeTrailer = memcmp(t, kNoKey, sizeof kNoKey) != 0 && accessBitsConsistent(t);
        if (s == 0 && writeTrailer)
            s = writeBlocks(card, trailer, 1, t, what);
        if (s) {
            printf("sector %2d: not restored: %s: %s (0x%x)\n", sector, what, PICC_Status_String(s), s);
            ++failures;
            continue;
        }
        trailersKept += !writeTrailer;
        ++restored;
    }
    wipe(image.data(), image.size());
    printf("restored %d of %d sectors from %s", restored, kSectors, path.c_str());
    if (trailersKept)
        printf(" (%d trailer(s) left as they were: no key A or bad access bits in the image)", trailersKept);
    printf("\n");
    fflush(stdout);
    if (failures)
        return failed("restore: a sector could not be written", PICC_Status_String(ERR_PICC_WRITE_ERR),
                      ERR_PICC_WRITE_ERR);
    return kExitOk;
}

} // namespace zel::tools::mifare
