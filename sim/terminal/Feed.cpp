/*
 * Feed.cpp - pictures, history, state, log and the message stream.
 */
#include "Feed.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <json-c/json.h>
#include <sys/resource.h>
#include <unistd.h>

#include "CardMasks.h"
#include "Json.h"
#include "Render.h"
#include "UID.h"
#include "WireNames.h"

namespace zel::sim {

namespace {

// Local time of day with milliseconds cut, not rounded: 45999999 ns gives ".045". localtime_r
// fills a local buffer, so threads calling this at once do not share one.
std::string clockTime()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    char text[48];
    snprintf(text, sizeof text, "%02d:%02d:%02d.%03ld", local.tm_hour, local.tm_min, local.tm_sec,
             now.tv_nsec / 1000000);
    return text;
}

/* What a screen reader would say of the screen: its texts and captions,
 * never what was typed into a field. */
Json textsOf(const Screen &s)
{
    Json texts = Json::array();
    for (const Object &o : s.objects) {
        switch (o.kind) {
        // The currency "n" stands for none, and the number is given alone; otherwise "EUR" and
        // "5.00" become "EUR 5.00".
        case Kind::Amount: texts.push(o.currency == "n" ? o.text : o.currency + " " + o.text); break;
        case Kind::Text:
        case Kind::Paragraph:
        case Kind::Button:
        case Kind::Checkbox:
        case Kind::Radio:
            if (!o.text.empty())
                texts.push(o.text);
            break;
        default: break;
        }
    }
    return texts;
}

/* The capture the user's signature goes to: a waiting one-shot capture
 * first, else the newest started one without a signature. */
const Object *captureFor(const Screen &s, const UiDaemon::Waits &w)
{
    // Walks from the back, because the newest object is the last in the list.
    for (auto it = s.objects.rbegin(); it != s.objects.rend(); ++it) {
        if (it->kind != Kind::Signature || it->isSigned)
            continue;
        // While a one-shot capture is being waited for, only one-shot objects qualify; otherwise
        // only the others do. A one-shot object nobody waits for is therefore passed over.
        if (it->oneShot ? w.signatures > 0 : w.signatures == 0)
            return &*it;
    }
    return nullptr;
}

// The order of the tests is the precedence: a reader that polls and also watches for removal is
// shown as polling.
const char *readerActivity(const ReaderView &r)
{
    if (r.polling)
        return "polling";
    if (r.prePolling)
        return "pre-poll detection";
    if (r.watchingRemoval)
        return "watching for removal";
    return "idle";
}

const char *daemonName(Daemon d)
{
    return d == Daemon::Ui ? "ui" : "picc";
}

/* The process of a UI client, from its queue's name (the prefix and the
 * process id in eight hexadecimal digits); 0 when it is not one. */
pid_t uiClientPid(const std::string &queue)
{
    constexpr size_t kPrefix = sizeof UI_CLIENT_QUEUE_PREFIX - 1;
    // The length test comes first, so the substr below always has its eight digits.
    if (queue.size() < kPrefix + 8 || queue.compare(0, kPrefix, UI_CLIENT_QUEUE_PREFIX) != 0)
        return 0;
    std::string digits = queue.substr(kPrefix, 8);
    // Only lower-case digits are accepted. Checking them before stoul means it cannot throw, and
    // eight of them fit an unsigned long: "000004d2" gives process 1234.
    if (digits.find_first_not_of("0123456789abcdef") != std::string::npos)
        return 0;
    return static_cast<pid_t>(std::stoul(digits, nullptr, 16));
}

} // namespace

// Only stores the newest screen and wakes runRenderer(), so the caller never waits for drawing. A
// screen not yet picked up is overwritten: of several quick changes, the last one is drawn.
void Feed::screenChanged(const Screen &s, const UiDaemon::Waits &w)
{
    std::lock_guard<std::mutex> guard(lock);
    nextScreen = s;
    nextWaits = w;
    pending.notify_all();
}

void Feed::readerChanged(const ReaderView &view)
{
    std::lock_guard<std::mutex> guard(lock);
    reader = view;
    publish("state", stateJsonLocked());
}

