/*
 * Recorder.cpp - the steps of a recorded session, and its conversion.
 */
#include "Recorder.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <json-c/json.h>
#include <memory>
#include <string_view>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "CardRoutes.h"
#include "Json.h"
#include "Feed.h"
#include "Log.h"


namespace zel::sim {

namespace {

// An absent member counts as false. Other types go through json-c's own conversion, so a nonzero
// number is true as well.
bool flag(json_object *obj, const char *key)
{
    json_object *v = member(obj, key);
    return v && json_object_get_boolean(v);
}

// Never returns null: a missing member reads as the empty string, so done() can compare the
// "waiting" of a step that has none.
std::string text(json_object *obj, const char *key)
{
    const char *v = stringMember(obj, key);
    return v ? v : "";
}

/* A list of names, as the card routes take it; a lone name is a list of one. */
json_object *names(json_object *v)
{
    // The lone name is shared with the body by a reference, not copied; the new array owns that
    // reference. In each case the caller gets an object of its own to release or to hand on.
    if (v && json_object_is_type(v, json_type_string)) {
        json_object *list = json_object_new_array();
        json_object_array_add(list, json_object_get(v));
        return list;
    }
    return v && json_object_is_type(v, json_type_array) ? copyJson(v) : json_object_new_array();
}

/* The length of a typed field; its digits stay where they are. */
size_t length(json_object *body, const char *key)
{
    // Only the length leaves this function. A missing field and one that is no string both give 0,
    // which actionOf() takes as "not typed".
    json_object *v = member(body, key);
    return v && json_object_is_type(v, json_type_string) ? static_cast<size_t>(json_object_get_string_len(v)) : 0;
}

/* What the action looks like in a recording; null for what is no action
 * of the person (a card file, a card edited). */
json_object *actionOf(const std::string &action, json_object *body)
{
    // Owns the half-built object until release(), so the branch for an unknown action frees it by
    // returning. The body has not been checked by the action's handler yet: odd values may be
    // copied here, but a refused action is never handed to done().
    OwnedJson out{json_object_new_object()};
    if (action == "tap") {
        // json_object_get() adds a reference, and the array takes that reference over; the body
        // keeps its own and can be freed independently.
        json_object *point = json_object_new_array();
        json_object_array_add(point, json_object_get(member(body, "x")));
        json_object_array_add(point, json_object_get(member(body, "y")));
        json_object_object_add(out.get(), "tap", point);
    } else if (action == "key") {
        // A list even for one key, because done() appends the keys that follow on the same screen
        // to it.
        json_object *keys = json_object_new_array();
        json_object_array_add(keys, json_object_get(member(body, "key")));
        json_object_object_add(out.get(), "key", keys);
    } else if (action == "sign") {
        json_object *sign = json_object_new_object();
        json_object_object_add(sign, "strokes", copyJson(member(body, "strokes")));
        json_object_object_add(out.get(), "sign", sign);
    } else if (action == "card-data") {
        // A cancelled entry is kept as the word "cancel", a typed one as an object of lengths, so
        // the two differ by their JSON type.
        if (flag(body, "cancel")) {
            json_object_object_add(out.get(), "card-data", json_object_new_string("cancel"));
        } else {
            // An empty or absent field is left out. A PAN of 16 digits with an expiry of 4 and no
            // CSC becomes {"pan":16,"expiry":4}.
            json_object *lengths = json_object_new_object();
            for (const char *field : {"pan", "expiry", "csc"})
                if (size_t n = length(body, field))
                    json_object_object_add(lengths, field, json_object_new_int(static_cast<int>(n)));
            json_object_object_add(out.get(), "card-data", lengths);
        }
    } else if (action == "present" || action == "remove") {
        json_object_object_add(out.get(), action.c_str(), names(member(body, "cards")));
    } else if (action == "tap-card") {
        json_object_object_add(out.get(), "tap-card", json_object_get(member(body, "card")));
    } else {
        return nullptr;
    }
    // Ownership passes to the caller; before() holds it in an OwnedJson until the step takes it.
    return out.release();
}

/* What the application waited for that this action answers; empty when
 * it waited for nothing the action meets. */
const char *waitingFor(const std::string &action, json_object *state)
{
    // The result is one of the literals below, so it needs no freeing. The reader's activity is
    // compared by its exact wording: if the feed's state words it differently, the step is
    // recorded without a wait.
    json_object *waiting = member(state, "waiting");
    std::string reader = text(member(state, "reader"), "activity");
    if (action == "present" || action == "tap-card")
        return reader == "polling" ? "poll" : reader == "pre-poll detection" ? "prepoll" : "";
    if (action == "remove")
        return reader == "watching for removal" ? "removal" : "";
    // A wait for a signature wins over a capture when the state shows both.
    if (action == "sign")
        return flag(waiting, "signature") ? "signature" : member(state, "capture") ? "capture" : "";
    if (action == "card-data")
        return flag(waiting, "pan") ? "pan" : "";
    // A touch wait is preferred for a tap. Without one the tap falls through to the next test and
    // may still answer a general event wait, as a key does.
    if (action == "tap" && flag(waiting, "touch"))
        return "touch";
    if (action == "tap" || action == "key")
        return flag(waiting, "event") ? "event" : "";
    // Reached only for a name actionOf() does not know, and before() has turned those away
    // already.
    return "";
}

// One compact form serves for the replies, for the converter's input, for comparing screens and
// for counting bytes. These must stay the same form, or done() would compare or measure something
// other than what is kept.
std::string plain(json_object *o)
{
    return json_object_to_json_string_ext(o, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE);
}

/* Reads what the converter writes on @p fd until it closes, the deadline
 * passes or the text grows too long. */
bool drain(int out, int err, std::string &stdoutText, std::string &stderrText,
           std::chrono::steady_clock::time_point deadline)
{
    /* A test repeats each text of the recording once, in a line of its own. */
    constexpr size_t kLimit = 4 * Recorder::kMaxBytes;
    // Both pipes are watched together: reading one to its end first could leave the converter
    // blocked on the other once that is full.
    pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
    std::string *into[2] = {&stdoutText, &stderrText};
    int open = 2;
    while (open > 0) {
        // Worked out anew in each round, so output that trickles in cannot extend the deadline.
        // The cast drops fractions: less than a millisecond left counts as none.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        int n = poll(fds, 2, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR)
            continue;
        // Zero is the timeout, a negative value an error other than an interrupted call; both end
        // the reading as unfinished.
        if (n <= 0)
            return false;
        for (int i = 0; i < 2; ++i) {
            // Any event leads to a read, a hang-up without data too: the read then returns 0 and
            // closes that side below.
            if (fds[i].fd < 0 || !fds[i].revents)
                continue;
            char buf[8192];
            ssize_t got = read(fds[i].fd, buf, sizeof buf);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                // poll() ignores an entry with a negative descriptor, so the finished pipe no
                // longer wakes the loop. The descriptor itself is closed by convert().
                fds[i].fd = -1;
                --open;
                continue;
            }
            into[i]->append(buf, static_cast<size_t>(got));
            // Each text has the limit for itself, 4 MiB. It is tested after the append, so a text
            // can pass it by at most one buffer of 8192 bytes.
            if (into[i]->size() > kLimit)
                return false;
        }
    }
    return true;
}

} // namespace

