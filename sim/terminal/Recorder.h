/*
 * Recorder.h - a session on zel-terminal's page, recorded as a test.
 *
 *   GET  /api/record         {recording, steps, program}: a recording under way, and
 *                            the program a new one names unless told otherwise
 *   POST /api/record         {program: [WORD, ...]} starts a recording (anew)
 *   POST /api/record-stop    {exit?: N} ends it: {recording, test, why, command}
 *
 * Every action of the person at the terminal reaches the server, so the
 * server records: before each one, what the screen showed and what the
 * application waited for; after it succeeded, what was done. What is
 * kept never holds a secret: cards by their names only (never an
 * identifier, a key or an APDU), typed card data by their lengths only.
 *
 * On stop the recording becomes a pytest module through the converter of
 * the Python package (python3 -m zel.record), so that there is one
 * converter; where Python or the package is missing, the page gets the
 * recording and the command that converts it, and why. The converter runs
 * as the server does (root, often) on what the page sent: by the
 * interpreter's whole path, from /, with an environment of its own and no
 * directory on its module path that the starter did not name absolutely.
 */
#ifndef ZEL_SIM_TERMINAL_RECORDER_H
#define ZEL_SIM_TERMINAL_RECORDER_H

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct json_object;

namespace zel::sim {

class CardRoutes;
class Feed;

class Recorder {
public:
    static constexpr size_t kMaxSteps = 2000;
    /* The bytes a recording keeps in all, as its JSON text: what a screen
     * showed is copied into every step, and a screen may hold a great deal
     * of text. Stop's memory and its reply stay a few times this. */
    static constexpr size_t kMaxBytes = 1024 * 1024;
    static constexpr size_t kMaxWords = 32, kMaxWordLength = 256;
    /* The signature points a recording keeps in all; a signature beyond
     * them is kept as "a signature", which the test draws as one stroke. */
    static constexpr size_t kMaxPoints = 50000;
    /* Keys typed for one wait make one step, of this many keys at most. */
    static constexpr size_t kMaxKeys = 256;
    /* How long the converter may take. */
    static constexpr std::chrono::seconds kConvertLimit{20};

    struct Reply {
        int status = 200;
        std::string body; /* JSON on success, else the reason */
    };

    /* The interpreter the package zel is installed for. */
    static const char *const kDefaultPython;

    /* cardPath: the card file zel-terminal was started with (may be empty);
     * program: what a recording runs unless the page names another;
     * python: the interpreter of the converter. */
    Recorder(Feed &feed, CardRoutes *cards, const std::string &cardPath, std::vector<std::string> program,
             std::string python = kDefaultPython);
    ~Recorder();

    /* GET /api/record */
    std::string statusJson() const;
    /* POST /api/record */
    Reply start(json_object *body);
    /* POST /api/record-stop */
    Reply stop(json_object *body);

    /* One action of the person, taken before it is carried out, and kept
     * by done() once it succeeded. Typed card data leave their lengths only. */
    struct Step {
        std::string screen, waiting, kind;
        size_t points = 0; /* of a signature */
        json_object *step = nullptr; /* screen, waiting, action */
        Step() = default;
        Step(const Step &) = delete;
        Step &operator=(const Step &) = delete;
        ~Step();
    };
    std::unique_ptr<Step> before(const std::string &action, json_object *body);
    void done(std::unique_ptr<Step> step);

    /* The pytest module of a recording, from PYTHON -m zel.record; false
     * with the reason when it cannot be made. */
    static bool convert(const std::string &python, const std::string &recording, std::string &test,
                        std::string &why);

private:
    Feed &feed;
    CardRoutes *cards;
    std::string cardPath;
    std::vector<std::string> defaultProgram;
    std::string python;

    mutable std::mutex lock;
    bool recording = false;
    bool truncated = false;
    size_t points = 0;
    size_t bytes = 0;
    json_object *session = nullptr; /* program, cards, steps */
};

} // namespace zel::sim

#endif
