"""Golden tests of HEVC relabelling on real files: libx265 streams made at test time in an
elementary stream, TS, a program stream, MP4 (hvc1, its parameter sets in hvcC alone, and hev1), QuickTime and
Matroska, relabelled from level 5.1 to 4.1 and read back by FFmpeg: its trace_headers filter reads
general_level_idc in every VPS and SPS (the configuration record's first), ffprobe the level, and
the decoded frames and the audio packets must not change."""

import hashlib
import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from test_stavrin import (STAVRIN, Workspace, ffmpeg, frame_md5, mkv_crc_checks, probe_video,
                          run)


def have_libx265():
    if not (shutil.which("ffmpeg") and shutil.which("ffprobe")):
        return False
    return "libx265" in subprocess.run(["ffmpeg", "-hide_banner", "-encoders"],
                                       capture_output=True, text=True).stdout


OLD_LEVEL, NEW_LEVEL = 153, 123  # 5.1 and 4.1
# PCM audio made of a VPS's and an SPS's first bytes behind three- and four-byte start codes,
# their level bytes 5.1's, so that a reader that looked into the sound would find them.
LOOK_ALIKES = (b"\x00\x00\x00\x01\x40\x01\x0c\x01\xff\xff\x01\x60\x00\x00\x03\x00\x90\x00\x00"
               b"\x03\x00\x00\x03\x00\x99" + b"\x00\x00\x01\x42\x01\x01\x01\x60\x00\x00\x03\x00"
               b"\x90\x00\x00\x03\x00\x00\x03\x00\x99\x00")
X265 = ["-c:v", "libx265", "-x265-params", "level-idc=5.1:high-tier=0:log-level=error"]
REPEAT = ["-x265-params", "level-idc=5.1:high-tier=0:repeat-headers=1:log-level=error"]
PCM = ["-map", "1:a", "-c:a", "pcm_s16le", "-shortest"]
AAC = ["-map", "1:a", "-c:a", "aac", "-shortest"]
MP2 = ["-map", "1:a", "-c:a", "mp2", "-shortest"]


class Kind:
    def __init__(self, muxer, audio, copy_levels):
        self.muxer, self.audio, self.copy_levels = muxer, audio, copy_levels


# Each file: its muxer options, whether it has audio, and how many level bytes its container keeps
# beside the stream (hvcC: its own, its VPS's and its SPS's).
KINDS = {
    "es.hevc": Kind(REPEAT + ["-f", "hevc"], False, 0),
    "clip.ts": Kind(REPEAT, False, 0),
    "clip.vob": Kind(REPEAT + MP2 + ["-f", "vob"], True, 0),  # no map: judged by content
    "hvc1.mp4": Kind(["-tag:v", "hvc1"] + AAC, True, 3),
    "hev1.mp4": Kind(REPEAT + ["-tag:v", "hev1"] + AAC, True, 3),
    "clip.mov": Kind(REPEAT + ["-tag:v", "hvc1"] + PCM, True, 3),
    "clip.mkv": Kind(REPEAT + PCM, True, 3),
}


def level_sets(path):
    """(where, structure, general_level_idc) of each VPS and SPS FFmpeg's trace_headers reads in
    the first video stream, in order: where is "Extradata" or "Packet"."""
    log = subprocess.run(["ffmpeg", "-hide_banner", "-v", "debug", "-i", path, "-map", "0:v:0",
                          "-c", "copy", "-bsf:v", "trace_headers", "-f", "null", "-"],
                         capture_output=True, text=True, check=True, timeout=60).stderr
    found, where, structure = [], None, None
    for line in log.splitlines():
        traced = re.match(r"\[trace_headers @ \w+\] (.*)$", line)
        if not traced:
            continue
        text = traced.group(1)
        if text == "Extradata" or text.startswith("Packet:"):
            where = text.split(":")[0]
        elif text in ("Video Parameter Set", "Sequence Parameter Set"):
            structure = text
        elif text[:1].isupper():
            structure = None
        elif structure:
            level = re.match(r"\d+\s+general_level_idc\s+[01]+ = (\d+)$", text)
            if level:
                found.append((where, structure, int(level.group(1))))
    return found


def read(path):
    with open(path, "rb") as f:
        return f.read()


