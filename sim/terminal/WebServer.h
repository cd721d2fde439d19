/*
 * WebServer.h - the HTTP side of zel-terminal: its page, the pictures it
 * drew, the event stream, and the actions of the person at the terminal.
 *
 *   GET  /, /terminal.css, /terminal.js, /favicon.ico   the page (read once at start)
 *   GET  /events                            Server-Sent Events: hello, screen, state, log, reset
 *   GET  /api/state, /api/log, /api/history JSON
 *   GET  /screen.png?scale=N                the screen now, N device pixels a pixel (1-4)
 *   GET  /history/N.png                     screen N of the history
 *   POST /api/tap {x,y}, /api/key {key}, /api/sign {strokes}, /api/card-data
 *        {pan,expiry,csc | cancel}, /api/present {cards}, /api/remove {cards},
 *        /api/tap-card {card}
 *   GET  /api/cards, POST /api/card-file, /api/card   the card files (CardRoutes.h)
 *   GET  /api/record, POST /api/record, /api/record-stop   a session as a test (Recorder.h)
 *
 * Nothing in a URL reaches the file system. A request with a Host that is
 * neither an address nor an allowed name (DNS rebinding), a POST from
 * another origin or not of JSON (cross-site forms), one of another method,
 * one too large, and one it does not understand get a 4xx answer with a
 * one-line reason and change nothing. What one connection may cost, in
 * bytes and time, is HttpServer's to bound. Card data go only to a
 * UI_GetPAN that waits for them (409 otherwise).
 */
#ifndef ZEL_SIM_TERMINAL_WEBSERVER_H
#define ZEL_SIM_TERMINAL_WEBSERVER_H

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CardRoutes.h"
#include "Control.h"
#include "Feed.h"
#include "UiDaemon.h"

namespace zel::sim {

class Recorder;

struct WebOptions {
    std::string host = "127.0.0.1";
    int port = 8480; /* 0: any free port */
    std::string pageDir;
    std::vector<std::string> allowedHosts; /* names besides localhost and addresses */
    CardRoutes *cards = nullptr;           /* the tray's card files, when the page may change them */
    Recorder *recorder = nullptr;          /* records the session as a test, when asked to */
};

/* Splits "ADDR:PORT" ("[v6]:PORT" for IPv6); false for anything else. */
bool parseListen(const std::string &text, std::string &host, int &port);
/* True for 127.0.0.0/8, ::1 and localhost. */
bool isLoopback(const std::string &host);

class WebServer {
public:
    WebServer(WebOptions options, Feed &feed, UiDaemon &ui, CommandTable uiCommands, CommandTable piccCommands);
    ~WebServer();

    /* Reads the page and binds; false with a reason. port() is then known. */
    bool start(std::string &why);
    int port() const { return boundPort; }
    /* Serves until stop(). */
    void serve();
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
    int boundPort = 0;
};

} // namespace zel::sim

#endif
