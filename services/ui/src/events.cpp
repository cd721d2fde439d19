/*
 * events.cpp - UI events: fetching the daemon's next event, discarding
 * the pending ones, and posting an event of the application's own.
 *
 * Fetching and clearing are exchanges with the daemon. Posting bypasses
 * it: the event goes straight into the UI event queue, whose reader is
 * outside the library, so it waits for no exchange; it takes only the
 * client's event lock, under which the event queue's descriptor follows
 * the queue under its name.
 */
#include <cstdint>
#include <cstdio>
#include <mqueue.h>
#include <pthread.h>
#include <unistd.h>

#include "LogError.h"
#include "answer_limits.h"
#include "request.h"

namespace {

using ui::Checks;
using ui::StatusLog;
using ui::TypeLog;

constexpr Checks kGetEvent{"UI_GetEvent", TypeLog::HexLongExpected, StatusLog::None,
                           false, false};
constexpr Checks kEventClear{"UI_EventClear", TypeLog::HexLongExpected,
                             StatusLog::LowerServiceTimedOut, false, false};

constexpr UInt32 kMaxEventData = sizeof(UI_Event_UI_Module::eventData);

Status postLocked(UI_Client *ui, UInt32 uiModuleEvent, UInt32 deferred, const Buffer *eventData);

/* The bad-parameter lines of the two exchanges print pointers as 32-bit
 * hex words, as they are on the target. */
unsigned hexWord(const void *p)
{
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p));
}

} // namespace

extern "C" {

Status UI_GetEvent(UI_Client *ui, UI_Event *event, UInt8 timeOut)
{
    if (!ui || !event) {
        syslog(LOG_ERR, "%s: Bad Parameter (NULL) ui = 0x%x event = %x", kGetEvent.name,
               hexWord(ui), hexWord(event));
        return UI_STATUS_BAD_ARGUMENT;
    }

    ui::Request req(ui, UID_CMD_TYPE_GET_EVENT);
    req.cmd().getEvent.timeOut = timeOut;
    if (Status s = req.exchange(kGetEvent))
        return s;
    /* Only a posted event has a length; in the others those bytes are
     * another member's. */
    const UI_Event &next = req.rsp().event;
    if (next.type == EVENT_UI_TYPE_UI_MODULE && next.info.uiModule.eventDataLength > kMaxEventData)
        return ui::beyondLimit(kGetEvent.name);
    *event = next;
    return 0;
}

Status UI_EventClear(UI_Client *ui)
{
    if (!ui) {
        syslog(LOG_ERR, "%s: Bad Parameter (NULL) ui = 0x%x", kEventClear.name, hexWord(ui));
        return UI_STATUS_BAD_ARGUMENT;
    }

    ui::Request req(ui, UID_CMD_TYPE_CLEAR_EVENT_Q);
    return req.exchange(kEventClear);
}

Status UI_PostEvent(UI_Client *ui, UInt32 uiModuleEvent, UInt32 deferred, Buffer *eventData)
{
    static const char name[] = "UI_PostEvent";

    if (!ui) {
        syslog(LOG_ERR, "%s: Bad Parameter (NULL), ui=%p", name, static_cast<void *>(ui));
        return UI_STATUS_BAD_ARGUMENT;
    }
    if (eventData && eventData->length > kMaxEventData) {
        syslog(LOG_ERR, "%s: Bad Parameter (NULL), eventData->length is too long (%lu)", name,
               static_cast<unsigned long>(eventData->length));
        return UI_STATUS_BAD_ARGUMENT;
    }
    if (eventData && eventData->length != 0 && !eventData->data)
        return ui::badParameter(name);

    if (zel::core::refuseInherited(*ui))
        return UI_STATUS_BAD_ARGUMENT;

    pthread_mutex_lock(&ui->eventLock);
    Status s = postLocked(ui, uiModuleEvent, deferred, eventData);
    pthread_mutex_unlock(&ui->eventLock);
    return s;
}

} // extern "C"

namespace {

Status postLocked(UI_Client *ui, UInt32 uiModuleEvent, UInt32 deferred, const Buffer *eventData)
{
    static const char name[] = "UI_PostEvent";

    /* The queue's owner may have made it anew since the last post (or
     * since UI_New, which may not have found it): the event goes to the
     * queue under the name now, never into a removed one. */
    zel::core::followQueue(ui->eventQDes, ui->eventQId, UI_EVENT_QUEUE_NAME);
    mq_attr attr;
    if (ui->eventQDes < 0 || mq_getattr(ui->eventQDes, &attr) != 0) {
        LogError(LOG_ERR, "mq_getattr error reading queue attributes for UI event queue");
        return UI_STATUS_EVENT_QUEUE;
    }
    /* A full queue is refused rather than waited on: the poster must not
     * block behind a reader that has stopped. It is still a failure to
     * post, so the caller hears of it. */
    if (attr.mq_curmsgs >= attr.mq_maxmsg) {
        syslog(LOG_ERR, "%s - UI Event queue is full", name);
        return UI_STATUS_EVENT_QUEUE;
    }

    UI_Event event;
    memset(&event, 0, sizeof event);
    event.type = EVENT_UI_TYPE_UI_MODULE;
    event.info.uiModule.uiEvent = uiModuleEvent;
    event.info.uiModule.deferred = deferred;
    if (eventData && eventData->length != 0) {
        event.info.uiModule.eventDataLength = eventData->length;
        memcpy(event.info.uiModule.eventData, eventData->data, eventData->length);
    }

    if (mq_send(ui->eventQDes, reinterpret_cast<const char *>(&event), sizeof event,
                UI_EVENT_PRIORITY) != 0) {
        char text[120] = {};
        snprintf(text, sizeof text, "%s - (pid %d dev 0x%x) error sending to queue %s", name,
                 static_cast<int>(getpid()), static_cast<unsigned>(ui->eventQDes),
                 UI_EVENT_QUEUE_NAME);
        LogError(LOG_ERR, text);
        return UI_STATUS_EVENT_QUEUE;
    }
    return 0;
}

} // namespace

