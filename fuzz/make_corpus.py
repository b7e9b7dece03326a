#!/usr/bin/env python3
"""Writes the fuzzers' seed corpora, small inputs of our own, into fuzz/corpus/<target>/."""
import hashlib
import io
import os
import struct
import zipfile
import zlib

here = os.path.dirname(os.path.abspath(__file__))


def put(target, name, data):
    folder = os.path.join(here, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


put("fuzz_payload", "plain", "<s><update><component name='core' version='7' /></update></s>")
put("fuzz_payload", "logs", "log\n<s>a</s>\nmid<s>b</s>tail")
put("fuzz_payload", "reversed", "x</s>y<s>rest")
put("fuzz_payload", "latin1", b"<s>caf\xe9</s>")
put("fuzz_payload", "components", "<s><update><component project='mivo' name='chat' type='plugin' version='1.1' />"
                                  "<component name='a b' version='2' /><component name='cut' version='1' </update></s>")

answer = ("<answer><request project='mivo' name='core' type='app'><version>7.1</version>"
          "<changelog>c</changelog><link>http://h/core.zip</link><critical>true</critical>"
          "<timestamp>12</timestamp></request><request name='x'><latest/></request></answer>")
put("fuzz_answer", "full", "\x07" + answer)
put("fuzz_answer", "nested", "\x01<r><request name='a'><request name='b'/></request></r>")
signed = ("<answer><request project='mivo' name='chat' type='plugin'><version>1.10.2</version>"
          "<timestamp>1700000000</timestamp><link>http://h/chat.zip</link><size>4096</size>"
          "<sha256>" + "ab" * 32 + "</sha256><signature>" + "A" * 86 + "==</signature></request>"
          "<request name='odd'><version>1.2rc1</version><timestamp>007</timestamp>"
          "<size>-1</size><sha256>xyz</sha256><signature>!!not base64</signature></request></answer>")
put("fuzz_answer", "signed", "\x05" + signed)
put("fuzz_answer", "huge_numbers", "\x03<r><request name='n'><version>99999999999999999999.1</version>"
                                   "<timestamp>99999999999999999999</timestamp>"
                                   "<size>99999999999999999999</size></request></r>")
put("fuzz_answer", "entities", "\x20<?xml version='1.0'?><!DOCTYPE r [<!ENTITY a 'aa'>"
                               "<!ENTITY b '&a;&a;'>]><r><request name='&b;'/></r>")

MANIFEST = ("<?xml version='1.0'?><update><package project='mivo' name='pkg' type='plugin'/>"
            "<file name='a.dll' action='add'/><file path='sub' name='b.dll' action='remove'/>"
            "<file name='new.dll' action='ADD'/><file path='../plugins-x' name='x.dll' action='remove'/>"
            "</update>")


def archive(entries, method=zipfile.ZIP_DEFLATED):
    data = io.BytesIO()
    with zipfile.ZipFile(data, "w", method) as z:
        for name, content in entries:
            z.writestr(name, content)
    return data.getvalue()


put("fuzz_archive", "good", archive([("a.dll", "new a"), ("sub/", ""), ("sub/b.dll", "b"),
                                     ("new.dll", "n"), ("pkg.xml", MANIFEST)]))
put("fuzz_archive", "stored", archive([("a.dll", "new a"), ("pkg.xml", MANIFEST)], zipfile.ZIP_STORED))
put("fuzz_archive", "dotdot", archive([("../evil", "x"), ("pkg.xml", MANIFEST)]))
put("fuzz_archive", "unwind", archive([("unwind/a.dll", "forged"), ("a.dll", "new"), ("pkg.xml", MANIFEST)]))


def overlapping(names, data):
    crc = zlib.crc32(data)
    first = names[0].encode()
    out = struct.pack("<IHHHHHIIIHH", 0x04034B50, 10, 0, 0, 0, 0, crc, len(data), len(data), len(first), 0)
    out += first + data
    start = len(out)
    for n in names:
        n = n.encode()
        out += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 10, 0, 0, 0, 0, crc, len(data),
                           len(data), len(n), 0, 0, 0, 0, 0, 0) + n
    out += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(names), len(names), len(out) - start, start, 0)
    return out


put("fuzz_archive", "overlap", overlapping(["a.dll", "b.dll"], b"z" * 100))



class Unseekable(io.RawIOBase):
    """A stream zipfile cannot seek back in, so that it writes data descriptors."""

    def __init__(self):
        self.data = bytearray()

    def writable(self):
        return True

    def write(self, b):
        self.data += b
        return len(b)


def streamed(entries):
    out = Unseekable()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name, content in entries:
            with z.open(name, "w") as f:
                f.write(content.encode() if isinstance(content, str) else content)
    return bytes(out.data)


