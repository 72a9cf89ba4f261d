#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""zuk-tag's typed frames from the outside: what `set` writes (comment, lyrics, picture, user text
and links, rating, play counter, identifier) as mutagen and exiftool read it; what mid3v2 writes as
`show --json` reads it; `picture` extraction; and bad values refused with the file untouched.
Run with one group name (TypedSet, TypedShow, Picture); ZUK_TAG names the program."""
import base64
import hashlib
import json
import os
import struct
import subprocess
import sys
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from zuk_tag_test import Base, audio, have, run  # noqa: E402

PYTHON = "/usr/bin/python3"  # the system's, which has mutagen


def png(width=2, height=1):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    raw = b"".join(b"\x00" + b"\xff\x00\x00" * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


JPEG = b"\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00\xff\xd9"


def mutagen(path, script):
    """Runs a script with `t` bound to the file's mutagen ID3 tag; its standard output."""
    code = "import sys\nfrom mutagen.id3 import ID3\nt = ID3(sys.argv[1])\n" + script
    return subprocess.run([PYTHON, "-c", code, path], capture_output=True, check=True).stdout.decode("utf-8")


class Typed(Base):
    def setUp(self):
        super().setUp()
        if not have("mid3v2") or subprocess.run([PYTHON, "-c", "import mutagen"]).returncode:
            self.skipTest("mutagen missing")

    def mp3(self, name="song.mp3"):
        return self.make(name, audio("mp3"))


