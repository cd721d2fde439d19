"""libzel_picc from Python: a PICC client, its records, card callbacks.

    with zel.picc.Client() as picc:
        card = picc.poll(timeout=30)          # start, wait for the callback, fetch
        answer = picc.apdu_exchange(bytes.fromhex("00A404000E325041592E5359532E444446303100"))

Callbacks are Python callables. The library calls them from its event
thread, or from the thread of a call that lets events held back during
the call go (a poll that ends at once); ctypes takes the interpreter lock
in either, so a callback may touch Python objects, but it should be
short: the next card event waits for it. An exception in a callback is kept and raised from the next wait of
the client (poll, wait_removed), never lost in the library's thread.
NAMES maps each Python name to its C function.
"""
import ctypes
import threading
from dataclasses import dataclass

from zel._client import Handle, binder
from zel._native import CONSTANTS, C, decoded as _s, libraries, wipe
from zel._records import OwnedBuffer
from zel.errors import PICCError

_PREFIXES = ("ERR_PICC", "PICC_STATUS", "EVENT_PICC")
globals().update({k: v for k, v in CONSTANTS.items() if k.startswith(_PREFIXES)})

APDU_ROOM = CONSTANTS["PICC_MAX_APDU"]  # the longest response APDU, its status word included

NAMES = {}  # Python name -> C function
_binds = binder(NAMES)


def _lib():
    return libraries()[1]


@_binds("PICC_Status_String")
def status_string(status):
    return _s(_lib().PICC_Status_String(status))


@_binds("PICC_MessageTypeString")
def message_type_string(mtype):
    return _s(_lib().PICC_MessageTypeString(mtype))


@_binds("PICC_EventString")
def event_string(event):
    return _s(_lib().PICC_EventString(event))


@_binds("PICC_EventHandler")
def event_handler(event):
    """Hands an event code to the library's handler, as the event library does."""
    _lib().PICC_EventHandler(event)


@dataclass(frozen=True)
class PollInfo:
    """A poll's result: status 0 with the card found, or why none was."""
    status: int
    status_name: str
    card_type: int
    card_id: bytes

    def __repr__(self):  # the identifier is card data: its length only
        return "PollInfo(status=%s, card_type=%d, card_id=<%d bytes>)" % (
            self.status_name, self.card_type, len(self.card_id))


# The library keeps one callback of each kind for the whole process and
# never clears it, so the C thunk of the newest one (and the one before,
# which an event already under way may still reach) must stay alive.
_thunks = {"poll": [], "removed": [], "prepoll": []}
_thunks_lock = threading.Lock()


def _keep(kind, thunk):
    with _thunks_lock:
        _thunks[kind] = (_thunks[kind] + [thunk])[-2:]
    return thunk