void Feed::activity(const Activity &a)
{
    // The detail of a UI command is matched as a client's queue name. The process found is the one
    // checkEnded() watches; any other detail leaves the previous one in place.
    if (a.kind == Activity::Kind::Command && a.daemon == Daemon::Ui)
        if (pid_t pid = uiClientPid(a.detail)) {
            std::lock_guard<std::mutex> guard(lock);
            drawingPid = pid;
        }
    Json entry;
    entry.set("time", clockTime()).set("daemon", daemonName(a.daemon));
    switch (a.kind) {
    case Activity::Kind::Command:
        entry.set("kind", "command")
            .set("name", zel::commandLabel(a.daemon, static_cast<std::int32_t>(a.code)))
            .set("status", zel::statusName(a.daemon, a.status))
            .set("code", static_cast<std::int64_t>(a.status));
        break;
    case Activity::Kind::Event:
        entry.set("kind", "event").set("name", zel::eventName(a.daemon, a.code)).set("detail", a.detail);
        break;
    case Activity::Kind::Beep:
        entry.set("kind", "beep")
            .set("duration", static_cast<std::int64_t>(a.duration))
            .set("frequency", static_cast<std::int64_t>(a.frequency));
        break;
    // Card numbers are masked before the text reaches the stored log or the stream, as both keep
    // and send the entry as it is here.
    case Activity::Kind::Echo: entry.set("kind", "echo").set("detail", redactCardNumbers(a.detail)); break;
    }
    // The entry is built without the lock, but numbered, stored and published in one hold of it,
    // so the log and the stream have the same order. The number goes on counting when old entries
    // are dropped.
    std::lock_guard<std::mutex> guard(lock);
    entry.set("n", static_cast<std::int64_t>(++logCount));
    std::string text = entry.text();
    log.push_back(text);
    if (log.size() > kLogLimit)
        log.pop_front();
    publish("log", text);
}

void Feed::runRenderer()
{
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
        // Wakes for a screen, for close(), or after kEndCheck with neither, which is what gives
        // checkEnded() its regular turn.
        pending.wait_for(guard, kEndCheck, [this] { return closed || nextScreen; });
        if (closed)
            return;
        /* A screen still to be drawn may be the application's last. */
        if (!nextScreen) {
            checkEnded();
            continue;
        }
        // Moving the value out leaves the optional engaged, so the reset is needed, or the loop
        // would draw an emptied screen next. Both happen before the lock is released, so a screen
        // that arrives during drawing is kept for the next round.
        Screen s = std::move(*nextScreen);
        nextScreen.reset();
        UiDaemon::Waits w = nextWaits;
        // Drawing is the slow part; without the lock, the daemons can report and pages can be
        // answered meanwhile.
        guard.unlock();
        std::vector<std::uint8_t> png = renderPngData(s, 1);
        guard.lock();
        // Pictures are compared by their PNG bytes. A redraw that looks the same gets no number
        // and no history entry, but the state is still published, since what the application waits
        // for may have changed.
        bool newPicture = history.empty() || history.back().png != png;
        // The screen and its history entry are set in the same hold of the lock. screenPng()
        // relies on this: once there is a screen, history.back() exists.
        screen = std::move(s);
        waits = w;
        if (newPicture) {
            history.push_back({++screenNumber, clockTime(), std::move(png)});
            if (history.size() > kHistoryLimit)
                history.pop_front();
            Json shown;
            shown.set("number", static_cast<std::int64_t>(screenNumber)).set("time", history.back().time);
            publish("screen", shown.text());
        }
        publish("state", stateJsonLocked());
    }
}

/* kill(pid, 0) finds a process without touching it. A process that has
 * ended but is not reaped yet still counts as running. */
void Feed::checkEnded()
{
    // Only ESRCH means the process is gone; a failure such as EPERM still proves that it exists.
    // errno is read only after kill has failed.
    if (!drawingPid || !screen || history.empty() || kill(drawingPid, 0) == 0 || errno != ESRCH)
        return;
    // Cleared so that the end is reported once; the next command from a UI client sets it again.
    drawingPid = 0;
    // A copy, because the history drops its oldest entries. endedScreen is set along with it, and
    // stateJsonLocked() dereferences that whenever ended is set.
    ended = history.back();
    endedScreen = screen;
    publish("state", stateJsonLocked());
}

// Ends both loops, runRenderer() and runDrawer(), and wakes the waiting streams, whose next
// takeMessages() then returns false.
void Feed::close()
{
    std::lock_guard<std::mutex> guard(lock);
    closed = true;
    pending.notify_all();
    toDraw.notify_all();
    wakeStreams();
}

// Call with the lock held. The message is stored in the form of a server-sent event, which an
// empty line ends, so data must not contain a line break. Old messages are dropped beyond
// kMessageLimit; takeMessages() notices the gap by the sequence numbers.
void Feed::publish(const char *event, const std::string &data)
{
    messages.push_back({++sequence, std::string("id: ") + std::to_string(sequence) + "\nevent: " + event +
                                        "\ndata: " + data + "\n\n"});
    if (messages.size() > kMessageLimit)
        messages.pop_front();
    wakeStreams();
}

std::string Feed::stateJson() const
{
    std::lock_guard<std::mutex> guard(lock);
    return stateJsonLocked();
}

