"""zel.picc against the PICC simulator, by area of the library."""
import threading

import pytest

import zel.picc
from zel import PICCError
from zel._native import functions

SELECT_DIRECTORY = bytes.fromhex("00A404000E325041592E5359532E444446303100")
TRANSIT_KEY_B = bytes.fromhex("B0B1B2B3B4B5")


def test_every_exported_function_has_a_python_name():
    assert sorted(set(zel.picc.NAMES.values())) == functions("PICC_")


def test_status_and_event_names_come_from_the_library():
    assert zel.picc.status_string(zel.picc.ERR_PICC_COLLISION) == "PICC-Multiple Cards Detected"
    assert zel.picc.event_string(zel.picc.EVENT_PICC_CARD_REMOVED) == "EVENT_PICC_CARD_REMOVED"
    assert zel.picc.message_type_string(0x7fffffff) == "PICCD_UNKNOWN_MSG_TYPE"


def test_a_poll_calls_back_from_the_library_thread_and_finds_the_card(terminal, clients):
    _, picc = clients
    calls, called = [], threading.Event()

    def on_poll(event):
        calls.append((event, threading.get_ident()))
        called.set()
    picc.start_polling(5, on_poll)
    terminal.present("visa")  # while this thread is outside the library
    assert called.wait(5)
    [(event, thread)] = calls
    assert event == zel.picc.EVENT_PICC_POLL_COMPLETE and thread != threading.get_ident()
    card = picc.get_poll_result()
    assert (card.status, card.card_type, card.card_id.hex().upper()) == (0, 1, "04A1B2C3D4E5F6")
    assert "04A1" not in repr(card)
    assert picc.get_current_card_info() == (1, bytes.fromhex("04A1B2C3D4E5F6"))


@pytest.mark.parametrize("cards, status", [((), "ERR_PICC_POLL_TIMEOUT"), (("visa", "declined"), "ERR_PICC_COLLISION")])
def test_a_poll_without_one_card_reports_why(terminal, clients, cards, status):
    _, picc = clients
    if cards:
        terminal.collide(*cards)
    assert picc.poll(1).status == getattr(zel.picc, status)


def test_an_exception_in_a_callback_is_raised_by_the_wait(terminal, clients):
    _, picc = clients
    terminal.present("visa")

    def broken(event):
        raise RuntimeError("the callback broke")
    with pytest.raises(RuntimeError, match="the callback broke"):
        picc.poll(5, callback=broken)


def test_removal_and_pre_poll_detection_call_back(terminal, clients):
    _, picc = clients
    terminal.present("visa")
    picc.poll(5)
    statuses = []
    picc.remove_card(statuses.append)
    assert not picc.wait_removed(0.2)
    terminal.remove()
    assert picc.wait_removed(5) and statuses == [0]
    detected = threading.Event()
    picc.start_prepoll(detected.set)
    with pytest.raises(PICCError) as twice:
        picc.start_prepoll(detected.set)
    assert twice.value.status == zel.picc.ERR_PICC_ALREADY_PREPOLLING
    terminal.present("transit")
    assert detected.wait(5)
    picc.stop_prepoll()


def test_apdus_reach_the_active_card(terminal, clients):
    _, picc = clients
    with pytest.raises(PICCError) as no_card:
        picc.apdu_exchange(SELECT_DIRECTORY)
    assert (no_card.value.status, no_card.value.function) == (zel.picc.ERR_PICC_CARD_NOT_FOUND, "PICC_ApduExchange")
    terminal.present("visa")
    picc.poll(5)
    assert picc.apdu_exchange(SELECT_DIRECTORY)[-2:] == b"\x90\x00"
    assert picc.apdu_exchange(bytes.fromhex("00B2010C00")) == bytes.fromhex("6D00")  # the card's default


FRAME_CARD = {"name": "frames", "uid": "01020304", "frames": {"rules": [{"command": "26", "response": "0400"}]}}


@pytest.mark.zel_terminal(cards=[FRAME_CARD])
def test_raw_frames_reach_a_card_given_inline(terminal, clients):
    _, picc = clients
    terminal.present("frames")
    picc.poll(5)
    assert picc.command_exchange(b"\x26") == (b"\x04\x00", 16)


def test_mifare_value_operations_and_a_wrong_key(terminal, clients):
    _, picc = clients
    terminal.present("transit")
    picc.poll(5)
    picc.mifare_authenticate(4, 1, TRANSIT_KEY_B)
    picc.mifare_credit(4, 4, 500)
    picc.mifare_debit(4, 4, 200)
    picc.mifare_backup(4, 5)
    assert int.from_bytes(picc.mifare_read(5)[:4], "little") == 1300
    picc.mifare_write(6, b"Z" * 16)
    assert picc.mifare_read(6) == b"Z" * 16
    with pytest.raises(PICCError) as refused:
        picc.mifare_authenticate(4, 1, b"\x00" * 6)
    assert refused.value.status == zel.picc.ERR_PICC_AUTHENTICATION_FAILED


def test_reader_registers_variables_and_diagnostics(terminal, clients):
    _, picc = clients
    picc.set_rc_registers(10, b"\x01\xff")
    assert picc.get_rc_registers(10, 2) == b"\x01\xff"
    assert (picc.inc_rc_register(11), picc.dec_rc_register(11)) == (0, 0xff)
    with pytest.raises(PICCError) as bad:
        picc.get_rc_registers(63, 2)
    assert bad.value.status == zel.picc.PICC_STATUS_BAD_ARGUMENT
    picc.set_variable(9, 42)
    assert picc.get_variable(9) == 42
    assert picc.get_rfid_driver_version() == "zel-piccsim RFID driver 1.0"
    assert picc.get_rfid_parameter_file_info() == ("desk-reader.par", "1.02", "/etc/zel/desk-reader.par")
    assert picc.l1_analog_command(1) == "analog step 1: done"
    assert len(picc.get_amp_value(4)) == 4
    for setting in (picc.set_mode, picc.set_protocol_type, picc.set_frame_type, picc.set_dual_app_handling,
                    picc.set_card_filter, picc.set_rf_timeout, picc.rf_reset, picc.set_rf_power_ctrl_inhibit_flag):
        setting(1)
    picc.enable_card_sim()
    picc.disable_card_sim()
    picc.set_card_filter(0)


def test_the_response_bound_ends_a_call_to_a_daemon_that_stopped(terminal, clients):
    _, picc = clients
    picc.set_response_timeout(300)
    terminal._daemons[1].pause()
    try:
        with pytest.raises(PICCError) as late:
            picc.get_variable(1)
    finally:
        terminal._daemons[1].resume()
    assert late.value.status == zel.picc.ERR_PICC_BAD_RESPONSE
    picc.get_variable(1)