class Client(Handle):
    """One PICC client (PICC_New ... PICC_Free); a context manager."""

    _new, _free, _error = "PICC_New", "PICC_Free", PICCError

    @_binds("PICC_New")
    def __init__(self, response_timeout_ms=None):
        self._errors = []
        self._poll_done = threading.Event()
        self._removed = threading.Event()
        super().__init__(C.PICC_Client, _lib(), response_timeout_ms)

    @staticmethod
    def _name(status):
        return status_string(status)

    @_binds("PICC_Free")
    def close(self):
        super().close()

    def _thunk(self, kind, c_name, callback, done):
        """A C function for c_name's callback parameter that runs callback."""
        def run(*args):
            try:
                if callback is not None:
                    callback(*args)
            except BaseException as e:  # raised again from the next wait
                self._errors.append(e)
            finally:
                done.set()
        ctype = next(p for p in C.FUNCTIONS[c_name][1] if issubclass(p, ctypes._CFuncPtr))
        return _keep(kind, ctype(run))

    def _raise_callback_error(self):
        if self._errors:
            raise self._errors.pop(0)

    @_binds("PICC_SetResponseTimeout")
    def set_response_timeout(self, milliseconds):
        """Bounds every later call of this client; 0 for no bound."""
        self._call("PICC_SetResponseTimeout", milliseconds)

    # ---- polling and card events ------------------------------------------
    @_binds("PICC_StartPolling")
    def start_polling(self, timeout_secs, callback=None):
        """Starts a poll; callback(event) runs in the library's thread when it ends."""
        self._poll_done.clear()
        self._call("PICC_StartPolling", timeout_secs,
                   self._thunk("poll", "PICC_StartPolling", callback, self._poll_done))

    @_binds("PICC_StopPolling")
    def stop_polling(self):
        self._call("PICC_StopPolling")

    @_binds("PICC_GetPollResult")
    def get_poll_result(self):
        """The last poll's result, as PollInfo (repr() shows the identifier's length only)."""
        c = C.PICCD_PollInfo()
        self._call("PICC_GetPollResult", c)
        return PollInfo(c.status, status_string(c.status), c.cardType, bytes(c.cardId[:c.cardIdLen]))

    def poll(self, timeout=30, callback=None):
        """Polls for a card and returns the result (also one without a card)."""
        self.start_polling(timeout, callback)
        if not self._poll_done.wait(timeout + 5):
            self.stop_polling()
            raise TimeoutError("the poll never completed within %d s" % (timeout + 5))
        self._raise_callback_error()
        return self.get_poll_result()

    @_binds("PICC_RemoveCard")
    def remove_card(self, callback=None):
        """Watches for the card to leave; callback(status) runs when it has."""
        self._removed.clear()
        self._call("PICC_RemoveCard", self._thunk("removed", "PICC_RemoveCard", callback, self._removed))

    def wait_removed(self, timeout=10):
        """Waits until the card watched by remove_card has left; False on time-out."""
        gone = self._removed.wait(timeout)
        self._raise_callback_error()
        return gone

    @_binds("PICC_StartPrePollCard")
    def start_prepoll(self, callback):
        self._call("PICC_StartPrePollCard",
                   self._thunk("prepoll", "PICC_StartPrePollCard", callback, threading.Event()))

    @_binds("PICC_StopPrePollCard")
    def stop_prepoll(self):
        self._call("PICC_StopPrePollCard")

    @_binds("PICC_GetAmpValue")
    def get_amp_value(self, num, interval=0):
        """num amplitude values measured by the reader, as bytes."""
        out = (C.UInt8 * max(num, 1))()
        self._call("PICC_GetAmpValue", out, num, interval)
        return bytes(out[:num])

    # ---- card data exchange -----------------------------------------------
    @_binds("PICC_ApduExchange")
    def apdu_exchange(self, apdu, room=APDU_ROOM):
        """Sends a command APDU; returns the response APDU with its status word."""
        buf = OwnedBuffer(max(room, len(apdu)), bytes(apdu))
        try:
            self._call("PICC_ApduExchange", buf.c)
            return buf.bytes()
        finally:
            buf.wipe()

    @_binds("PICC_CommandExchange")
    def command_exchange(self, frame, card_type=1, frame_type=0, timeout=0, room=APDU_ROOM):
        """Sends a raw frame; returns (the frame received, bits received)."""
        buf, bits = OwnedBuffer(max(room, len(frame)), bytes(frame)), C.UInt32()
        try:
            self._call("PICC_CommandExchange", buf.c, card_type, frame_type, timeout, bits)
            return buf.bytes(), bits.value
        finally:
            buf.wipe()

    @_binds("PICC_GetCurrentCardInfo")
    def get_current_card_info(self):
        """(card type, identifier) of the card the daemon holds."""
        ctype, n, uid = C.UInt8(), C.UInt8(), (C.UInt8 * 16)()
        self._call("PICC_GetCurrentCardInfo", ctype, n, uid)
        return ctype.value, bytes(uid[:min(n.value, 16)])

    # ---- MIFARE --------------------------------------------------------------
    @_binds("PICC_MifareAuthenticate")
    def mifare_authenticate(self, block, key_type, key):
        """Authenticates block with the card's key key_type, whose 6 bytes are key.

        The copy of the key the library saw is wiped."""
        k = (C.UInt8 * 6)(*bytes(key))
        try:
            self._call("PICC_MifareAuthenticate", block, key_type, k)
        finally:
            wipe(k)

    @_binds("PICC_MifareWrite")
    def mifare_write(self, start_block, data):
        """Writes data, whole blocks of 16 bytes, from start_block on."""
        buf = OwnedBuffer(len(data), bytes(data))
        self._call("PICC_MifareWrite", start_block, len(data) // 16, buf.c)

    @_binds("PICC_MifareRead")
    def mifare_read(self, start_block, num_blocks=1):
        """num_blocks blocks from start_block on, as bytes."""
        buf = OwnedBuffer(16 * num_blocks)
        buf.c.length = 16 * num_blocks
        self._call("PICC_MifareRead", start_block, num_blocks, buf.c)
        return buf.bytes()

    @_binds("PICC_MifareDebit")
    def mifare_debit(self, value_block, result_block, amount):
        self._call("PICC_MifareDebit", value_block, result_block, amount)

    @_binds("PICC_MifareCredit")
    def mifare_credit(self, value_block, result_block, amount):
        self._call("PICC_MifareCredit", value_block, result_block, amount)

    @_binds("PICC_MifareBackup")
    def mifare_backup(self, value_block, backup_block):
        self._call("PICC_MifareBackup", value_block, backup_block)

    # ---- reader variables, registers, diagnostics ----------------------------
    @_binds("PICC_SetVariable")
    def set_variable(self, number, value):
        self._call("PICC_SetVariable", number, value)

    @_binds("PICC_GetVariable")
    def get_variable(self, number):
        """The reader variable number, as int."""
        out = ctypes.c_int()
        self._call("PICC_GetVariable", number, out)
        return out.value

    @_binds("PICC_SetRcRegisters")
    def set_rc_registers(self, address, values):
        data = (C.UInt8 * max(len(values), 1))(*bytes(values))
        self._call("PICC_SetRcRegisters", address, data, len(values))

    @_binds("PICC_GetRcRegisters")
    def get_rc_registers(self, address, count=1):
        """count reader registers from address on, as bytes."""
        out = (C.UInt8 * max(count, 1))()
        self._call("PICC_GetRcRegisters", address, out, count)
        return bytes(out[:count])

    @_binds("PICC_IncRcRegister")
    def inc_rc_register(self, address):
        """Increments the reader register; returns its new value."""
        out = C.UInt8()
        self._call("PICC_IncRcRegister", address, out)
        return out.value

    @_binds("PICC_DecRcRegister")
    def dec_rc_register(self, address):
        """Decrements the reader register; returns its new value."""
        out = C.UInt8()
        self._call("PICC_DecRcRegister", address, out)
        return out.value

    @_binds("PICC_L1AnalogCommand")
    def l1_analog_command(self, step, room=256):
        """Runs one analogue test step of the reader; its answer text, as str."""
        buf = OwnedBuffer(room)
        self._call("PICC_L1AnalogCommand", step, buf.c)
        return buf.bytes().split(b"\0")[0].decode(errors="replace")

    @_binds("PICC_GetRfidDriverVersion")
    def get_rfid_driver_version(self, room=128):
        """The reader driver's version, as str."""
        buf = OwnedBuffer(room)
        self._call("PICC_GetRfidDriverVersion", buf.c)
        return buf.bytes().split(b"\0")[0].decode(errors="replace")

    @_binds("PICC_GetRfidParameterFileInfo")
    def get_rfid_parameter_file_info(self, room=128):
        """(name, version, path) of the reader's parameter file."""
        bufs = [OwnedBuffer(room) for _ in range(3)]
        self._call("PICC_GetRfidParameterFileInfo", *(b.c for b in bufs))
        return tuple(b.bytes().split(b"\0")[0].decode(errors="replace") for b in bufs)

    # ---- reader modes and RF settings -----------------------------------------
    @_binds("PICC_SetMode")
    def set_mode(self, mode):
        self._call("PICC_SetMode", mode)

    @_binds("PICC_SetCardFilter")
    def set_card_filter(self, card_filter):
        self._call("PICC_SetCardFilter", card_filter)

    @_binds("PICC_SetRfTimeout")
    def set_rf_timeout(self, etus):
        self._call("PICC_SetRfTimeout", etus)

    @_binds("PICC_RfReset")
    def rf_reset(self, off_delay=0):
        self._call("PICC_RfReset", off_delay)

    @_binds("PICC_SetProtocolType")
    def set_protocol_type(self, protocol_type):
        self._call("PICC_SetProtocolType", protocol_type)

    @_binds("PICC_SetFrameType")
    def set_frame_type(self, frame_type):
        self._call("PICC_SetFrameType", frame_type)

    @_binds("PICC_SetDualAppHandling")
    def set_dual_app_handling(self, mode):
        self._call("PICC_SetDualAppHandling", mode)

    @_binds("PICC_EnableCardSim")
    def enable_card_sim(self):
        self._call("PICC_EnableCardSim")

    @_binds("PICC_DisableCardSim")
    def disable_card_sim(self):
        self._call("PICC_DisableCardSim")

    @_binds("PICC_SetRFPowerCtrlInhibitFlag")
    def set_rf_power_ctrl_inhibit_flag(self, enabled):
        self._call("PICC_SetRFPowerCtrlInhibitFlag", enabled)
