/*
 * HttpServer.h - the HTTP/1.1 server under zel-terminal's page: it reads
 * each request within fixed bounds and hands it, whole, to one handler.
 *
 * Whatever a client sends, a connection costs bounded memory and time:
 *   - the request line and headers together at most kMaxHead bytes and
 *     kMaxHeaders lines (431), the target at most kMaxTarget (414);
 *   - a body only with a Content-Length of at most kMaxBody (413); a
 *     Transfer-Encoding is refused (411): the page never sends one;
 *   - the whole request, from its first byte (or the end of the previous
 *     answer) to its last, within kRequestDeadline (408), however slowly
 *     it trickles in; an answer written within kWriteDeadline;
 *   - at most kMaxPerClient connections from one address and kMaxConnections
 *     in all: at a limit the connection that waited longest for a request
 *     of its client's (or of any, at the total) is closed for the newcomer,
 *     else one waiting for a later answer; with none of either the
 *     newcomer gets 503 and is closed at once.
 * Reading and writing are event driven on a few threads, so slow clients
 * and event streams hold no thread.
 * Requests the owner calls quick are answered on those threads, the others
 * on a pool of their own, since they may wait: the handler runs on several
 * threads at once. An answer that takes long work (a picture) is made
 * elsewhere and handed back (HttpResponse::later), so that no request
 * queues behind it.
 * Range is ignored: every answer is the whole resource.
 */
#ifndef ZEL_SIM_TERMINAL_HTTPSERVER_H
#define ZEL_SIM_TERMINAL_HTTPSERVER_H

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zel::sim {

struct HttpLimits {
    static constexpr size_t kMaxHead = 16 * 1024;
    static constexpr size_t kMaxHeaders = 64;
    static constexpr size_t kMaxTarget = 8 * 1024;
    static constexpr size_t kMaxBody = 256 * 1024;
    static constexpr std::chrono::seconds kRequestDeadline{10};
    static constexpr std::chrono::seconds kWriteDeadline{10};
    static constexpr std::chrono::seconds kStreamIdle{4};
    static constexpr int kMaxPerClient = 32;
    static constexpr int kMaxConnections = 128;
};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method; /* GET, HEAD, POST or another the server knows */
    std::string path;   /* the target up to '?', not decoded */
    std::string query;  /* after '?' */
    HttpHeaders headers;
    std::string body;

    /* The first header of that name (any case); empty when absent. */
    std::string header(const char *name) const;
    /* The value of NAME=VALUE in the query, not decoded. */
    bool param(const char *name, std::string &value) const;
};

struct HttpResponse {
    int status = 200;
    std::string type, body;
    HttpHeaders headers;

    void content(std::string text, const char *contentType)
    {
        body = std::move(text);
        type = contentType;
    }
    void header(std::string name, std::string value) { headers.emplace_back(std::move(name), std::move(value)); }

    /* An endless answer (an event stream) instead of the body. The server
     * sends what stream() appends, without waiting, on the connection's
     * strand; when it appends nothing, the server hands wake() the call
     * that says there is more (from any thread, once), and after
     * kStreamIdle of silence sends idle instead: a client that went is
     * seen only when a write fails. stream() returning false ends it;
     * ended() runs once it ended, however. */
    std::function<bool(std::string &out)> stream;
    std::function<void(std::function<void()> more)> wake;
    std::string idle;
    std::function<void()> ended;

    /* An answer made elsewhere instead of the body (a picture the drawing
     * thread draws): the server calls it at once with the function that
     * sends the answer, from any thread, once. The connection waits for it
     * and holds no thread meanwhile; dropped unanswered, it closes. Only
     * for what a client asks again: such a connection may be closed for a
     * newcomer when the connections are at their limit. */
    using Answer = std::function<void(HttpResponse)>;
    std::function<void(Answer)> later;
};

class HttpServer {
public:
    using Handler = std::function<void(HttpRequest &, HttpResponse &)>;
    /* True for a request answered at once, from memory, never waiting. */
    using Quick = std::function<bool(const HttpRequest &)>;
    /* Fills in the body of a refusal the server made itself. */
    using Refusal = std::function<void(int status, HttpResponse &)>;

    /* @p headers go on every answer. */
    HttpServer(Handler handler, Quick quick, Refusal refusal, HttpHeaders headers);
    ~HttpServer();

    /* Port 0: any free port. False with a reason. */
    bool bind(const std::string &host, int port, std::string &why);
    int port() const;
    /* Serves until stop(). */
    void serve();
    void stop();

    struct Impl; /* the listener, the I/O threads and the connection counts */

private:
    std::unique_ptr<Impl> impl;
};

} // namespace zel::sim

#endif
