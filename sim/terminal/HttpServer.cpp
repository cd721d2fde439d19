/*
 * HttpServer.cpp - connections, their bounds and their deadlines, on
 * Boost.Beast: its parser holds a request's head and body to limits
 * whatever their framing, and its stream gives each request one deadline
 * for all its reads.
 */
#include "HttpServer.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <strings.h>
#include <thread>

namespace zel::sim {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using Limits = HttpLimits;

namespace {

constexpr int kThreads = 4;
/* Requests that may wait run beside the I/O threads (a card tap lasts a
 * second); pictures are drawn elsewhere and take none of these. */
constexpr int kWorkers = 8;
/* Room to read into: a whole head, and the body passes through it. */
constexpr size_t kReadBuffer = 64 * 1024;
/* After a refusal what the client still sends is read and dropped for a
 * while, so that it sees the answer rather than a reset. */
constexpr size_t kDrainBytes = 1024 * 1024;
constexpr std::chrono::seconds kDrainTime{2};
/* How long a connection that waits for a request is safe from being closed
 * for a newcomer. */
constexpr std::chrono::seconds kNewcomerTime{1};

/* Bytes a request left in memory, card data among them, go before the
 * memory is reused or freed; the capacity too, which a short string keeps
 * inside itself. */
void wipe(std::string &s)
{
    explicit_bzero(s.data(), s.capacity());
    s.clear();
}

bool isHttpError(const beast::error_code &ec)
{
    return ec.category() == http::make_error_code(http::error::need_more).category();
}

} // namespace

std::string HttpRequest::header(const char *name) const
{
    for (const auto &[n, v] : headers)
        if (!strcasecmp(n.c_str(), name))
            return v;
    return {};
}

bool HttpRequest::param(const char *name, std::string &value) const
{
    size_t n = strlen(name);
    for (size_t at = 0; at <= query.size();) {
        size_t end = std::min(query.find('&', at), query.size());
        if (end - at > n && query.compare(at, n, name) == 0 && query[at + n] == '=') {
            value = query.substr(at + n + 1, end - at - n - 1);
            return true;
        }
        at = end + 1;
    }
    return false;
}

namespace {
class Session;
} // namespace

struct HttpServer::Impl {
    Handler handler;
    Quick quick;
    Refusal refusal;
    HttpHeaders headers;

    /* Before the I/O context: the sessions it destroys still count out. */
    std::mutex lock;
    std::map<net::ip::address, int> perClient;
    int connections = 0;
    /* The connections that have not finished a request (idle between two,
     * reading one, or closing), the longest waiting first: the first to be
     * closed when a new one would pass a limit, so that a client that just
     * came (a browser) gets in whoever holds connections open. Next, those
     * that wait for an answer made elsewhere (a picture, which the page
     * asks for again on the next screen). */
    struct Waiting {
        std::weak_ptr<Session> session;
        net::ip::address client;
        std::chrono::steady_clock::time_point since;
        bool first; /* waits for the connection's first request */
    };
    std::list<Waiting> waiting, answering;

    net::io_context io{kThreads};
    net::thread_pool workers{kWorkers};
    tcp::acceptor acceptor{io};
    int boundPort = 0;

    Impl(Handler h, Quick q, Refusal r, HttpHeaders hd)
        : handler(std::move(h)), quick(std::move(q)), refusal(std::move(r)), headers(std::move(hd))
    {
    }

    void accept();
    /* False when the client is refused; else, when a limit was reached,
     * @p evicted is the connection to close, whose place it took. */
    bool admit(const net::ip::address &client, std::shared_ptr<Session> &evicted);
    void countOut(const net::ip::address &client);
    /* The whole answer to a connection that is not admitted. */
    std::string overloaded();
};

namespace {

class Session : public std::enable_shared_from_this<Session> {
public:
    Session(HttpServer::Impl &owner, tcp::socket socket, net::ip::address from)
        : server(owner), stream(std::move(socket)), client(std::move(from)), buffer(kReadBuffer)
    {
        /* Whole from the start: a buffer that grew would free copies of
         * what it held without wiping them. */
        buffer.reserve(kReadBuffer);
    }
    ~Session()
    {
        std::lock_guard<std::mutex> guard(server.lock);
        unlist();
        if (counted)
            server.countOut(client);
    }