// Frees the JSON of a step that was not kept. done() sets the pointer to null when the session
// takes the object over, and json_object_put() does nothing for null.
Recorder::Step::~Step()
{
    json_object_put(step);
}

const char *const Recorder::kDefaultPython = ZEL_PYTHON3;

Recorder::Recorder(Feed &f, CardRoutes *c, const std::string &path, std::vector<std::string> program,
                   std::string interpreter)
    : feed(f), cards(c), defaultProgram(std::move(program)), python(std::move(interpreter))
{
    /* The test runs elsewhere: the file by its whole path. */
    char full[PATH_MAX];
    // A path that cannot be resolved is kept as it was given, rather than failing the start of the
    // terminal.
    if (!path.empty())
        cardPath = realpath(path.c_str(), full) ? full : path;
}

// Frees a recording that was never stopped; after stop() the pointer is null.
Recorder::~Recorder()
{
    json_object_put(session);
}

// Answers from the session while one is recorded, else from the default program with 0 steps. The
// lock is held until the text is made, so done() cannot append to the steps while they are
// counted.
std::string Recorder::statusJson() const
{
    OwnedJson o(json_object_new_object());
    std::lock_guard<std::mutex> guard(lock);
    json_object_object_add(o.get(), "recording", json_object_new_boolean(recording));
    json_object *steps = member(session, "steps");
    json_object_object_add(o.get(), "steps",
                           json_object_new_int(recording && steps ? static_cast<int>(json_object_array_length(steps)) : 0));
    json_object *program = json_object_new_array();
    if (recording) {
        json_object_put(program);
        program = json_object_get(member(session, "program"));
    } else {
        for (const std::string &w : defaultProgram)
            json_object_array_add(program, json_object_new_string(w.c_str()));
    }
    json_object_object_add(o.get(), "program", program);
    return plain(o.get());
}

