"""zel.ui against the UI simulator, by area of the library."""
import struct
import time
from concurrent.futures import ThreadPoolExecutor

import pytest

import zel.ui
from zel import UIError
from zel._native import functions


def test_every_exported_function_has_a_python_name():
    assert sorted(set(zel.ui.NAMES.values())) == functions("UI_")


@pytest.mark.parametrize("status, name", [(0, "Success"), (zel.ui.ERR_UI_NO_DATA, "UI-No Data"),
                                          (0x7fffffff, "Unknown Status Code")])
def test_status_names_come_from_the_library(status, name):
    assert zel.ui.status_string(status) == name


def test_names_of_events_and_message_types():
    assert zel.ui.event_string(zel.ui.EVENT_UI_TYPE_KEYPRESS) == "EVENT_UI_TYPE_KEYPRESS"
    assert zel.ui.message_type_string(1) == "UID_CMD_TYPE_SIGNATURE_CAPTURE"


def test_text_is_shown_changed_and_refused_where_it_overlaps(terminal, clients):
    ui, _ = clients
    title = ui.display_text((0, 0, 320, 30), "Total", size=7, flags=1)
    amount = ui.display_amount((0, 40, 320, 40), "EUR", "9.99")
    ui.change_amount(amount.id, "EUR", "10.00")
    ui.change_text(title.id, "Paid")
    ui.display_paragraph((0, 100, 320, 60), "Thank you for shopping with us")
    assert terminal.texts() == ["Paid", "EUR 10.00", "Thank you for shopping with us"]
    with pytest.raises(UIError) as refused:
        ui.display_text((0, 10, 100, 30), "Overlaps")
    assert (refused.value.status, refused.value.name) == (zel.ui.ERR_UI_TEXT_AREAS_OVERLAP,
                                                          zel.ui.status_string(zel.ui.ERR_UI_TEXT_AREAS_OVERLAP))
    assert refused.value.function == "UI_DisplayText"


def test_keys_taps_and_posted_events(terminal, clients):
    ui, _ = clients
    ui.display_button((10, 10, 100, 40), "Pay")
    terminal.key("cancel")
    terminal.press("Pay")
    key, button = ui.get_event(1), ui.get_event(1)
    assert (key.type_name, key.fields) == ("EVENT_UI_TYPE_KEYPRESS", {"key": 0x1B})
    assert (button.type_name, button.fields["caption"]) == ("EVENT_UI_TYPE_BUTTON", "Pay")
    with pytest.raises(UIError) as nothing:
        ui.get_event(0)
    assert nothing.value.status == zel.ui.UI_STATUS_TIMED_OUT
    ui.post_event(7, 1, b"\x01\x02")
    # The daemon reads its event queue in a thread of its own.
    deadline = time.monotonic() + 5
    while "posted event 7 deferred 1, 2 bytes" not in terminal.ui.send("events")[0]:
        assert time.monotonic() < deadline, "the posted event never reached the daemon"
        time.sleep(0.02)


def test_controls_and_input_fields(terminal, clients):
    ui, _ = clients
    box = ui.display_checkbox((10, 10, 30, 30))
    ui.radio_button((50, 10, 80, 30), "tip", "10%")
    field = ui.create_input_field((10, 60, 200, 30), prefill="12")
    terminal.type("34")
    assert ui.get_input_field_value(field) == "1234"
    ui.clear_input_field(field)
    assert ui.get_input_field_value(field) == ""
    terminal.tap(20, 20)
    event = ui.get_event(1)
    assert (event.type_name, event.id) == ("EVENT_UI_TYPE_CHECKBOX", box)
    ui.set_property(box, 0)


def test_lists_scroll_and_report_the_selection(terminal, clients):
    ui, _ = clients
    lid = ui.list_create((0, 0, 200, 60), flags=0x8)
    for n in range(6):
        ui.list_add_item(lid, "Item %d" % n, "tag%d" % n)
    with pytest.raises(UIError) as none:
        ui.list_get_selected_item(lid)
    assert none.value.status == zel.ui.ERR_UI_NO_DATA
    ui.list_vertical_scroll(lid, 2)
    info = ui.list_information(lid)
    assert (info.list_id, info.list_length, info.current_top_line) == (lid, 6, 2)
    terminal.pick(lid, 4)
    assert ui.list_get_selected_item(lid) == "tag4"
    ui.list_delete(lid)
    assert not [o for o in terminal.screen().objects if o.kind == "list"]


