/*
 * CardRoutes.h - the card files behind zel-terminal's tray: the one it
 * was started with, others loaded from the person's computer or switched
 * back to, and cards added or changed from the page.
 *
 *   GET  /api/cards       {file, files, types}: the tray's file, the files loaded, and
 *                         the card types ({code, name, word?}: CardTypes.h)
 *   POST /api/card-file   {name, text} loads a file; {name} switches to one loaded before
 *   POST /api/card        {card, replace?, keep?} adds a card, or puts it in the place
 *                         of the card named replace; keep names the parts of that card
 *                         it keeps ("uid", "apdu", "frames", "mifare")
 *
 * The cards themselves reach the page with the reader's state
 * (ReaderView.h). A file is kept as the configuration the loader read it
 * into, never again as text: switching back hands the reader a copy, and
 * a card added is read alone, by the loader's rules for a card, and goes
 * into the file and the reader; a change refused changes nothing. The
 * files live in memory only; a terminal started without one gets
 * "cards.json" for the first card added.
 *
 * What the page can grow is bounded in bytes (of the JSON it sent): a
 * file takes cards from the page up to kMaxFileBytes, and the files
 * loaded from the page with the cards added to any file hold at most
 * kMaxPageBytes together; 16 files at most. A file from the page never
 * takes the name of the file the terminal started with: a recording names
 * that one by its path, and must find in it what the tray held.
 */
#ifndef ZEL_SIM_TERMINAL_CARDROUTES_H
#define ZEL_SIM_TERMINAL_CARDROUTES_H

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Reader.h"

struct json_object;

namespace zel::sim {

class CardRoutes {
public:
    struct Reply {
        int status = 200;
        std::string body; /* JSON on success, else the reason */
    };
    /* The tray's file: its name (empty: none), and whether it is the one
     * the terminal was started with. */
    struct Tray {
        std::string file;
        bool startedWith = false;
    };

    static constexpr std::size_t kMaxFiles = 16;
    static constexpr std::size_t kMaxFileBytes = 256 * 1024;
    static constexpr std::size_t kMaxPageBytes = 1024 * 1024;

    explicit CardRoutes(Reader &tray) : reader(tray) {}

    /* Takes the file the reader was started with, as the loader read it. */
    void start(const std::string &path, ReaderConfig config);

    /* GET /api/cards */
    std::string cardsJson() const;
    /* POST /api/card-file and /api/card, with the body parsed. */
    Reply cardFile(json_object *body);
    Reply card(json_object *body);

    Tray tray() const;

private:
    struct File {
        std::string name;
        ReaderConfig config;
        std::size_t bytes = 0;                     /* its text as loaded, with the cards added */
        std::map<std::string, std::size_t> added;  /* the bytes of each card added from the page */
        bool startedWith = false;
    };

    Reply loadFile(const std::string &name, const std::string *text);
    std::string cardsJsonLocked() const;

    Reader &reader;
    mutable std::mutex lock;
    std::vector<File> files;
    int current = -1;
    std::size_t pageBytes = 0; /* of the files loaded from the page, and the cards added */
};

} // namespace zel::sim

#endif