// Checks the program before it touches the session, so a refused request leaves a recording under
// way as it was. An accepted one discards that recording and starts from nothing.
Recorder::Reply Recorder::start(json_object *body)
{
    json_object *program = member(body, "program");
    bool good = program && json_object_is_type(program, json_type_array) && json_object_array_length(program) > 0 &&
                json_object_array_length(program) <= kMaxWords;
    // The loop ends at the first bad word, since good is part of its condition.
    for (size_t i = 0; good && i < json_object_array_length(program); ++i) {
        json_object *w = json_object_array_get_idx(program, i);
        // The last comparison refuses a word with a NUL inside: strlen() stops there while json-c
        // counts the whole string, and an argument of a program cannot hold one.
        good = json_object_is_type(w, json_type_string) && json_object_get_string_len(w) > 0 &&
               static_cast<size_t>(json_object_get_string_len(w)) <= kMaxWordLength &&
               strlen(json_object_get_string(w)) == static_cast<size_t>(json_object_get_string_len(w));
    }
    if (!good)
        return {400, "record wants {\"program\": [WORD, ...]}: the program the test runs and its arguments "
                     "(1 to 32 words)"};

    // Built without the lock, as the tray is asked of another object meanwhile; only the swap into
    // the members below needs it.
    OwnedJson s(json_object_new_object());
    json_object_object_add(s.get(), "program", copyJson(program));
    /* The tray's file as the test finds it: the one started with by its
     * path, one loaded from the page by its name (put it beside the test). */
    if (cards)
        if (CardRoutes::Tray tray = cards->tray(); !tray.file.empty())
            json_object_object_add(s.get(), "cards",
                                   json_object_new_string(tray.startedWith ? cardPath.c_str() : tray.file.c_str()));
    json_object_object_add(s.get(), "steps", json_object_new_array());

    std::lock_guard<std::mutex> guard(lock);
    // The former recording goes with its counters. All of them must be reset together, since
    // done() measures the new steps against them.
    json_object_put(session);
    session = s.release();
    recording = true;
    truncated = false;
    points = 0;
    bytes = 0;
    SIM_INFO("recording a session");
    // The text is made before the guard is released, so no step can be added while the session is
    // printed.
    return {200, plain(session)};
}