    void readRequest()
    {
        waitForRequest();
        parser.emplace();
        parser->header_limit(Limits::kMaxHead);
        parser->body_limit(Limits::kMaxBody);
        /* One deadline for the whole request: a client that trickles a
         * byte at a time gains nothing. */
        stream.expires_after(Limits::kRequestDeadline);
        http::async_read_header(stream, buffer, *parser,
                                [self = shared_from_this()](beast::error_code ec, size_t) { self->onHead(ec); });
    }

private:
    void onHead(beast::error_code ec)
    {
        if (ec)
            return failed(ec);
        const auto &req = parser->get();
        if (req.method() == http::verb::unknown)
            return refuse(400);
        if (req.target().size() > Limits::kMaxTarget)
            return refuse(414);
        if (static_cast<size_t>(std::distance(req.begin(), req.end())) > Limits::kMaxHeaders)
            return refuse(431);
        /* The page sends a Content-Length; a chunked body would be read
         * before anyone knew its size. */
        if (req.find(http::field::transfer_encoding) != req.end())
            return refuse(411);
        if (parser->is_done())
            return dispatch();
        auto readBody = [self = shared_from_this()] {
            http::async_read(self->stream, self->buffer, *self->parser,
                             [self](beast::error_code bodyError, size_t) {
                                 bodyError ? self->failed(bodyError) : self->dispatch();
                             });
        };
        if (!beast::iequals(req[http::field::expect], "100-continue"))
            return readBody();
        static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
        net::async_write(stream, net::buffer(kContinue, sizeof kContinue - 1),
                         [self = shared_from_this(), readBody](beast::error_code writeError, size_t) {
                             if (!writeError)
                                 readBody();
                         });
    }

    /* A request that could not be read: refused when the client can still
     * hear it, dropped when it went or ran out of time (the stream has
     * closed the socket then). */
    void failed(beast::error_code ec)
    {
        if (ec == http::error::header_limit || ec == http::error::buffer_overflow)
            return refuse(431);
        if (ec == http::error::body_limit)
            return refuse(413);
        if (isHttpError(ec) && ec != http::error::end_of_stream && ec != http::error::partial_message)
            return refuse(400);
    }

    void dispatch()
    {
        {
            std::lock_guard<std::mutex> guard(server.lock);
            unlist();
            served = true;
        }
        http::request<http::string_body> msg = parser->release();
        auto req = std::make_shared<HttpRequest>();
        req->method = std::string(msg.method_string());
        std::string_view target = msg.target();
        size_t q = target.find('?');
        req->path = std::string(target.substr(0, q));
        if (q != std::string_view::npos)
            req->query = std::string(target.substr(q + 1));
        for (const auto &f : msg)
            req->headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
        req->body = std::move(msg.body());
        wipe(msg.body());
        wipeBuffer();
        keepAlive = msg.keep_alive();
        head = msg.method() == http::verb::head;
        if (server.quick(*req)) {
            HttpResponse res;
            server.handler(*req, res);
            wipe(req->body);
            return send(std::move(res));
        }
        net::post(server.workers, [self = shared_from_this(), req] {
            HttpResponse res;
            self->server.handler(*req, res);
            wipe(req->body);
            net::post(self->stream.get_executor(),
                      [self, res = std::move(res)]() mutable { self->send(std::move(res)); });
        });
    }

    void refuse(int status)
    {
        HttpResponse res;
        res.status = status;
        server.refusal(status, res);
        keepAlive = false;
        head = false;
        send(std::move(res));
    }

