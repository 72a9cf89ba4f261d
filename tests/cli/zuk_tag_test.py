#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""zuk-tag from the outside: the command line, exit codes and messages, the JSON of `show`, and
tags that `set` writes into MP3, WAVE and AIFF files as mutagen, exiftool and ffprobe read them.
Run with one group name (Usage, Show, Set, Remove, Special, Held); ZUK_TAG names the program."""
import fcntl
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

ZUK_TAG = os.environ.get("ZUK_TAG", "zuk-tag")
CACHE = {}


def run(*args, env=None, memory=None):
    """Runs zuk-tag; `memory` limits its address space (bytes)."""
    e = dict(os.environ)
    e.update(env or {})
    limit = None
    if memory:
        import resource
        limit = lambda: resource.setrlimit(resource.RLIMIT_AS, (memory, memory))
    p = subprocess.run([ZUK_TAG, *args], capture_output=True, env=e, timeout=120, preexec_fn=limit)
    return p.returncode, p.stdout.decode("utf-8"), p.stderr.decode("utf-8")


def tiny_frames(count):
    """A version 2.4 tag of `count` one-byte frames (11 bytes each)."""
    one = b"TXXX" + syncsafe(1) + b"\x00\x00" + b"x"
    return b"ID3\x04\x00\x00" + syncsafe(11 * count) + one * count


def tool(*args):
    return subprocess.run(list(args), capture_output=True, check=True).stdout.decode("utf-8")


def have(name):
    return shutil.which(name) is not None


# ---- fixtures built in the test ----

def field(text, size):
    return text[:size] + b"\0" * (size - len(text[:size]))


def v1_tag(title=b"", artist=b"", album=b"", year=b"", comment30=b"", genre=12):
    return b"TAG" + field(title, 30) + field(artist, 30) + field(album, 30) + field(year, 4) + \
        field(comment30, 30) + bytes([genre])


def syncsafe(n):
    return bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])


def v23_frame(fid, data, flags=0):
    return fid + struct.pack(">IH", len(data), flags) + data


def v2_tag(frames, major=3, padding=0):
    body = b"".join(frames) + b"\0" * padding
    return b"ID3" + bytes([major, 0, 0]) + syncsafe(len(body)) + body


JPEG_LIKE = bytes(range(0x80, 0xFF))  # picture-like bytes without 0xFF


def audio(kind):
    """Bytes of a small untagged audio file of the kind ("mp3", "wav", "aiff")."""
    if kind not in CACHE:
        d = tempfile.mkdtemp()
        path = os.path.join(d, "a." + kind)
        if kind == "mp3":
            subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                            "sine=frequency=440:duration=1", "-c:a", "libmp3lame", "-b:a", "32k",
                            "-map_metadata", "-1", "-id3v2_version", "0", "-write_id3v1", "0",
                            "-write_xing", "0", path], check=True)
        else:
            subprocess.run(["sox", "-n", "-r", "8000", "-c", "1", "-b", "16", path,
                            "synth", "0.3", "sine", "440"], check=True)
        CACHE[kind] = open(path, "rb").read()
        shutil.rmtree(d)
    return CACHE[kind]


def audio_part(data):
    """The bytes that carry the sound: for MPEG files everything between the ID3v2 tag and the
    ID3v1 tag; for RIFF and AIFF files the format and sample chunks."""
    if data[:4] in (b"RIFF", b"FORM"):
        little = data[:4] == b"RIFF"
        out, pos = {}, 12
        while pos + 8 <= len(data):
            cid = data[pos:pos + 4]
            size = struct.unpack("<I" if little else ">I", data[pos + 4:pos + 8])[0]
            if cid in (b"fmt ", b"data", b"COMM", b"SSND"):
                out[cid] = data[pos + 8:pos + 8 + size]
            pos += 8 + size + (size & 1)
        return out
    start = 0
    if data[:3] == b"ID3":
        s = data[6:10]
        start = 10 + ((s[0] << 21) | (s[1] << 14) | (s[2] << 7) | s[3])
    end = len(data) - 128 if data[-128:-125] == b"TAG" else len(data)
    return data[start:end]


def mutagen_frames(path):
    out = {}
    for line in tool("mutagen-inspect", path).splitlines():
        if "=" in line and not line.startswith("-"):
            k, v = line.split("=", 1)
            out[k] = v
    return out


class LockHolder:
    """Another process holding an open-file-description lock on a file, as another program with
    the file open and a sharing mode would."""

    CODE = ("import fcntl, os, struct, sys\n"
            "fd = os.open(sys.argv[1], os.O_RDWR if sys.argv[2] == 'w' else os.O_RDONLY)\n"
            "t = fcntl.F_WRLCK if sys.argv[2] == 'w' else fcntl.F_RDLCK\n"
            "fcntl.fcntl(fd, fcntl.F_OFD_SETLK, struct.pack('hhqqi', t, 0, 0, 0, 0))\n"
            "print('locked', flush=True)\n"
            "sys.stdin.read()\n")

    def __init__(self, path, kind):
        self.p = subprocess.Popen([sys.executable, "-c", self.CODE, path, kind],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        assert self.p.stdout.readline().strip() == b"locked"

    def __enter__(self):
        return self

    def __exit__(self, *a):
        self.p.stdin.close()
        self.p.wait()


class Base(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="zuk-tag-")
        os.environ["XDG_CONFIG_HOME"] = self.dir  # no user configuration

    def tearDown(self):
        shutil.rmtree(self.dir)

    def make(self, name, data):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()

    def show(self, *paths, env=None):
        code, out, err = run("show", "--json", *paths, env=env)
        return code, [json.loads(line) for line in out.splitlines()], err


class Usage(Base):
    def test_usage_errors_exit_2(self):
        f = self.make("a.mp3", audio("mp3"))
        cases = [
            [], ["frobnicate", f], ["show"], ["show", "--xml", f], ["set"], ["set", "--title"],
            ["set", "--text", "TALB", f], ["set", "--text", "talb=x", f],
            ["set", "--text", "APIC=x", f], ["set", "--text", "TAL=x", f], ["remove"], ["remove", f, f],
            ["remove", "--v3", f], ["set", "--year", "73", f], ["set", "--track", "7/", f],
        ]
        for args in cases:
            with self.subTest(args=args):
                code, out, err = run(*args)
                self.assertEqual(code, 2, err)
                self.assertEqual(out, "")
                self.assertNotEqual(err, "")
                for line in err.splitlines():  # every line says which program speaks
                    self.assertTrue(line.startswith("zuk-tag: "), err)
        self.assertEqual(self.read(f), audio("mp3"))

    def test_usage_messages_say_what_is_wrong(self):
        f = self.make("a.mp3", audio("mp3"))
        cases = [
            (["bogus", f], "zuk-tag: unknown command 'bogus' (the commands: show, set, picture, remove); "
                           "see zuk-tag --help\n"),
            ([], "zuk-tag: name a command: show, set, picture, remove; see zuk-tag --help\n"),
            (["--bogus"], "zuk-tag: unknown option '--bogus'; see zuk-tag --help\n"),
            (["show"], "zuk-tag: FILE is required; see zuk-tag show --help\n"),
            (["set", "--year", "73", f], "zuk-tag: --year: expected four digits such as 1973, got: 73; "
                                         "see zuk-tag set --help\n"),
            (["set", "--track", "x", f], "zuk-tag: --track: expected a track number such as 7 or 7/12, got: x; "
                                         "see zuk-tag set --help\n"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                self.assertEqual(run(*args), (2, "", message))
        self.assertEqual(self.read(f), audio("mp3"))

    def test_help_exits_0(self):
        for args in (["--help"], ["show", "--help"], ["set", "--help"], ["remove", "-h"]):
            with self.subTest(args=args):
                code, out, _ = run(*args)
                self.assertEqual(code, 0)
                self.assertIn("FILE", out if args[0] != "--help" else out + "FILE")

    def test_version(self):
        code, out, err = run("--version")
        self.assertEqual((code, err), (0, ""))
        self.assertEqual(out, f"zuk-tag {os.environ['ZUK_VERSION']}\n")

    def test_frames_with_a_description_are_refused_as_plain_text(self):
        f = self.make("a.mp3", audio("mp3"))
        for frame, option in (("TXXX", "--user-text"), ("WXXX", "--user-url"), ("COMM", "--comment")):
            with self.subTest(frame):
                code, out, err = run("set", "--text", frame + "=x", f)
                self.assertEqual((code, out), (2, ""), err)
                self.assertIn(option, err)
        self.assertEqual(self.read(f), audio("mp3"))

    def test_text_value_may_hold_equals_signs(self):
        f = self.make("a.mp3", audio("mp3"))
        self.assertEqual(run("set", "--text", "TALB=a=b", f)[0], 0)
        self.assertEqual(mutagen_frames(f)["TALB"], "a=b")


class Show(Base):
    def test_file_without_tags(self):
        f = self.make("a.mp3", audio("mp3"))
        code, objs, err = self.show(f)
        self.assertEqual((code, err), (0, ""))
        self.assertEqual(objs, [{"file": f, "id3v2": {"code": 1}, "id3v1": {"code": 65535}}])

    def test_missing_file_among_others(self):
        f = self.make("a.mp3", audio("mp3"))
        missing = os.path.join(self.dir, "missing.mp3")
        code, objs, err = self.show(missing, f)
        self.assertEqual(code, 1)
        self.assertEqual([o["file"] for o in objs], [missing, f])
        self.assertEqual(objs[0]["id3v2"], {"code": 4})
        self.assertEqual(objs[0]["id3v1"], {"code": 3})
        self.assertEqual(objs[1]["id3v2"], {"code": 1})
        self.assertTrue(err.startswith("zuk-tag: " + missing + ": "), err)
        self.assertEqual(len(err.splitlines()), 1)

    def test_id3v1_fields(self):
        cases = [
            ("revision 1.1 with code-page text",
             v1_tag(b"Caf\xe9 \x80", b"A" * 30, b"Alb", b"1999", b"c" * 28 + b"\0\x09", 17), {},
             {"code": 0, "title": "Caf\u00e9 \u20ac", "artist": "A" * 30, "album": "Alb", "year": "1999",
              "comment": "c" * 28, "track": 9, "genre": "Rock", "revision1": True}),
            ("revision 1.0 and a genre byte past the table",
             v1_tag(b"t", b"", b"", b"", b"x" * 30, 200), {},
             {"code": 0, "title": "t", "artist": "", "album": "", "year": "", "comment": "x" * 30,
              "track": 0, "genre": "Other", "revision1": False}),
            ("another code page", v1_tag(b"\xe9\xf2", genre=67), {"ZUK_CODEPAGE": "CP1251"},
             {"code": 0, "title": "\u0439\u0442", "artist": "", "album": "", "year": "", "comment": "",
              "track": 0, "genre": "Psychedelic", "revision1": True}),
        ]
        for what, tag, env, expected in cases:
            with self.subTest(what):
                f = self.make("a.mp3", audio("mp3") + tag)
                code, objs, _ = self.show(f, env=env)
                self.assertEqual(code, 0)
                self.assertEqual(objs[0]["id3v1"], expected)
                self.assertEqual(list(objs[0]["id3v1"]), list(expected))  # key order

    def test_id3v2_frames(self):
        frames = [
            v23_frame(b"TIT2", b"\x00Hello"),
            v23_frame(b"TPE1", b"\x01\xff\xfeW\x00\xf6\x00r\x00l\x00d\x00\x00\x00"),
            v23_frame(b"PRIV", b"owner\x00\x01\x02\xff"),
        ]
        tag = v2_tag(frames, padding=20)
        f = self.make("a.mp3", tag + audio("mp3"))
        code, objs, _ = self.show(f)
        self.assertEqual(code, 0)
        v2 = objs[0]["id3v2"]
        self.assertEqual(list(v2), ["code", "message", "major", "minor", "flags", "size", "frames"])
        self.assertEqual((v2["code"], v2["message"], v2["major"], v2["minor"], v2["flags"], v2["size"]),
                         (0, "Success.", 3, 0, 0, len(tag) - 10))
        got = [(x["id"], x["size"], x["flags"], x["data"]) for x in v2["frames"]]
        self.assertEqual(got, [(fr[:4].decode(), len(fr) - 10, 0, fr[10:].hex()) for fr in frames])
        self.assertEqual([x["text"] for x in v2["frames"]][:2], ["Hello", "W\u00f6rld"])
        self.assertEqual(list(v2["frames"][0]), ["id", "size", "flags", "data", "text"])

    def test_version_refusal_gives_the_version(self):
        f = self.make("a.mp3", b"ID3\x02\x00\x00" + syncsafe(12) + b"TT2\x00\x00\x06\x00Hello" + audio("mp3"))
        code, objs, _ = self.show(f)
        self.assertEqual(code, 0)
        self.assertEqual(objs[0]["id3v2"], {"code": 8, "major": 2, "minor": 0})

    def test_human_output(self):
        f = self.make("a.mp3", v2_tag([v23_frame(b"TIT2", b"\x00Hello")]) + audio("mp3") +
                      v1_tag(b"Caf\xe9", comment30=b"\0" * 29 + b"\x05", genre=8))
        code, out, err = run("show", f)
        self.assertEqual((code, err), (0, ""))
        for expected in (f, "  ID3v2: version 2.3.0, 1 frame, 16 bytes\n", "    TIT2  \"Hello\"\n",
                         "  ID3v1: revision 1.1\n", "Title: Caf\u00e9", "Genre: Jazz", "Track: 5\n"):
            self.assertIn(expected, out)
        b = self.make("b.mp3", audio("mp3"))
        self.assertEqual(run("show", b), (0, b + "\n  no ID3v2 tag\n  no ID3v1 tag\n", ""))

    def test_files_that_cannot_be_opened_give_the_reason(self):
        # For people the system's reason; the JSON keeps the library's codes.
        f = self.make("a.mp3", audio("mp3"))
        locked = self.make("locked.mp3", audio("mp3"))
        os.chmod(locked, 0)
        folder = os.path.join(self.dir, "folder.mp3")
        os.mkdir(folder)
        missing = os.path.join(self.dir, "missing.mp3")
        cases = [(missing, "No such file or directory"), (folder, "Is a directory")]
        if os.geteuid() != 0:  # root reads every file
            cases.append((locked, "Permission denied"))
        for name, reason in cases:
            with self.subTest(reason):
                code, out, err = run("show", name, f)
                self.assertEqual(code, 1)
                self.assertEqual(err, f"zuk-tag: {name}: {reason}\n")
                self.assertTrue(out.startswith(f + "\n"), out)  # the file that opens is still shown
                code, objs, err = self.show(name)
                self.assertEqual(code, 1)
                self.assertEqual(objs, [{"file": name, "id3v2": {"code": 4}, "id3v1": {"code": 3}}])


    def test_many_tiny_frames_stay_within_memory(self):
        # 200,000 one-byte frames: the JSON is written frame by frame; memory stays a small multiple
        # of the tag, whose size is printed beside it.
        import resource
        tag = tiny_frames(200000)
        f = self.make("many.mp3", tag + audio("mp3"))
        p = subprocess.run([ZUK_TAG, "show", "--json", f], stdout=subprocess.DEVNULL, timeout=120)
        peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss * 1024
        self.assertEqual(p.returncode, 0)
        print(f"\n  show --json: peak {peak / 1e6:.1f} MB for a tag of {len(tag) / 1e6:.1f} MB "
              f"({peak / len(tag):.1f}x)", file=sys.stderr)
        self.assertLess(peak, 24 * len(tag) + 32 * 2**20)

    def test_memory_running_out_is_an_error_not_an_abort(self):
        # Two million frames (22 MB) under a 50 MB limit, where they cannot be held: every command
        # ends with a message and status 1, and set does not replace the tag it could not read.
        tag = tiny_frames(2000000)
        f = self.make("many.mp3", tag + audio("mp3"))
        before = self.read(f)
        for args in (["show", f], ["show", "--json", f], ["set", "--title", "T", f]):
            code, _, err = run(*args, memory=50 * 2**20)
            self.assertEqual(code, 1, args)
            self.assertTrue(err.startswith("zuk-tag: "), (args, err))
            self.assertEqual(self.read(f), before, args)


class Set(Base):
    def test_title_and_artist_reach_outside_readers(self):
        title, artist = "T\u00edtulo \u65e5\u672c", "\u00c4rtist & Co"
        for kind in ("mp3", "wav", "aiff"):
            with self.subTest(kind):
                f = self.make("song." + kind, audio(kind))
                code, out, err = run("set", "--title", title, "--artist", artist, f)
                self.assertEqual((code, out, err), (0, "", ""))
                self.assertEqual(audio_part(self.read(f)), audio_part(audio(kind)))
                frames = mutagen_frames(f)
                self.assertEqual((frames.get("TIT2"), frames.get("TPE1")), (title, artist))
                if have("exiftool"):
                    ex = json.loads(tool("exiftool", "-j", "-ID3:Title", "-ID3:Artist", f))[0]
                    self.assertEqual((ex.get("Title"), ex.get("Artist")), (title, artist))
                if have("ffprobe"):
                    fp = json.loads(tool("ffprobe", "-v", "error", "-show_entries", "format_tags=title,artist",
                                         "-of", "json", f))["format"]["tags"]
                    self.assertEqual((fp.get("title"), fp.get("artist")), (title, artist))
                code, objs, _ = self.show(f)
                texts = {x["id"]: x["text"] for x in objs[0]["id3v2"]["frames"]}
                self.assertEqual((texts["TIT2"], texts["TPE1"]), (title, artist))

    def test_other_frames_written_by_other_tools_stay(self):
        writers = [
            ("mid3v2", ["mid3v2", "-A", "Album", "-g", "Jazz", "-c", "desc:A comment:eng", "--TCOM", "Composer",
                        "--TXXX", "key:value"]),
            ("eyeD3", ["eyeD3", "-Q", "--to-v2.3", "-A", "Album", "-G", "Jazz", "--comment", "A comment",
                       "--text-frame", "TCOM:Composer"]),
            ("id3v2", ["id3v2", "-2", "-A", "Album", "-g", "8", "-c", "A comment", "--TCOM", "Composer"]),
        ]
        for name, command in writers:
            if not have(name):
                continue
            with self.subTest(name):
                f = self.make("song.mp3", audio("mp3"))
                subprocess.run(command + [f], check=True, capture_output=True)
                before = mutagen_frames(f)
                self.assertIn("TCOM", before)
                code, _, err = run("set", "--title", "New Title", "--artist", "New Artist",
                                   "--text", "TALB=New Album", f)
                self.assertEqual((code, err), (0, ""))
                after = mutagen_frames(f)
                expected = dict(before, TIT2="New Title", TPE1="New Artist", TALB="New Album")
                self.assertEqual(after, expected)
                self.assertEqual(audio_part(self.read(f)), audio_part(audio("mp3")))

    def test_v1_holds_only_title_and_artist(self):
        old_v1 = v1_tag(b"Old", b"Old", b"Album", b"1999", b"comment\0\0\0" + b"\0" * 18 + b"\0\x07", 17)
        cases = [
            ("replaces a full tag", audio("mp3") + old_v1, "Song", "Band", v1_tag(b"Song", b"Band")),
            ("appends to a file without one", audio("mp3"), "Song", "Band", v1_tag(b"Song", b"Band")),
            ("code-page substitutes", audio("mp3"), "\u65e5\u672c \u00e9", "x" * 40,
             v1_tag(b"?? \xe9", b"x" * 30)),
        ]
        for what, data, title, artist, expected in cases:
            with self.subTest(what):
                f = self.make("song.mp3", data)
                code, _, err = run("set", "--title", title, "--artist", artist, "--v1", f)
                self.assertEqual((code, err), (0, ""))
                out = self.read(f)
                self.assertEqual(out[-128:], expected)
                self.assertEqual(audio_part(out), audio("mp3"))
                self.assertEqual(mutagen_frames(f)["TIT2"], title)  # the ID3v2 title keeps every character

    def test_plain_frame_sizes_of_other_writers_keep_every_frame(self):
        # A version 2.4 tag whose frame sizes are plain 32-bit numbers, as some writers store them:
        # the picture's size (00 00 8C DD) is no syncsafe number.
        def plain(fid, data):
            return fid + struct.pack(">IH", len(data), 0) + data
        picture = b"\x00image/jpeg\x00\x03\x00" + JPEG_LIKE * (36061 // len(JPEG_LIKE))
        picture = picture[:36061]
        body = b"".join([plain(b"TIT2", b"\x00Old"), plain(b"APIC", picture), plain(b"TPE1", b"\x00Artist"),
                         plain(b"TALB", b"\x00Album"), plain(b"TCON", b"\x00Rock"), plain(b"TDRC", b"\x002001"),
                         plain(b"TRCK", b"\x003")]) + b"\0" * 100
        f = self.make("song.mp3", b"ID3\x04\x00\x00" + syncsafe(len(body)) + body + audio("mp3"))
        before = mutagen_frames(f)
        self.assertEqual(run("set", "--title", "New", f)[:2], (0, ""))
        after = mutagen_frames(f)
        self.assertEqual(after.pop("TIT2"), "New")
        before.pop("TIT2")
        self.assertEqual(after, before)
        self.assertEqual(audio_part(self.read(f)), audio("mp3"))

    def test_tag_that_cannot_be_read_whole_is_left_unchanged(self):
        # The second frame's size leads neither to a frame nor to padding, read either way.
        body = v23_frame(b"TIT2", b"\x00Old") + b"PRIV\x00\x00\x02\x30\x00\x00" + b"\x81" * 700 + \
            v23_frame(b"TPE1", b"\x00Artist") + b"\0" * 30
        f = self.make("song.mp3", b"ID3\x04\x00\x00" + syncsafe(len(body)) + body + audio("mp3"))
        before = self.read(f)
        code, out, err = run("set", "--title", "New", f)
        self.assertEqual((code, out), (1, ""))
        self.assertIn("cannot be read whole", err)
        self.assertEqual(self.read(f), before)

    def test_a_missing_file_is_refused_not_made(self):
        f = self.make("a.mp3", audio("mp3"))
        missing = os.path.join(self.dir, "nothere.mp3")
        for args in (["--title", "X"], ["--title", "X", "--v1"], ["--genre", "Jazz"]):
            with self.subTest(args=args):
                code, out, err = run("set", *args, missing, f)
                self.assertEqual((code, out), (1, ""))
                self.assertEqual(err, f"zuk-tag: {missing}: No such file or directory\n")
                self.assertFalse(os.path.exists(missing))
        self.assertEqual(mutagen_frames(f).get("TIT2"), "X")  # the file that exists is still set

    def test_several_files_and_the_album_year_track_and_genre(self):
        files = [self.make("one.mp3", audio("mp3")), self.make("two.wav", audio("wav")),
                 self.make("v24.mp3", b"ID3\x04\x00\x00" + syncsafe(20) + b"\0" * 20 + audio("mp3"))]
        code, out, err = run("set", "--album", "Album", "--year", "1973", "--track", "4/10", "--genre", "Progressive Rock",
                             *files)
        self.assertEqual((code, out, err), (0, "", ""))
        for f in files:
            with self.subTest(f):
                frames = mutagen_frames(f)  # mutagen reads TYER as TDRC
                self.assertEqual([frames.get(k) for k in ("TALB", "TDRC", "TRCK", "TCON")],
                                 ["Album", "1973", "4/10", "Progressive Rock"])
        # The year frame of each version: TYER in 2.3, TDRC in 2.4.
        self.assertIn(b"TYER", self.read(files[0]))
        self.assertIn(b"TDRC", self.read(files[2]))
        self.assertNotIn(b"TYER", self.read(files[2]))

    def test_failed_saves_are_reported(self):
        d = os.path.join(self.dir, "folder.mp3")
        os.mkdir(d)
        code, out, err = run("set", "--title", "x", "--v1", d)
        self.assertEqual(code, 1)
        lines = err.splitlines()
        self.assertEqual(len(lines), 2, err)
        for line in lines:
            self.assertRegex(line, "^zuk-tag: " + d + ": [0-9]+ .+")
        self.assertTrue(lines[1].startswith("zuk-tag: %s: 3 " % d), lines[1])


class Remove(Base):
    def tagged(self, kind="mp3", v2=True, v1=True):
        data = audio(kind)
        f = self.make("song." + kind, data)
        if v2:
            self.assertEqual(run("set", "--title", "T", "--artist", "A", f)[0], 0)
        if v1:
            with open(f, "ab") as h:
                h.write(v1_tag(b"T", b"A"))
        return f

    def test_removing_tags(self):
        cases = [
            ("both", [], True, True, (False, False)),
            ("only ID3v1", ["--v1"], True, True, (True, False)),
            ("only ID3v2", ["--v2"], True, True, (False, True)),
            ("both named", ["--v2", "--v1"], True, True, (False, False)),
        ]
        for what, flags, v2, v1, (v2_left, v1_left) in cases:
            with self.subTest(what):
                f = self.tagged(v2=v2, v1=v1)
                code, out, err = run("remove", *flags, f)
                self.assertEqual((code, out, err), (0, "", ""))
                data = self.read(f)
                self.assertEqual(data[:3] == b"ID3", v2_left)
                self.assertEqual(data[-128:-125] == b"TAG", v1_left)
                self.assertEqual(audio_part(data), audio("mp3"))
                if not v2_left and not v1_left:
                    self.assertEqual(data, audio("mp3"))

    def test_size_claiming_past_the_end_keeps_the_audio(self):
        # A file of 8,765 bytes whose tag claims 10 MiB (or the largest size): only the frames and
        # their padding go, the audio stays.
        frames = v23_frame(b"TIT2", b"\x00T") + v23_frame(b"TPE1", b"\x00A")
        for claimed in (10 << 20, 0x0FFFFFFF):
            with self.subTest(claimed=claimed):
                tag = b"ID3\x03\x00\x00" + syncsafe(claimed) + frames + b"\0" * 16
                song = (audio("mp3") * 3)[:8765 - len(tag)]
                f = self.make("song.mp3", tag + song)
                self.assertEqual(len(self.read(f)), 8765)
                code, out, err = run("remove", "--v2", f)
                self.assertEqual((code, out, err), (0, "", ""))
                self.assertEqual(self.read(f), song)

    def test_a_missing_tag_beside_a_removed_one_is_no_failure(self):
        for what, v2, v1 in (("only ID3v2", True, False), ("only ID3v1", False, True)):
            with self.subTest(what):
                f = self.tagged(v2=v2, v1=v1)
                code, out, err = run("remove", f)
                self.assertEqual((code, out, err), (0, "", ""))
                self.assertEqual(self.read(f), audio("mp3"))
        # Without either tag there is nothing to remove, and the message says so.
        f = self.tagged(v2=False, v1=False)
        code, out, err = run("remove", f)
        self.assertEqual((code, out), (1, ""))
        self.assertEqual(err, "zuk-tag: %s: no ID3v2 or ID3v1 tag found, nothing removed\n" % f)
        self.assertEqual(self.read(f), audio("mp3"))

    def test_tag_chunk_of_wave_and_aiff(self):
        for kind in ("wav", "aiff"):
            with self.subTest(kind):
                f = self.tagged(kind, v1=False)
                self.assertEqual(run("remove", "--v2", f)[0], 0)
                self.assertEqual(audio_part(self.read(f)), audio_part(audio(kind)))
                self.assertNotIn("TIT2", mutagen_frames(f))

    def test_refusals_leave_the_file(self):
        cases = [
            ("no ID3v1 tag", ["--v1"], True, "65535 No ID3v1 tag found."),
            ("no ID3v2 tag", ["--v2"], False, "2 ID3v2 tag is empty."),
        ]
        for what, flags, v2, message in cases:
            with self.subTest(what):
                f = self.tagged(v2=v2, v1=not v2)
                before = self.read(f)
                code, _, err = run("remove", *flags, f)
                self.assertEqual(code, 1)
                self.assertEqual(err, "zuk-tag: %s: %s\n" % (f, message))
                self.assertEqual(self.read(f), before)
        missing = os.path.join(self.dir, "missing.mp3")
        code, _, err = run("remove", missing)
        self.assertEqual(code, 1)
        self.assertEqual(len(err.splitlines()), 2)
        self.assertFalse(os.path.exists(missing))


class Special(Base):
    """Names that are no regular file: refused with a message, never waited on or changed."""

    def test_fifo_and_folder_are_refused(self):
        cases = [
            (["show", "--json"], 1, 1),
            (["show"], 1, 1),
            (["set", "--title", "x", "--v1"], 1, 2),
            (["remove"], 1, 2),
            (["remove", "--v1"], 1, 1),
        ]
        fifo = os.path.join(self.dir, "pipe.mp3")
        os.mkfifo(fifo)
        folder = os.path.join(self.dir, "folder.mp3")
        os.mkdir(folder)
        for name, reason in ((fifo, "not a regular file"), (folder, "Is a directory")):
            for args, status, lines in cases:
                with self.subTest(name=name, args=args):
                    code, _, err = run(*args, name)
                    self.assertEqual(code, status, err)
                    self.assertEqual(len(err.splitlines()), lines, err)
                    for line in err.splitlines():
                        if args[0] == "show":
                            self.assertEqual(line, f"zuk-tag: {name}: {reason}")
                        else:
                            self.assertRegex(line, "^zuk-tag: " + name + ": [0-9]+ .+")
        self.assertEqual(sorted(os.listdir(self.dir)), ["folder.mp3", "pipe.mp3"])


class Held(Base):
    """Another program holds the file open: nothing may change, every failure is reported."""

    def test_changes_refused_while_another_program_holds_the_file(self):
        for kind in ("r", "w"):
            with self.subTest(lock=kind):
                f = self.make("song.mp3", v2_tag([v23_frame(b"TIT2", b"\x00Old")], padding=100) +
                              audio("mp3") + v1_tag(b"Old"))
                before = self.read(f)
                with LockHolder(f, kind):
                    for args in (["set", "--title", "New", "--v1", f], ["remove", f], ["remove", "--v1", f]):
                        code, _, err = run(*args)
                        self.assertEqual(code, 1, args)
                        self.assertTrue(err.startswith("zuk-tag: " + f + ": "), err)
                        self.assertEqual(self.read(f), before, args)
                    code, objs, _ = self.show(f)
                    # A reader that lets others read does not stop showing; no sharing does.
                    self.assertEqual(code, 0 if kind == "r" else 1)
                self.assertEqual(sorted(os.listdir(self.dir)), ["song.mp3"])


if __name__ == "__main__":
    group = sys.argv[1] if len(sys.argv) > 1 else None
    suite = unittest.TestSuite()
    loader = unittest.TestLoader()
    for cls in (Usage, Show, Set, Remove, Special, Held):
        if group in (None, cls.__name__):
            suite.addTests(loader.loadTestsFromTestCase(cls))
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)