// Ends the recording in three stages: it takes the session out under the lock, adds the last
// screen and the exit status, and then converts it. A failed conversion is still a 200, with
// "test" null and the reason in "why".
Recorder::Reply Recorder::stop(json_object *body)
{
    json_object *exitValue = member(body, "exit");
    // json_object_get_int() clamps a number too large for an int instead of wrapping it, so such a
    // value fails the test against 255.
    if (exitValue && (!json_object_is_type(exitValue, json_type_int) || json_object_get_int(exitValue) < 0 ||
                      json_object_get_int(exitValue) > 255))
        return {400, "record-stop wants {} or {\"exit\": N}: the exit status the test expects, 0 to 255"};

    // Read before the lock is taken, so the feed is never asked while actions wait for the
    // recorder.
    OwnedJson state(json_tokener_parse(feed.stateJson().c_str()));
    json_object *ended = nullptr;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!recording)
            return {409, "no recording under way: start one with Record"};
        recording = false;
        // The session leaves the object here, and the member becomes null. The converter may then
        // run for its full time without the lock, while statusJson() and before() see that nothing
        // is recorded.
        std::swap(ended, session);
        if (truncated)
            json_object_object_add(ended, "truncated", json_object_new_boolean(1));
    }
    OwnedJson session_(ended);
    OwnedJson end(json_object_new_object());
    json_object *texts = member(state.get(), "texts");
    json_object_object_add(end.get(), "screen", texts ? copyJson(texts) : json_object_new_array());
    if (exitValue)
        json_object_object_add(end.get(), "exit", json_object_new_int(json_object_get_int(exitValue)));
    json_object_object_add(session_.get(), "end", end.release());

    // The text must be made before the session is released into the reply on the lines below.
    std::string recordingText = plain(session_.get()), test, why;
    OwnedJson reply(json_object_new_object());
    json_object_object_add(reply.get(), "recording", session_.release());
    bool made = convert(python, recordingText, test, why);
    // A null pointer added to an object is written as JSON null, so "test" and "why" are both
    // present and exactly one of them is null.
    json_object_object_add(reply.get(), "test", made ? json_object_new_string(test.c_str()) : nullptr);
    json_object_object_add(reply.get(), "why", made ? nullptr : json_object_new_string(why.c_str()));
    json_object_object_add(reply.get(), "command",
                           json_object_new_string("python3 -m zel.record session.json > test_session.py"));
    SIM_INFO("recording stopped%s", made ? "" : ", not converted");
    return {200, plain(reply.get())};
}

// Called before the action runs, because the action changes the screen and ends the wait that the
// step must describe. Null means there is nothing to keep: no recording, or an action that is no
// step. done() accepts null.
std::unique_ptr<Recorder::Step> Recorder::before(const std::string &action, json_object *body)
{
    {
        // The lock is held for this test only. Recording may stop before done() is called, which
        // therefore tests again.
        std::lock_guard<std::mutex> guard(lock);
        if (!recording)
            return nullptr;
    }
    OwnedJson what(actionOf(action, body));
    if (!what.get())
        return nullptr;
    OwnedJson state(json_tokener_parse(feed.stateJson().c_str()));
    json_object *texts = member(state.get(), "texts");
    auto step = std::make_unique<Step>();
    step->kind = action;
    step->step = json_object_new_object();
    // Kept as text beside the JSON copy, so done() can compare it with the last step's screen.
    // Without texts both forms are the empty list, "[]".
    step->screen = texts ? plain(texts) : "[]";
    step->waiting = waitingFor(action, state.get());
    // Counts the points over all strokes, so done() can weigh the signature without walking it
    // again. Other actions have no "sign" member and keep 0.
    if (json_object *strokes = member(member(what.get(), "sign"), "strokes");
        strokes && json_object_is_type(strokes, json_type_array))
        for (size_t i = 0; i < json_object_array_length(strokes); ++i)
            if (json_object *stroke = json_object_array_get_idx(strokes, i);
                json_object_is_type(stroke, json_type_array))
                step->points += json_object_array_length(stroke);
    json_object_object_add(step->step, "screen", texts ? copyJson(texts) : json_object_new_array());
    if (!step->waiting.empty())
        json_object_object_add(step->step, "waiting", json_object_new_string(step->waiting.c_str()));
    json_object_object_add(step->step, "action", what.release());
    return step;
}