    void send(HttpResponse res)
    {
        if (res.later)
            return awaitAnswer(std::move(res.later));
        if (head && res.stream) {
            /* HEAD of a stream: its header, and no stream. */
            if (res.ended)
                res.ended();
            res.stream = nullptr;
        }
        out.emplace();
        out->result(static_cast<unsigned>(res.status));
        out->version(11);
        for (const auto &[n, v] : server.headers)
            out->insert(n, v);
        for (const auto &[n, v] : res.headers)
            out->insert(n, v);
        if (!res.type.empty())
            out->set(http::field::content_type, res.type);
        stream.expires_after(Limits::kWriteDeadline);
        if (res.stream) {
            /* An event stream ends with the connection. */
            out->keep_alive(false);
            serializer.emplace(*out);
            http::async_write_header(stream, *serializer,
                                     [self = shared_from_this(), res = std::move(res)](beast::error_code ec,
                                                                                       size_t) mutable {
                                         if (ec) {
                                             if (res.ended)
                                                 res.ended();
                                             return;
                                         }
                                         self->startStream(std::move(res));
                                     });
            return;
        }
        out->body() = std::move(res.body);
        out->keep_alive(keepAlive);
        out->prepare_payload();
        serializer.emplace(*out);
        auto written = [self = shared_from_this()](beast::error_code ec, size_t) { self->onWritten(ec); };
        if (head)
            http::async_write_header(stream, *serializer, written);
        else
            http::async_write(stream, *serializer, written);
    }

    void onWritten(beast::error_code ec)
    {
        if (ec)
            return;
        bool again = out->keep_alive();
        serializer.reset();
        out.reset();
        if (again)
            return readRequest();
        closeGently();
    }

    /* Ends the sending side, then reads and drops what still comes, for a
     * bounded time and amount, before the socket closes. */
    void closeGently()
    {
        waitForRequest();
        beast::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
        stream.expires_after(kDrainTime);
        drain();
    }

    void drain()
    {
        stream.async_read_some(net::buffer(scratch), [self = shared_from_this()](beast::error_code ec, size_t n) {
            self->drained += n;
            if (!ec && self->drained < kDrainBytes)
                self->drain();
        });
    }

    /* The answer's end of a connection that waits for it: it refers to the
     * connection weakly, so that one closed meanwhile is gone at once and
     * not kept by whoever makes the answer, and lets the connection go when
     * dropped unanswered. */
    struct Pending {
        std::weak_ptr<Session> session;
        bool given = false;
        void give(std::optional<HttpResponse> res)
        {
            given = true;
            if (std::shared_ptr<Session> self = session.lock())
                net::post(self->stream.get_executor(), [self, res = std::move(res)]() mutable {
                    if (!self->held)
                        return; /* closed for a newcomer */
                    self->held.reset();
                    {
                        std::lock_guard<std::mutex> guard(self->server.lock);
                        self->unlist();
                    }
                    res ? self->send(std::move(*res)) : self->closeGently();
                });
        }
        ~Pending()
        {
            if (!given)
                give(std::nullopt);
        }
    };

    void awaitAnswer(std::function<void(HttpResponse::Answer)> later)
    {
        /* While the answer is made, no deadline of the client's runs, and
         * the connection keeps itself. */
        stream.expires_never();
        held = shared_from_this();
        listOn(server.answering);
        auto pending = std::make_shared<Pending>();
        pending->session = weak_from_this();
        later([pending](HttpResponse made) {
            made.later = nullptr;
            pending->give(std::move(made));
        });
    }

    /* On a list of connections that may be closed for a newcomer. */
    void listOn(std::list<HttpServer::Impl::Waiting> &list)
    {
        std::lock_guard<std::mutex> guard(server.lock);
        if (listedOn == &list)
            return;
        unlist();
        place = list.insert(list.end(), {weak_from_this(), client, std::chrono::steady_clock::now(), !served});
        listedOn = &list;
    }
    void waitForRequest() { listOn(server.waiting); }

    /* Under the server's lock. */
    void unlist()
    {
        if (listedOn)
            listedOn->erase(place);
        listedOn = nullptr;
    }