// The caller holds the lock. Until a first screen is drawn, the screen number is 0 and the members
// describing the screen are absent, while the reader's part is there in any case.
std::string Feed::stateJsonLocked() const
{
    Json state;
    state.set("screen", static_cast<std::int64_t>(screenNumber));
    if (screen) {
        const Screen &s = *screen;
        state.set("width", static_cast<std::int64_t>(s.width))
            .set("height", static_cast<std::int64_t>(s.height))
            .set("texts", textsOf(s));
        Json waiting;
        waiting.set("event", waits.events > 0)
            .set("touch", waits.touches > 0)
            .set("signature", waits.signatures > 0)
            .set("pan", waits.cards > 0);
        state.set("waiting", std::move(waiting));
        if (const Object *c = captureFor(s, waits)) {
            Json box;
            box.set("id", static_cast<std::int64_t>(c->id))
                .set("x", static_cast<std::int64_t>(c->box.x))
                .set("y", static_cast<std::int64_t>(c->box.y))
                .set("w", static_cast<std::int64_t>(c->box.w))
                .set("h", static_cast<std::int64_t>(c->box.h))
                .set("format", static_cast<std::int64_t>(c->sigFormat));
            state.set("capture", std::move(box));
        } else {
            state.setNull("capture");
        }
        Json outputs;
        Json leds = Json::array();
        for (int i = 0; i < 8; ++i) {
            // An LED is listed when it is in the mask or lit. A mask of 0x03 with a status of 0x04
            // lists 0 and 1 as off and 2 as on.
            if (!(s.ledMask >> i & 1) && !(s.ledStatus >> i & 1))
                continue;
            Json led;
            led.set("number", static_cast<std::int64_t>(i)).set("on", (s.ledStatus >> i & 1) != 0);
            leds.push(std::move(led));
        }
        Json virtualLeds = Json::array();
        for (const auto &[number, status] : s.virtualLeds) {
            Json led;
            led.set("number", static_cast<std::int64_t>(number)).set("status", static_cast<std::int64_t>(status));
            virtualLeds.push(std::move(led));
        }
        outputs.set("leds", std::move(leds))
            .set("virtualLeds", std::move(virtualLeds))
            .set("backlight", static_cast<std::int64_t>(s.backlight))
            .set("contrast", static_cast<std::int64_t>(s.contrast))
            .set("beeps", static_cast<std::int64_t>(s.buzzes));
        state.set("outputs", std::move(outputs));
    }
    Json r;
    Json cards = Json::array();
    for (const ReaderView::CardView &c : reader.cards) {
        Json card;
        Json parts = Json::array();
        for (auto [has, part] : {std::pair{c.apdu, "apdu"}, {c.frames, "frames"}, {c.mifare, "mifare"}})
            if (has)
                parts.push(part);
        card.set("name", c.name)
            .set("type", static_cast<std::int64_t>(c.type))
            .set("uid", c.uid)
            .set("uidLength", static_cast<std::int64_t>(c.uidLength))
            .set("parts", std::move(parts))
            .set("inField", c.inField)
            .set("active", c.active);
        cards.push(std::move(card));
    }
    if (ended) {
        Json last;
        last.set("screen", static_cast<std::int64_t>(ended->number)).set("time", ended->time);
        last.set("texts", textsOf(*endedScreen));
        state.set("ended", std::move(last));
    } else {
        state.setNull("ended");
    }
    r.set("activity", readerActivity(reader)).set("cards", std::move(cards));
    state.set("reader", std::move(r));
    return state.text();
}

std::string Feed::logJson() const
{
    std::lock_guard<std::mutex> guard(lock);
    std::string out = "[";
    // The entries are JSON text already and are only joined. The comma depends on the length:
    // after the opening bracket alone, out is one character long.
    for (const std::string &e : log)
        out += (out.size() > 1 ? "," : "") + e;
    return out + "]";
}

std::string Feed::historyJson() const
{
    Json list = Json::array();
    std::lock_guard<std::mutex> guard(lock);
    for (const Shown &s : history) {
        Json shown;
        shown.set("number", static_cast<std::int64_t>(s.number)).set("time", s.time);
        list.push(std::move(shown));
    }
    return list.text();
}

