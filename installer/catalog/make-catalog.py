#!/usr/bin/env python3
"""make-catalog.py OUT.cat FILE...: the driver package's catalog, unsigned.

A catalog is a certificate trust list (CTL) in a PKCS #7 SignedData: one member per
file, tagged by the file's SHA-1 hash (hex, UTF-16), with its name and its hash as
indirect data; the OSAttr attribute names the systems it is for (Windows 7 to 11).
SHA-1 member hashes are what Windows 7 checks; the signature itself is SHA-256 and is
added afterwards by osslsigncode with the package certificate (setup/sign.sh).
This writes the SignedData with no signer; only the standard library is used.
"""
import hashlib
import os
import sys
import time
import uuid


def tlv(tag, body):
    n = len(body)
    if n < 0x80:
        length = bytes([n])
    else:
        raw = n.to_bytes((n.bit_length() + 7) // 8, "big")
        length = bytes([0x80 | len(raw)]) + raw
    return bytes([tag]) + length + body


def seq(*items):
    return tlv(0x30, b"".join(items))


def set_of(*items):
    return tlv(0x31, b"".join(sorted(items)))


def oid(text):
    parts = [int(p) for p in text.split(".")]
    body = bytes([40 * parts[0] + parts[1]])
    for p in parts[2:]:
        chunk = [p & 0x7F]
        p >>= 7
        while p:
            chunk.insert(0, 0x80 | (p & 0x7F))
            p >>= 7
        body += bytes(chunk)
    return tlv(0x06, body)


def integer(value):
    raw = value.to_bytes(max(1, (value.bit_length() + 8) // 8), "big")
    return tlv(0x02, raw)


def octets(data):
    return tlv(0x04, data)


def bmp(text):
    return tlv(0x1E, text.encode("utf-16-be"))


NULL = b"\x05\x00"
SPC_INDIRECT_DATA = "1.3.6.1.4.1.311.2.1.4"
SPC_CAB_DATA = "1.3.6.1.4.1.311.2.1.25"  # flat files: hashed whole
CAT_NAMEVALUE = "1.3.6.1.4.1.311.12.2.1"
CAT_MEMBERINFO = "1.3.6.1.4.1.311.12.2.2"
CATALOG_LIST = "1.3.6.1.4.1.311.12.1.1"
CATALOG_LIST_MEMBER = "1.3.6.1.4.1.311.12.1.2"
CTL = "1.3.6.1.4.1.311.10.1"
SIGNED_DATA = "1.2.840.113549.1.7.2"
SHA1 = "1.3.14.3.2.26"
FLAT_SUBJECT = "{DE351A42-8E59-11D0-8C47-00C04FC295EE}"
# Name-value flags: readable, added to the catalog, text.
NAMEVALUE_FLAGS = 0x10010001


def name_value(name, value):
    return seq(bmp(name), integer(NAMEVALUE_FLAGS), octets((value + "\0").encode("utf-16-le")))


def attribute(kind, value):
    return seq(oid(kind), set_of(value))


def member(path):
    data = open(path, "rb").read()
    digest = hashlib.sha1(data).digest()
    tag = digest.hex().upper().encode("utf-16-le")
    link = tlv(0xA2, tlv(0x80, "<<<Obsolete>>>".encode("utf-16-be")))  # SpcLink file
    indirect = seq(seq(oid(SPC_CAB_DATA), link), seq(seq(oid(SHA1), NULL), octets(digest)))
    return seq(
        octets(tag),
        set_of(
            attribute(CAT_NAMEVALUE, name_value("File", os.path.basename(path).lower())),
            attribute(CAT_MEMBERINFO, seq(bmp(FLAT_SUBJECT), integer(512))),
            attribute(SPC_INDIRECT_DATA, indirect),
        ),
    )


def catalog(files, when):
    os_attr = seq(oid(CAT_NAMEVALUE), octets(name_value("OSAttr", "2:6.1,2:6.2,2:6.3,2:10.0")))
    ctl = seq(
        seq(oid(CATALOG_LIST)),
        octets(uuid.uuid5(uuid.NAMESPACE_URL, "|".join(sorted(os.path.basename(f) for f in files))).bytes),
        tlv(0x17, time.strftime("%y%m%d%H%M%SZ", time.gmtime(when)).encode()),
        seq(oid(CATALOG_LIST_MEMBER), NULL),
        seq(*[member(f) for f in sorted(files, key=lambda f: os.path.basename(f).lower())]),
        tlv(0xA0, seq(os_attr)),
    )
    signed = seq(integer(1), set_of(), seq(oid(CTL), tlv(0xA0, ctl)), set_of())
    return seq(oid(SIGNED_DATA), tlv(0xA0, signed))


def main():
    if len(sys.argv) < 3:
        sys.exit("usage: make-catalog.py OUT.cat FILE...")
    # The build's time unless SOURCE_DATE_EPOCH fixes it (reproducible packages).
    when = int(os.environ.get("SOURCE_DATE_EPOCH", time.time()))
    with open(sys.argv[1], "wb") as out:
        out.write(catalog(sys.argv[2:], when))


if __name__ == "__main__":
    main()