    /* Closes a connection that waited longest, for a newcomer that took its
     * place in the counts (under the server's lock). */
    void evict()
    {
        unlist();
        counted = false;
        server.countOut(client);
        net::post(stream.get_executor(), [self = shared_from_this()] {
            beast::error_code ignored;
            self->stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
            self->stream.close();
            self->held.reset();
        });
    }
    friend struct HttpServer::Impl;

    void wipeBuffer()
    {
        /* A request sent right behind this one stays; an empty buffer is
         * wiped whole. */
        if (buffer.size() != 0)
            return;
        auto room = buffer.prepare(buffer.capacity());
        explicit_bzero(room.data(), room.size());
    }

    /* The event stream, on the strand: send what is ready, else wait for
     * more or for the idle time, again and again until it ends. */
    void startStream(HttpResponse res)
    {
        events = std::move(res.stream);
        wake = std::move(res.wake);
        idle = std::move(res.idle);
        ended = std::move(res.ended);
        idleTimer.emplace(stream.get_executor());
        watchForClose();
        pump(false);
    }

    /* A page that went is seen at once, not at the next write: the client
     * sends nothing on a stream, so a read ends only when it closes. Past
     * the stream's deadlines, on the socket itself. */
    void watchForClose()
    {
        stream.socket().async_read_some(net::buffer(scratch),
                                        [self = shared_from_this()](beast::error_code ec, size_t) {
                                            ec ? self->endStream() : self->watchForClose();
                                        });
    }

    void pump(bool quiet)
    {
        chunk.clear();
        if (!events(chunk))
            return endStream();
        if (chunk.empty() && quiet)
            chunk = idle;
        if (chunk.empty())
            return waitForMore();
        stream.expires_after(Limits::kWriteDeadline);
        net::async_write(stream, net::buffer(chunk), [self = shared_from_this()](beast::error_code ec, size_t) {
            ec ? self->endStream() : self->pump(false);
        });
    }

    void waitForMore()
    {
        /* One wake asked for at a time: the idle time passing asks none. */
        if (!wakeAsked) {
            wakeAsked = true;
            wake([weak = weak_from_this()] {
                if (std::shared_ptr<Session> self = weak.lock())
                    net::post(self->stream.get_executor(), [self] {
                        self->wakeAsked = false;
                        self->idleTimer->cancel();
                    });
            });
        }
        idleTimer->expires_after(Limits::kStreamIdle);
        idleTimer->async_wait([self = shared_from_this()](beast::error_code ec) {
            if (!self->streamEnded)
                self->pump(!ec);
        });
    }

    void endStream()
    {
        if (streamEnded)
            return;
        streamEnded = true;
        idleTimer->cancel();
        if (ended)
            ended();
        beast::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream.close();
    }