class TypedSet(Typed):
    def test_every_typed_frame_reads_the_same_in_mutagen_and_exiftool(self):
        path = self.mp3()
        pic = self.make("cover.png", png())
        code, out, err = run("set", "--comment", "hello wörld", "--lang", "deu", "--lyrics", "la\nla",
                             "--user-text", "Mood=calm=ish", "--url", "WOAR=http://a.example/",
                             "--user-url", "Shop=http://s.example/", "--picture", pic, "--picture-desc", "Front",
                             "--rating", "me@x.org=196", "--play-count", "42",
                             "--ufid", "http://musicbrainz.org=3f1c", "--title", "Time", path)
        self.assertEqual((code, err), (0, ""))
        out = mutagen(path, """
c = t.getall('COMM')[0]; print(c.lang, repr(c.desc), c.text[0])
u = t.getall('USLT')[0]; print(u.lang, repr(u.text))
x = t.getall('TXXX')[0]; print(x.desc, x.text[0])
print(t.getall('WOAR')[0].url)
w = t.getall('WXXX')[0]; print(w.desc, w.url)
a = t.getall('APIC')[0]; print(a.mime, int(a.type), a.desc, a.data.hex())
p = t.getall('POPM')[0]; print(p.email, p.rating, getattr(p, 'count', None))
print(t.getall('PCNT')[0].count)
f = t.getall('UFID')[0]; print(f.owner, f.data)
print(t.getall('TIT2')[0].text[0])
""")
        self.assertEqual(out.splitlines(), [
            "deu '' hello wörld", "deu 'la\\nla'", "Mood calm=ish", "http://a.example/", "Shop http://s.example/",
            "image/png 3 Front " + png().hex(), "me@x.org 196 None", "42", "http://musicbrainz.org b'3f1c'", "Time"])
        if have("exiftool"):
            tags = json.loads(subprocess.run(["exiftool", "-j", "-b", path], capture_output=True,
                                             check=True).stdout)[0]
            self.assertEqual(tags["Comment-deu"], "hello wörld")  # exiftool names the language
            self.assertEqual(tags["UserDefinedText"], "(Mood) calm=ish")
            self.assertEqual(tags["ArtistURL"], "http://a.example/")
            self.assertEqual(tags["UserDefinedURL"], "(Shop) http://s.example/")
            self.assertEqual(tags["Popularimeter"], "me@x.org Rating=196 Count=0")
            self.assertEqual(tags["PlayCounter"], 42)
            self.assertEqual(tags["PictureMIMEType"], "image/png")
            self.assertEqual(base64.b64decode(tags["Picture"][len("base64:"):]), png())

    def test_setting_again_replaces_instead_of_adding(self):
        path = self.mp3()
        pic = self.make("cover.jpg", JPEG)
        for comment, rating in (("one", "1"), ("two", "2")):
            self.assertEqual(run("set", "--comment", comment, "--rating", "me@x=" + rating, "--picture", pic,
                                 "--user-text", "Mood=" + comment, path)[0], 0)
        # mid3v2 gives the rating's frame a counter; a new rating keeps it.
        subprocess.run(["mid3v2", "--POPM", "me@x:2:7", path], check=True, capture_output=True)
        self.assertEqual(run("set", "--rating", "me@x=9", "--picture-type", "4", "--picture", pic, path)[0], 0)
        out = mutagen(path, """
print(len(t.getall('COMM')), t.getall('COMM')[0].text[0])
print(len(t.getall('TXXX')), len(t.getall('POPM')), t.getall('POPM')[0].rating, t.getall('POPM')[0].count)
print(sorted(int(a.type) for a in t.getall('APIC')))
""")
        self.assertEqual(out.splitlines(), ["1 two", "1 1 9 7", "[3, 4]"])

    def test_comment_is_told_apart_by_language(self):
        path = self.mp3()
        self.assertEqual(run("set", "--comment", "english", path)[0], 0)
        self.assertEqual(run("set", "--comment", "français", "--lang", "fra", path)[0], 0)
        self.assertEqual(run("set", "--comment", "french", "--lang", "fra", path)[0], 0)
        out = mutagen(path, "print(sorted((c.lang, c.desc, c.text[0]) for c in t.getall('COMM')))")
        self.assertEqual(out.strip(), "[('eng', '', 'english'), ('fra', '', 'french')]")

    def test_wide_counters_are_written_and_kept(self):
        path = self.mp3()
        self.assertEqual(run("set", "--play-count", str(2 ** 40), path)[0], 0)
        subprocess.run(["mid3v2", "--POPM", "me@x:2:%d" % 2 ** 40, path], check=True, capture_output=True)
        self.assertEqual(run("set", "--rating", "me@x=9", path)[0], 0)
        out = mutagen(path, "p = t.getall('POPM')[0]; print(t.getall('PCNT')[0].count, p.rating, p.count)")
        self.assertEqual(out.split(), [str(2 ** 40), "9", str(2 ** 40)])
        code, out, err = run("show", "--json", path)
        fields = {f["id"]: f.get("fields") for f in json.loads(out)["id3v2"]["frames"]}
        self.assertEqual(fields["PCNT"], {"count": 2 ** 40})
        self.assertEqual(fields["POPM"]["count"], 2 ** 40)

    def test_pictures_that_are_no_regular_file_or_too_large_are_refused_before_reading(self):
        path = self.mp3()
        fifo = os.path.join(self.dir, "pipe.jpg")
        os.mkfifo(fifo)
        huge = os.path.join(self.dir, "huge.jpg")
        with open(huge, "wb") as f:
            f.write(JPEG)
            f.truncate(300 * 2 ** 20)  # sparse: larger than a frame can hold
        for picture, says in (("/dev/zero", "not a regular file"), ("/dev/urandom", "not a regular file"),
                              (fifo, "not a regular file"), (huge, "larger than a frame can hold")):
            with self.subTest(picture=picture):
                code, out, err = run("set", "--picture", picture, path, memory=200 * 2 ** 20)
                self.assertEqual(code, 2, err)
                self.assertIn(says, err)
        self.assertEqual(self.read(path), audio("mp3"))

    def test_delete_frame_removes_every_frame_of_the_identifier(self):
        path = self.mp3()
        subprocess.run(["mid3v2", "--comment", "a:one:eng", "--comment", "b:two:eng", "--TXXX", "k:v", path],
                       check=True, capture_output=True)
        self.assertEqual(run("set", "--delete-frame", "COMM", "--delete-frame", "TXXX", "--play-count", "1", path)[0], 0)
        self.assertEqual(mutagen(path, "print(sorted(k[:4] for k in t.keys()))").strip(), "['PCNT']")

    def test_bad_values_are_refused_and_the_file_is_untouched(self):
        path = self.mp3()
        not_picture = self.make("notes.txt", b"GIF89a not a jpeg")
        with open(path, "rb") as f:
            before = f.read()
        for args, says in [
            (["--rating", "me@x=300"], "--rating"),
            (["--rating", "no-number"], "--rating"),
            (["--picture", os.path.join(self.dir, "missing.png")], "missing.png"),
            (["--picture", not_picture], "not a JPEG or PNG"),
            (["--user-text", "no-equals"], "DESC=TEXT"),
            (["--user-url", "=http://x/"], "DESC=URL"),
            (["--url", "WXXX=http://x/"], "URL frame identifier"),
            (["--ufid", "owner-only"], "OWNER=ID"),
            (["--lang", "english"], "--lang"),
            (["--lang", "ENG"], "--lang"),
            (["--url", "WOAR=http://a.example/\nX-Injected: 1"], "line break"),
            (["--user-url", "Shop=http://s.example/\r\n"], "line break"),
            (["--picture-type", "21", "--picture", not_picture], "--picture-type"),
            (["--delete-frame", "comm"], "--delete-frame"),
            (["--play-count", "-1"], "--play-count"),
        ]:
            with self.subTest(args=args):
                code, out, err = run("set", "--comment", "never written", *args, path)
                self.assertEqual(code, 2, err)
                self.assertIn(says, err)
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), before)