@unittest.skipUnless(have_libx265(), "needs ffmpeg and ffprobe with libx265")
class HevcFileTest(Workspace):
    @classmethod
    def setUpClass(cls):
        cls._made = tempfile.TemporaryDirectory()
        pcm = os.path.join(cls._made.name, "look-alike.pcm")
        with open(pcm, "wb") as f:
            f.write(LOOK_ALIKES * 4000)
        encode = ["-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=0.8", "-f",
                  "s16le", "-ar", "48000", "-ac", "2", "-i", pcm, "-map", "0:v", "-pix_fmt",
                  "yuv420p", "-g", "10", *X265]
        cls.made = {}
        for name, kind in KINDS.items():
            cls.made[name] = os.path.join(cls._made.name, name)
            ffmpeg(*encode, *kind.muxer, cls.made[name])
        cls.high_tier = os.path.join(cls._made.name, "high-tier.hevc")
        ffmpeg(*encode[:-4], "-c:v", "libx265", "-x265-params",
               "level-idc=5.1:high-tier=1:log-level=error", "-f", "hevc", cls.high_tier)

    @classmethod
    def tearDownClass(cls):
        cls._made.cleanup()

    def test_every_copy_reads_the_new_level_and_only_level_bytes_change(self):
        for name, kind in KINDS.items():
            with self.subTest(file=name):
                source = self.made[name]
                before = read(source)
                out = os.path.join(self.dir, "out." + name)
                result = run("-l", "4.1", source, "-o", out)
                self.assertEqual(result.returncode, 0, result.stderr)
                old, new = level_sets(source), level_sets(out)
                self.assertGreater(len(old), 1)
                self.assertEqual({level for _, _, level in old}, {OLD_LEVEL})
                self.assertEqual([(w, s, NEW_LEVEL) for w, s, _ in old], new)
                self.assertEqual(probe_video(out)["level"], str(NEW_LEVEL))
                self.assertEqual(frame_md5(out, "0:v", True), frame_md5(source, "0:v", True))
                if kind.audio:
                    self.assertEqual(frame_md5(out, "0:a", False),
                                     frame_md5(source, "0:a", False))
                after = read(out)
                self.assertEqual(len(after), len(before))
                changed = [i for i, (a, b) in enumerate(zip(before, after)) if a != b]
                if name.endswith(".mkv"):
                    self.assertTrue(all(mkv_crc_checks(after)))
                    changed = [i for i in changed if not any(
                        before[j:j + 2] == b"\xbf\x84" for j in range(i - 5, i - 1))]
                self.assertEqual({(before[i], after[i]) for i in changed},
                                 {(OLD_LEVEL, NEW_LEVEL)})
                in_stream = sum(where == "Packet" for where, _, _ in old)
                self.assertEqual(len(changed), in_stream + kind.copy_levels)
                check = run("--check", out)
                self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
                # In place, the same bytes; undone, the old ones.
                copy = self.file("in-place." + name, before)
                journal = os.path.join(self.dir, name + ".journal")
                result = run("-i", "--verify", "--journal", journal, "-l", "4.1", copy)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn("verified (", result.stderr)
                self.assertEqual(read(copy), after)
                self.assertEqual(run("--undo", journal).returncode, 0)
                self.assertEqual(hashlib.sha256(read(copy)).digest(),
                                 hashlib.sha256(before).digest())

    def test_dry_run_counts_the_parameter_sets_and_copies(self):
        result = run("--dry-run", "-l", "4.1", self.made["clip.mkv"])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertRegex(result.stderr, r"would rewrite (\d+) of \1 VPSs and SPSs: Main@5.1 Main tier")
        self.assertIn("would rewrite 3 container copies", result.stderr)
        self.assertIn("-> Main@4.1 Main tier", result.stderr)

    def test_through_a_pipe_the_bytes_of_copy_mode(self):
        out = os.path.join(self.dir, "out.ts")
        self.assertEqual(run("-l", "4.1", self.made["clip.ts"], "-o", out).returncode, 0)
        piped = subprocess.run([STAVRIN, "-l", "4.1", "-", "-o", "-"],
                               input=read(self.made["clip.ts"]), capture_output=True, timeout=60)
        self.assertEqual(piped.returncode, 0, piped.stderr)
        self.assertEqual(piped.stdout, read(out))

    def test_level_words_and_what_does_not_fit(self):
        source = self.made["es.hevc"]
        cases = [  # arguments, exit status, what standard error says, general_level_idc after
            (["-l", "auto"], 0, "level 2 chosen, the lowest its SPSs fit", 60),
            (["-l", "41"], 0, None, 123),
            (["-l", "6.2"], 0, None, 186),
            ([], 1, "give a level: -l 4.1 or -l auto", None),
            (["-l", "4.2"], 1, "a level HEVC does not have", None),
            (["-l", "1b"], 1, "a level HEVC does not have", None),
            (["-l", "high"], 1, "give an HEVC level, -l 4.1", None),
            (["-p", "main", "-l", "4.1"], 1, "whose profile stavrin keeps", None),
            (["-l", "1"], 0, "needs more than level 1 allows", 30),
            (["--target", "bluray"], 1, "is HEVC video: Blu-ray takes no HEVC: nothing written",
             None),
        ]
        for args, status, said, level in cases:
            with self.subTest(args=args):
                out = os.path.join(self.dir, "out-%s.hevc" % "-".join(args))
                result = run(*args, source, "-o", out)
                self.assertEqual(result.returncode, status, result.stderr)
                if said:
                    self.assertIn(said, result.stderr)
                if level is None:
                    self.assertFalse(os.path.exists(out))
                else:
                    self.assertEqual({lv for _, _, lv in level_sets(out)}, {level})

    def test_high_tier_is_not_relabelled_below_level_4(self):
        out = os.path.join(self.dir, "out.hevc")
        result = run("-l", "3.1", self.high_tier, "-o", out)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn("High tier, which level 3.1 does not have", result.stderr)
        self.assertFalse(os.path.exists(out))
        self.assertEqual(run("-l", "4", self.high_tier, "-o", out).returncode, 0)

    def test_info_names_codec_profile_tier_and_level(self):
        info = run("--info", self.made["hvc1.mp4"]).stdout
        self.assertIn("HEVC video", info)
        self.assertIn("@5.1 Main tier (profile_idc 1, level_idc 153)", info)
        self.assertIn("hvcC of track 1", info)
        report = json.loads(run("--info", "--json", self.made["es.hevc"]).stdout)["files"][0]
        self.assertEqual(report["codec"], "HEVC video")
        self.assertEqual([(p["profile"], p["tier"], p["level"], p["lowestLevel"])
                          for p in report["parameterSets"]], [("Main", "Main tier", "5.1", "2")])


if __name__ == "__main__":
    unittest.main()
