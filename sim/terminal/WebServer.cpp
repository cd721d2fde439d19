/*
 * WebServer.cpp - routes, guards and actions of zel-terminal's page; the
 * connections and their bounds are HttpServer's.
 */
#include "WebServer.h"

#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <fstream>
#include <json-c/json.h>
#include <json-c/printbuf.h>
#include <malloc.h>
#include <mutex>
#include <sstream>
#include <strings.h>

#include "HttpServer.h"
#include "Json.h"
#include "Log.h"
#include "Recorder.h"

namespace zel::sim {

namespace {

// Event streams open at one time, counted in Impl::streams; the next one is answered 429.
constexpr int kMaxStreams = 8;
/* Deeper than any action's body: a signature is three levels. */
constexpr int kMaxJsonDepth = 16;
/* A parsed body costs many times its size (an empty array is a few
 * hundred bytes of tree): bodies above this are parsed one at a time. */
constexpr size_t kSmallBody = 16 * 1024;
// Both are for one signature, the points summed over its strokes. sign() writes the two numbers
// out in its messages, which must change with them.
constexpr size_t kMaxStrokes = 200, kMaxPoints = 20000;

// One file of the page: the path a browser asks for, the name below the page directory and the
// content type. loadPage() keeps the type as a pointer, so it must be a literal.
struct PageFile {
    const char *url;
    const char *file;
    const char *type;
};
/* Everything the page is made of; no other name is served from disk. */
constexpr PageFile kPageFiles[] = {
    {"/", "index.html", "text/html; charset=utf-8"},
    {"/terminal.css", "terminal.css", "text/css; charset=utf-8"},
    {"/terminal.js", "terminal.js", "text/javascript; charset=utf-8"},
    {"/favicon.ico", "favicon.ico", "image/x-icon"},
};

// Sets the status and a one-line plain text. A reason may repeat words of the request, such as its
// Host, so it must not go out as HTML.
void refuse(HttpResponse &res, int status, const std::string &reason)
{
    res.status = status;
    res.content("zel-terminal: " + reason + "\n", "text/plain; charset=utf-8");
}

/* The reason of a refusal the HTTP server made on its own. */
std::string reasonOf(int status)
{
    // Works the limits out from the constants themselves: a kMaxBody of 256 * 1024 reads "256
    // KiB".
    auto kib = [](size_t bytes) { return std::to_string(bytes / 1024) + " KiB"; };
    switch (status) {
    case 400: return "a request it does not understand";
    case 411: return "a body needs a Content-Length (chunked bodies are refused)";
    case 413: return "request too large (" + kib(HttpLimits::kMaxBody) + " at most)";
    case 414: return "URL too long (" + kib(HttpLimits::kMaxTarget) + " at most)";
    case 431:
        return "headers too large (" + std::to_string(HttpLimits::kMaxHeaders) + " lines and " +
               kib(HttpLimits::kMaxHead) + " at most)";
    case 503: return "too many connections from this address";
    // Takes the statuses without words of their own, such as 408 for a request that came too
    // slowly.
    default: return "request refused";
    }
}

/* "application/json" in any case, with or without parameters. */
bool isJsonType(const std::string &value)
{
    // A view into the value, nothing copied. " Application/JSON ; charset=utf-8" loses the part
    // from the semicolon, then the blanks on both ends, and matches.
    std::string_view type(value);
    type = type.substr(0, type.find(';'));
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t'))
        type.remove_suffix(1);
    while (!type.empty() && (type.front() == ' ' || type.front() == '\t'))
        type.remove_prefix(1);
    static constexpr std::string_view kJson = "application/json";
    // The sizes are compared first, because strncasecmp() looks at the first 16 characters only
    // and would take "application/json5" too.
    return type.size() == kJson.size() && !strncasecmp(type.data(), kJson.data(), kJson.size());
}

/* "localhost", "127.0.0.1" or "[::1]" and a port, from a Host header. */
bool splitHost(const std::string &value, std::string &host, int &port)
{
    // What follows the host, colon included. An IPv6 address has colons of its own, so its
    // brackets mark the end: "[::1]:8080" gives "::1" and ":8080".
    std::string rest;
    if (!value.empty() && value[0] == '[') {
        size_t close = value.find(']');
        if (close == std::string::npos)
            return false;
        host = value.substr(1, close - 1);
        rest = value.substr(close + 1);
    } else {
        size_t colon = value.rfind(':');
        host = value.substr(0, colon);
        rest = colon == std::string::npos ? "" : value.substr(colon);
    }
    // Without a port the default of HTTP applies, as browsers leave ":80" out of the Host header.
    if (rest.empty()) {
        port = 80;
        return !host.empty();
    }
    // A colon and one to five digits. The length bound keeps atoi() from overflowing, but lets up
    // to 99999 through: parseListen() tests the range, and hostAllowed() compares with the real
    // port.
    if (rest[0] != ':' || rest.size() < 2 || rest.size() > 6 ||
        rest.find_first_not_of("0123456789", 1) != std::string::npos)
        return false;
    port = atoi(rest.c_str() + 1);
    return !host.empty();
}

// True for an IPv4 or IPv6 address written in numbers, without brackets. No name is looked up. The
// buffer has the 16 bytes of the longer kind.
bool isAddress(const std::string &host)
{
    unsigned char buf[16];
    return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

/* A parsed JSON body that frees itself: one value, blanks around it and
 * nothing else. */
class Body {
public:
    explicit Body(const std::string &text)
    {
        // The depth limit makes the parser fail on deeply nested input instead of following it
        // down.
        json_tokener *tok = json_tokener_new_ex(kMaxJsonDepth);
        if (!tok)
            return;
        root.reset(json_tokener_parse_ex(tok, text.data(), static_cast<int>(text.size())));
        // Where the parser stopped. Only blanks may follow: {"x":1} {} is refused for its second
        // brace, and the tree already built is freed.
        size_t end = json_tokener_get_parse_end(tok);
        if (json_tokener_get_error(tok) != json_tokener_success ||
            text.find_first_not_of(" \t\r\n", end) != std::string::npos)
            root.reset();
        /* The tokener collects every string it reads, card data too. */
        if (tok->pb && tok->pb->buf)
            explicit_bzero(tok->pb->buf, static_cast<size_t>(tok->pb->size));
        json_tokener_free(tok);
    }
    // False after a failed parse too, as the root is null then. act() tests this before any
    // handler sees the body.
    bool isObject() const { return root && json_object_is_type(root.get(), json_type_object); }
    json_object *json() const { return root.get(); }
    json_object *get(const char *key) const { return member(root.get(), key); }
    // The bounds are inclusive. The type is tested first, so "5" and 5.0 are refused rather than
    // converted, and the range is tested in 64 bits, so the cast loses nothing. On false, out is
    // untouched.
    bool integer(const char *key, int min, int max, int &out) const
    {
        json_object *v = get(key);
        if (!v || !json_object_is_type(v, json_type_int))
            return false;
        std::int64_t n = json_object_get_int64(v);
        if (n < min || n > max)
            return false;
        out = static_cast<int>(n);
        return true;
    }
    // Leaves out untouched when the member is absent or no string; cardData() relies on that for
    // its optional fields.
    bool string(const char *key, std::string &out) const
    {
        json_object *v = get(key);
        if (!v || !json_object_is_type(v, json_type_string))
            return false;
        out = json_object_get_string(v);
        return true;
    }

private:
    OwnedJson root;
};

// Both lengths are inclusive, and only ASCII digits count. With a minimum above 0 the empty string
// fails.
bool allDigits(const std::string &s, size_t min, size_t max)
{
    return s.size() >= min && s.size() <= max && s.find_first_not_of("0123456789") == std::string::npos;
}

// Reads the whole file in binary mode, so pictures come through unchanged. False when it cannot be
// opened.
bool readFile(const std::string &path, std::string &out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream text;
    text << in.rdbuf();
    out = text.str();
    return true;
}

// A single character must be printable ASCII: the blank (0x20), control characters, DEL and bytes
// from 0x80 up fail. Longer names must match the list exactly, in lower case.
bool validKey(const std::string &key)
{
    static const char *const kNames[] = {"enter", "cancel", "clear", "f1", "f2", "f3", "f4", "up", "down"};
    if (key.size() == 1)
        return key[0] > 0x20 && key[0] < 0x7f;
    for (const char *n : kNames)
        if (key == n)
            return true;
    return false;
}

} // namespace

// Takes an address to listen on. splitHost() would fill in port 80 by itself, so the colon is
// asked for here: "localhost:8080" passes, "localhost" does not. Port 0 passes and means any free
// port.
bool parseListen(const std::string &text, std::string &host, int &port)
{
    if (!splitHost(text, host, port) || text.find(':') == std::string::npos || port > 65535)
        return false;
    return host == "localhost" || isAddress(host);
}

bool isLoopback(const std::string &host)
{
    in_addr v4;
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    return host == "::1" || host == "localhost";
}

// The server calls route() for each request, on several threads at once. That works because the
// page is filled before the server listens and only read afterwards, the streams are counted
// atomically, and large bodies pass one by one under largeBody. The feed, the daemon, the card
// routes and the recorder are called without a lock of this class.
struct WebServer::Impl {
    using Get = void (Impl::*)(const HttpRequest &, HttpResponse &);
    using Action = void (Impl::*)(const Body &, HttpResponse &);
    /* A document or picture answered to a GET, besides the page's own
     * files and the screens of the history (/history/N.png). */
    struct GetRoute {
        const char *path;
        Get run;
    };
    /* Every action, POST /api/NAME with a JSON object. */
    struct ActionRoute {
        // Used twice: as the last part of the URL and as the action's name for the recorder, which
        // keeps only names it knows.
        const char *name;
        Action run;
    };