class TypedShow(Typed):
    def test_show_json_reads_what_mid3v2_writes(self):
        for version in ("3", "4"):
            with self.subTest(version=version):
                path = self.mp3("v2%s.mp3" % version)
                pic = self.make("cover.png", png(3, 2))
                subprocess.run(["mid3v2", "--comment", "Note:grüße:deu",
                                "--picture", pic + ":Back:4:image/png", "--TXXX", "Mood:calm",
                                "--WXXX", "Shop:http://s.example/", "--POPM", "a@b:255:70000",
                                "--UFID", "musicbrainz.org:id-1", "--USLT", "Verse:words:eng", "--WOAR", "http://a.example/",
                                "--TIT2", "Time", path],
                               check=True, capture_output=True)
                # mid3v2 has no option for these two: mutagen writes them.
                mutagen(path, "from mutagen.id3 import PCNT, TIPL\n"
                        "t.add(PCNT(count=12)); t.add(TIPL(encoding=1, people=[['guitar', 'John'], ['a=b', 'c']]))\n"
                        "t.save(sys.argv[1])")
                if version == "3":  # mid3v2 writes version 2.4; mutagen turns it into 2.3 (TIPL into IPLS)
                    mutagen(path, "t.update_to_v23(); t.save(sys.argv[1], v2_version=3)")
                code, out, err = run("show", "--json", path)
                self.assertEqual(json.loads(out)["id3v2"]["major"], int(version))
                self.assertEqual(code, 0, err)
                fields = {f["id"]: f.get("fields") for f in json.loads(out)["id3v2"]["frames"]}
                self.assertEqual(fields["COMM"], {"language": "deu", "description": "Note", "text": "grüße"})
                self.assertEqual(fields["APIC"], {"mime": "image/png", "type": 4, "description": "Back",
                                                  "size": len(png(3, 2))})
                self.assertEqual(fields["TXXX"], {"description": "Mood", "text": "calm"})
                self.assertEqual(fields["WXXX"], {"description": "Shop", "url": "http://s.example/"})
                self.assertEqual(fields["WOAR"], {"url": "http://a.example/"})
                self.assertEqual(fields["POPM"], {"email": "a@b", "rating": 255, "count": 70000})
                self.assertEqual(fields["PCNT"], {"count": 12})
                self.assertEqual(fields["UFID"], {"owner": "musicbrainz.org", "identifier": "id-1", "hex": "id-1".encode().hex()})
                self.assertEqual(fields["USLT"], {"language": "eng", "description": "Verse", "text": "words"})
                self.assertEqual(fields["TIPL" if version == "4" else "IPLS"],
                                 {"pairs": [["guitar", "John"], ["a=b", "c"]]})
                # For people: the same fields on the frame's line.
                code, out, err = run("show", path)
                self.assertIn('    COMM  language="deu" description="Note" text="grüße"\n', out)
                self.assertIn('mime="image/png" type=4 description="Back" size=%d' % len(png(3, 2)), out)
                self.assertIn('email="a@b" rating=255 count=70000', out)
                self.assertIsNone(fields["TIT2"])


    def test_identifiers_and_text_values_are_told_apart(self):
        path = self.mp3()
        self.assertEqual(run("set", "--title", "x", path)[0], 0)
        # An identifier of the two letters "ab", one of the byte 0xAB, and a version 2.4 text
        # frame holding two texts.
        mutagen(path, "from mutagen.id3 import UFID, TPE1\n"
                "t.add(UFID(owner='text', data=b'ab')); t.add(UFID(owner='bytes', data=b'\\xab'))\n"
                "t.add(TPE1(encoding=3, text=['One', 'Two'])); t.save(sys.argv[1])")
        code, out, err = run("show", "--json", path)
        self.assertEqual(code, 0, err)
        frames = json.loads(out)["id3v2"]["frames"]
        ufids = sorted((f["fields"] for f in frames if f["id"] == "UFID"), key=lambda u: u["owner"])
        self.assertEqual(ufids, [{"owner": "bytes", "hex": "ab"}, {"owner": "text", "identifier": "ab", "hex": "6162"}])
        tpe1 = [f for f in frames if f["id"] == "TPE1"][0]
        self.assertEqual((tpe1["text"], tpe1["values"]), ("One", ["One", "Two"]))
        code, out, err = run("show", path)
        self.assertIn('"One"  "Two"', out)