// Keeps a step whose action succeeded, either as a step of its own or as one more key of the last
// step. What is not kept is freed with the unique_ptr.
void Recorder::done(std::unique_ptr<Step> step)
{
    if (!step)
        return;
    std::lock_guard<std::mutex> guard(lock);
    json_object *steps = member(session, "steps");
    // The recording may have been stopped between before() and this call.
    if (!recording || !steps)
        return;
    size_t count = json_object_array_length(steps);
    /* Keys typed on one screen for one wait are one step: one line of the test. */
    if (step->kind == "key" && count > 0) {
        json_object *last = json_object_array_get_idx(steps, count - 1);
        json_object *keys = member(member(last, "action"), "key");
        json_object *key = json_object_array_get_idx(member(member(step->step, "action"), "key"), 0);
        // The last step must be a key step with room, on the same screen and for the same wait.
        // "1" and then "2" typed so become {"key":["1","2"]}; a key that changes the screen makes
        // the next one a new step.
        if (keys && json_object_array_length(keys) < kMaxKeys && plain(member(last, "screen")) == step->screen &&
            text(last, "waiting") == step->waiting) {
            /* The key and the comma before it. */
            size_t size = plain(key).size() + 1;
            // The key "1" counts 4 bytes: three as JSON text and one for the comma.
            if (bytes + size > kMaxBytes) {
                truncated = true;
                return;
            }
            bytes += size;
            json_object_array_add(keys, json_object_get(key));
            return;
        }
    }
    /* A recording's memory stays bounded however long the person signs. */
    bool tooManyPoints = points + step->points > kMaxPoints;
    // The new empty object replaces the strokes, which frees them. With signatures of 20000 points
    // each, two are kept in full (40000); a third would make 60000, above kMaxPoints, and is kept
    // as {}.
    if (tooManyPoints)
        json_object_object_add(member(step->step, "action"), "sign", json_object_new_object());
    // Measured after the strokes may have been dropped, so the step is charged for what is really
    // kept.
    size_t size = plain(step->step).size();
    if (count >= kMaxSteps || bytes + size > kMaxBytes) {
        truncated = true;
        return;
    }
    bytes += size;
    // Dropped points are not counted, so a smaller signature that follows can still fit into what
    // is left.
    points += tooManyPoints ? 0 : step->points;
    json_object_array_add(steps, step->step);
    // The array owns the object now; without this the step's destructor would release it a second
    // time.
    step->step = nullptr;
}

namespace {

/* The converter's environment: a fixed PATH and locale, and of the
 * starter's PYTHONPATH only its absolute directories (an empty or relative
 * entry names the working directory). */
std::vector<std::string> converterEnvironment()
{
    // Set anew rather than inherited: the converter sees no other variable of the server's.
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8", "PYTHONDONTWRITEBYTECODE=1"};
    std::string path;
    if (const char *given = getenv("PYTHONPATH"))
        for (std::string_view rest = given; !rest.empty();) {
            // Without a colon find() gives npos, which min() turns into the end of the text.
            // "/a::lib:/b" is cut into "/a", "", "lib" and "/b", and "/a:/b" remains.
            size_t colon = std::min(rest.find(':'), rest.size());
            std::string_view dir = rest.substr(0, colon);
            if (!dir.empty() && dir[0] == '/') {
                if (!path.empty())
                    path += ':';
                path += dir;
            }
            // Skips the colon too, but not beyond the end: remove_prefix() must not be given more
            // than there is.
            rest.remove_prefix(std::min(colon + 1, rest.size()));
        }
    // With no absolute directory the variable is left out altogether.
    if (!path.empty())
        env.push_back("PYTHONPATH=" + path);
    return env;
}

} // namespace

