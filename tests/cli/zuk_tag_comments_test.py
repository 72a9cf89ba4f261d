#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""zuk-tag on Ogg Vorbis, Ogg Opus and FLAC files from the outside: `show` (and --json) gives the
Vorbis comments, `set` and `remove` change them as mutagen then reads them, ID3-only options are
refused with the file untouched, and a file with an ID3 tag in front of its Ogg data is repaired.
Run with one group name (CommentShow, CommentSet); ZUK_TAG names the program."""
import json
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from zuk_tag_test import Base, audio, have, run, v1_tag, v2_tag, v23_frame  # noqa: E402

PYTHON = "/usr/bin/python3"  # the system's, which has mutagen
KINDS = {  # extension: ffmpeg's encoder and the mutagen class that reads the file
    ".ogg": ("libvorbis", "mutagen.oggvorbis.OggVorbis"),
    ".opus": ("libopus", "mutagen.oggopus.OggOpus"),
    ".flac": ("flac", "mutagen.flac.FLAC"),
}


def mutagen_fields(path):
    ext = os.path.splitext(path)[1]
    code = ("import sys, json, mutagen.oggvorbis, mutagen.oggopus, mutagen.flac\n"
            f"f = {KINDS[ext][1]}(sys.argv[1])\n"
            "print(json.dumps([list(p) for p in list.__iter__(f.tags)]))\n")
    out = subprocess.run([PYTHON, "-c", code, path], capture_output=True, check=True).stdout
    return [tuple(p) for p in json.loads(out)]


class Comments(Base):
    def setUp(self):
        super().setUp()
        if not have("ffmpeg") or subprocess.run([PYTHON, "-c", "import mutagen"]).returncode:
            self.skipTest("ffmpeg or mutagen missing")

    def encoded(self, ext, name="song"):
        path = os.path.join(self.dir, name + ext)
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "sine=f=440:d=2", "-c:a", KINDS[ext][0],
                        "-metadata", "title=Encoded", path], check=True)
        return path


class CommentShow(Comments):
    def test_json_and_human_output(self):
        for ext in KINDS:
            with self.subTest(ext=ext):
                f = self.encoded(ext)
                code, out, err = run("show", "--json", f)
                self.assertEqual((code, err), (0, ""))
                j = json.loads(out)
                fmt = {".ogg": "Ogg Vorbis", ".opus": "Ogg Opus", ".flac": "FLAC"}[ext]
                self.assertEqual(j["format"], fmt)
                self.assertEqual(j["comments"]["code"], 0)
                self.assertFalse(j["comments"]["id3"])
                self.assertIn({"name": "title", "value": "Encoded"}, j["comments"]["fields"])
                self.assertEqual([(x["name"], x["value"]) for x in j["comments"]["fields"]], mutagen_fields(f))
                code, out, err = run("show", f)
                self.assertEqual((code, err), (0, ""))
                self.assertIn(f"  {fmt} comments\n", out)
                self.assertIn("    title=Encoded\n", out)

    def test_damaged_file_is_reported(self):
        f = self.encoded(".ogg")
        data = bytearray(self.read(f))
        data[80] ^= 0x55  # inside the comment page: its checksum no longer holds
        self.make("song.ogg", bytes(data))
        code, out, err = run("show", "--json", f)
        self.assertEqual(code, 1)
        self.assertEqual(json.loads(out)["comments"]["code"], 5)
        self.assertEqual(err, f"zuk-tag: {f}: 5 Error: the file is damaged.\n")


class CommentSet(Comments):
    def test_options_become_comments_that_mutagen_reads(self):
        for ext in KINDS:
            with self.subTest(ext=ext):
                f = self.encoded(ext)
                code, out, err = run("set", "--title", "Tïtle", "--artist", "Ärtist", "--album", "Album", "--comment", "a\nb",
                                     "--text", "GENRE=Jazz", "--text", "ARTIST=Second=Artist", "--year", "1973",
                                     "--track", "4/10", f)
                self.assertEqual((code, out, err), (0, "", ""))
                fields = mutagen_fields(f)
                self.assertIn(("title", "Tïtle"), fields)  # the field keeps its place and the spelling of its name
                self.assertEqual([v for k, v in fields if k.upper() == "ARTIST"], ["Second=Artist"])
                for pair in (("ALBUM", "Album"), ("COMMENT", "a\nb"), ("GENRE", "Jazz"), ("DATE", "1973"),
                             ("TRACKNUMBER", "4/10")):
                    self.assertIn(pair, fields)
                code, _, err = run("remove", "--field", "genre", "--field", "COMMENT", f)
                self.assertEqual((code, err), (0, ""))
                self.assertEqual([k for k, _ in mutagen_fields(f) if k in ("GENRE", "COMMENT")], [])
                self.assertEqual(run("remove", f)[0], 0)
                self.assertEqual(mutagen_fields(f), [])

    def test_id3_options_are_refused_and_the_file_stays(self):
        f = self.encoded(".opus")
        before = self.read(f)
        cases = [["set", "--v1", "--title", "x", f], ["set", "--picture", f, f], ["set", "--lyrics", "x", f],
                 ["set", "--rating", "a@b=1", f], ["set", "--delete-frame", "TIT2", f], ["set", "--text", "A\x7eB=x", f],
                 ["set", "--text", "=x", f], ["set", "--text", "NOVALUE", f], ["remove", "--v2", f], ["remove", "--v1", f]]
        for args in cases:
            with self.subTest(args=args):
                code, out, err = run(*args)
                self.assertEqual((code, out), (2, ""))
                self.assertNotEqual(err, "")
        self.assertIn("is an ID3 option; " + f + " is an Ogg Opus file", run("set", "--lyrics", "x", f)[2])
        self.assertEqual(self.read(f), before)
        mp3 = self.make("a.mp3", audio("mp3"))
        self.assertEqual(run("remove", "--field", "TITLE", mp3)[0], 2)
        self.assertEqual(run("set", "--album", "Album", mp3)[0], 0)  # an ID3 file: frame TALB
        self.assertIn('"id":"TALB"', run("show", "--json", mp3)[1])

    def test_id3_tags_in_front_of_ogg_data_are_repaired(self):
        f = self.encoded(".ogg")
        ogg = self.read(f)
        self.make("song.ogg", v2_tag([v23_frame(b"TPE1", b"\x00Old Artist")]) + ogg + v1_tag(b"Old Title", b"Old Artist"))
        code, out, _ = run("show", f)
        self.assertIn("ID3 tags around the stream: removed by the next change", out)
        self.assertIn("    ARTIST=Old Artist\n", out)
        self.assertEqual(run("set", "--title", "New", f)[0], 0)
        self.assertEqual(self.read(f)[:4], b"OggS")
        fields = mutagen_fields(f)
        self.assertIn(("title", "New"), fields)
        self.assertIn(("ARTIST", "Old Artist"), fields)

    def test_ogg_of_another_codec_gets_no_id3_tag(self):
        f = os.path.join(self.dir, "song.oga")
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "sine=f=440:d=1", "-c:a", "flac", "-f", "ogg", f],
                       check=True)
        before = self.read(f)
        code, out, err = run("show", "--json", f)
        self.assertEqual((code, err), (0, ""))
        self.assertEqual(json.loads(out)["format"], "Ogg")
        self.assertEqual(json.loads(out)["comments"]["code"], 1)
        code, out, err = run("set", "--title", "x", f)
        self.assertEqual(code, 1)
        self.assertIn("Error: not an Ogg Vorbis, Ogg Opus or FLAC file whose comments can be written.", err)
        self.assertEqual(self.read(f), before)


if __name__ == "__main__":
    group = sys.argv[1] if len(sys.argv) > 1 else None
    suite = unittest.TestSuite()
    loader = unittest.TestLoader()
    for cls in (CommentShow, CommentSet):
        if group in (None, cls.__name__):
            suite.addTests(loader.loadTestsFromTestCase(cls))
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)