    WebOptions options;
    // References, like the next one: both objects must outlive the server.
    Feed &feed;
    UiDaemon &ui;
    CommandTable uiCommands, piccCommands;
    std::map<std::string, std::pair<std::string, const char *>> page; /* url -> body, type */
    // Raised by stream() and lowered by the ended() of the same answer.
    std::atomic<int> streams{0};
    std::mutex largeBody; /* held while a body over kSmallBody is parsed and acted on */
    // Declared last, so it is built after the members its handler uses and destroyed before them.
    HttpServer http;

    // The handler and the refusal text are given to the server here, but nothing is served before
    // start() has loaded the page and bound the port.
    Impl(WebOptions o, Feed &f, UiDaemon &u, CommandTable uc, CommandTable pc)
        : options(std::move(o)), feed(f), ui(u), uiCommands(std::move(uc)), piccCommands(std::move(pc)),
          http([this](HttpRequest &q, HttpResponse &r) { route(q, r); }, &Impl::quick,
               [](int status, HttpResponse &r) { refuse(r, status, reasonOf(status)); }, securityHeaders())
    {
    }

    /* The page's files, its documents and the pictures kept are copies
     * from memory, and a picture to draw is drawn by the feed's thread:
     * only actions may wait. */
    static bool quick(const HttpRequest &req) { return req.method != "POST"; }

