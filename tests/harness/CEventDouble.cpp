/*
 * CEventDouble.cpp - the CEvent_* functions of a test executable that
 * links the double, and the state behind them.
 *
 * Objects, registrations and held events follow the rules of the real
 * event library (event_object.h is shared); only the queue and the
 * dispatcher thread are missing: events come from deliver().
 */
#include "CEventDouble.h"

#include <algorithm>
#include <deque>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <unistd.h>

#include "event_object.h"

struct CEvent : zel::platform::EventObject {};

namespace zel::test {

namespace {

using zel::platform::kBadArgument;
using zel::platform::kInHandler;
using zel::platform::kNotFound;
using zel::platform::kOk;

struct State {
    std::recursive_mutex lock;
    std::vector<CEventCall> calls;
    std::map<CEventFn, std::deque<Status>> scripted;
    std::vector<CEvent *> objects;  /* live, in creation order */
    UInt32 lastHandle = 0;
};

/* Never destroyed: the library under test may call in at exit. */
State &state()
{
    static State *s = new State;
    return *s;
}

/* The scripted result of this call, or 0 when none is queued. */
Status scripted(State &s, CEventFn fn)
{
    auto &q = s.scripted[fn];
    if (q.empty())
        return kOk;
    Status r = q.front();
    q.pop_front();
    return r;
}

Status recordCall(State &s, CEventCall call)
{
    s.calls.push_back(call);
    return call.result;
}

bool isLive(State &s, CEvent *obj)
{
    return std::find(s.objects.begin(), s.objects.end(), obj) != s.objects.end();
}

/* NULL is a legal argument (the library passes its object after another
 * client freed it); any other pointer that is not live is a fault of the
 * code under test. */
bool checkObject(State &s, CEventFn fn, CEvent *obj)
{
    if (obj && !isLive(s, obj))
        ADD_FAILURE() << nameOf(fn) << " on an event object that is not live";
    return obj && isLive(s, obj);
}

void releaseAll(State &s)
{
    for (CEvent *obj : s.objects)
        delete obj;
    s.objects.clear();
}

/* Resets the double before every test, so no test sees another's calls. */
class ResetBeforeEachTest : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo &) override { CEventDouble::instance().reset(); }
};

[[maybe_unused]] const bool listenerInstalled = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new ResetBeforeEachTest);
    return true;
}();

} // namespace

const char *nameOf(CEventFn fn)
{
    switch (fn) {
    case CEventFn::New: return "CEvent_New";
    case CEventFn::RegisterForEvents: return "CEvent_RegisterForEvents";
    case CEventFn::BlockEvents: return "CEvent_BlockEvents";
    case CEventFn::UnblockEvents: return "CEvent_UnblockEvents";
    case CEventFn::UnregisterEventHandler: return "CEvent_UnregisterEventHandler";
    case CEventFn::Free: return "CEvent_Free";
    case CEventFn::Send: return "CEvent_Send";
    }
    return "?";
}

CEventDouble &CEventDouble::instance()
{
    static CEventDouble d;
    return d;
}

void CEventDouble::reset()
{
    State &s = state();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    s.calls.clear();
    s.scripted.clear();
    releaseAll(s);
    s.lastHandle = 0;
}

void CEventDouble::nextResult(CEventFn fn, Status result)
{
    State &s = state();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    s.scripted[fn].push_back(result);
}

std::vector<CEventCall> CEventDouble::calls() const
{
    State &s = state();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    return s.calls;
}

std::vector<std::string> CEventDouble::callNames() const
{
    std::vector<std::string> names;
    for (const CEventCall &c : calls())
        names.emplace_back(nameOf(c.fn));
    return names;
}

std::size_t CEventDouble::count(CEventFn fn) const
{
    std::vector<CEventCall> all = calls();
    return static_cast<std::size_t>(
        std::count_if(all.begin(), all.end(), [fn](const CEventCall &c) { return c.fn == fn; }));
}

void CEventDouble::deliver(UInt32 event)
{
    State &s = state();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    /* A handler cannot create or free objects (refused inside handlers),
     * so the list is stable while it is walked. */
    for (CEvent *obj : s.objects)
        obj->post(event);
}

std::size_t CEventDouble::liveObjects() const
{
    State &s = state();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    return s.objects.size();
}

std::size_t CEventDouble::liveRegistrations() const
{
    State &s = state();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    std::size_t n = 0;
    for (const CEvent *obj : s.objects)
        n += obj->registrationCount();
    return n;
}

