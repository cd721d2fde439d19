/*
 * Report.h - turns the shim's records into the trace a person reads: one
 * line per exchange (command, its fields, answer, status, round trip), per
 * signature stream and per event, as text or as JSON lines, and a summary
 * per command at the end.
 */
#ifndef ZEL_TOOLS_TRACE_REPORT_H
#define ZEL_TOOLS_TRACE_REPORT_H

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "TraceRecord.h"

namespace zel::trace {

struct ReportOptions {
    bool json = false;
    bool showApdu = false;
    bool queues = false;   /* also the queues' opens, closes and removals */
    bool summary = true;
};

class Report {
public:
    Report(FILE *out, ReportOptions options) : out_(out), options_(options) {}

    void add(const Record &r);

    /* Commands still waiting for their answer, then the summary. */
    void finish();
    /* The records the shims could not send (the tool read too slowly):
     * the trace above is that much short. Said even without a summary. */
    void lost(std::uint64_t records);

private:
    struct Pending {
        Record command;
        bool waiting = false;
        /* A signature's data still to come on this client queue. */
        std::int64_t streamExpected = -1;
        std::int64_t streamBytes = 0;
        int streamMessages = 0;
        std::int64_t streamStartNs = 0;
        std::int64_t streamWallNs = 0; /* when its answer came */
        std::int64_t streamLastNs = 0;
    };
    struct Totals {
        std::vector<double> roundTripsMs;
        int failures = 0;
        int unanswered = 0;
    };
    using ClientKey = std::pair<std::int32_t, std::string>;

    void command(const Record &r);
    void answer(const Record &r);
    void stream(const Record &r);
    void event(const Record &r);
    void receiveFailed(const Record &r);
    void queue(const Record &r);
    void endStream(Pending &p, const char *how);
    void unanswered(const Record &command);

    /* The line being built as fields are added: in text, "key=value"
     * words after the fixed head; in JSON, members of one object. */
    struct Line {
        std::string text;
        bool firstMember = true;
    };

    /* The start of every line: time, process, library, queue. */
    void begin(const Record &r, const char *type, const char *queue);
    /* The record's fields: words of a text line, or the JSON member
     * @p jsonKey holding them. */
    void fields(const Record &r, const char *jsonKey = "fields");
    /* One member of the JSON object, or a "key=value" word (the value
     * alone when @p key is empty). */
    void member(const char *key, const std::string &value, bool isString);
    /* A word of the text line only. */
    void word(const std::string &w);
    void end();

    FILE *out_;
    ReportOptions options_;
    Line line_;
    std::map<ClientKey, Pending> clients_;
    std::map<std::tuple<int, std::int32_t>, Totals> totals_; /* daemon, command code */
};

} // namespace zel::trace

#endif
