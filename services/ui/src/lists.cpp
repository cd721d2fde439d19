/*
 * lists.cpp - scrollable line-item lists.
 *
 * The daemon holds the lists and their items; the library names a list
 * only by the id the daemon gave it at creation. Every list operation
 * lets a non-zero status win over a response of the wrong type.
 */
#include "request.h"

namespace {

using ui::Checks;
using ui::StatusLog;
using ui::TypeLog;

constexpr Checks kListCreate{"UI_ListCreate", TypeLog::HexExpected, StatusLog::ListCreate,
                             true, false};
constexpr Checks kListAddItem{"UI_ListAddItem", TypeLog::HexExpected, StatusLog::ListAddItem,
                              true, false};
constexpr Checks kListVerticalScroll{"UI_ListVerticalScroll", TypeLog::HexExpected,
                                     StatusLog::ColonFailed, true, false};
constexpr Checks kListInformation{"UI_ListInformation", TypeLog::HexExpected,
                                  StatusLog::ColonFailed, true, false};
constexpr Checks kListDelete{"UI_ListDelete", TypeLog::HexExpected, StatusLog::ColonFailed,
                             true, false};
constexpr Checks kListGetSelectedItem{"UI_ListGetSelectedItem", TypeLog::BareHexExpected,
                                      StatusLog::ColonFailed, true, false};

/* A selected item's tag arrives in a 100-byte field whose last byte is
 * not trusted: at most 99 characters reach the caller. */
constexpr UInt32 kTagField = sizeof(UID_RspMsg{}.rsp.tagID);

} // namespace

extern "C" {

Status UI_ListCreate(UI_Client *ui, int *listID, Rectangle *position, Font font,
                     FontSize fontSize, listFlags displayFlags)
{
    if (!ui || !listID || !position)
        return ui::badParameter(kListCreate.name);

    /* Every failure from here on leaves the caller a list id of 0. */
    *listID = 0;
    ui::Request req(ui, UID_CMD_TYPE_LIST_CREATE);
    UID_ListCreateCmd &list = req.cmd().listCreate;
    list.position = *position;
    list.font = font;
    list.fontSize = fontSize;
    /* The echo flag is bit 31 alone, which is serialEchoOn. */
    list.displayFlags.word = displayFlags.word | ui::echoBit();
    if (Status s = req.exchange(kListCreate))
        return s;
    *listID = req.rsp().listID;
    return 0;
}

Status UI_ListAddItem(UI_Client *ui, int listID, char *listItem, char *listItemID,
                      UInt32 selectFlag)
{
    if (!ui || !listItem || !listItemID)
        return ui::badParameter(kListAddItem.name);

    /* Over-long texts and tags are cut to their fields, never refused;
     * the item colours stay 0, the daemon's defaults. */
    ui::Request req(ui, UID_CMD_TYPE_LIST_ADD_ITEM);
    UID_ListAddItemCmd &item = req.cmd().listAdd;
    item.listID = listID;
    ui::copyText(item.text, listItem);
    ui::copyText(item.idTag, listItemID);
    item.selectFlag = selectFlag;
    return req.exchange(kListAddItem);
}

Status UI_ListVerticalScroll(UI_Client *ui, int listID, int numberLines)
{
    if (!ui)
        return ui::badParameter(kListVerticalScroll.name);

    ui::Request req(ui, UID_CMD_TYPE_LIST_VERTICAL_SCROLL);
    req.cmd().listVScroll.listID = listID;
    req.cmd().listVScroll.numberScrollLines = numberLines;
    return req.exchange(kListVerticalScroll);
}

Status UI_ListInformation(UI_Client *ui, int listID, ListInfoStructure *listInfo)
{
    if (!ui || !listInfo)
        return ui::badParameter(kListInformation.name);

    ui::Request req(ui, UID_CMD_TYPE_LIST_INFORMATION);
    req.cmd().listID = listID;
    if (Status s = req.exchange(kListInformation))
        return s;
    *listInfo = req.rsp().listInfo;
    return 0;
}

Status UI_ListDelete(UI_Client *ui, int listID)
{
    if (!ui)
        return ui::badParameter(kListDelete.name);

    ui::Request req(ui, UID_CMD_TYPE_LIST_DELETE);
    req.cmd().listID = listID;
    return req.exchange(kListDelete);
}

Status UI_ListGetSelectedItem(UI_Client *ui, int listID, char *tagString, UInt32 len)
{
    if (!ui || !tagString)
        return UI_STATUS_BAD_ARGUMENT;

    ui::Request req(ui, UID_CMD_TYPE_LIST_GET_SELECTED_ITEM);
    req.cmd().listID = listID;
    if (Status s = req.exchange(kListGetSelectedItem))
        return s;

    /* The field's last byte is never passed on: a caller with room for
     * the whole field gets at most 99 characters and a terminator, a
     * smaller one exactly len bytes and nothing at tagString[len]. */
    if (len >= kTagField) {
        memcpy(tagString, req.rsp().tagID, kTagField - 1);
        tagString[kTagField - 1] = 0;
    } else {
        memcpy(tagString, req.rsp().tagID, len);
    }
    return 0;
}

} // extern "C"
