/*
 * UiDaemon.h - the simulated UI daemon: the screen model behind one lock,
 * the commands that change or read it, and the control commands through
 * which the user acts.
 *
 * Commands that wait for the user (an event, a touch, a signature, card
 * data, a blocking beep) run on a thread of their own, so that other
 * clients are served meanwhile; each waits on the model's condition until
 * the control channel gives what it needs or its time-out runs out, and
 * then answers with status 10. A time-out of 0 does not wait: it takes
 * what is already there. Time-out units are seconds, unless the daemon was
 * started with another --timeout-unit.
 */
#ifndef ZEL_SIM_UI_UIDAEMON_H
#define ZEL_SIM_UI_UIDAEMON_H

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "Control.h"
#include "Screen.h"
#include "UID.h"

namespace zel::sim {

class UiDaemon {
public:
    struct Answer {
        Status status = 0;
        /* Signature data to stream after the response. */
        std::optional<std::vector<std::uint8_t>> stream;
    };

    UiDaemon(Screen initial, long timeoutUnitMs);

    /* True for the codes the daemon serves: every command of the table
     * but the reserved ones. */
    static bool serves(std::int32_t code);
    /* True for the commands that may wait for the user. */
    static bool waits(std::int32_t code);
    /* Carries out one command; rsp.mtype is set by the caller. */
    Answer handle(const UID_CmdMsg &cmd, UID_RspMsg &rsp);

    CommandTable controlCommands();
    /* Ends slide shows on time; runs on a thread of its own. */
    void runTicker();
    /* An event some application posted to the UI event queue. */
    void recordPosted(const UI_Event &event);
    bool screenshot(const std::string &path, std::string &why);

    /* Which commands wait for the user now. */
    struct Waits {
        int events = 0, touches = 0, signatures = 0, cards = 0;
    };
    /* Calls @p seen with a copy of the screen, at once and after every
     * change, until it returns false. Every change notifies under the
     * lock, and the lock is only let go inside the wait, so none is
     * missed. Runs on the caller's thread. */
    void watch(const std::function<bool(const Screen &, const Waits &)> &seen);
    /* Card data (or a cancel) for a UI_GetPAN that waits now; refused when
     * none waits, never kept for a later one as "card" keeps them. */
    ControlResult giveCardData(CardEntry entry);
    /* "sign" with ink the caller drew, in the capture box's coordinates. */
    ControlResult signWith(const SignInput &input);
    /* Where "shot" without a file name writes. */
    void setScreenshotPath(const std::string &path);

private:
    using Lock = std::unique_lock<std::mutex>;

    /* Waits up to @p units time-out units for @p ready; counts the waiter
     * in @p waiters meanwhile so that "wait" commands can see it. */
    template <class Ready>
    bool waitForUser(Lock &guard, unsigned units, int &waiters, Ready ready);

    /* One command being served: its record, its answer, and the model's
     * lock, which a handler that waits for the user lets go meanwhile. */
    struct Call {
        Lock &guard;
        const UID_CmdMsg &cmd;
        UID_RspMsg &rsp;
        Answer &answer;
    };
    /* What the daemon does with one command of the command table. */
    struct Handler {
        std::int32_t code;
        Status (UiDaemon::*run)(Call &call); /* nullptr: a reserved code */
        bool waits = false;                  /* may wait for the user */
    };
    /* The handler of @p code, or nullptr when the daemon serves no such code. */
    static const Handler *handlerOf(std::int32_t code);

    /* One handler per command, named after what it does. */
    Status displayText(Call &call, Kind kind);
    Status displayMessage(Call &call);
    Status displayAmount(Call &call);
    Status displayButton(Call &call);
    Status changeText(Call &call, bool amount);
    Status changeMessage(Call &call);
    Status changeAmount(Call &call);
    Status paragraph(Call &call);
    Status checkbox(Call &call);
    Status radio(Call &call);
    Status inputFieldCreate(Call &call);
    Status inputFieldGetValue(Call &call);
    Status inputFieldClear(Call &call);
    Object *listOf(const Call &call);
    Status listCreate(Call &call);
    Status listAddItem(Call &call);
    Status listScroll(Call &call);
    Status listInformation(Call &call);
    Status listDelete(Call &call);
    Status listSelectedItem(Call &call);
    Status displayClear(Call &call);
    Status displayRectangle(Call &call);
    Status displayImage(Call &call);
    Status displaySymbol(Call &call);
    Status setColors(Call &call);
    Status setBackground(Call &call);
    Status setProperties(Call &call);
    Status slideShowBegin(Call &call);
    Status slideShowEnd(Call &call);
    Status getDisplayInfo(Call &call);
    Status refreshConfiguration(Call &call);
    Status refreshConfig(Call &call);
    Status setRefreshRate(Call &call);
    Status getRefreshRate(Call &call);
    Status displayFlush(Call &call);
    Status setVirtualDisplay(Call &call);
    Status getVirtualDisplay(Call &call);
    Status setContrast(Call &call);
    Status getContrast(Call &call);
    Status setBacklight(Call &call);
    Status virtualLed(Call &call);
    Status setLed(Call &call);
    Status buzz(Call &call);
    Status getEvent(Call &call);
    Status clearEvents(Call &call);
    Status readTouch(Call &call);
    Status getPan(Call &call);
    Status sendSignature(Call &call, const Object &capture, UInt32 room);
    Status signatureCapture(Call &call);
    Status signatureStart(Call &call);
    Status signatureGetData(Call &call);
    Status signatureClear(Call &call);

    /* Control side. */
    ControlResult tap(int x, int y);
    ControlResult key(const Words &args);
    ControlResult type(const Words &args);
    ControlResult pick(const Words &args);
    ControlResult press(const Words &args);
    ControlResult sign(const Words &args);
    ControlResult card(const Words &args);
    ControlResult wait(const Words &args);
    ControlResult describe() const;
    ControlResult listEvents() const;
    /* "screens [FROM]": every kept screen from number FROM on. */
    ControlResult screensFrom(const Words &args) const;
    /* The screen's size and its objects, one line each, as "screen" lists them. */
    std::string listing() const;
    /* Wakes whoever waits on the model after a change, and keeps the
     * screen when its listing differs from the last one kept: a screen the
     * application showed for a moment between two looks of the control
     * channel is still seen. Called with the lock held. */
    void modelChanged();
    /* Gives @p input to the capture that waits for a signature, or to a
     * started capture; false when none takes it. */
    bool applySignature(const SignInput &input, std::string &why);
    void typeInto(Object &field, const std::string &text);

    mutable std::mutex lock;
    std::condition_variable changed;
    Screen screen;
    long timeoutUnitMs;
    int waitingEvents = 0, waitingTouches = 0, waitingSignatures = 0, waitingCards = 0;
    std::string shotPath;
    /* The screens shown so far, the oldest numbered firstKept. The oldest
     * go first beyond kScreensKept, which a watcher that looks every few
     * hundred milliseconds never comes near. */
    static constexpr size_t kScreensKept = 1000;
    std::deque<std::string> keptScreens;
    unsigned long firstKept = 0;
};

} // namespace zel::sim

#endif