// Calls done at once when the picture exists, else leaves it to runDrawer(), so done may run on
// either thread. In both cases it runs without the lock.
void Feed::screenPng(int scale, Picture done)
{
    std::unique_lock<std::mutex> guard(lock);
    const std::vector<std::uint8_t> *drawn = nullptr;
    static const std::vector<std::uint8_t> kNone;
    // An empty picture is the answer when there is nothing to draw. The range test must stay ahead
    // of the use of scale as an index into scaled below.
    if (closed || !screen || scale < 1 || scale > kMaxScale)
        drawn = &kNone;
    else if (scale == 1)
        drawn = &history.back().png;
    else if (scaled[scale].number == screenNumber)
        drawn = &scaled[scale].png;
    if (!drawn) {
        // The number noted is the oldest screen this request accepts; a picture of a later one
        // serves it as well.
        waiters.push_back({scale, screenNumber, std::move(done)});
        toDraw.notify_one();
        return;
    }
    // drawn points into data the lock protects, and once it is released the renderer may drop or
    // replace that picture.
    std::vector<std::uint8_t> copy = *drawn;
    guard.unlock();
    done(copy);
}

// Draws the zoomed pictures that screenPng() queued; scale 1 comes straight from the renderer's
// history. On Linux the priority set by thread id applies to this thread alone.
void Feed::runDrawer()
{
    /* Behind the daemons' threads and the page's answers: a zoomed picture
     * is worth less than a key press. */
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
        toDraw.wait(guard, [this] { return closed || !waiters.empty(); });
        if (closed) {
            // Taken out of the list so that the callbacks are destroyed after the unlock, not
            // while the lock is held.
            std::vector<Waiter> dropped = std::move(waiters);
            guard.unlock();
            return; /* the connections waiting close with their answers */
        }
        /* The zoom asked for longest ago, drawn from the screen now, serves
         * every page of that zoom that waits for this screen or an older one. */
        int scale = waiters.front().scale;
        // The cached picture may already be of this screen, and then it is handed out without
        // drawing. The screen exists here, because screenPng() queues nobody before there is one.
        if (scaled[scale].number != screenNumber) {
            Screen copy = *screen;
            // Noted before the unlock, as the renderer may move on during drawing. If screen 8
            // arrives while 7 is drawn, the result is stored as 7, and a request for 8 stays
            // queued for the next round.
            std::uint64_t number = screenNumber;
            guard.unlock();
            std::vector<std::uint8_t> png = renderPngData(copy, scale);
            guard.lock();
            scaled[scale] = {number, std::move(png)};
        }
        std::vector<Picture> ready;
        std::erase_if(waiters, [&](Waiter &w) {
            if (w.scale != scale || w.number > scaled[scale].number)
                return false;
            ready.push_back(std::move(w.done));
            return true;
        });
        std::vector<std::uint8_t> png = scaled[scale].png;
        // The callbacks run without the lock, so they may call back into the feed and a slow one
        // holds up no other thread.
        guard.unlock();
        for (Picture &done : ready)
            done(png);
        guard.lock();
    }
}

// Returns false, with png untouched, for a number never given out or already dropped from the
// history.
bool Feed::historyPng(std::uint64_t number, std::vector<std::uint8_t> &png) const
{
    std::lock_guard<std::mutex> guard(lock);
    for (const Shown &s : history)
        if (s.number == number) {
            png = s.png;
            return true;
        }
    /* The last screen of an application that ended outlives the history. */
    if (ended && ended->number == number) {
        png = ended->png;
        return true;
    }
    return false;
}

// Appends to out what came after seq and moves seq forward. False means the feed is closed and the
// stream should end; true with out unchanged means there is nothing new yet.
bool Feed::takeMessages(std::uint64_t &seq, std::string &out)
{
    std::lock_guard<std::mutex> guard(lock);
    if (closed)
        return false;
    if (sequence == seq)
        return true;
    // With 50 as the oldest message kept, a page that has seen 49 misses nothing, but one at 48
    // has lost 49 and is told to start over. seq then jumps to the newest, as the page fetches the
    // rest itself.
    if (!messages.empty() && messages.front().seq > seq + 1) {
        /* Messages were lost to this page: it fetches everything anew. */
        out += "event: reset\ndata: {}\n\n";
        seq = sequence;
        return true;
    }
    for (const Message &m : messages)
        if (m.seq > seq)
            out += m.text;
    seq = sequence;
    return true;
}

void Feed::whenMessage(std::uint64_t seq, std::function<void()> wake)
{
    std::lock_guard<std::mutex> guard(lock);
    // The test and the registration share one hold of the lock, so a message published in between
    // cannot be missed. wake is called with the lock held, here and in wakeStreams(), so it must
    // not call back into the feed.
    if (closed || sequence > seq)
        return wake();
    streamWakes.push_back(std::move(wake));
}

/* Under the lock. */
void Feed::wakeStreams()
{
    for (std::function<void()> &wake : streamWakes)
        wake();
    // Each wake is good for one call; a stream that wants the next message registers again through
    // whenMessage().
    streamWakes.clear();
}

std::uint64_t Feed::lastSequence() const
{
    std::lock_guard<std::mutex> guard(lock);
    return sequence;
}

} // namespace zel::sim
