#!/usr/bin/env python3
"""Writes res/REBR, the rebranding resource of the tests, in the program's format.

Each value: AES-128-CBC, zero IV, PKCS#7, key = first 16 bytes of SHA-256 over the pass
phrase's UTF-16LE bytes, plain text UTF-16LE, Base64 with "=" written as "&#61;".
Kept apart from the program's own code so that the tests check the format, not a copy.
"""
import base64
import hashlib
import pathlib

from cryptography.hazmat.primitives import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

PASS_PHRASE = "7 perù un Vaso-giallo"


def encrypt(plain, phrase=PASS_PHRASE):
    key = hashlib.sha256(phrase.encode("utf-16-le")).digest()[:16]
    padder = padding.PKCS7(128).padder()
    data = padder.update(plain.encode("utf-16-le")) + padder.finalize()
    enc = Cipher(algorithms.AES(key), modes.CBC(b"\0" * 16)).encryptor()
    b64 = base64.b64encode(enc.update(data) + enc.finalize()).decode("ascii")
    return b64.replace("=", "&#61;")


VALUES = [
    ("an", encrypt("Acme Help Desk")),
    ("ci", encrypt("Acme Srl|www.acme.example")),
    ("cp", encrypt("preset-pw")),
    ("lan", encrypt("Italian")),
    ("mau", encrypt("reseller@acme.example")),
    ("au", encrypt("ACME-01")),
    ("vo", encrypt("vo|1")),
    ("aab", encrypt("aab|0")),
    ("lc", encrypt("lc|1")),
    ("ecic", encrypt("ecic|1 ")),
    ("erdb", encrypt("1")),
    ("ewny", "bm90IGEgY2lwaGVyIHRleHQ&#61;"),
    ("epro", encrypt("epro|1|x")),
    ("einv", encrypt("einv|1")),
    ("ro", encrypt("ro|1")),
    ("ss", encrypt("ss|1")),
    ("abm", encrypt("abm|1", "another pass phrase")),
    ("ic", encrypt("ic|1")),
    ("urp", encrypt("not read")),
]

text = "[REBR]\r\n" + "".join(f"{k}={v}\r\n" for k, v in VALUES)
out = pathlib.Path(__file__).with_name("res") / "REBR"
out.write_bytes(text.encode("ascii"))
