/*
 * recorder_test.cpp - what a recorded session keeps of each action of the
 * person at zel-terminal, and how it becomes a test or says why not.
 */
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <string>
#include <thread>

#include "Feed.h"
#include "Recorder.h"

using namespace zel::sim;

namespace {

// Lets a unique_ptr own one json-c reference. Objects fetched from inside a parsed tree are
// borrowed from it, so the root Json has to stay alive while they are read.
struct Put {
    void operator()(json_object *o) const { json_object_put(o); }
};
using Json = std::unique_ptr<json_object, Put>;

// Malformed text yields a null Json, since json_tokener_parse returns null for it.
Json parse(const std::string &text)
{
    return Json(json_tokener_parse(text.c_str()));
}

class Recording : public ::testing::Test {
protected:
    // Declared before recorder, which is constructed from it: members are built in declaration
    // order and destroyed in reverse.
    Feed feed;
    Recorder recorder{feed, nullptr, "", {"zel-sale"}};

    // Any action other than "record" is taken as a stop, so a misspelt name would stop the
    // recording.
    Recorder::Reply post(const char *action, const std::string &body)
    {
        Json b = parse(body);
        return std::string(action) == "record" ? recorder.start(b.get()) : recorder.stop(b.get());
    }
    /* One action of the person; kept when it succeeded. */
    void act(const char *action, const std::string &body, bool succeeded = true)
    {
        // Held to the end of act, so the parsed body outlives both before and done.
        Json b = parse(body);
        // The step is taken before the outcome is known, as the screen and the wait stood then. A
        // failed action simply drops it without calling done.
        auto step = recorder.before(action, b.get());
        if (succeeded)
            recorder.done(std::move(step));
    }
    /* The recording's steps, as text, once stopped. */
    std::string stopSteps()
    {
        // The check below is an EXPECT because ASSERT needs a function returning void. The
        // returned string is a copy, made before reply releases the tree it was printed from.
        Recorder::Reply r = post("record-stop", "{}");
        EXPECT_EQ(r.status, 200) << r.body;
        Json reply = parse(r.body);
        json_object *recording = json_object_object_get(reply.get(), "recording");
        return json_object_to_json_string_ext(json_object_object_get(recording, "steps"),
                                              JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE);
    }
};

} // namespace

TEST_F(Recording, keepsOnlyActionsThatSucceededWhileRecording)
{
    // Comes before the recording starts, so this key is missing from the expected steps.
    act("key", R"({"key": "1"})");
    ASSERT_EQ(post("record", R"({"program": ["zel-sale", "--amount", "1.00"]})").status, 200);
    ReaderView polling;
    // Gives the first step its "waiting":"poll". The reader is reset before the remove, whose step
    // therefore has no "waiting".
    polling.polling = true;
    feed.readerChanged(polling);
    act("tap-card", R"({"card": "visa"})");
    act("present", R"({"cards": ["gold"]})", false);
    feed.readerChanged(ReaderView{});
    act("remove", R"({"cards": []})");
    // Succeeds while recording, yet leaves no step: success alone does not get an action kept.
    act("card-file", R"({"name": "x.json"})");
    EXPECT_EQ(stopSteps(), R"([{"screen":[],"waiting":"poll","action":{"tap-card":"visa"}},)"
                           R"({"screen":[],"action":{"remove":[]}}])");
}

TEST_F(Recording, keysTypedForOneWaitAreOneStep)
{
    // Keys 1 and 2 join in one step. The tap ends that run, so enter starts a new step instead of
    // joining them.
    post("record", R"({"program": ["zel-sale"]})");
    act("key", R"({"key": "1"})");
    act("key", R"({"key": "2"})");
    act("tap", R"({"x": 5, "y": 6})");
    act("key", R"({"key": "enter"})");
    EXPECT_EQ(stopSteps(), R"([{"screen":[],"action":{"key":["1","2"]}},{"screen":[],"action":{"tap":[5,6]}},)"
                           R"({"screen":[],"action":{"key":["enter"]}}])");
}