    // Sent on every answer, refusals included. The policy lets the page load only from this
    // server, plus pictures it makes itself (blob:), and two headers keep it out of other sites'
    // frames. no-store makes a browser ask again, as screens change under the same URL.
    static HttpHeaders securityHeaders()
    {
        return {
            {"X-Content-Type-Options", "nosniff"},
            {"Cache-Control", "no-store"},
            {"Referrer-Policy", "no-referrer"},
            {"X-Frame-Options", "DENY"},
            {"Cross-Origin-Resource-Policy", "same-origin"},
            {"Content-Security-Policy", "default-src 'self'; img-src 'self' blob:; frame-ancestors 'none'; "
                                        "base-uri 'none'; form-action 'none'"},
        };
    }

    // Looks a command up by its exact name and runs it. An unknown name becomes a failure like any
    // other, which answer() turns into a 409.
    static ControlResult run(const CommandTable &table, const char *name, const Words &args)
    {
        for (const ControlCommand &c : table)
            if (!strcmp(c.name, name))
                return c.run(args);
        return ControlResult::failure(std::string("no control command ") + name);
    }

    static void answer(HttpResponse &res, const ControlResult &r)
    {
        // A command that was refused gives 409 with its own words. Any status but 200 also tells
        // act() not to record the action.
        if (!r.ok)
            return refuse(res, 409, r.text);
        json_object *o = json_object_new_object();
        json_object_object_add(o, "ok", json_object_new_boolean(1));
        json_object_object_add(o, "text", json_object_new_string(r.text.c_str()));
        // The text belongs to the JSON object. content() takes a string of its own, so it is
        // copied before the object is freed on the next line.
        res.content(json_object_to_json_string_ext(o, JSON_C_TO_STRING_PLAIN), "application/json");
        json_object_put(o);
    }

