"""The sample sale (zel-sale) on a simulated terminal, one test per way a
sale goes: approved, declined, a collision, the card taken away while the
sale talks to it, a cancel key on the amount screen, and no signature.

Run them against a build with
    python3 -m pytest examples/python --zel-build build/python
or, with the packages installed, without --zel-build.
"""
import pytest
import zel.ui

SELECT_DIRECTORY = "PICCD_CMD_APDU_EXCHANGE"


def start_sale(terminal, *options):
    sale = terminal.run(["zel-sale", "--amount", "12.50", "--currency", "EUR",
                         "--signature", "signature.png", *options])
    terminal.wait_for_text("Present card", timeout=10)
    terminal.wait_for_reader("poll")
    return sale


def test_a_tapped_card_and_a_signature_approve_the_sale(terminal):
    sale = start_sale(terminal)
    assert terminal.texts() == ["Sale", "EUR 12.50", "Present card"]
    terminal.present("visa")
    terminal.wait_for_text("Approved - VISA CREDIT")
    terminal.wait_for_reader("removal")
    terminal.remove("visa")
    terminal.wait_for_text("Please sign below")
    terminal.wait_for_ui("signature")
    terminal.sign(strokes=[[(20, 60), (80, 20), (140, 70), (220, 30)]])
    assert sale.wait(timeout=10) == 0
    assert sale.stdout.startswith("SALE APPROVED 12.50 EUR card **********E5F6 VISA CREDIT")
    terminal.wait_for_text("Thank you")
    assert terminal.beeps() == [(150, 2400)]
    # The sale selects the directory, then the application, and no more.
    commands = terminal.commands()
    assert commands.count(SELECT_DIRECTORY) == 2
    assert commands[-2:] == ["UID_CMD_TYPE_SIGNATURE_CAPTURE", "UID_CMD_TYPE_CHANGE_MESSAGE_PROMPT"]
    assert all(e["status"] == 0 for e in terminal.exchanges())
    # The trace never holds the card's identifier.
    assert "04A1B2C3D4E5F6" not in open(sale.trace_path).read().upper()


def test_a_card_without_a_payment_application_is_declined(terminal):
    sale = start_sale(terminal)
    terminal.present("declined")
    terminal.wait_for_text("Card not supported - remove card")
    terminal.wait_for_reader("removal")
    terminal.remove("declined")
    assert sale.wait(timeout=10) == 1
    assert "SALE DECLINED" in sale.stdout
    assert terminal.beeps() == [(400, 600)]


def test_two_cards_at_once_collide_and_decline_the_sale(terminal):
    sale = start_sale(terminal)
    terminal.collide("visa", "declined")
    terminal.wait_for_text("Card refused - remove card")
    terminal.wait_for_reader("removal")
    terminal.remove()
    assert sale.wait(timeout=10) == 1
    assert sale.stdout.endswith(": PICC-Multiple Cards Detected\n")
    assert SELECT_DIRECTORY not in terminal.commands()


def test_a_card_taken_away_before_the_exchange_declines_the_sale(terminal):
    sale = start_sale(terminal)
    # Held still, the sale cannot act on the poll before the card is gone again.
    sale.pause()
    terminal.present("visa")
    terminal.wait_for_reader("idle")
    terminal.remove("visa")
    sale.resume()
    terminal.wait_for_text("Card not supported")
    assert sale.wait(timeout=10) == 1
    assert "APDU exchange failed: PICC-Card Not Found" in sale.stderr
    exchange = [e for e in terminal.exchanges() if e["command"] == SELECT_DIRECTORY]
    assert [e["statusName"] for e in exchange] == ["PICC-Card Not Found"]


def test_the_cancel_key_on_the_amount_screen_leaves_the_poll_running(terminal):
    # The sample reads no keys while it polls: a cancel is queued for the
    # application and the sale goes on to take the card.
    sale = start_sale(terminal, "--poll-timeout", "5")
    terminal.key("cancel")
    assert terminal.screen().pending_events == 1
    terminal.present("visa")
    terminal.wait_for_text("Approved - VISA CREDIT")
    terminal.remove("visa")
    terminal.wait_for_ui("signature")
    terminal.sign()
    assert sale.wait(timeout=10) == 0


@pytest.mark.zel_terminal(timeout_unit=20)  # the sale's 60 s signature wait lasts 1.2 s
def test_no_signature_within_the_time_out_fails_the_sale(terminal):
    sale = start_sale(terminal)
    terminal.present("visa")
    terminal.wait_for_reader("removal")
    terminal.remove("visa")
    terminal.wait_for_text("Please sign below")
    assert sale.wait(timeout=10) == 2
    assert "no signature (0xa)" in sale.stderr
    capture = [e for e in terminal.exchanges() if e["command"] == "UID_CMD_TYPE_SIGNATURE_CAPTURE"]
    assert [e["status"] for e in capture] == [zel.ui.UI_STATUS_TIMED_OUT]
