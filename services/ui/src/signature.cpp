/*
 * signature.cpp - signature capture: one-shot, or started in a box and
 * fetched later.
 *
 * A signature does not fit a response record. The daemon's answer only
 * announces its length, and the bytes follow on the client queue as raw
 * messages of at most the queue's message size. The two operations that
 * fetch data therefore hold the client's lock from the send until the
 * last of those messages is in: any other exchange on the client in
 * between would take a piece of the signature for its answer. A stream
 * that ends wrong leaves the client to move to a fresh queue; one longer
 * than announced is drained before the next command.
 */
#include <cerrno>

#include "LogError.h"
#include "request.h"

namespace {

using ui::Checks;
using ui::StatusLog;
using ui::TypeLog;

constexpr Checks kStart{"UI_SignatureCaptureStart", TypeLog::HexExpected,
                        StatusLog::ColonFailed, false, false};
constexpr Checks kClear{"UI_SignatureCaptureClear", TypeLog::HexExpected,
                        StatusLog::ColonFailed, false, false};

/* The stream is received straight into the caller's buffer while a whole
 * message fits in the room left; only the tail goes through here. */
constexpr long kBounceSize = 4096;

enum class Fetch : unsigned char { Capture, GetData };

/* What the two data operations word differently. The LogError texts are
 * finished texts; the syslog formats are chosen by `which` below. */
struct StreamTexts {
    Checks checks;
    Fetch which;
    const char *sizeMismatch;  /* LogError 2 */
    const char *retrieve;      /* LogError 3 */
};

constexpr StreamTexts kCapture{
    {"UI_SignatureCapture", TypeLog::HexParenExpected, StatusLog::CaptureSignature, false,
     false},
    Fetch::Capture,
    "UI_SignatureCapture - Buffer size mismatch",
    "UI_SignatureCapture - Error retrieving signature",
};

constexpr StreamTexts kGetData{
    {"UI_SignatureCaptureGetData", TypeLog::HexExpected, StatusLog::ColonFailed, false,
     false},
    Fetch::GetData,
    "UI_SignatureCaptureGetData - Buffer size mismatch",
    "UI_SignatureCaptureGetData - Error retrieving signature",
};

bool validFormat(UInt32 format)
{
    return format == UI_SIGCAP_FORMAT_BMP || format == UI_SIGCAP_FORMAT_PNG ||
           format == UI_SIGCAP_FORMAT_RAW;
}

void logTransferFailure(const StreamTexts &t, int err)
{
    switch (t.which) {
    case Fetch::Capture:
        syslog(LOG_ERR, "Error receiving captured signature message: 0x%x",
               static_cast<unsigned>(err));
        break;
    case Fetch::GetData:
        syslog(LOG_ERR, "%s: Error receiving captured signature message: %i", t.checks.name,
               err);
        break;
    }
}

void logWrongSize(const StreamTexts &t, UInt32 received, UInt32 announced)
{
    switch (t.which) {
    case Fetch::Capture:
        syslog(LOG_ERR, "Incorrect size for captured signature: %i, expected %d",
               static_cast<int>(received), static_cast<int>(announced));
        break;
    case Fetch::GetData:
        syslog(LOG_ERR, "%s: Incorrect size for captured signature: %i", t.checks.name,
               static_cast<int>(received));
        break;
    }
}

/* Receives the `announced` bytes that follow the answer into `out`. No
 * byte lands beyond out->size: a message is received in place only when
 * a whole one fits, and a bounced one is copied only when it fits. The
 * message size is the client queue's, known since UI_New. */
Status receiveStream(zel::core::Exchange &x, const StreamTexts &t, Buffer *out, UInt32 announced)
{
    auto *ui = static_cast<UI_ClientClass *>(&x.link);
    if (ui->clientMsg.size > kBounceSize) {
        LogError(LOG_CRIT, t.sizeMismatch);
        return UI_STATUS_QUEUE_UNREADABLE;
    }
    size_t msgLen = ui->clientMsg.size;

    UInt8 bounce[kBounceSize];
    int64_t remaining = announced;
    UInt32 idx = 0;
    /* An empty signature still comes as one (empty) message. */
    do {
        size_t room = out->size - idx;
        bool inPlace = room >= msgLen;
        Status s = 0;
        int err = 0;
        ssize_t n = zel::core::receiveRaw(x, inPlace ? out->data + idx : bounce, s, err);
        if (n < 0) {
            if (err != 0) {
                LogError(LOG_ERR, t.retrieve);
                logTransferFailure(t, err);
            }
            return s;
        }
        if (!inPlace) {
            if (static_cast<size_t>(n) > room) {
                /* No receive failed: whatever errno holds belongs to an
                 * earlier call (a receive tried before the wait, a clock
                 * read), not to this message. */
                logTransferFailure(t, 0);
                zel::core::wipe(bounce, static_cast<size_t>(n));
                zel::core::markOutOfStep(*ui);
                return ERR_UI_BAD_RESPONSE;
            }
            memcpy(out->data + idx, bounce, static_cast<size_t>(n));
            zel::core::wipe(bounce, static_cast<size_t>(n));
        }
        idx += static_cast<UInt32>(n);
        remaining -= n;
    } while (remaining > 0);

    /* More bytes than announced: the last message overshot. */
    if (remaining != 0) {
        logWrongSize(t, idx, announced);
        zel::core::markOutOfStep(*ui);
        return ERR_UI_BAD_RESPONSE;
    }
    out->length = idx;
    return 0;
}

struct Fetching {
    ui::Request *req;
    const StreamTexts *texts;
    Buffer *out;
};

/* After the answer, under the client's lock: the checks, then the stream.
 * Any other exchange on the client in between would take a piece of the
 * signature for its answer. */
Status afterAnswer(zel::core::Exchange &x, void *context)
{
    auto &f = *static_cast<Fetching *>(context);
    const StreamTexts &t = *f.texts;
    f.out->length = 0;
    if (Status s = f.req->checkType(t.checks))
        return s;
    if (Status s = f.req->checkStatus(t.checks))
        return s;
    /* The daemon sends no stream for a signature that does not fit. */
    UInt32 announced = f.req->rsp().signature.bufferSize;
    if (announced > f.out->size)
        return ERR_UI_NOT_ENOUGH_ROOM;
    return receiveStream(x, t, f.out, announced);
}

Status fetch(ui::Request &req, const StreamTexts &t, Buffer *out)
{
    Fetching f{&req, &t, out};
    return req.transport(t.checks, afterAnswer, &f);
}

} // namespace