    /* ---- guards --------------------------------------------------------- */

    bool hostAllowed(const std::string &value) const
    {
        std::string host;
        int port = 0;
        // The port must be the one really bound, which differs from the one asked for when that
        // was 0. A Host without a port therefore passes only on port 80.
        if (!splitHost(value, host, port) || port != http.port())
            return false;
        // Any numeric address passes, since the machine may be reached by several. Names are what
        // is restricted: a foreign name that resolves to this machine still arrives as itself in
        // Host, and is refused unless it was allowed.
        if (host == "localhost" || isAddress(host))
            return true;
        for (const std::string &h : options.allowedHosts)
            if (h == host)
                return true;
        return false;
    }

    /* False when the request was refused. */
    bool guard(const HttpRequest &req, HttpResponse &res) const
    {
        // An OPTIONS request ends here too. Browsers send one before a cross-site request with a
        // JSON body, and go no further without consent.
        if (req.method != "GET" && req.method != "HEAD" && req.method != "POST") {
            res.header("Allow", "GET, HEAD, POST");
            refuse(res, 405, "method " + req.method + " not allowed");
            return false;
        }
        // Tested for reading as well as for actions, since the state and the screens are answers
        // to a GET.
        if (!hostAllowed(req.header("Host"))) {
            refuse(res, 403, "Host '" + req.header("Host") +
                                 "' refused: open the address zel-terminal printed (or --allow-host NAME)");
            return false;
        }
        if (req.method != "POST")
            return true;
        /* A page of another site can send a form or a fetch here; the
         * browser names its origin, and a form cannot send JSON. */
        std::string origin = req.header("Origin");
        if (!origin.empty() && origin != "http://" + req.header("Host")) {
            refuse(res, 403, "cross-origin request refused");
            return false;
        }
        std::string site = req.header("Sec-Fetch-Site");
        // "none" marks a request the user started directly, not one made by a page.
        if (!site.empty() && site != "same-origin" && site != "none") {
            refuse(res, 403, "cross-site request refused");
            return false;
        }
        if (!isJsonType(req.header("Content-Type"))) {
            refuse(res, 415, "actions take a JSON body (Content-Type: application/json)");
            return false;
        }
        return true;
    }

    // Order matters: the guards come before anything is looked up, and exact paths before the
    // /history/ prefix. HEAD takes the same way as GET. When guard() returns false it has filled
    // in the answer.
    void route(const HttpRequest &req, HttpResponse &res)
    {
        if (!guard(req, res))
            return;
        if (req.method == "POST")
            return action(req, res);
        if (page.count(req.path))
            return servePage(req, res);
        for (const GetRoute &r : kGets)
            if (req.path == r.path)
                return (this->*r.run)(req, res);
        if (req.path.rfind("/history/", 0) == 0)
            return historyPicture(req, res);
        refuse(res, 404, "no such page");
    }

    /* ---- the page and its pictures -------------------------------------- */

    bool loadPage(std::string &why)
    {
        // The files are read once, at the start, so a changed file shows only after a restart. The
        // first one that cannot be read ends the start.
        for (const PageFile &f : kPageFiles) {
            std::string body, path = options.pageDir + "/" + f.file;
            if (!readFile(path, body)) {
                why = "cannot read the page file " + path + " (--page DIR names its directory)";
                return false;
            }
            page[f.url] = {std::move(body), f.type};
        }
        return true;
    }

    void servePage(const HttpRequest &req, HttpResponse &res)
    {
        // at() cannot throw here, because route() calls this only for a path it found in the map.
        // The body is copied into the answer and the map stays as it is.
        const auto &[body, type] = page.at(req.path);
        res.content(body, type);
    }

    void state(const HttpRequest &, HttpResponse &res) { res.content(feed.stateJson(), "application/json"); }
    void log(const HttpRequest &, HttpResponse &res) { res.content(feed.logJson(), "application/json"); }
    void history(const HttpRequest &, HttpResponse &res) { res.content(feed.historyJson(), "application/json"); }