    HttpServer::Impl &server;
    beast::tcp_stream stream;
    net::ip::address client;
    beast::flat_buffer buffer;
    std::optional<http::request_parser<http::string_body>> parser;
    std::optional<http::response<http::string_body>> out;
    std::optional<http::response_serializer<http::string_body>> serializer;
    bool keepAlive = false, head = false;
    char scratch[4096];
    size_t drained = 0;
    /* An event stream's source, its chunk in flight and its idle timer. */
    std::function<bool(std::string &)> events;
    std::function<void(std::function<void()>)> wake;
    std::function<void()> ended;
    std::string idle, chunk;
    std::optional<net::steady_timer> idleTimer;
    bool wakeAsked = false, streamEnded = false;
    /* Under the server's lock: its place among the waiting, and whether it
     * still counts (an evicted one gave its place to the newcomer). */
    std::list<HttpServer::Impl::Waiting>::iterator place;
    std::list<HttpServer::Impl::Waiting> *listedOn = nullptr;
    bool counted = true, served = false;
    /* The connection itself while it waits for an answer made elsewhere. */
    std::shared_ptr<Session> held;
};

} // namespace

bool HttpServer::Impl::admit(const net::ip::address &client, std::shared_ptr<Session> &evicted)
{
    std::lock_guard<std::mutex> guard(lock);
    bool ownFull = perClient[client] >= Limits::kMaxPerClient;
    if (ownFull || connections >= Limits::kMaxConnections) {
        /* Past its own limit a client gives up one of its own connections. */
        /* A new connection gets time to send its first request: newcomers
         * that arrive together do not close one another before they are
         * heard. One that was answered and waits for more is reopened by
         * its client at no cost (browsers do so unasked). */
        auto heard = std::chrono::steady_clock::now() - kNewcomerTime;
        for (auto w = waiting.begin(); !evicted && w != waiting.end(); ++w)
            if ((!ownFull || w->client == client) && (!w->first || w->since < heard))
                evicted = w->session.lock();
        for (auto w = answering.begin(); !evicted && w != answering.end(); ++w)
            if (!ownFull || w->client == client)
                evicted = w->session.lock();
        if (!evicted) {
            if (perClient[client] == 0)
                perClient.erase(client);
            return false;
        }
        evicted->evict();
    }
    ++perClient[client];
    ++connections;
    return true;
}

/* Under the lock. */
void HttpServer::Impl::countOut(const net::ip::address &client)
{
    auto it = perClient.find(client);
    if (it != perClient.end() && --it->second == 0)
        perClient.erase(it);
    --connections;
}

std::string HttpServer::Impl::overloaded()
{
    HttpResponse res;
    res.status = 503;
    refusal(503, res);
    std::string text = "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nContent-Length: " +
                       std::to_string(res.body.size()) + "\r\n";
    if (!res.type.empty())
        text += "Content-Type: " + res.type + "\r\n";
    for (const auto &[n, v] : headers)
        text += n + ": " + v + "\r\n";
    return text + "\r\n" + res.body;
}

void HttpServer::Impl::accept()
{
    acceptor.async_accept(net::make_strand(io), [this](beast::error_code ec, tcp::socket socket) {
        if (ec == net::error::operation_aborted)
            return;
        if (!ec) {
            beast::error_code peerError;
            net::ip::address client = socket.remote_endpoint(peerError).address();
            if (peerError) {
                /* Gone before it was seen. */
            } else if (std::shared_ptr<Session> evicted; admit(client, evicted)) {
                std::make_shared<Session>(*this, std::move(socket), client)->readRequest();
            } else {
                /* Told at once and closed: it holds nothing here. */
                static const std::string kOverloaded = overloaded();
                ::send(socket.native_handle(), kOverloaded.data(), kOverloaded.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            }
        }
        accept();
    });
}

HttpServer::HttpServer(Handler handler, Quick quick, Refusal refusal, HttpHeaders headers)
    : impl(std::make_unique<Impl>(std::move(handler), std::move(quick), std::move(refusal), std::move(headers)))
{
}

HttpServer::~HttpServer() = default;

bool HttpServer::bind(const std::string &host, int port, std::string &why)
{
    beast::error_code ec;
    tcp::resolver resolver(impl->io);
    auto found = resolver.resolve(host, std::to_string(port), tcp::resolver::numeric_service, ec);
    if (ec || found.empty()) {
        why = "cannot listen on " + host + ":" + std::to_string(port) + ": " + ec.message();
        return false;
    }
    tcp::endpoint where = found.begin()->endpoint();
    tcp::acceptor &a = impl->acceptor;
    a.open(where.protocol(), ec);
    if (!ec)
        a.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec)
        a.bind(where, ec);
    if (!ec)
        a.listen(net::socket_base::max_listen_connections, ec);
    if (!ec) {
        impl->boundPort = a.local_endpoint().port();
        return true;
    }
    why = "cannot listen on " + host + ":" + std::to_string(port) + ": " + ec.message();
    return false;
}

int HttpServer::port() const
{
    return impl->boundPort;
}

void HttpServer::serve()
{
    impl->accept();
    std::vector<std::thread> threads;
    for (int i = 1; i < kThreads; ++i)
        threads.emplace_back([this] { impl->io.run(); });
    impl->io.run();
    for (std::thread &t : threads)
        t.join();
}

void HttpServer::stop()
{
    impl->workers.stop();
    impl->io.stop();
}

} // namespace zel::sim