std::size_t CEventDouble::heldEvents() const
{
    State &s = state();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    std::size_t n = 0;
    for (const CEvent *obj : s.objects)
        n += obj->heldCount();
    return n;
}

bool CEventDouble::blocked() const
{
    State &s = state();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    return std::any_of(s.objects.begin(), s.objects.end(),
                       [](const CEvent *obj) { return obj->isBlocked(); });
}

} // namespace zel::test

namespace zel::test {
namespace {

/* Starts the record of a call on an object: its scripted result, else 3
 * when the object is not live. */
CEventCall objectCall(State &s, CEventFn fn, CEvent *obj)
{
    CEventCall call{};
    call.fn = fn;
    call.obj = obj;
    call.result = scripted(s, fn);
    if (!checkObject(s, fn, obj) && call.result == kOk)
        call.result = kBadArgument;
    return call;
}

} // namespace
} // namespace zel::test

using namespace zel::test;

extern "C" {

Status CEvent_New(CEvent **obj)
{
    State &s = state();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    CEventCall call{};
    call.fn = CEventFn::New;
    call.result = scripted(s, CEventFn::New);
    if (!obj)
        call.result = kBadArgument;
    else if (zel::platform::deliveryDepth > 0)
        call.result = kInHandler;
    if (call.result == kOk) {
        call.obj = new CEvent;
        s.objects.push_back(call.obj);
    }
    if (obj)
        *obj = call.obj;
    return recordCall(s, call);
}

Status CEvent_RegisterForEvents(CEvent *obj, UInt32 min, UInt32 max,
                                CEvent_HandlerFn handler, UInt32 *handle)
{
    State &s = state();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    CEventCall call = objectCall(s, CEventFn::RegisterForEvents, obj);
    call.min = min;
    call.max = max;
    call.handler = handler;
    if (call.result != kOk && call.result != CEVENT_ALREADY_REGISTERED)
        return recordCall(s, call);
    if (!isLive(s, obj) || !handler || !handle || min > max) {
        call.result = kBadArgument;
        return recordCall(s, call);
    }
    if (UInt32 existing = obj->find(min, max, handler)) {
        call.handle = existing;
        call.result = CEVENT_ALREADY_REGISTERED;
    } else {
        if (++s.lastHandle == 0)
            ++s.lastHandle;
        call.handle = s.lastHandle;
        obj->add(call.handle, min, max, handler);
    }
    *handle = call.handle;
    return recordCall(s, call);
}

Status CEvent_BlockEvents(CEvent *obj)
{
    State &s = state();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    CEventCall call = objectCall(s, CEventFn::BlockEvents, obj);
    if (call.result == kOk)
        obj->block();
    return recordCall(s, call);
}

Status CEvent_UnblockEvents(CEvent *obj)
{
    State &s = state();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    CEventCall call = objectCall(s, CEventFn::UnblockEvents, obj);
    /* Recorded before the held events run, so the calls read in the
     * order they were made. */
    recordCall(s, call);
    if (call.result == kOk)
        obj->unblock();
    return call.result;
}

Status CEvent_UnregisterEventHandler(CEvent *obj, UInt32 handle)
{
    State &s = state();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    CEventCall call = objectCall(s, CEventFn::UnregisterEventHandler, obj);
    call.handle = handle;
    if (call.result == kOk && !obj->remove(handle))
        call.result = kNotFound;
    return recordCall(s, call);
}

Status CEvent_Free(CEvent *obj)
{
    State &s = state();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    CEventCall call = objectCall(s, CEventFn::Free, obj);
    if (call.result == kOk && zel::platform::deliveryDepth > 0)
        call.result = kInHandler;
    if (call.result == kOk) {
        s.objects.erase(std::find(s.objects.begin(), s.objects.end(), obj));
        delete obj;
    }
    return recordCall(s, call);
}

/* A send to this process is delivered as deliver() would; a send to
 * another process finds no queue. */
Status CEvent_Send(pid_t pid, UInt32 event)
{
    State &s = state();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    CEventCall call{};
    call.fn = CEventFn::Send;
    call.pid = pid;
    call.event = event;
    call.result = scripted(s, CEventFn::Send);
    if (call.result == kOk && pid != getpid())
        call.result = kNotFound;
    recordCall(s, call);
    if (call.result == kOk)
        CEventDouble::instance().deliver(event);
    return call.result;
}

} // extern "C"
