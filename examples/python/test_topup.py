"""The sample MIFARE top-up (zel-topup) on a simulated terminal."""
import pytest

PURSE_CARD = {
    "name": "purse", "type": "mifare", "uid": "0A0B0C0D",
    "mifare": {
        "sectors": {"1": {"keyA": "A0A1A2A3A4A5", "keyB": "B0B1B2B3B4B5",
                          "access": ["110", "110", "000", "011"]}},
        "blocks": {"4": {"value": 250}, "5": {"value": 0, "address": 4}},
    },
}


def test_the_top_up_credits_the_purse_and_shows_the_balance(terminal):
    topup = terminal.run(["zel-topup", "--amount", "500"])
    terminal.wait_for_text("Top-up: present your card", timeout=10)
    terminal.wait_for_reader("poll")
    terminal.present("transit")
    terminal.wait_for_text("Balance 15.00")
    assert topup.wait(timeout=10) == 0
    assert topup.stdout == "TOPUP OK 1000 -> 1500\n"
    assert terminal.commands().count("PICCD_CMD_MIFARE_CREDIT") == 1


@pytest.mark.zel_terminal(cards=[PURSE_CARD])
def test_a_purse_given_inline_is_topped_up(terminal):
    topup = terminal.run(["zel-topup", "--amount", "100"])
    terminal.wait_for_reader("poll", timeout=10)
    terminal.present("purse")
    assert topup.wait(timeout=10) == 0
    assert topup.stdout == "TOPUP OK 250 -> 350\n"
