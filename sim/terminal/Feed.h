/*
 * Feed.h - what the page of zel-terminal is told: the screen as the UI
 * daemon draws it, the screens the run has shown, the terminal's outputs,
 * the reader's state, and a log of every command and event.
 *
 * The daemons hand their state over under their own locks, so the handing
 * over only copies; a thread of the feed draws the picture, and when it
 * differs from the last one the screen gets a new number, joins the
 * history and is announced. Every announcement is one Server-Sent Event
 * message with a sequence number; a page that falls too far behind is
 * told to start over. When the application that drew last has ended, its
 * last screen is kept apart, so that the outcome of a run stays in view
 * after the next one has drawn over it. Memory is bounded: the last 200
 * screens, the last 500 log entries, the last 256 messages.
 */
#ifndef ZEL_SIM_TERMINAL_FEED_H
#define ZEL_SIM_TERMINAL_FEED_H

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "Activity.h"
#include "Reader.h"
#include "Screen.h"
#include "UiDaemon.h"

namespace zel::sim {

class Feed {
public:
    static constexpr size_t kHistoryLimit = 200;
    static constexpr size_t kLogLimit = 500;
    static constexpr size_t kMessageLimit = 256;

    /* From the daemons' watchers, under their locks: copies only. */
    void screenChanged(const Screen &screen, const UiDaemon::Waits &waits);
    void readerChanged(const ReaderView &view);
    /* From any daemon thread. */
    void activity(const Activity &activity);

    /* How often the renderer looks whether the application that drew last
     * still runs. */
    static constexpr std::chrono::milliseconds kEndCheck{250};

    /* Draws and announces the screens handed over, and keeps the last
     * screen of an application that ended; runs on a thread of its own. */
    void runRenderer();
    /* Draws the zoomed pictures pages asked for (screenPng), one at a
     * time, at a lower priority than the daemons and the page's requests;
     * runs on a thread of its own. */
    void runDrawer();
    /* Ends every stream. */
    void close();

    /* JSON documents of the page's interface. */
    std::string stateJson() const;
    std::string logJson() const;
    std::string historyJson() const;
    /* The screen now, drawn at @p scale (1 to 4), handed to @p done: at
     * once when it is drawn already, else from the drawing thread. One
     * drawing of a screen at a zoom serves every page that asked for it
     * meanwhile; a page never gets a screen older than the one shown when
     * it asked. Empty before the first screen and once the feed closed. */
    using Picture = std::function<void(const std::vector<std::uint8_t> &png)>;
    void screenPng(int scale, Picture done);
    /* One screen of the history (as first drawn); false when it is gone. */
    bool historyPng(std::uint64_t number, std::vector<std::uint8_t> &png) const;

    /* The stream: appends the messages after @p seq to @p out in the
     * event-stream format, without waiting, and moves @p seq on. False
     * once the feed is closed. */
    bool takeMessages(std::uint64_t &seq, std::string &out);
    /* Calls @p wake once, from any thread (under the feed's lock: it must
     * only hand over), when there is a message after @p seq or the feed
     * closed: at once if there is already. */
    void whenMessage(std::uint64_t seq, std::function<void()> wake);
    std::uint64_t lastSequence() const;

private:
    struct Shown {
        std::uint64_t number;
        std::string time;
        std::vector<std::uint8_t> png;
    };
    struct Message {
        std::uint64_t seq;
        std::string text;
    };

    void publish(const char *event, const std::string &data);
    void wakeStreams();
    void checkEnded();
    std::string stateJsonLocked() const;

    mutable std::mutex lock;
    std::condition_variable pending;
    std::vector<std::function<void()>> streamWakes; /* one a stream at most */
    bool closed = false;

    /* Handed over by the UI daemon, not drawn yet. */
    std::optional<Screen> nextScreen;
    UiDaemon::Waits nextWaits;

    /* Drawn. */
    std::optional<Screen> screen;
    UiDaemon::Waits waits;
    std::uint64_t screenNumber = 0;
    std::deque<Shown> history;
    /* The screen now at each zoom a page asked for (2x to 4x; 1x is the
     * history's): drawn once for each screen, whatever a page asks. */
    struct Scaled {
        std::uint64_t number = 0;
        std::vector<std::uint8_t> png;
    };
    static constexpr int kMaxScale = 4;
    std::array<Scaled, kMaxScale + 1> scaled;
    /* Pages waiting for a zoomed picture: at most one a connection. */
    struct Waiter {
        int scale;
        std::uint64_t number; /* the screen shown when it asked */
        Picture done;
    };
    std::vector<Waiter> waiters;
    std::condition_variable toDraw;

    /* The process of the UI client whose command came last, until it ends;
     * then its last screen, drawn, with the texts on it. */
    pid_t drawingPid = 0;
    std::optional<Shown> ended;
    std::optional<Screen> endedScreen;

    ReaderView reader;
    std::deque<std::string> log; /* entries as JSON objects */
    std::uint64_t logCount = 0;

    std::deque<Message> messages;
    std::uint64_t sequence = 0;
};

} // namespace zel::sim

#endif
