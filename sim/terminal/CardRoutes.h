/*
 * CardRoutes.h - the card files behind zel-terminal's tray: the one it
 * holds, another loaded from the person's computer or switched back to,
 * and a card added or changed from the page.
 *
 *   GET  /api/cards       {file, files, cards: [{name, type, uid, uidLength, parts}]}
 *   POST /api/card-file   {name, text} loads a file; {name} switches to one loaded before
 *   POST /api/card        {card, replace?, keep?} adds a card, or puts it in the place
 *                         of the card named replace; keep names the parts of that card
 *                         it keeps ("uid", "apdu", "frames", "mifare")
 *
 * Every change is read as a card file is, by the same loader, and a
 * refusal names the place of the fault as it does; a change refused
 * changes nothing. The files live in memory only; a terminal started
 * without one gets "cards.json" for the first card added. What the page is told
 * of a card holds no secret: the identifier is masked (but for the last
 * byte of one of four bytes or more), and of the responders and the MIFARE memory (keys, blocks, APDU
 * answers) only that they are there.
 */
#ifndef ZEL_SIM_TERMINAL_CARDROUTES_H
#define ZEL_SIM_TERMINAL_CARDROUTES_H

#include <mutex>
#include <string>
#include <vector>

#include "Reader.h"

namespace zel::sim {

class CardRoutes {
public:
    struct Reply {
        int status = 200;
        std::string body; /* JSON on success, else the reason */
    };

    explicit CardRoutes(Reader &tray) : reader(tray) {}

    /* Takes the file the reader was started with, already read by it. */
    bool start(const std::string &path, std::string &why);

    /* GET /api/cards */
    std::string cardsJson() const;
    /* POST /api/ACTION; false when ACTION is not one of the card routes. */
    bool post(const std::string &action, const std::string &body, Reply &reply);

    /* "••••••F6": a card identifier as the page may show it; the last
     * byte only of an identifier of kShownFrom bytes or more. */
    static constexpr size_t kShownFrom = 4;
    static std::string maskedId(const ByteString &uid);

private:
    struct File {
        std::string name, text;
    };
    static constexpr size_t kMaxFiles = 16;

    Reply loadFile(const std::string &name, const std::string *text);
    Reply putCard(const std::string &body);
    std::string cardsJsonLocked() const;

    Reader &reader;
    mutable std::mutex lock;
    std::vector<File> files;
    int current = -1;
};

} // namespace zel::sim

#endif