    // The same bytes, moved into the string type that an answer's body has.
    static void png(HttpResponse &res, const std::vector<std::uint8_t> &data)
    {
        res.content(std::string(data.begin(), data.end()), "image/png");
    }

    void screenPicture(const HttpRequest &req, HttpResponse &res)
    {
        int scale = 1;
        if (std::string s; req.param("scale", s)) {
            // Exactly one character from 1 to 4, so the subtraction below is the whole conversion:
            // "3" gives 3, while "03", "0" and an empty value are refused.
            if (s.size() != 1 || s[0] < '1' || s[0] > '4')
                return refuse(res, 400, "scale is 1 to 4");
            scale = s[0] - '0';
        }
        // Returns at once and leaves the drawing to the feed. The closure takes the scale by
        // value, since the request is gone when it is drawn.
        res.later = [this, scale](HttpResponse::Answer answer) {
            feed.screenPng(scale, [answer = std::move(answer)](const std::vector<std::uint8_t> &data) {
                HttpResponse drawn;
                // The outcome goes into an answer of its own: res belongs to the call that
                // returned long ago. Empty data mean there is no screen yet.
                data.empty() ? refuse(drawn, 404, "nothing drawn yet") : png(drawn, data);
                answer(std::move(drawn));
            });
        };
    }

    /* /history/N.png */
    void historyPicture(const HttpRequest &req, HttpResponse &res)
    {
        static constexpr std::string_view kPrefix = "/history/", kSuffix = ".png";
        std::string_view path(req.path);
        // The path must be longer than prefix and suffix together, 9 + 4 characters, so the two
        // cannot overlap and at least one character is left between them. "/history/7.png" has 14
        // and gives "7".
        if (path.size() <= kPrefix.size() + kSuffix.size() || path.substr(path.size() - kSuffix.size()) != kSuffix)
            return refuse(res, 404, "no such page");
        std::string n(path.substr(kPrefix.size(), path.size() - kPrefix.size() - kSuffix.size()));
        if (n.find_first_not_of("0123456789") != std::string::npos)
            return refuse(res, 404, "no such page");
        std::vector<std::uint8_t> data;
        // Twelve digits at most fit 64 bits, so std::stoull() cannot throw. The length is tested
        // first for that reason.
        if (n.size() > 12 || !feed.historyPng(std::stoull(n), data))
            return refuse(res, 404, "screen " + n + " is not in the history (the last 200 are kept)");
        // The number goes into the header unquoted, which works because it was found to be digits
        // only.
        res.header("Content-Disposition", "inline; filename=\"screen-" + n + ".png\"");
        png(res, data);
    }

    void stream(const HttpRequest &req, HttpResponse &res)
    {
        /* Each stream costs a wake on every message the feed publishes. */
        if (streams.fetch_add(1) >= kMaxStreams) {
            // fetch_add() gives the count before this stream: the eighth sees 7 and stays, the
            // ninth sees 8 and takes its own count back.
            --streams;
            return refuse(res, 429, "too many pages open at once");
        }
        // Starts at the newest message, so a new page gets only what comes later. The number is
        // shared by the two closures below: whenMessage() waits from where takeMessages() left it.
        auto seq = std::make_shared<std::uint64_t>(feed.lastSequence());
        std::string hello = "event: hello\ndata: {}\n\n";
        /* A page that reconnects goes on where it stopped. */
        std::string last = req.header("Last-Event-ID");
        // Fewer than 20 digits fit 64 bits. A number above the newest one, as a page may bring
        // from an earlier run of the server, is not taken: that page is greeted like a new one.
        if (!last.empty() && last.size() < 20 && last.find_first_not_of("0123456789") == std::string::npos &&
            std::stoull(last) <= *seq) {
            *seq = std::stoull(last);
            // Without the greeting the page does not fetch its state again; the messages it missed
            // follow instead.
            hello.clear();
        }
        res.type = "text/event-stream";
        // Changes its own copy of the greeting, hence mutable: the first call sends it, later
        // calls find it empty.
        res.stream = [this, seq, hello](std::string &out) mutable {
            /* The greeting goes at once: the page fetches its state on it. */
            out += hello;
            hello.clear();
            return feed.takeMessages(*seq, out);
        };
        // Called after stream() had nothing to add. The feed then calls more() when there is a
        // message.
        res.wake = [this, seq](std::function<void()> more) { feed.whenMessage(*seq, std::move(more)); };
        // A line that begins with a colon is a comment in an event stream, which the browser
        // skips.
        res.idle = ": still here\n\n";
        // Pairs with the count taken above. Without it eight closed pages would use up all places
        // for good.
        res.ended = [this] { --streams; };
    }

