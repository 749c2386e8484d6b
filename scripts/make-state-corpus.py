#!/usr/bin/env python3
"""Writes a seed corpus of valid and near-valid saved-state blocks.

Each block is the plug-in's binary state layout: magic 0x21324356 (little-endian),
the XML length, one line of UTF-8 XML, and a trailing zero byte.
Usage: make-state-corpus.py OUTPUT_DIR
"""
import pathlib
import struct
import sys

DEFAULTS = {
    "diffusion": "0.7", "dry": "1.0", "freeze": "0.0", "lowcut": "80.0", "mod": "0.0",
    "predelay": "0.0", "pregain": "0.2", "quality": "1.0", "size": "0.75", "time": "0.75",
    "tone": "0.45", "wet": "0.35",
}


def block(xml: str) -> bytes:
    text = xml.encode("utf-8")
    return struct.pack("<II", 0x21324356, len(text)) + text + b"\0"


def document(params: dict, root: str = "PARAMETERS") -> str:
    children = "".join(f'<PARAM id="{k}" value="{v}"/>' for k, v in params.items())
    return f'<?xml version="1.0" encoding="UTF-8"?><{root}>{children}</{root}>'


def seeds():
    yield "defaults", block(document(DEFAULTS))
    yield "extremes", block(document({k: "1e30" for k in DEFAULTS}))
    yield "negative", block(document({k: "-5" for k in DEFAULTS}))
    yield "nan", block(document({k: "nan" for k in DEFAULTS}))
    yield "lowercase-root", block(document({"dry": "0.5"}, "parameters"))
    yield "foreign-root", block(document({"dry": "0.5"}, "OTHER"))
    yield "missing-values", block(document({}).replace("</PARAMETERS>", '<PARAM id="wet"/></PARAMETERS>'))
    yield "partial", block(document({"quality": "2.6", "predelay": "12.34"}))
    yield "short-length", struct.pack("<II", 0x21324356, 4) + b"<a/>"
    yield "invalid-utf8", block(document(DEFAULTS)).replace(b'id="wet"', b'id="w\xd9t"')
    yield "processing-instruction", block(document(DEFAULTS).replace("</PARAMETERS>", "<?x?>text</PARAMETERS>"))
    yield "instruction-in-comment", block(document(DEFAULTS).replace("</PARAMETERS>", "<!-- <? -->t</PARAMETERS>"))
    yield "instruction-before-element", block(document(DEFAULTS).replace("<PARAM ", "<?x?><PARAM ", 1))
    yield "cdata", block(document(DEFAULTS).replace("</PARAMETERS>", "<![CDATA[<?x?>]]>t</PARAMETERS>"))
    yield "entity-element", block(document(DEFAULTS).replace("</PARAMETERS>", "&<a>t</a>;&#x3c;&lt;</PARAMETERS>"))
    yield "foreign-id", block(document(DEFAULTS).replace("<PARAM ", '<OTHER id="dry" value="0.5"/><PARAM ', 1))
    yield "bad-magic", b"\x00\x00\x00\x00" + block(document(DEFAULTS))[4:]


def main():
    out = pathlib.Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    for name, data in seeds():
        (out / name).write_bytes(data)


if __name__ == "__main__":
    main()
