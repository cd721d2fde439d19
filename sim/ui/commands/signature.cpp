/*
 * signature.cpp - what the simulated UI daemon does with the commands of
 * signature capture; the library's side is services/ui/src/signature.cpp.
 */
#include "Support.h"

namespace zel::sim {

using namespace commands;

/* Answers with the size of @p capture's data and streams them after the
 * response when they fit the room the client has. */
Status UiDaemon::sendSignature(Call &call, const Object &capture, UInt32 room)
{
    UInt32 size = static_cast<UInt32>(capture.sigData.size());
    call.rsp.rsp.signature.bufferSize = size;
    if (size <= room)
        call.answer.stream = capture.sigData;
    SIM_INFO("signature %u: %u bytes%s", capture.id, size, size <= room ? "" : ", more than the client's buffer");
    return 0;
}

Status UiDaemon::signatureCapture(Call &call)
{
    const UID_SignatureCaptureCmd &s = call.cmd.cmd.signature;
    if (s.format < UI_SIGCAP_FORMAT_BMP || s.format > UI_SIGCAP_FORMAT_RAW)
        return UI_STATUS_BAD_ARGUMENT;
    /* The one-shot capture signs in a box of the daemon's choosing: the
     * lower half of the screen. */
    Object o;
    o.kind = Kind::Signature;
    o.oneShot = true;
    o.sigFormat = s.format;
    o.box = Box{10, screen.height / 2, screen.width - 20, screen.height / 2 - 10};
    UInt32 id = screen.add(o).id;
    if (!waitForUser(call.guard, s.timeOut, waitingSignatures, [this] { return !screen.signatures.empty(); })) {
        screen.remove(id);
        return UI_STATUS_TIMED_OUT;
    }
    SignInput input = screen.signatures.front();
    screen.signatures.pop_front();
    Object *obj = screen.find(id);
    if (!obj)
        return ERR_UI_CMD_CANCELLED; /* the screen was cleared meanwhile */
    std::string why;
    Strokes ink;
    if (!encodeSignature(input, s.format, obj->box.w, obj->box.h, obj->sigData, ink, why)) {
        SIM_ERROR("signature: %s", why.c_str());
        return ERR_UI_NO_DATA;
    }
    obj->strokes = input.width ? scaled(ink, input.width, input.height, obj->box) : ink;
    obj->isSigned = true;
    return sendSignature(call, *obj, s.length);
}

Status UiDaemon::signatureStart(Call &call)
{
    const UID_SignatureCaptureCmd &s = call.cmd.cmd.signature;
    if (s.format < UI_SIGCAP_FORMAT_BMP || s.format > UI_SIGCAP_FORMAT_RAW)
        return UI_STATUS_BAD_ARGUMENT;
    Object o;
    o.kind = Kind::Signature;
    o.sigFormat = s.format;
    o.flags = s.flags;
    o.box = boxOf(s.signatureBox);
    if (o.box.empty())
        o.box = Box{10, screen.height / 2, screen.width - 20, screen.height / 2 - 10};
    if (Status status = fitAndCheck(screen, o))
        return status;
    call.rsp.rsp.id = screen.add(o).id;
    /* A signature given before the capture started is taken now. */
    if (!screen.signatures.empty()) {
        SignInput input = screen.signatures.front();
        screen.signatures.pop_front();
        std::string why;
        if (!applySignature(input, why))
            SIM_ERROR("signature: %s", why.c_str());
    }
    return 0;
}

Status UiDaemon::signatureGetData(Call &call)
{
    const UID_SignatureCaptureGetDataCmd &g = call.cmd.cmd.signatureData;
    const Object *obj = screen.find(g.id, {Kind::Signature});
    if (!obj || obj->oneShot || !obj->isSigned)
        return ERR_UI_NO_DATA;
    return sendSignature(call, *obj, g.length);
}

Status UiDaemon::signatureClear(Call &call)
{
    if (!screen.find(call.cmd.cmd.id, {Kind::Signature}))
        return ERR_UI_NO_DATA;
    screen.remove(call.cmd.cmd.id);
    return 0;
}

} // namespace zel::sim
