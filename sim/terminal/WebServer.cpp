/*
 * WebServer.cpp - routes, guards and actions of zel-terminal's page.
 */
#include "WebServer.h"

#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <fstream>
#include <httplib.h>
#include <json-c/json.h>
#include <sstream>

#include "Log.h"
#include "Recorder.h"

namespace zel::sim {

namespace {

constexpr size_t kMaxBody = 256 * 1024;
constexpr int kMaxStreams = 8;
constexpr size_t kMaxStrokes = 200, kMaxPoints = 20000;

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

void refuse(httplib::Response &res, int status, const std::string &reason)
{
    res.status = status;
    res.set_content("zel-terminal: " + reason + "\n", "text/plain; charset=utf-8");
}

/* The reason of a refusal the HTTP library answered on its own. */
const char *reasonOf(int status)
{
    switch (status) {
    case 400: return "a request it does not understand";
    case 404: return "no such page or action";
    case 405: return "method not allowed";
    case 413: return "request too large (256 KiB at most)";
    case 414: return "URL too long";
    case 431: return "headers too large";
    default: return "request refused";
    }
}

/* "localhost", "127.0.0.1" or "[::1]" and a port, from a Host header. */
bool splitHost(const std::string &value, std::string &host, int &port)
{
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
    if (rest.empty()) {
        port = 80;
        return !host.empty();
    }
    if (rest[0] != ':' || rest.size() < 2 || rest.size() > 6 ||
        rest.find_first_not_of("0123456789", 1) != std::string::npos)
        return false;
    port = atoi(rest.c_str() + 1);
    return !host.empty();
}

bool isAddress(const std::string &host)
{
    unsigned char buf[16];
    return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

/* A parsed JSON body that frees itself. */
class Body {
public:
    explicit Body(const std::string &text) : root(json_tokener_parse(text.c_str())) {}
    ~Body() { json_object_put(root); }
    Body(const Body &) = delete;
    Body &operator=(const Body &) = delete;
    bool isObject() const { return root && json_object_is_type(root, json_type_object); }
    json_object *json() const { return root; }
    json_object *get(const char *key) const
    {
        json_object *v = nullptr;
        return isObject() && json_object_object_get_ex(root, key, &v) ? v : nullptr;
    }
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
    bool string(const char *key, std::string &out) const
    {
        json_object *v = get(key);
        if (!v || !json_object_is_type(v, json_type_string))
            return false;
        out = json_object_get_string(v);
        return true;
    }

private:
    json_object *root;
};

bool allDigits(const std::string &s, size_t min, size_t max)
{
    return s.size() >= min && s.size() <= max && s.find_first_not_of("0123456789") == std::string::npos;
}

/* Card data leave memory the compiler cannot prove unused. */
void wipe(std::string &s)
{
    if (!s.empty())
        explicit_bzero(s.data(), s.size());
    s.clear();
}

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

struct WebServer::Impl {
    WebOptions options;
    Feed &feed;
    UiDaemon &ui;
    CommandTable uiCommands, piccCommands;
    httplib::Server http;
    std::map<std::string, std::pair<std::string, const char *>> page; /* url -> body, type */
    std::atomic<int> streams{0};

    Impl(WebOptions o, Feed &f, UiDaemon &u, CommandTable uc, CommandTable pc)
        : options(std::move(o)), feed(f), ui(u), uiCommands(std::move(uc)), piccCommands(std::move(pc))
    {
    }

    static ControlResult run(const CommandTable &table, const char *name, const Words &args)
    {
        for (const ControlCommand &c : table)
            if (!strcmp(c.name, name))
                return c.run(args);
        return ControlResult::failure(std::string("no control command ") + name);
    }

    static void answer(httplib::Response &res, const ControlResult &r)
    {
        if (!r.ok)
            return refuse(res, 409, r.text);
        json_object *o = json_object_new_object();
        json_object_object_add(o, "ok", json_object_new_boolean(1));
        json_object_object_add(o, "text", json_object_new_string(r.text.c_str()));
        res.set_content(json_object_to_json_string_ext(o, JSON_C_TO_STRING_PLAIN), "application/json");
        json_object_put(o);
    }

    /* ---- guards --------------------------------------------------------- */

    bool hostAllowed(const std::string &value) const
    {
        std::string host;
        int port = 0;
        if (!splitHost(value, host, port) || port != boundPort)
            return false;
        if (host == "localhost" || isAddress(host))
            return true;
        for (const std::string &h : options.allowedHosts)
            if (h == host)
                return true;
        return false;
    }

    httplib::Server::HandlerResponse guard(const httplib::Request &req, httplib::Response &res)
    {
        using R = httplib::Server::HandlerResponse;
        if (req.method != "GET" && req.method != "HEAD" && req.method != "POST") {
            res.set_header("Allow", "GET, HEAD, POST");
            refuse(res, 405, "method " + req.method + " not allowed");
            return R::Handled;
        }
        if (!hostAllowed(req.get_header_value("Host"))) {
            refuse(res, 403, "Host '" + req.get_header_value("Host") +
                                 "' refused: open the address zel-terminal printed (or --allow-host NAME)");
            return R::Handled;
        }
        if (req.method != "POST")
            return R::Unhandled;
        /* A page of another site can send a form or a fetch here; the
         * browser names its origin, and a form cannot send JSON. */
        std::string origin = req.get_header_value("Origin");
        if (!origin.empty() && origin != "http://" + req.get_header_value("Host")) {
            refuse(res, 403, "cross-origin request refused");
            return R::Handled;
        }
        std::string site = req.get_header_value("Sec-Fetch-Site");
        if (!site.empty() && site != "same-origin" && site != "none") {
            refuse(res, 403, "cross-site request refused");
            return R::Handled;
        }
        if (req.get_header_value("Content-Type").rfind("application/json", 0) != 0) {
            refuse(res, 415, "actions take a JSON body (Content-Type: application/json)");
            return R::Handled;
        }
        return R::Unhandled;
    }

    /* ---- the page and its pictures -------------------------------------- */

    bool loadPage(std::string &why)
    {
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

    void servePage(const httplib::Request &req, httplib::Response &res)
    {
        auto it = page.find(req.path);
        if (it == page.end())
            return refuse(res, 404, "no such page");
        res.set_content(it->second.first, it->second.second);
    }

    static void png(httplib::Response &res, const std::vector<std::uint8_t> &data)
    {
        res.set_content(reinterpret_cast<const char *>(data.data()), data.size(), "image/png");
    }

    void screenPicture(const httplib::Request &req, httplib::Response &res)
    {
        int scale = 1;
        if (req.has_param("scale")) {
            std::string s = req.get_param_value("scale");
            if (s.size() != 1 || s[0] < '1' || s[0] > '4')
                return refuse(res, 400, "scale is 1 to 4");
            scale = s[0] - '0';
        }
        std::vector<std::uint8_t> data = feed.screenPng(scale);
        if (data.empty())
            return refuse(res, 404, "nothing drawn yet");
        png(res, data);
    }

    void historyPicture(const httplib::Request &req, httplib::Response &res)
    {
        std::string n = req.matches[1];
        std::vector<std::uint8_t> data;
        if (n.size() > 12 || !feed.historyPng(std::stoull(n), data))
            return refuse(res, 404, "screen " + n + " is not in the history (the last 200 are kept)");
        res.set_header("Content-Disposition", "inline; filename=\"screen-" + n + ".png\"");
        png(res, data);
    }

    void stream(const httplib::Request &req, httplib::Response &res)
    {
        /* Each stream holds one of the server's threads while it is open. */
        if (streams.fetch_add(1) >= kMaxStreams) {
            --streams;
            return refuse(res, 429, "too many pages open at once");
        }
        std::uint64_t seq = feed.lastSequence();
        std::string hello = "event: hello\ndata: {}\n\n";
        /* A page that reconnects goes on where it stopped. */
        std::string last = req.get_header_value("Last-Event-ID");
        if (!last.empty() && last.size() < 20 && last.find_first_not_of("0123456789") == std::string::npos &&
            std::stoull(last) <= seq) {
            seq = std::stoull(last);
            hello.clear();
        }
        res.set_chunked_content_provider(
            "text/event-stream",
            [this, seq, hello](size_t, httplib::DataSink &sink) mutable {
                /* The greeting goes at once: the page fetches its state on it. */
                if (!hello.empty()) {
                    std::string greeting = std::move(hello);
                    hello.clear();
                    return sink.write(greeting.data(), greeting.size());
                }
                std::string out;
                /* A page that went away is seen only when a write fails:
                 * a comment every few seconds frees its thread soon. */
                if (!feed.nextMessages(seq, out, std::chrono::seconds(4))) {
                    sink.done();
                    return true;
                }
                if (out.empty())
                    out = ": still here\n\n";
                return sink.write(out.data(), out.size());
            },
            [this](bool) { --streams; });
    }

    /* ---- actions ---------------------------------------------------------- */

    void tap(const Body &b, httplib::Response &res)
    {
        int x, y;
        if (!b.integer("x", 0, 0x7fff, x) || !b.integer("y", 0, 0x7fff, y))
            return refuse(res, 400, "tap wants {\"x\": N, \"y\": N}");
        answer(res, run(uiCommands, "tap", {std::to_string(x), std::to_string(y)}));
    }

    void key(const Body &b, httplib::Response &res)
    {
        std::string k;
        if (!b.string("key", k) || !validKey(k))
            return refuse(res, 400, "key wants {\"key\": K}: a character, enter, cancel, clear, f1-f4, up or down");
        answer(res, run(uiCommands, "key", {k}));
    }

    void sign(const Body &b, httplib::Response &res)
    {
        json_object *strokes = b.get("strokes");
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
                if (!json_object_is_type(x, json_type_int) || !json_object_is_type(y, json_type_int) ||
                    json_object_get_int(x) < 0 || json_object_get_int(y) < 0 || json_object_get_int(x) > 4095 ||
                    json_object_get_int(y) > 4095)
                    return refuse(res, 400, "a point's x and y are whole numbers from 0 to 4095");
                stroke.push_back({json_object_get_int(x), json_object_get_int(y)});
            }
            points += stroke.size();
            if (points > kMaxPoints)
                return refuse(res, 400, "a signature has at most 20000 points");
            if (!stroke.empty())
                input.points.push_back(std::move(stroke));
        }
        if (input.points.empty())
            return refuse(res, 400, "the strokes hold no point");
        answer(res, ui.signWith(input));
    }

    void cardData(const httplib::Request &req, const Body &b, httplib::Response &res)
    {
        json_object *cancel = b.get("cancel");
        ControlResult r;
        if (cancel && json_object_get_boolean(cancel)) {
            r = run(uiCommands, "card", {"cancel"});
        } else {
            std::string pan, expiry, csc;
            b.string("pan", pan);
            b.string("expiry", expiry);
            b.string("csc", csc);
            bool valid = allDigits(pan, 8, 19) && (expiry.empty() || allDigits(expiry, 4, 6)) &&
                         (csc.empty() || allDigits(csc, 3, 5)) && (!csc.empty() ? !expiry.empty() : true);
            if (valid) {
                Words args{pan};
                if (!expiry.empty())
                    args.push_back(expiry);
                if (!csc.empty())
                    args.push_back(csc);
                r = run(uiCommands, "card", args);
                for (std::string &a : args)
                    wipe(a);
            }
            wipe(pan);
            wipe(expiry);
            wipe(csc);
            if (!valid)
                r = ControlResult::failure("");
        }
        /* The parsed and the received copies of the digits go as well. */
        for (const char *key : {"pan", "expiry", "csc"})
            if (json_object *v = b.get(key); v && json_object_is_type(v, json_type_string))
                explicit_bzero(const_cast<char *>(json_object_get_string(v)),
                               static_cast<size_t>(json_object_get_string_len(v)));
        wipe(const_cast<std::string &>(req.body));
        if (!r.ok && r.text.empty())
            return refuse(res, 400, "card data are a PAN of 8-19 digits, an expiry of 4-6 and a CSC of 3-5");
        answer(res, r);
    }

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

    void cards(const char *command, const Body &b, httplib::Response &res)
    {
        Words names;
        if (!cardNames(b, names) || (names.empty() && strcmp(command, "remove")))
            return refuse(res, 400, std::string(command) + " wants {\"cards\": [NAME, ...]}");
        answer(res, run(piccCommands, command, names));
    }

    void tapCard(const Body &b, httplib::Response &res)
    {
        std::string card;
        if (!b.string("card", card))
            return refuse(res, 400, "tap-card wants {\"card\": NAME}");
        answer(res, run(piccCommands, "tap", {card}));
    }

    void action(const httplib::Request &req, httplib::Response &res)
    {
        std::string name = req.matches[1];
        Body b(req.body);
        if (!b.isObject())
            return refuse(res, 400, "the body is not a JSON object");
        std::unique_ptr<Recorder::Step> step = options.recorder ? options.recorder->before(name, b.json()) : nullptr;
        if (name == "tap")
            tap(b, res);
        else if (name == "key")
            key(b, res);
        else if (name == "sign")
            sign(b, res);
        else if (name == "card-data")
            cardData(req, b, res);
        else if (name == "present" || name == "remove")
            cards(name.c_str(), b, res);
        else if (name == "tap-card")
            tapCard(b, res);
        else if (CardRoutes::Reply r; options.cards && options.cards->post(name, req.body, r))
            r.status == 200 ? res.set_content(r.body, "application/json") : refuse(res, r.status, r.body);
        else if (Recorder::Reply rr; options.recorder && options.recorder->post(name, b.json(), rr))
            rr.status == 200 ? res.set_content(rr.body, "application/json") : refuse(res, rr.status, rr.body);
        else
            refuse(res, 404, "unknown action '" + name + "'");
        /* An action refused did nothing, and is no step of the session. */
        if (step && (res.status == -1 || res.status == 200))
            options.recorder->done(std::move(step));
    }

    void routes()
    {
        http.set_payload_max_length(kMaxBody);
        http.new_task_queue = [] { return new httplib::ThreadPool(kMaxStreams + 8); };
        http.set_default_headers({
            {"X-Content-Type-Options", "nosniff"},
            {"Cache-Control", "no-store"},
            {"Referrer-Policy", "no-referrer"},
            {"X-Frame-Options", "DENY"},
            {"Cross-Origin-Resource-Policy", "same-origin"},
            {"Content-Security-Policy", "default-src 'self'; img-src 'self' blob:; frame-ancestors 'none'; "
                                        "base-uri 'none'; form-action 'none'"},
        });
        http.set_pre_routing_handler([this](const httplib::Request &q, httplib::Response &r) { return guard(q, r); });
        http.set_error_handler([](const httplib::Request &, httplib::Response &r) {
            if (r.body.empty())
                refuse(r, r.status, reasonOf(r.status));
        });
        for (const PageFile &f : kPageFiles)
            http.Get(f.url, [this](const httplib::Request &q, httplib::Response &r) { servePage(q, r); });
        http.Get("/events", [this](const httplib::Request &q, httplib::Response &r) { stream(q, r); });
        http.Get("/api/state", [this](const httplib::Request &, httplib::Response &r) {
            r.set_content(feed.stateJson(), "application/json");
        });
        http.Get("/api/log", [this](const httplib::Request &, httplib::Response &r) {
            r.set_content(feed.logJson(), "application/json");
        });
        http.Get("/api/history", [this](const httplib::Request &, httplib::Response &r) {
            r.set_content(feed.historyJson(), "application/json");
        });
        http.Get("/api/cards", [this](const httplib::Request &, httplib::Response &r) {
            if (!options.cards)
                return refuse(r, 404, "no card files here");
            r.set_content(options.cards->cardsJson(), "application/json");
        });
        http.Get("/api/record", [this](const httplib::Request &, httplib::Response &r) {
            if (!options.recorder)
                return refuse(r, 404, "no recording here");
            r.set_content(options.recorder->statusJson(), "application/json");
        });
        http.Get("/screen.png", [this](const httplib::Request &q, httplib::Response &r) { screenPicture(q, r); });
        http.Get(R"(/history/(\d+)\.png)",
                 [this](const httplib::Request &q, httplib::Response &r) { historyPicture(q, r); });
        http.Post(R"(/api/([a-z-]{1,32}))",
                  [this](const httplib::Request &q, httplib::Response &r) { action(q, r); });
    }

    int boundPort = 0;
};

WebServer::WebServer(WebOptions options, Feed &feed, UiDaemon &ui, CommandTable uiCommands,
                     CommandTable piccCommands)
    : impl(std::make_unique<Impl>(std::move(options), feed, ui, std::move(uiCommands), std::move(piccCommands)))
{
}

WebServer::~WebServer() = default;

bool WebServer::start(std::string &why)
{
    if (!impl->loadPage(why))
        return false;
    impl->routes();
    const WebOptions &o = impl->options;
    if (o.port == 0) {
        boundPort = impl->http.bind_to_any_port(o.host);
    } else if (impl->http.bind_to_port(o.host, o.port)) {
        boundPort = o.port;
    }
    if (boundPort <= 0) {
        why = "cannot listen on " + o.host + ":" + std::to_string(o.port) + ": " + strerror(errno);
        return false;
    }
    impl->boundPort = boundPort;
    return true;
}

void WebServer::serve()
{
    impl->http.listen_after_bind();
}

void WebServer::stop()
{
    impl->http.stop();
}

} // namespace zel::sim
