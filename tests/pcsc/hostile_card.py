#!/usr/bin/env python3
"""hostile_card.py [--atr HEX] [RULE...] - a card in vpcd's reader that
misbehaves on demand, for the PC/SC tests.

It connects to vpcd on 127.0.0.1:35963 (the reader's side listens, the
card connects) and answers its frames: a two-byte length, then the bytes;
a frame of one byte is a control (0 power off, 1 power on, 2 reset, 4 the
ATR), any other a command APDU.

A RULE is PREFIX=ANSWER: a command that starts with the hexadecimal
PREFIX gets ANSWER, which is hexadecimal bytes (none for a frame of length
0), "never" (no answer at all), or "drop" (the connection closes). The
first rule that matches wins; a command no rule matches gets 90 00.
Without a rule for it, FF CA (the identifier) is answered 04A1B2C3 90 00.
"""
import socket
import sys
import time

VPCD = ("127.0.0.1", 35963)
ISO_CARD_ATR = "3B80800101"


def read_exactly(conn, n):
    data = b""
    while len(data) < n:
        part = conn.recv(n - len(data))
        if not part:
            raise ConnectionError("vpcd closed the connection")
        data += part
    return data


def answer_for(rules, command):
    for prefix, answer in rules:
        if command.startswith(prefix):
            return answer
    return bytes.fromhex("9000")


def serve(conn, atr, rules):
    while True:
        length = int.from_bytes(read_exactly(conn, 2), "big")
        frame = read_exactly(conn, length)
        if length == 1:
            if frame[0] == 4:
                conn.sendall(len(atr).to_bytes(2, "big") + atr)
            continue
        answer = answer_for(rules, frame)
        if answer == "never":
            while True:
                time.sleep(3600)
        if answer == "drop":
            return
        conn.sendall(len(answer).to_bytes(2, "big") + answer)


def main(args):
    atr = bytes.fromhex(ISO_CARD_ATR)
    if args[:1] == ["--atr"]:
        atr, args = bytes.fromhex(args[1]), args[2:]
    rules = []
    for rule in args + ["FFCA=04A1B2C39000"]:
        prefix, answer = rule.split("=", 1)
        rules.append((bytes.fromhex(prefix), answer if answer in ("never", "drop") else bytes.fromhex(answer)))
    with socket.create_connection(VPCD, timeout=None) as conn:
        serve(conn, atr, rules)


if __name__ == "__main__":
    main(sys.argv[1:])