extern "C" {

Status UI_SignatureCapture(UI_Client *ui, UInt32 format, Buffer *capturedSignature,
                           UInt8 timeOut)
{
    if (!ui || !capturedSignature || !capturedSignature->data || !validFormat(format)) {
        syslog(LOG_ERR, "%s: Bad Parameter, UI=%p capturedSignature=%p format=%d",
               kCapture.checks.name, static_cast<void *>(ui),
               static_cast<void *>(capturedSignature), static_cast<int>(format));
        if (capturedSignature)
            capturedSignature->length = 0;
        return UI_STATUS_BAD_ARGUMENT;
    }

    ui::Request req(ui, UID_CMD_TYPE_SIGNATURE_CAPTURE);
    auto &p = req.cmd().signature;
    p.format = format;
    p.timeOut = timeOut;
    p.length = capturedSignature->size;
    return fetch(req, kCapture, capturedSignature);
}

Status UI_SignatureCaptureGetData(UI_Client *ui, UInt32 id, Buffer *rspData)
{
    if (!ui || !rspData || !rspData->data) {
        syslog(LOG_ERR, "%s: Bad Parameter ui=0x%p id=0x%x rspData->data=0x%p",
               kGetData.checks.name, static_cast<void *>(ui), id,
               static_cast<void *>(rspData ? rspData->data : nullptr));
        return UI_STATUS_BAD_ARGUMENT;
    }

    ui::Request req(ui, UID_CMD_TYPE_SIGNATURE_CAPTURE_GET_DATA);
    req.cmd().signatureData.id = id;
    req.cmd().signatureData.length = rspData->size;
    return fetch(req, kGetData, rspData);
}

Status UI_SignatureCaptureStart(UI_Client *ui, UInt32 *id, Rectangle *box, UInt32 format,
                                UInt32 flags)
{
    if (!ui || !id || !box || !validFormat(format)) {
        syslog(LOG_ERR, "%s: Bad Parameter ui=0x%p id=0x%p format=0x%x box=0x%p", kStart.name,
               static_cast<void *>(ui), static_cast<void *>(id), format,
               static_cast<void *>(box));
        return UI_STATUS_BAD_ARGUMENT;
    }

    *id = 0;
    ui::Request req(ui, UID_CMD_TYPE_SIGNATURE_CAPTURE_START);
    auto &p = req.cmd().signature;
    p.format = format;
    p.signatureBox = *box;
    p.flags = flags;
    if (Status s = req.exchange(kStart))
        return s;
    *id = req.rsp().id;
    return 0;
}

Status UI_SignatureCaptureClear(UI_Client *ui, UInt32 id)
{
    if (!ui) {
        syslog(LOG_ERR, "%s: Bad Parameter ui=0x%p", kClear.name, static_cast<void *>(ui));
        return UI_STATUS_BAD_ARGUMENT;
    }

    ui::Request req(ui, UID_CMD_TYPE_SIGNATURE_CAPTURE_CLEAR);
    req.cmd().id = id;
    return req.exchange(kClear);
}

} // extern "C"