    /* ---- actions ---------------------------------------------------------- */

    void tap(const Body &b, HttpResponse &res)
    {
        int x, y;
        // Coordinates are whole numbers from 0 to 32767, passed on as decimal words, the form
        // control commands take.
        if (!b.integer("x", 0, 0x7fff, x) || !b.integer("y", 0, 0x7fff, y))
            return refuse(res, 400, "tap wants {\"x\": N, \"y\": N}");
        answer(res, run(uiCommands, "tap", {std::to_string(x), std::to_string(y)}));
    }

    void key(const Body &b, HttpResponse &res)
    {
        std::string k;
        // Tested here, so the command sees only one printable character or one of the known names.
        if (!b.string("key", k) || !validKey(k))
            return refuse(res, 400, "key wants {\"key\": K}: a character, enter, cancel, clear, f1-f4, up or down");
        answer(res, run(uiCommands, "key", {k}));
    }
    void sign(const Body &b, HttpResponse &res)
    {
        json_object *strokes = b.get("strokes");
        // The list is bounded before the loop begins; the number of points can only be counted
        // along the way.
        if (!strokes || !json_object_is_type(strokes, json_type_array) ||
            json_object_array_length(strokes) == 0 || json_object_array_length(strokes) > kMaxStrokes)
            return refuse(res, 400, "sign wants {\"strokes\": [[[x, y], ...], ...]} (1 to 200 strokes)");
        SignInput input;
        input.source = SignInput::Source::Points;
        size_t points = 0;
        for (size_t i = 0; i < json_object_array_length(strokes); ++i) {
            json_object *s = json_object_array_get_idx(strokes, i);
            if (!json_object_is_type(s, json_type_array))
                return refuse(res, 400, "a stroke is a list of [x, y] points");
            Stroke stroke;
            for (size_t j = 0; j < json_object_array_length(s); ++j) {
                json_object *p = json_object_array_get_idx(s, j);
                if (!json_object_is_type(p, json_type_array) || json_object_array_length(p) != 2)
                    return refuse(res, 400, "a point is [x, y]");
                json_object *x = json_object_array_get_idx(p, 0), *y = json_object_array_get_idx(p, 1);
                // json_object_get_int() clamps a huge number to the range of int, so it still
                // fails the test against 4095.
                if (!json_object_is_type(x, json_type_int) || !json_object_is_type(y, json_type_int) ||
                    json_object_get_int(x) < 0 || json_object_get_int(y) < 0 || json_object_get_int(x) > 4095 ||
                    json_object_get_int(y) > 4095)
                    return refuse(res, 400, "a point's x and y are whole numbers from 0 to 4095");
                stroke.push_back({json_object_get_int(x), json_object_get_int(y)});
            }
            // Summed over the strokes, so many short ones count as much as one long one.
            points += stroke.size();
            if (points > kMaxPoints)
                return refuse(res, 400, "a signature has at most 20000 points");
            // An empty stroke is dropped, not refused. Only when nothing is left, as with [[],
            // []], is the signature refused below.
            if (!stroke.empty())
                input.points.push_back(std::move(stroke));
        }
        if (input.points.empty())
            return refuse(res, 400, "the strokes hold no point");
        answer(res, ui.signWith(input));
    }