TEST_F(Recording, typedCardDataLeaveTheirLengthsOnly)
{
    post("record", R"({"program": ["zel-sale"]})");
    act("card-data", R"({"pan": "4761739001010010", "expiry": "1228", "csc": "123"})");
    act("card-data", R"({"pan": "47617390"})");
    act("card-data", R"({"cancel": true})");
    EXPECT_EQ(stopSteps(), R"([{"screen":[],"action":{"card-data":{"pan":16,"expiry":4,"csc":3}}},)"
                           R"({"screen":[],"action":{"card-data":{"pan":8}}},)"
                           R"({"screen":[],"action":{"card-data":"cancel"}}])");
}

TEST_F(Recording, signaturesBeyondItsPointsAreKeptAsASignature)
{
    post("record", R"({"program": ["zel-sale"]})");
    std::string stroke;
    // Each "[1,2]" is one point, so a stroke holds half of kMaxPoints. Two such signatures use up
    // an even limit, and the single point of the third goes over it.
    for (size_t i = 0; i < Recorder::kMaxPoints / 2; ++i)
        stroke += std::string(i ? "," : "") + "[1,2]";
    const std::string half = R"({"strokes": [[)" + stroke + "]]}";
    act("sign", half);
    act("sign", half);
    act("sign", R"({"strokes": [[[3, 4]]]})");
    Json steps = parse(stopSteps());
    auto signOf = [&](size_t i) {
        json_object *step = json_object_array_get_idx(steps.get(), i);
        return json_object_object_get(json_object_object_get(step, "action"), "sign");
    };
    // Stops here if a step is missing, before the steps are indexed. It also shows that signatures
    // in a row are not merged as keys are.
    ASSERT_EQ(json_object_array_length(steps.get()), 3u);
    EXPECT_NE(json_object_object_get(signOf(0), "strokes"), nullptr);
    EXPECT_NE(json_object_object_get(signOf(1), "strokes"), nullptr);
    // The step over the limit stays, with an empty object in place of its strokes.
    EXPECT_STREQ(json_object_to_json_string(signOf(2)), "{ }");
}

TEST_F(Recording, aScreenOfMuchTextCostsBytesNotSteps)
{
    /* 100 paragraphs of 1,900 bytes: every step copies what the screen shows. */
    Screen big;
    for (UInt32 i = 0; i < 100; ++i) {
        Object o;
        o.id = i + 1;
        o.kind = Kind::Paragraph;
        o.text = std::string(1900, static_cast<char>('a' + i % 26));
        big.objects.push_back(o);
    }
    // runRenderer occupies this thread until the feed is closed.
    std::thread renderer([this] { feed.runRenderer(); });
    feed.screenChanged(big, {});
    // Waits up to 500 x 10 ms = 5 s for the state to hold the 100 x 1,900 = 190,000 bytes of text.
    // Recording sooner could copy a screen that is still empty.
    for (int i = 0; i < 500 && feed.stateJson().size() < 190000; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    post("record", R"({"program": ["zel-sale"]})");
    // Taps do not merge, so 50 of them would copy 50 x 190,000 = 9,500,000 bytes of screen text.
    for (int i = 0; i < 50; ++i)
        act("tap", R"({"x": 1, "y": 2})");
    for (int i = 0; i < 2000; ++i)
        act("key", R"({"key": "1"})");
    Recorder::Reply r = post("record-stop", "{}");
    // Close first, or join would wait for a renderer that does not end. Both come before the
    // ASSERT below, because returning with a joinable thread terminates the program.
    feed.close();
    renderer.join();

    ASSERT_EQ(r.status, 200);
    Json reply = parse(r.body);
    json_object *recording = json_object_object_get(reply.get(), "recording");
    EXPECT_TRUE(json_object_get_boolean(json_object_object_get(recording, "truncated")));
    size_t steps = json_object_array_length(json_object_object_get(recording, "steps"));
    EXPECT_GT(steps, 0u);
    // Each kept step carries at least the 190,000 bytes of text, so this bounds the copied text by
    // the byte limit.
    EXPECT_LE(steps * 190000, Recorder::kMaxBytes);
    /* The recording, the last screen and the test made of them. */
    EXPECT_LT(r.body.size(), 3 * Recorder::kMaxBytes);
}

TEST_F(Recording, refusesWhatItCannotRecord)
{
    struct Case {
        const char *action, *body;
        int status;
    };
    // No case starts a recording. A plain stop gets 409, but a stop with a bad exit gets 400, so
    // the body is judged before the state.
    const Case cases[] = {
        {"record-stop", "{}", 409},
        {"record", "{}", 400},
        {"record", R"({"program": []})", 400},
        {"record", R"({"program": [""]})", 400},
        {"record", R"({"program": "zel-sale"})", 400},
        {"record-stop", R"({"exit": -1})", 400},
        {"record-stop", R"({"exit": "0"})", 400},
    };
    for (const Case &c : cases)
        EXPECT_EQ(post(c.action, c.body).status, c.status) << c.action << " " << c.body;
    Json status = parse(recorder.statusJson());
    EXPECT_FALSE(json_object_get_boolean(json_object_object_get(status.get(), "recording")));
}

TEST(Conversion, makesThePytestModuleOrSaysWhyNot)
{
    const std::string recording = R"({"program": ["zel-sale"], "steps": [{"screen": ["Sale"], "action":
        {"key": ["cancel"]}}], "end": {"screen": ["Cancelled"], "exit": 1}})";
    const std::string python = Recorder::kDefaultPython;
    std::string test, why;
    setenv("PYTHONPATH", ZEL_PYTHON_DIR, 1);
    ASSERT_TRUE(Recorder::convert(python, recording, test, why)) << why;
    EXPECT_NE(test.find("def test_recorded_session(terminal):"), std::string::npos) << test;
    EXPECT_NE(test.find("terminal.key('cancel')"), std::string::npos) << test;

    // test still holds the module made above, so the empty check below proves that a failed
    // conversion clears it.
    EXPECT_FALSE(Recorder::convert(python, "{not json", test, why));
    EXPECT_NE(why.find("-m zel.record failed"), std::string::npos) << why;
    EXPECT_TRUE(test.empty());

    EXPECT_FALSE(Recorder::convert("/nonexistent/python3", recording, test, why));
    EXPECT_NE(why.find("cannot run /nonexistent/python3"), std::string::npos) << why;
}

