"""libzel_ui from Python: a UI client, its records and its names.

    with zel.ui.Client() as ui:
        ui.display_clear()
        ui.display_text((0, 6, 320, 28), "Sale", size=7, flags=1)

Every method makes one call of the library; a status other than 0 is
raised as UIError with its number and name. NAMES maps each Python name
to its C function.
"""
import ctypes
from dataclasses import dataclass, field
from typing import Optional, Tuple

from zel._client import Handle, binder
from zel._native import CONSTANTS, C, decoded as _s, libraries, raw as _raw
from zel._records import OwnedBuffer, Point, Rect, c_point, c_rect, py_rect, text
from zel.errors import UIError

_PREFIXES = ("ERR_UI", "UI_STATUS", "EVENT_UI", "UI_SIGCAP")
globals().update({k: v for k, v in CONSTANTS.items() if k.startswith(_PREFIXES)})

# The one-shot signature of the sample sale is a PNG of a few KiB; a
# 320x240 BMP is 230 KiB.
SIGNATURE_ROOM = 512 * 1024

NAMES = {}  # Python name -> C function
_binds = binder(NAMES)


def _lib():
    return libraries()[0]


@_binds("UI_StatusString")
def status_string(status):
    return _s(_lib().UI_StatusString(status))


@_binds("UI_MessageTypeString")
def message_type_string(mtype):
    return _s(_lib().UI_MessageTypeString(mtype))


@_binds("UI_EventString")
def event_string(event_type):
    return _s(_lib().UI_EventString(event_type))


@dataclass(frozen=True)
class Shown:
    """An object put on the screen: its id and the area it took."""
    id: int
    area: Optional[Rect] = None


@dataclass(frozen=True)
class Event:
    """One UI event; fields holds the members of its type (caption, key, ...)."""
    type: int
    type_name: str
    id: int
    state: int
    fields: dict = field(default_factory=dict)


_EVENT_FIELDS = {
    "EVENT_UI_TYPE_BUTTON": ("button", lambda i: {"caption": _s(i.caption)}),
    "EVENT_UI_TYPE_CHECKBOX": ("checkbox", lambda i: {}),
    "EVENT_UI_TYPE_LINEITEM": ("lineItem", lambda i: {"caption": _s(i.caption)}),
    "EVENT_UI_TYPE_KEYPRESS": ("keypress", lambda i: {"key": i.key}),
    "EVENT_UI_TYPE_TSA": ("tsa", lambda i: {"string": _s(i.string)}),
    "EVENT_UI_TYPE_SS_END": ("ss", lambda i: {}),
    "EVENT_UI_TYPE_ACT_TRANS": ("transaction", lambda i: {"card_type": i.cardType, "status": i.status}),
    "EVENT_UI_TYPE_RADIO_BUTTON": ("radioButton",
                                   lambda i: {"group": _s(i.groupName), "label": _s(i.buttonLabel)}),
    "EVENT_UI_TYPE_UI_MODULE": ("uiModule", lambda i: {
        "ui_event": i.uiEvent, "deferred": i.deferred,
        "data": _raw(i, "eventData", i.eventDataLength)}),
}


def _event(c):
    name = event_string(c.type)
    member, decode = _EVENT_FIELDS.get(name, (None, None))
    if member is None:
        return Event(c.type, name, c.id, 0)
    info = getattr(c.info, member)
    return Event(c.type, name, c.id, info.state, decode(info))


@dataclass(frozen=True)
class DisplayInfo:
    screen_width: int
    screen_height: int
    fg_color: int
    bg_color: int
    num_fonts: int
    num_sizes: int
    lcd_type: int
    font_heights: Tuple[int, ...]
    border_width: int


@dataclass(frozen=True)
class ListInfo:
    list_id: int
    position: Rect
    display_info: Rect
    font: int
    font_size: int
    display_flags: int
    current_top_line: int
    list_length: int


@dataclass(frozen=True)
class VirtualDisplayConfig:
    enable_inter_screen_scroll: int = 0
    enable_character_scroll: int = 0
    inter_character_delay: int = 0
    inter_screen_delay: int = 0


class CardData:
    """What UI_GetPAN delivered. repr() never shows the digits."""

    def __init__(self, pan, expiry, csc):
        self.pan, self.expiry, self.csc = pan, expiry, csc

    def __repr__(self):
        return "CardData(pan=<%d digits>, expiry=<%d>, csc=<%d>)" % (
            len(self.pan), len(self.expiry or ""), len(self.csc or ""))