def forced_zip64(entries):
    data = io.BytesIO()
    with zipfile.ZipFile(data, "w", zipfile.ZIP_DEFLATED) as z:
        for name, content in entries:
            with z.open(name, "w", force_zip64=True) as f:
                f.write(content.encode())
    return data.getvalue()


UTF8_MANIFEST = MANIFEST.replace("new.dll", "za\u017c\u00f3\u0142\u0107.dll")
put("fuzz_archive", "descriptor", streamed([("a.dll", "new a"), ("pkg.xml", MANIFEST)]))
bad = bytearray(streamed([("a.dll", "new a"), ("pkg.xml", MANIFEST)]))
at = bad.index(b"PK\x07\x08") + 4
bad[at] ^= 1
put("fuzz_archive", "descriptor_bad_crc", bytes(bad))
put("fuzz_archive", "zip64", forced_zip64([("a.dll", "new a"), ("pkg.xml", MANIFEST)]))
put("fuzz_archive", "bzip2", archive([("a.dll", "new a" * 50), ("pkg.xml", MANIFEST)], zipfile.ZIP_BZIP2))
put("fuzz_archive", "lzma", archive([("a.dll", "new a" * 50), ("pkg.xml", MANIFEST)], zipfile.ZIP_LZMA))
put("fuzz_archive", "utf8", archive([("za\u017c\u00f3\u0142\u0107.dll", "new"), ("pkg.xml", UTF8_MANIFEST)]))
put("fuzz_archive", "invalid_utf8",
    archive([("bad\u00ff.dll", "x"), ("pkg.xml", MANIFEST)]).replace(b"bad\xc3\xbf", b"bad\xff\xbf"))


def unflagged(entries, host):
    """UTF-8 names without general-purpose bit 11, made on host (3 Unix, 19 macOS)."""
    data = bytearray(archive(entries))
    for signature, flags_at in ((b"PK\x03\x04", 6), (b"PK\x01\x02", 8)):
        at = data.find(signature)
        while at >= 0:
            data[at + flags_at + 1] &= ~0x08
            if signature == b"PK\x01\x02":
                data[at + 5] = host
            at = data.find(signature, at + 4)
    return bytes(data)


def unicode_path(header_name, name, content):
    """An entry whose header name is plain and whose Unicode Path field (0x7075) holds name."""
    field = b"\x01" + struct.pack("<I", zlib.crc32(header_name.encode())) + name.encode()
    info = zipfile.ZipInfo(header_name)
    info.extra = struct.pack("<HH", 0x7075, len(field)) + field
    info.create_system = 0
    data = io.BytesIO()
    with zipfile.ZipFile(data, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr(info, content)
        z.writestr("pkg.xml", UTF8_MANIFEST)
    return data.getvalue()


put("fuzz_archive", "utf8_unflagged_mac",
    unflagged([("za\u017c\u00f3\u0142\u0107.dll", "new"), ("pkg.xml", UTF8_MANIFEST)], 19))
put("fuzz_archive", "unicode_path", unicode_path("zazolc.dll", "za\u017c\u00f3\u0142\u0107.dll", "new"))
put("fuzz_archive", "unicode_path_dotdot", unicode_path("zazolc.dll", "../za\u017c\u00f3\u0142\u0107.dll", "new"))

put("fuzz_archive", "duplicate", archive([("a.dll", "new a"), ("pkg.xml", "<update/>"), ("pkg.xml", MANIFEST)]))


def with_comment(entries, comment):
    data = io.BytesIO()
    with zipfile.ZipFile(data, "w", zipfile.ZIP_DEFLATED) as z:
        z.comment = comment
        for name, content in entries:
            z.writestr(name, content)
    return data.getvalue()


put("fuzz_archive", "prefix_comment", b"MZ" + b"\0" * 510 + with_comment([("a.dll", "new a"), ("pkg.xml", MANIFEST)], b"made by hand"))

put("fuzz_manifest", "good", MANIFEST)
put("fuzz_manifest", "twice", "<update><file name='a.dll' action='add'/><file name='a.dll' action='remove'/>"
                              "<file name='a.dll' action='add'/></update>")
put("fuzz_manifest", "climb", "<u><file path='sub/../..' name='plugins-x/x.dll' action='remove'/>"
                              "<file path='/' name='a.dll'/><file path='.' name='..' action='add'/></u>")
put("fuzz_manifest", "prefix", "<u><package name='pkg'/><file name='mivo_pkg_plugin_a.dll' action='add'/>"
                               "<file path='sub' name='b.dll' action='add'/></u>")
# A patch whose entry is no zstd frame: nothing of the package may be planned.
put("fuzz_manifest", "patch", "<update><package name='pkg'/><file name='a.dll' action='patch' base-size='5' "
                              "base-sha256='" + hashlib.sha256(b"old a").hexdigest() + "' size='5' "
                              "sha256='" + hashlib.sha256(b"new a").hexdigest() + "'/>"
                              "<file path='sub' name='b.dll' action='add'/></update>")