class Picture(Typed):
    def test_extracted_picture_is_byte_identical(self):
        path = self.mp3()
        picture = os.urandom(5000)
        picture = b"\xff\xd8\xff" + picture  # a JPEG by its first bytes, binary throughout
        pic = self.make("cover.jpg", picture)
        self.assertEqual(run("set", "--picture", pic, path)[0], 0)
        out = os.path.join(self.dir, "out.jpg")
        self.assertEqual(run("picture", path, out)[0], 0)
        with open(out, "rb") as f:
            self.assertEqual(hashlib.sha256(f.read()).digest(), hashlib.sha256(picture).digest())
        p = subprocess.run([os.environ.get("ZUK_TAG", "zuk-tag"), "picture", path, "-"], capture_output=True)
        self.assertEqual((p.returncode, p.stdout), (0, picture))

    def test_the_audio_file_is_never_the_output(self):
        path = self.mp3()
        self.assertEqual(run("set", "--picture", self.make("cover.jpg", JPEG), path)[0], 0)
        before = self.read(path)
        os.symlink(path, os.path.join(self.dir, "link.mp3"))
        for out in (path, os.path.join(self.dir, "link.mp3")):
            code, _, err = run("picture", path, out)
            self.assertEqual(code, 2, err)
            self.assertEqual(self.read(path), before)

    def test_no_picture_exits_1(self):
        path = self.mp3()
        out = os.path.join(self.dir, "out.jpg")
        code, _, err = run("picture", path, out)
        self.assertEqual(code, 1)
        self.assertIn("no picture", err)
        self.assertFalse(os.path.exists(out))


if __name__ == "__main__":
    group = sys.argv[1] if len(sys.argv) > 1 else None
    loader = unittest.defaultTestLoader
    suite = loader.loadTestsFromTestCase(globals()[group]) if group else loader.loadTestsFromModule(sys.modules[__name__])
    sys.exit(0 if unittest.TextTestRunner(verbosity=2).run(suite).wasSuccessful() else 1)