def test_signatures_one_shot_and_started(terminal, clients):
    ui, _ = clients
    terminal.sign(strokes=[[(5, 5), (40, 30)]])  # kept for the next capture
    raw = ui.signature_capture(zel.ui.UI_SIGCAP_FORMAT_RAW, timeout=5)
    points = struct.unpack("<%dH" % (len(raw) // 2), raw)
    assert points[-2:] == (0xFFFF, 0xFFFF)
    ui.display_clear()
    sid = ui.signature_capture_start((10, 10, 300, 100), zel.ui.UI_SIGCAP_FORMAT_PNG)
    with pytest.raises(UIError) as unsigned:
        ui.signature_capture_get_data(sid)
    assert unsigned.value.status == zel.ui.ERR_UI_NO_DATA
    terminal.wait_for_ui("capture")
    terminal.sign()
    assert ui.signature_capture_get_data(sid)[:8] == b"\x89PNG\r\n\x1a\n"
    ui.signature_capture_clear(sid)


def test_card_data_entry_and_its_cancel(terminal, clients):
    ui, _ = clients
    terminal.card_data("4111111111111111", "1228", "123")
    card = ui.get_pan(timeout=5)
    assert (card.pan, card.expiry, card.csc) == ("4111111111111111", "1228", "123")
    assert "4111" not in repr(card)
    terminal.cancel_card_data()
    with pytest.raises(UIError) as cancelled:
        ui.get_pan(timeout=5)
    assert cancelled.value.status == zel.ui.ERR_UI_PAN_ENTRY_CANCELLED


def test_screen_drawing_and_touch(terminal, clients):
    ui, _ = clients
    info = ui.display_get_info()
    assert (info.screen_width, info.screen_height) == (320, 240)
    ui.check_coordinates((319, 239), 6)
    with pytest.raises(UIError) as off:
        ui.check_coordinates((320, 0), 6)
    assert off.value.status == zel.ui.UI_STATUS_TOO_SMALL
    ui.set_colors(0x000000, 0xFFFFFF)
    ui.display_rectangle((0, 0, 50, 50), 0xFF0000)
    image = ui.display_image((100, 100), "no-such.png")
    assert (image.area.width, image.area.height) == (96, 72)
    assert ui.display_symbol(1, 2, (200, 10)).width == 48
    ui.display_clear()
    assert terminal.screen().objects == ()
    with ThreadPoolExecutor(1) as pool:
        read = pool.submit(ui.touch_read_location, timeout=5)
        terminal.wait_for_ui("touch")
        terminal.tap(33, 44)
        point, _raw = read.result(timeout=5)
    assert (point.x, point.y) == (33, 44)


def test_settings_are_kept_and_devices_reported(terminal, clients):
    ui, _ = clients
    ui.set_contrast(7)
    ui.set_backlight(50)
    ui.set_display_refresh_rate(30)
    config = zel.ui.VirtualDisplayConfig(1, 0, 20, 300)
    ui.set_virtual_display_config(config)
    assert (ui.get_contrast(), ui.get_display_refresh_rate(), ui.get_virtual_display_config()) == (7, 30, config)
    ui.virtual_led(1, 1)
    ui.virtual_led(1, 0)
    ui.buzzer(100, 880)
    ui.display_flush()
    ui.refresh_config(1)
    ui.refresh_configuration()
    ui.set_display_echo(True)
    ui.set_background("no-such.png")
    assert terminal.leds() == {1: 0}
    assert terminal.beeps() == [(100, 880)]


def test_a_slide_show_ends_with_its_event(terminal, clients):
    ui, _ = clients
    ui.slide_show_begin((0, 0), ["a.png", "b.png"], seconds=1, loops=1)
    with pytest.raises(UIError) as again:
        ui.slide_show_begin((0, 0), "a.png")
    assert again.value.status == zel.ui.ERR_UI_SLIDESHOW_ALREADY_ACTIVE
    ui.slide_show_end()


def test_the_response_bound_ends_a_call_to_a_daemon_that_stopped(terminal, clients):
    ui, _ = clients
    contrast = ui.get_contrast()
    ui.set_response_timeout(300)
    terminal._daemons[0].pause()
    try:
        with pytest.raises(UIError) as late:
            ui.get_contrast()
    finally:
        terminal._daemons[0].resume()
    assert late.value.status == zel.ui.ERR_UI_BAD_RESPONSE
    assert ui.get_contrast() == contrast  # the same client serves on