TEST(Conversion, runsNoModuleOfTheWorkingDirectory)
{
    /* A package zel planted where the server was started, and reached by
     * the working directory's every spelling in PYTHONPATH. */
    char dir[] = "/tmp/zel-planted-XXXXXX";
    // mkdtemp writes the final name into dir, which is why dir is a writable array.
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string root = dir, marker = root + "/ran";
    ASSERT_EQ(mkdir((root + "/zel").c_str(), 0700), 0);
    for (const char *file : {"/zel/__init__.py", "/zel/record.py"}) {
        FILE *f = fopen((root + file).c_str(), "w");
        ASSERT_NE(f, nullptr);
        // Either planted file, once imported, creates the marker, whose absolute path holds
        // wherever Python runs.
        fprintf(f, "open(%s, 'w').close()\nprint('planted')\n", ("'" + marker + "'").c_str());
        fclose(f);
    }
    char here[PATH_MAX];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(chdir(dir), 0);
    // Python reads an empty entry and "." as the working directory. The real package comes last,
    // so a search in plain order would find the planted one first.
    setenv("PYTHONPATH", (std::string(":.:zel-planted:") + ZEL_PYTHON_DIR).c_str(), 1);
    std::string test, why;
    bool made = Recorder::convert(Recorder::kDefaultPython, R"({"program": ["zel-sale"], "steps": []})", test, why);
    // The working directory belongs to the whole process, so it is put back before the results are
    // checked.
    EXPECT_EQ(chdir(here), 0);
    EXPECT_TRUE(made) << why;
    EXPECT_NE(test.find("def test_recorded_session(terminal):"), std::string::npos) << test;
    EXPECT_NE(access(marker.c_str(), F_OK), 0) << "the planted module ran";
    // rmdir removes only empty directories, so the files go first, then zel, then the root.
    // Unlinking a marker that was never made just fails.
    for (const char *file : {"/zel/__init__.py", "/zel/record.py", "/ran"})
        unlink((root + file).c_str());
    rmdir((root + "/zel").c_str());
    rmdir(dir);
}