class Client(Handle):
    """One UI client (UI_New ... UI_Free); a context manager."""

    _new, _free, _error = "UI_New", "UI_Free", UIError

    @_binds("UI_New")
    def __init__(self, response_timeout_ms=None):
        super().__init__(C.UI_Client, _lib(), response_timeout_ms)

    @staticmethod
    def _name(status):
        return status_string(status)

    @_binds("UI_Free")
    def close(self):
        super().close()

    @_binds("UI_SetResponseTimeout")
    def set_response_timeout(self, milliseconds):
        """Bounds every later call of this client; 0 for no bound."""
        self._call("UI_SetResponseTimeout", milliseconds)

    # ---- events -------------------------------------------------------
    @_binds("UI_GetEvent")
    def get_event(self, timeout=0):
        """The next UI event (a touch, a key, a button, ...) as an Event; waits up to timeout units for one."""
        c = C.UI_Event()
        self._call("UI_GetEvent", c, timeout)
        return _event(c)

    @_binds("UI_EventClear")
    def event_clear(self):
        self._call("UI_EventClear")

    @_binds("UI_PostEvent")
    def post_event(self, ui_module_event, deferred=0, data=b""):
        buf = OwnedBuffer(len(data), data)
        self._call("UI_PostEvent", ui_module_event, deferred, buf.c)

    # ---- signatures ----------------------------------------------------
    @_binds("UI_SignatureCapture")
    def signature_capture(self, fmt=2, timeout=60, room=SIGNATURE_ROOM):
        """Waits for the cardholder to sign; the signature in format fmt (2: PNG) as bytes."""
        buf = OwnedBuffer(room)
        self._call("UI_SignatureCapture", fmt, buf.c, timeout)
        return buf.bytes()

    @_binds("UI_SignatureCaptureStart")
    def signature_capture_start(self, box, fmt=2, flags=0):
        """Starts a signature capture in box; returns its id for get_data and clear."""
        sid = C.UInt32()
        self._call("UI_SignatureCaptureStart", sid, c_rect(box), fmt, flags)
        return sid.value

    @_binds("UI_SignatureCaptureGetData")
    def signature_capture_get_data(self, capture_id, room=SIGNATURE_ROOM):
        """The signature of a started capture, as bytes."""
        buf = OwnedBuffer(room)
        self._call("UI_SignatureCaptureGetData", capture_id, buf.c)
        return buf.bytes()

    @_binds("UI_SignatureCaptureClear")
    def signature_capture_clear(self, capture_id):
        self._call("UI_SignatureCaptureClear", capture_id)

    # ---- text ------------------------------------------------------------
    @_binds("UI_SetDisplayEcho")
    def set_display_echo(self, enable):
        self._lib.UI_SetDisplayEcho(self._handle, 1 if enable else 0)

    @_binds("UI_DisplayText")
    def display_text(self, area, string, font=0, size=6, flags=0):
        """Shows string in area; returns Shown (its id and the area it took)."""
        shown, tid = C.Rectangle(), C.UInt32()
        self._call("UI_DisplayText", c_rect(area), shown, text(string), font, size, flags, tid)
        return Shown(tid.value, py_rect(shown))

    @_binds("UI_DisplayAmtText")
    def display_amount(self, area, currency, amount, font=0, size=6, flags=0):
        """Shows an amount with its currency in area; returns Shown."""
        shown, tid = C.Rectangle(), C.UInt32()
        self._call("UI_DisplayAmtText", c_rect(area), shown, text(currency), text(amount), font, size,
                   flags, tid)
        return Shown(tid.value, py_rect(shown))

    @_binds("UI_ChangeText")
    def change_text(self, text_id, string):
        """Replaces the text of a shown text object."""
        self._call("UI_ChangeText", C.UInt32(text_id), text(string))

    @_binds("UI_ChangeAmtText")
    def change_amount(self, text_id, currency, amount):
        """Replaces the amount and currency of a shown amount."""
        self._call("UI_ChangeAmtText", C.UInt32(text_id), text(currency), text(amount))

    @_binds("UI_DisplayParagraph")
    def display_paragraph(self, area, string, font=0, size=6, flags=0):
        """Shows string wrapped into area; returns its id."""
        tid = C.UInt32()
        self._call("UI_DisplayParagraph", c_rect(area), text(string), font, size, flags, tid)
        return tid.value

    # ---- input fields and card data ----------------------------------------
    @_binds("UI_CreateInputField")
    def create_input_field(self, box, font=0, size=6, flags=1, fg="000000", bg="FFFFFF",
                           border="000000", prefill="", fmt=""):
        """Makes an input field in box; returns its id."""
        fid = C.UInt32()
        self._call("UI_CreateInputField", c_rect(box), font, size, flags, text(fg), text(bg), text(border),
                   text(prefill), text(fmt), fid)
        return fid.value

    @_binds("UI_ClearInputField")
    def clear_input_field(self, field_id):
        self._call("UI_ClearInputField", C.UInt32(field_id))

    @_binds("UI_GetInputFieldValue")
    def get_input_field_value(self, field_id):
        """What the input field holds, as str."""
        out = ctypes.create_string_buffer(64)
        self._call("UI_GetInputFieldValue", C.UInt32(field_id), out)
        return _s(out)

    @_binds("UI_GetPAN")
    def get_pan(self, timeout=60, expiry=True, csc=True, date_format=0):
        """Takes protected card data entry; returns CardData (repr() never shows the digits).

        The buffers the library filled are wiped."""
        flags = (1 if expiry else 0) | (2 if csc else 0)
        bufs = [OwnedBuffer(20), OwnedBuffer(7), OwnedBuffer(6)]
        try:
            self._call("UI_GetPAN", timeout, flags, date_format, *(b.c for b in bufs))
            values = [b.cstring() for b in bufs]
            return CardData(values[0], values[1] if expiry else None, values[2] if csc else None)
        finally:
            for b in bufs:
                b.wipe()

    # ---- buttons, checkboxes, radio buttons ----------------------------------
    @_binds("UI_DisplayButton")
    def display_button(self, area, caption, font=0, size=6, flags=0, button_type=0):
        """Shows a button with caption in area; returns its id."""
        bid = C.UInt32()
        self._call("UI_DisplayButton", bid, button_type, c_rect(area), text(caption), font, size, flags)
        return bid.value

    @_binds("UI_DisplayCheckbox")
    def display_checkbox(self, area, checked=False):
        """Shows a checkbox in area; returns its id."""
        cid = C.UInt32()
        self._call("UI_DisplayCheckbox", cid, c_rect(area), 1 if checked else 0)
        return cid.value

    @_binds("UI_RadioButton")
    def radio_button(self, area, group, label, font=0, size=6, spacing=0, flags=0):
        """Shows a radio button of group with label in area; returns its id."""
        rid = C.UInt32()
        self._call("UI_RadioButton", rid, c_rect(area), text(group), text(label), font, size, spacing, flags)
        return rid.value

    @_binds("UI_SetProperty")
    def set_property(self, object_id, flags):
        self._call("UI_SetProperty", object_id, flags)

    # ---- lists -----------------------------------------------------------------
    @_binds("UI_ListCreate")
    def list_create(self, area, font=0, size=6, flags=0):
        """Makes an empty list in area; returns its id."""
        lid = ctypes.c_int()
        self._call("UI_ListCreate", lid, c_rect(area), font, size, flags)
        return lid.value

    @_binds("UI_ListAddItem")
    def list_add_item(self, list_id, item, tag, select=False):
        self._call("UI_ListAddItem", list_id, text(item), text(tag), 1 if select else 0)

    @_binds("UI_ListVerticalScroll")
    def list_vertical_scroll(self, list_id, lines):
        self._call("UI_ListVerticalScroll", list_id, lines)

    @_binds("UI_ListInformation")
    def list_information(self, list_id):
        """The list's position, font, flags, top line and length, as ListInfo."""
        c = C.ListInfo()
        self._call("UI_ListInformation", list_id, c)
        return ListInfo(c.listID, py_rect(c.position), py_rect(c.displayInfo), c.font, c.fontSize,
                        c.displayFlags.word, c.currentTopLine, c.listLength)

    @_binds("UI_ListDelete")
    def list_delete(self, list_id):
        self._call("UI_ListDelete", list_id)

    @_binds("UI_ListGetSelectedItem")
    def list_get_selected_item(self, list_id):
        """The tag of the list's selected item, as str."""
        out = ctypes.create_string_buffer(100)
        self._call("UI_ListGetSelectedItem", list_id, out, 100)
        return _s(out)

    # ---- screen, images, drawing --------------------------------------------------
    @_binds("UI_DisplayGetInfo")
    def display_get_info(self):
        """The display's size, colours and fonts, as DisplayInfo."""
        c = C.UI_DisplayInfo()
        self._call("UI_DisplayGetInfo", c)
        return DisplayInfo(c.screenWidth, c.screenHeight, c.fgColor, c.bgColor, c.numFonts, c.numSizes,
                           c.lcdType, tuple(c.fontHeights[0:min(c.numSizes, 50)]), c.borderWidth)

    @_binds("UI_CheckCoordinates")
    def check_coordinates(self, point, font_size):
        self._call("UI_CheckCoordinates", c_point(point), font_size)

    @_binds("UI_DisplayImage")
    def display_image(self, point, filename, flags=0):
        """Shows the image file at point; returns Shown."""
        iid, box = C.UInt32(), C.Rectangle()
        self._call("UI_DisplayImage", c_point(point), text(filename), flags, iid, box)
        return Shown(iid.value, py_rect(box))

    @_binds("UI_DisplayClear")
    def display_clear(self):
        self._call("UI_DisplayClear")

    @_binds("UI_DisplayRectangle")
    def display_rectangle(self, box, fill_color, flags=0):
        self._call("UI_DisplayRectangle", c_rect(box), fill_color, flags)

    @_binds("UI_TouchReadLocation")
    def touch_read_location(self, timeout=0, point=(0, 0)):
        """Returns (point, raw) of the next touch."""
        coord, raw = c_point(point), C.Point()
        self._call("UI_TouchReadLocation", coord, raw, timeout)
        return Point(coord.x, coord.y), Point(raw.x, raw.y)

    @_binds("UI_SetColors")
    def set_colors(self, foreground, background):
        self._call("UI_SetColors", (C.UInt32 * 2)(foreground, background))

    @_binds("UI_DisplaySymbol")
    def display_symbol(self, symbol_type, symbol_id, top_left, flags=0):
        """Shows a symbol with its top left corner at top_left; returns the Rect it took."""
        box = C.Rectangle()
        self._call("UI_DisplaySymbol", symbol_type, symbol_id, flags, c_point(top_left), box)
        return py_rect(box)

    @_binds("UI_SetBackGround")
    def set_background(self, filename, flags=0):
        self._call("UI_SetBackGround", text(filename), flags)

    @_binds("UI_SlideShowBegin")
    def slide_show_begin(self, point, images, seconds=1, loops=0, flags=0):
        if not isinstance(images, str):
            images = ",".join(images)
        self._call("UI_SlideShowBegin", c_point(point), text(images), seconds, loops, flags)

    @_binds("UI_SlideShowEnd")
    def slide_show_end(self):
        self._call("UI_SlideShowEnd")

    # ---- devices and settings ---------------------------------------------------------
    @_binds("UI_Buzzer")
    def buzzer(self, duration, frequency, blocking=False):
        self._call("UI_Buzzer", duration, frequency, 1 if blocking else 0)

    @_binds("UI_RefreshConfiguration")
    def refresh_configuration(self):
        self._call("UI_RefreshConfiguration")

    @_binds("UI_SetDisplayRefreshRate")
    def set_display_refresh_rate(self, rate):
        self._call("UI_SetDisplayRefreshRate", rate)

    @_binds("UI_GetDisplayRefreshRate")
    def get_display_refresh_rate(self):
        """The display's refresh rate."""
        out = C.UInt32()
        self._call("UI_GetDisplayRefreshRate", out)
        return out.value

    @_binds("UI_DisplayFlush")
    def display_flush(self, action=0):
        self._call("UI_DisplayFlush", action)

    @_binds("UI_RefreshConfig")
    def refresh_config(self, param_index):
        self._call("UI_RefreshConfig", param_index)

    @_binds("UI_SetVirtualDisplayConfig")
    def set_virtual_display_config(self, config):
        c = C.UI_VirtualDisplayConfig(config.enable_inter_screen_scroll, config.enable_character_scroll,
                                      config.inter_character_delay, config.inter_screen_delay)
        self._call("UI_SetVirtualDisplayConfig", c)

    @_binds("UI_GetVirtualDisplayConfig")
    def get_virtual_display_config(self):
        """The virtual display's scrolling, as VirtualDisplayConfig."""
        c = C.UI_VirtualDisplayConfig()
        self._call("UI_GetVirtualDisplayConfig", c)
        return VirtualDisplayConfig(c.enableInterScreenScroll, c.enableCharacterScroll, c.interCharacterDelay,
                                    c.interScreenDelay)

    @_binds("UI_GetContrast")
    def get_contrast(self):
        """The display's contrast."""
        out = C.UInt16()
        self._call("UI_GetContrast", out)
        return out.value

    @_binds("UI_SetContrast")
    def set_contrast(self, contrast):
        self._call("UI_SetContrast", contrast)

    @_binds("UI_SetBacklight")
    def set_backlight(self, backlight):
        self._call("UI_SetBacklight", backlight)

    @_binds("UI_VirtualLed")
    def virtual_led(self, number, state):
        self._call("UI_VirtualLed", number, state)