    /* Card data go only to a UI_GetPAN that waits for them: typed at
     * another time they would reach whichever application asked next. */
    void cardData(const Body &b, HttpResponse &res)
    {
        CardEntry entry;
        bool valid;
        if (json_object *cancel = b.get("cancel")) {
            /* Only `true` cancels, and never beside card data. */
            valid = json_object_is_type(cancel, json_type_boolean) && json_object_get_boolean(cancel) &&
                    !b.get("pan") && !b.get("expiry") && !b.get("csc");
            entry.cancelled = true;
        } else {
            // The results are not needed: a field that is missing or no string stays empty, and
            // the rules below decide. An empty PAN fails them, an empty expiry or CSC does not.
            b.string("pan", entry.pan);
            b.string("expiry", entry.expiry);
            b.string("csc", entry.csc);
            // A CSC is taken only together with an expiry: PAN and CSC alone are refused.
            valid = allDigits(entry.pan, 8, 19) && (entry.expiry.empty() || allDigits(entry.expiry, 4, 6)) &&
                    (entry.csc.empty() || (allDigits(entry.csc, 3, 5) && !entry.expiry.empty()));
        }
        /* The parsed copies of the digits go; the received ones the server wipes. */
        for (const char *key : {"pan", "expiry", "csc"})
            if (json_object *v = b.get(key); v && json_object_is_type(v, json_type_string))
                explicit_bzero(const_cast<char *>(json_object_get_string(v)),
                               static_cast<size_t>(json_object_get_string_len(v)));
        // Answered only after the wipe above, so the digits of a refused entry are cleared too.
        if (!valid)
            return refuse(res, 400, "card data are a PAN of 8-19 digits, an expiry of 4-6 and a CSC of 3-5, "
                                    "or {\"cancel\": true}");
        answer(res, ui.giveCardData(std::move(entry)));
    }

    // Collects at most 16 names. An empty list is valid here, and cards() decides whether the
    // command may have it. On false, names may be partly filled and is not used.
    static bool cardNames(const Body &b, Words &names)
    {
        json_object *cards = b.get("cards");
        if (!cards || !json_object_is_type(cards, json_type_array) || json_object_array_length(cards) > 16)
            return false;
        for (size_t i = 0; i < json_object_array_length(cards); ++i) {
            json_object *c = json_object_array_get_idx(cards, i);
            if (!json_object_is_type(c, json_type_string))
                return false;
            names.push_back(json_object_get_string(c));
        }
        return true;
    }

    void cards(const char *command, const Body &b, HttpResponse &res)
    {
        Words names;
        // An empty list passes for "remove" only, which then runs without names; the other command
        // needs at least one.
        if (!cardNames(b, names) || (names.empty() && strcmp(command, "remove")))
            return refuse(res, 400, std::string(command) + " wants {\"cards\": [NAME, ...]}");
        answer(res, run(piccCommands, command, names));
    }

    void present(const Body &b, HttpResponse &res) { cards("present", b, res); }
    void remove(const Body &b, HttpResponse &res) { cards("remove", b, res); }

    /* The card files and cards of the tray (CardRoutes), when it has them. */
    void cardList(const HttpRequest &, HttpResponse &res)
    {
        if (!options.cards)
            return refuse(res, 404, "no card files here");
        res.content(options.cards->cardsJson(), "application/json");
    }
    // One way for both card actions. The body keeps the JSON and frees it when act() ends. The
    // text of a reply is JSON with status 200 and a reason otherwise, hence the two branches.
    void cardRoute(CardRoutes::Reply (CardRoutes::*handler)(json_object *), const Body &b, HttpResponse &res)
    {
        if (!options.cards)
            return refuse(res, 404, "no card files here");
        CardRoutes::Reply r = (options.cards->*handler)(b.json());
        r.status == 200 ? res.content(r.body, "application/json") : refuse(res, r.status, r.body);
    }
    void cardFile(const Body &b, HttpResponse &res) { cardRoute(&CardRoutes::cardFile, b, res); }
    void card(const Body &b, HttpResponse &res) { cardRoute(&CardRoutes::card, b, res); }

    /* A recording of the session (Recorder), when it is kept. */
    void recordStatus(const HttpRequest &, HttpResponse &res)
    {
        if (!options.recorder)
            return refuse(res, 404, "no recording here");
        res.content(options.recorder->statusJson(), "application/json");
    }
    // The same arrangement as cardRoute(), for the recorder.
    void recordRoute(Recorder::Reply (Recorder::*handler)(json_object *), const Body &b, HttpResponse &res)
    {
        if (!options.recorder)
            return refuse(res, 404, "no recording here");
        Recorder::Reply r = (options.recorder->*handler)(b.json());
        r.status == 200 ? res.content(r.body, "application/json") : refuse(res, r.status, r.body);
    }
    void record(const Body &b, HttpResponse &res) { recordRoute(&Recorder::start, b, res); }
    // Stopping runs the converter and can hold this thread for up to 20 s. That is one reason why
    // quick() counts no POST as quick.
    void recordStop(const Body &b, HttpResponse &res) { recordRoute(&Recorder::stop, b, res); }