bool Recorder::convert(const std::string &python, const std::string &recording, std::string &test,
                       std::string &why)
{
    /* The recording goes in on standard input from memory: no file to
     * clean up, and no pipe that could fill while the converter writes. */
    int input = memfd_create("zel-recording", MFD_CLOEXEC);
    if (input < 0) {
        why = std::string("cannot hold the recording: ") + strerror(errno);
        return false;
    }
    // The child shares this descriptor's offset. Without going back to the start it would begin
    // reading at the end and find nothing.
    if (write(input, recording.data(), recording.size()) != static_cast<ssize_t>(recording.size()) ||
        lseek(input, 0, SEEK_SET) != 0) {
        why = std::string("cannot hold the recording: ") + strerror(errno);
        close(input);
        return false;
    }
    int out[2], err[2];
    // Close-on-exec keeps these ends out of any other program the server starts meanwhile; the
    // copies that dup2 makes for the child do not carry the flag.
    if (pipe2(out, O_CLOEXEC) != 0) {
        why = std::string("cannot run the converter: ") + strerror(errno);
        close(input);
        return false;
    }
    if (pipe2(err, O_CLOEXEC) != 0) {
        why = std::string("cannot run the converter: ") + strerror(errno);
        close(input);
        close(out[0]);
        close(out[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in the order they are added: the three copies must be in place before
    // everything from 3 up is closed.
    posix_spawn_file_actions_adddup2(&actions, input, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    /* Nothing of the server's (its sockets, the daemons' queues) goes along,
     * nor its working directory. */
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawn_file_actions_addchdir_np(&actions, "/");
    /* The server blocks its stop signals for its own signal thread and
     * ignores SIGPIPE; the converter starts as any program does. */
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, reset;
    sigemptyset(&none);
    sigemptyset(&reset);
    sigaddset(&reset, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &reset);
    // The mask and the default signals set above take effect only with these two flags.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    /* -P: no directory of the script or the working one first on the path;
     * -s: no user site directory. */
    std::vector<std::string> env = converterEnvironment();
    std::vector<char *> envp;
    // The pointers lead into the strings of env, which must not change or go before the spawn. The
    // list ends with a null pointer, as argv does.
    for (std::string &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string interpreter = python;
    char safePath[] = "-P", noUserSite[] = "-s", dashM[] = "-m", module[] = "zel.record", dash[] = "-";
    char *argv[] = {interpreter.data(), safePath, noUserSite, dashM, module, dash, nullptr};
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, interpreter.c_str(), &actions, &attr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // The parent must close its copies of the write ends, or drain() would never see the end of
    // the output after the converter exits.
    close(input);
    close(out[1]);
    close(err[1]);
    // posix_spawn() returns the error number itself, hence strerror(spawned) and not errno.
    if (spawned != 0) {
        close(out[0]);
        close(err[0]);
        why = "cannot run " + python + ": " + strerror(spawned);
        return false;
    }
    std::string said;
    // The output is read before the process is waited for: a converter with more to say than a
    // pipe holds would block and never exit.
    bool finished = drain(out[0], err[0], test, said, std::chrono::steady_clock::now() + kConvertLimit);
    close(out[0]);
    close(err[0]);
    // Still waited for below, so that no zombie stays behind.
    if (!finished)
        kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Success needs both: the output read to its end and an exit status of 0.
    if (finished && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return true;
    // A failed converter may have written half a test; the caller gets none of it.
    test.clear();
    // Only the last line of what it said is kept, which in a Python traceback names the error:
    // "Traceback ...\nValueError: x\n" gives "ValueError: x".
    size_t lastLine = said.find_last_not_of('\n');
    said = lastLine == std::string::npos ? "" : said.substr(0, lastLine + 1);
    said = said.substr(said.rfind('\n') == std::string::npos ? 0 : said.rfind('\n') + 1);
    why = !finished ? python + " -m zel.record did not finish within 20 s"
                    : python + " -m zel.record failed" + (said.empty() ? std::string() : ": " + said) +
                          " (is python3-zel installed for it, or PYTHONPATH set to the tree's python/?)";
    return false;
}

} // namespace zel::sim
