/*
 * Report.cpp - the trace's lines and its summary.
 *
 * Names come from WireNames (the command tables of the wire headers and
 * the libraries' own texts), so a command added to a table is named here
 * without a change.
 */
#include "Report.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cmath>
#include <cstring>
#include <ctime>

#include "WireNames.h"

namespace zel::trace {

namespace {

/* The "library" of a line: the client library whose daemon it is. */
const char *libraryName(Daemon daemon) { return daemon == Daemon::Ui ? "ui" : "picc"; }

std::string number(std::int64_t v) { return std::to_string(v); }

/* Texts joined by appending: GCC 12 at -O3 warns wrongly about a literal
 * added to a std::string. */
template <typename... Parts>
std::string join(const Parts &...parts)
{
    std::string s;
    (s.append(parts), ...);
    return s;
}

std::string hex(std::uint32_t v)
{
    char b[16];
    snprintf(b, sizeof b, "0x%x", v);
    return b;
}

/* A JSON string: quotes, backslashes and control bytes escaped; bytes of
 * 0x80 and above are taken as Latin-1, so any byte string gives valid
 * UTF-8 JSON. */
void appendJsonString(std::string &out, const char *s, std::size_t n)
{
    out += '"';
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char b[8];
            snprintf(b, sizeof b, "\\u%04x", c);
            out += b;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

void appendJsonString(std::string &out, const std::string &s) { appendJsonString(out, s.data(), s.size()); }

/* A text for a text line: printable ASCII as it is, the rest as \xNN. */
std::string quoted(const char *s, std::size_t n)
{
    std::string out = "\"";
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // The quote and the backslash are escaped as hex too, so a backslash in the output starts
        // a \xNN escape and a quote ends the text. For example a"b comes out as "a\x22b".
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x7f) {
            char b[8];
            snprintf(b, sizeof b, "\\x%02x", c);
            out += b;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Two upper-case digits per byte with no separator: the bytes 0a ff give "0AFF". No bytes give an
// empty string.
std::string hexBytes(const std::uint8_t *data, std::size_t n)
{
    std::string out;
    char b[4];
    for (std::size_t i = 0; i < n; ++i) {
        snprintf(b, sizeof b, "%02X", data[i]);
        out += b;
    }
    return out;
}

// ISO form is UTC with the date and a closing Z, for JSON; the other form is local time of day,
// for text lines.
std::string wallTime(std::int64_t ns, bool iso)
{
    time_t seconds = static_cast<time_t>(ns / 1000000000);
    // What is left of the second, cut (not rounded) to microseconds. For ns = 5000007999 the
    // seconds are 5 and micros is 7; the %06ld below pads it to ".000007", without which it would
    // read as seven tenths.
    long micros = static_cast<long>((ns % 1000000000) / 1000);
    tm t{};
    char b[40];
    if (iso) {
        gmtime_r(&seconds, &t);
        strftime(b, sizeof b, "%Y-%m-%dT%H:%M:%S", &t);
    } else {
        localtime_r(&seconds, &t);
        strftime(b, sizeof b, "%H:%M:%S", &t);
    }
    char full[56];
    snprintf(full, sizeof full, "%s.%06ld%s", b, micros, iso ? "Z" : "");
    return full;
}

double milliseconds(std::int64_t ns) { return static_cast<double>(ns) / 1e6; }

std::string ms(double v)
{
    char b[32];
    snprintf(b, sizeof b, "%.3f", v);
    return b;
}

/* The nearest-rank percentile of sorted values. */
double percentile(const std::vector<double> &sorted, double p)
{
    if (sorted.empty())
        return 0;
    // The rank counts from 1, the index from 0. For 4 values, p 50 gives rank 2 and index 1; for
    // 10 values, p 99 gives ceil(9.9) = 10, the largest value. The clamp below keeps rank 0 and a
    // rank past the end inside the vector.
    std::size_t rank = static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(sorted.size())));
    return sorted[std::min(sorted.size() - 1, rank > 0 ? rank - 1 : 0)];
}

} // namespace

/* ---- Lines ------------------------------------------------------------- */

void Report::member(const char *key, const std::string &value, bool isString)
{
    std::string &text = line_.text;
    if (options_.json) {
        // The comma goes before each member but the first, so nobody has to know which member
        // comes last.
        if (!line_.firstMember)
            text += ',';
        line_.firstMember = false;
        appendJsonString(text, key, strlen(key));
        text += ':';
        // A value that is not a string goes in unquoted and unescaped, so the caller must pass
        // text that is already valid JSON: a number, "true" or "false".
        if (isString)
            appendJsonString(text, value);
        else
            text += value;
    } else {
        text += ' ';
        if (*key)
            text.append(key).append("=");
        text += value;
    }
}

// In JSON mode this does nothing, so callers can add the linking words of a text line without
// testing the mode.
void Report::word(const std::string &w)
{
    if (!options_.json)
        line_.text += " " + w;
}

void Report::begin(const Record &r, const char *type, const char *queue)
{
    line_.text.clear();
    line_.firstMember = true;
    bool json = options_.json;
    if (json) {
        line_.text.push_back('{');
        member("type", type, true);
        member("time", wallTime(r.wallNs, true), true);
        member("pid", number(r.pid), false);
        member("tid", number(r.tid), false);
        member("library", libraryName(r.daemon), true);
        member("queue", queue, true);
        if (options_.showApdu)
            member("showApdu", "true", false);
        return;
    }
    if (options_.showApdu)
        line_.text.append("SHOW-APDU(test cards only) ");
    line_.text += wallTime(r.wallNs, false) + " " + number(r.pid) + " " + libraryName(r.daemon) + " " + queue;
}

void Report::fields(const Record &r, const char *jsonKey)
{
    bool json = options_.json;
    std::string object;
    for (int i = 0; i < r.fieldCount && i < kMaxFields; ++i) {
        const Field &f = r.fields[i];
        std::string name(f.name, strnlen(f.name, sizeof f.name));
        std::string value = name == "sw" ? hex(f.value) : number(f.value);
        if (name == "eventType")
            value = zel::eventName(r.daemon, f.value);
        if (json) {
            if (!object.empty())
                object += ',';
            appendJsonString(object, name);
            object += ':';
            if (name == "sw" || name == "eventType")
                appendJsonString(object, value);
            else
                object += value;
        } else {
            line_.text += " " + name + "=" + value;
        }
    }
    if (r.textLength) {
        std::size_t n = std::min<std::size_t>(r.textLength, kMaxText);
        if (json) {
            if (!object.empty())
                object += ',';
            object += "\"text\":";
            appendJsonString(object, r.text, n);
        } else {
            line_.text += " text=" + quoted(r.text, n);
        }
    }
    if (r.dataLength) {
        std::size_t n = std::min<std::size_t>(r.dataLength, kMaxData);
        std::string bytes = hexBytes(r.data, n);
        if (json) {
            if (!object.empty())
                object += ',';
            object += "\"bytes\":";
            appendJsonString(object, bytes);
        } else {
            line_.text += " bytes=" + bytes;
        }
    }
    if (json) {
        line_.text.append(line_.firstMember ? "\"" : ",\"").append(jsonKey);
        line_.text.append("\":{").append(object).append("}");
    }
}

// Closes the line and hands it to the stream without flushing; finish() and lost() flush, and so
// does the tool's reading loop after a batch.
void Report::end()
{
    if (options_.json)
        line_.text += "}";
    line_.text += "\n";
    fputs(line_.text.c_str(), out_);
    /* APDU bytes may have passed through the line. */
    std::fill(line_.text.begin(), line_.text.end(), '\0');
    line_.text.clear();
}

/* ---- Records ----------------------------------------------------------- */

void Report::add(const Record &r)
{
    // A command prints nothing when it arrives: it is kept per client until its answer, the
    // client's next command or finish() settles it. The other kinds print when they come, except
    // that the messages of an announced stream are gathered into one line.
    switch (r.kind) {
    case Kind::Command: command(r); break;
    case Kind::Answer: answer(r); break;
    case Kind::Stream: stream(r); break;
    case Kind::Event: event(r); break;
    case Kind::ReceiveFailed: receiveFailed(r); break;
    case Kind::Open:
    case Kind::Close:
    case Kind::Unlink: queue(r); break;
    }
}

void Report::command(const Record &r)
{
    // The process ID is part of the key, so two processes using the same client queue name keep
    // separate states. The first command of a client creates its entry.
    Pending &p = clients_[{r.pid, r.client}];
    // This must come before p.command is replaced, because endStream() and unanswered() both
    // describe the old command. At most one of the two applies: a stream is only expected once its
    // command has been answered.
    if (p.streamExpected >= 0)
        endStream(p, "incomplete");
    if (p.waiting)
        unanswered(p.command);
    p.command = r;
    p.waiting = true;
}

void Report::answer(const Record &r)
{
    auto it = clients_.find({r.pid, r.client});
    if (it == clients_.end() || !it->second.waiting) {
        begin(r, "answer", r.client);
        member("answer", answerLabel(r.daemon, r.code), true);
        member("status", number(r.status), false);
        member("statusName", zel::statusName(r.daemon, r.status), true);
        word("(no command seen)");
        end();
        return;
    }
    Pending &p = it->second;
    const Record &c = p.command;
    p.waiting = false;
    bool json = options_.json;
    double rtt = milliseconds(r.monoNs - c.monoNs);
    bool rightAnswer = r.code == zel::expectedAnswer(c.daemon, c.code);
    bool ok = rightAnswer && r.status == 0;

    begin(c, "exchange", c.client);
    member(json ? "command" : "", commandLabel(c.daemon, c.code), true);
    if (json)
        member("code", number(c.code), false);
    fields(c);
    word("->");
    member(json ? "answer" : "", answerLabel(r.daemon, r.code), true);
    if (json) {
        member("answerCode", number(r.code), false);
        member("status", number(r.status), false);
    }
    member(json ? "statusName" : "", zel::statusName(r.daemon, r.status), true);
    if (!rightAnswer)
        word("(wrong answer)");
    fields(r, "answerFields");
    if (json) {
        member("ok", ok ? "true" : "false", false);
        member("roundTripMs", ms(rtt), false);
    } else {
        line_.text += join(" ", ms(rtt), " ms");
    }
    end();

    Totals &t = totals_[{static_cast<int>(c.daemon), c.code}];
    t.roundTripsMs.push_back(rtt);
    if (!ok)
        ++t.failures;

    if (c.streamFollows && ok) {
        /* A signature larger than the room is refused without a stream. */
        p.streamExpected = r.streamSize > c.streamRoom ? -1 : std::int64_t{r.streamSize};
        p.streamBytes = 0;
        p.streamMessages = 0;
        p.streamStartNs = r.monoNs;
        p.streamWallNs = r.wallNs;
    }
}

void Report::stream(const Record &r)
{
    auto it = clients_.find({r.pid, r.client});
    if (it == clients_.end() || it->second.streamExpected < 0) {
        begin(r, "stray", r.client);
        member("bytes", number(r.bytes), false);
        word("bytes: a message that is not an answer");
        end();
        return;
    }
    Pending &p = it->second;
    p.streamBytes += r.bytes;
    p.streamMessages += 1;
    p.streamLastNs = r.monoNs;
    // Reaching the announced size ends the stream at once. With 1000 announced and two messages of
    // 600, the second brings 1200 and the stream ends as longer than announced; a further message
    // would then be stray.
    if (p.streamBytes >= p.streamExpected)
        endStream(p, p.streamBytes == p.streamExpected ? "" : "longer than announced");
}

void Report::endStream(Pending &p, const char *how)
{
    // A copy, because only this line should carry the answer's time; the stored command keeps its
    // own.
    Record c = p.command;
    c.wallNs = p.streamWallNs;
    bool json = options_.json;
    begin(c, "stream", c.client);
    if (!json)
        line_.text += " stream";
    // A text line reads, for example, "stream 1000 bytes in 2 message(s) of 1000 1.500 ms"; in
    // JSON the same values get keys and the linking words drop out.
    member(json ? "bytes" : "", number(p.streamBytes), false);
    word("bytes in");
    member(json ? "messages" : "", number(p.streamMessages), false);
    word("message(s)");
    member(json ? "expected" : "", json ? number(p.streamExpected) : join("of ", number(p.streamExpected)),
           false);
    // streamLastNs is set only by a message and not cleared by a new answer, so without messages
    // it could still hold the time of an earlier stream.
    if (p.streamMessages)
        member(json ? "durationMs" : "", json ? ms(milliseconds(p.streamLastNs - p.streamStartNs))
                                                    : ms(milliseconds(p.streamLastNs - p.streamStartNs)) + " ms",
               false);
    if (*how)
        member(json ? "problem" : "", how, true);
    end();
    // Marks the stream as ended, so that neither the next command nor finish() reports it again.
    p.streamExpected = -1;
}

void Report::unanswered(const Record &c)
{
    bool json = options_.json;
    begin(c, "exchange", c.client);
    member(json ? "command" : "", commandLabel(c.daemon, c.code), true);
    if (json)
        member("code", number(c.code), false);
    fields(c);
    if (json)
        member("ok", "false", false);
    member(json ? "problem" : "", "no answer", true);
    end();
    Totals &t = totals_[{static_cast<int>(c.daemon), c.code}];
    ++t.unanswered;
    ++t.failures;
}

void Report::event(const Record &r)
{
    bool json = options_.json;
    begin(r, "event", r.daemon == Daemon::Ui ? r.queue : "events");
    if (!json)
        line_.text += " event";
    member(json ? "event" : "", zel::eventName(r.daemon, static_cast<std::uint32_t>(r.code)), true);
    member(json ? "code" : "", json ? number(r.code) : join("(", hex(static_cast<std::uint32_t>(r.code)), ")"),
           false);
    fields(r);
    end();
}

void Report::receiveFailed(const Record &r)
{
    bool json = options_.json;
    begin(r, "receiveFailed", r.client);
    if (!json)
        line_.text += " receive failed:";
    member(json ? "error" : "", strerror(r.error), true);
    end();
}

void Report::queue(const Record &r)
{
    if (!options_.queues)
        return;
    // add() passes only the three queue kinds here, so what is neither open nor close is an
    // unlink.
    const char *what = r.kind == Kind::Open ? "open" : r.kind == Kind::Close ? "close" : "unlink";
    begin(r, what, r.queue);
    if (!options_.json)
        line_.text.append(" ").append(what);
    end();
}

/* ---- Summary ----------------------------------------------------------- */

void Report::finish()
{
    for (auto &[key, p] : clients_) {
        if (p.streamExpected >= 0)
            endStream(p, "incomplete");
        if (p.waiting)
            unanswered(p.command);
        p.waiting = false;
    }
    if (!options_.summary)
        return;
    if (totals_.empty() && !options_.json) {
        fprintf(out_, "summary: no exchange with the daemons\n");
        fflush(out_);
        return;
    }
    if (!options_.json)
        fprintf(out_, "summary: round trips in ms\n%-5s %-44s %6s %6s %9s %9s\n", "lib", "command", "count",
                "failed", "median", "p99");
    for (auto &[key, t] : totals_) {
        Daemon daemon = static_cast<Daemon>(std::get<0>(key));
        std::string name = commandLabel(daemon, std::get<1>(key));
        std::vector<double> &v = t.roundTripsMs;
        std::sort(v.begin(), v.end());
        int count = static_cast<int>(v.size()) + t.unanswered;
        double median = percentile(v, 50), p99 = percentile(v, 99);
        if (options_.json) {
            std::string s = "{\"type\":\"summary\",\"library\":";
            appendJsonString(s, libraryName(daemon), strlen(libraryName(daemon)));
            s += ",\"command\":";
            appendJsonString(s, name);
            s += ",\"count\":" + number(count) + ",\"failures\":" + number(t.failures) +
                 ",\"unanswered\":" + number(t.unanswered) + ",\"medianMs\":" + ms(median) +
                 ",\"p99Ms\":" + ms(p99) + "}\n";
            fputs(s.c_str(), out_);
        } else {
            fprintf(out_, "%-5s %-44s %6d %6d %9.3f %9.3f\n", libraryName(daemon), name.c_str(), count,
                    t.failures, median, p99);
        }
    }
    fflush(out_);
}

void Report::lost(std::uint64_t records)
{
    if (options_.json)
        fprintf(out_, "{\"type\":\"lost\",\"records\":%llu}\n", static_cast<unsigned long long>(records));
    else
        fprintf(out_, "lost: %llu records the program made while the trace was not read; the trace is that much short\n",
                static_cast<unsigned long long>(records));
    fflush(out_);
}

} // namespace zel::trace