    void tapCard(const Body &b, HttpResponse &res)
    {
        std::string card;
        if (!b.string("card", card))
            return refuse(res, 400, "tap-card wants {\"card\": NAME}");
        // The "tap" of the card commands, not the touch on the screen that tap() takes from the
        // other table.
        answer(res, run(piccCommands, "tap", {card}));
    }

    void action(const HttpRequest &req, HttpResponse &res)
    {
        static constexpr std::string_view kApi = "/api/";
        if (req.path.rfind(kApi, 0) != 0)
            return refuse(res, 404, "no such action");
        // A view into the request's path, which outlives this call.
        std::string_view name = std::string_view(req.path).substr(kApi.size());
        const ActionRoute *route = nullptr;
        for (const ActionRoute &r : kActions)
            if (name == r.name)
                route = &r;
        // The name is cut to 32 characters, so a long path is not sent back whole.
        if (!route)
            return refuse(res, 404, "unknown action '" + std::string(name.substr(0, 32)) + "'");
        if (req.body.size() <= kSmallBody)
            return act(*route, req.body, res);
        /* The tree of a large body is many times its size, and the
         * allocator keeps what it frees: one at a time, and the memory
         * returns to the system after. */
        std::lock_guard<std::mutex> oneLarge(largeBody);
        act(*route, req.body, res);
        // The tree is freed by now, as the Body lived inside act(). The lock is still held, so the
        // next large body starts after the memory went back.
        malloc_trim(0);
    }

    // Parses the body, notes the step, runs the action and keeps the step if it succeeded. The
    // note comes first because the action changes the screen it describes. For a name the recorder
    // has no step for, before() returns null and done() is not called.
    void act(const ActionRoute &route, const std::string &body, HttpResponse &res)
    {
        Body b(body);
        if (!b.isObject())
            return refuse(res, 400, "the body is not one JSON object");
        std::unique_ptr<Recorder::Step> step =
            options.recorder ? options.recorder->before(route.name, b.json()) : nullptr;
        (this->*route.run)(b, res);
        /* An action refused did nothing, and is no step of the session. */
        if (step && res.status == 200)
            options.recorder->done(std::move(step));
    }

    /* ---- the routes: a new document or action is one line here ---------- */

    static constexpr GetRoute kGets[] = {
        {"/events", &Impl::stream},
        {"/api/state", &Impl::state},
        {"/api/log", &Impl::log},
        {"/api/history", &Impl::history},
        {"/api/cards", &Impl::cardList},
        {"/api/record", &Impl::recordStatus},
        {"/screen.png", &Impl::screenPicture},
    };

    // Searched by exact name. An action added here is served at once, but recorded only when
    // actionOf() in Recorder.cpp knows its name as well.
    static constexpr ActionRoute kActions[] = {
        {"tap", &Impl::tap},
        {"key", &Impl::key},
        {"sign", &Impl::sign},
        {"card-data", &Impl::cardData},
        {"present", &Impl::present},
        {"remove", &Impl::remove},
        {"tap-card", &Impl::tapCard},
        {"card-file", &Impl::cardFile},
        {"card", &Impl::card},
        {"record", &Impl::record},
        {"record-stop", &Impl::recordStop},
    };
};

WebServer::WebServer(WebOptions options, Feed &feed, UiDaemon &ui, CommandTable uiCommands,
                     CommandTable piccCommands)
    : impl(std::make_unique<Impl>(std::move(options), feed, ui, std::move(uiCommands), std::move(piccCommands)))
{
}

WebServer::~WebServer() = default;

// The page is loaded before the port is bound, so a missing file leaves no port open and no
// request can meet a half-filled page.
bool WebServer::start(std::string &why)
{
    if (!impl->loadPage(why))
        return false;
    const WebOptions &o = impl->options;
    if (!impl->http.bind(o.host, o.port, why))
        return false;
    // Read back from the server, because a port of 0 is replaced by a free one when it binds.
    boundPort = impl->http.port();
    return true;
}

// Returns only after stop(); start() must have succeeded before.
void WebServer::serve()
{
    impl->http.serve();
}

void WebServer::stop()
{
    impl->http.stop();
}

} // namespace zel::sim
