"""Golden tests of H.264 relabelling on real files: libx264 streams made at test time in an
elementary stream, TS, a program stream, MP4 (avc1 and avc3), QuickTime, Matroska and MXF,
relabelled from level 5.1 to 4.1 and read back by FFmpeg: its trace_headers filter reads each
sequence parameter set (the configuration record's first), ffprobe the level, and the decoded
frames and the audio packets must not change.

Set STAVRIN_H264_RELABELLER=ffmpeg to relabel with FFmpeg's h264_metadata filter instead of
stavrin: the read-back checks then judge a remux by another program, and the tests of what only
stavrin does (bytes, in place, undo, pipes, level words, refusals) are skipped."""

import hashlib
import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from test_stavrin import (SAMPLE, STAVRIN, Workspace, ffmpeg, frame_md5, mkv_crc_checks,
                          probe_video, run)

FFMPEG_RELABELS = os.environ.get("STAVRIN_H264_RELABELLER") == "ffmpeg"
only_stavrin = unittest.skipIf(FFMPEG_RELABELS, "what stavrin alone does")


def have_libx264():
    if not (shutil.which("ffmpeg") and shutil.which("ffprobe")):
        return False
    return "libx264" in subprocess.run(["ffmpeg", "-hide_banner", "-encoders"],
                                       capture_output=True, text=True).stdout


# High profile at level 5.1: each sequence parameter set begins 67 64 00 33. PCM audio made of
# these bytes holds a look-alike of one with a three- and a four-byte start code every 16 bytes.
LOOK_ALIKES = b"\x00\x00\x00\x01\x67\x64\x00\x33" + b"\x00\x00\x01\x67\x64\x00\x33\x00"
OLD_LEVEL, NEW_LEVEL = 51, 41
REPEAT = ["-x264-params", "repeat-headers=1"]  # an SPS before every key frame, 10 frames apart
AAC = ["-map", "1:a", "-c:a", "aac", "-shortest"]
PCM = ["-map", "1:a", "-c:a", "pcm_s16le", "-shortest"]
MP2 = ["-map", "1:a", "-c:a", "mp2", "-shortest"]


class Kind:
    def __init__(self, muxer, audio, copy_levels):
        self.muxer, self.audio, self.copy_levels = muxer, audio, copy_levels


# Each file: its muxer options, whether it has audio, and how many level bytes the container
# keeps beside the stream's own SPSs: an avcC's SPS and its AVCLevelIndication, two; the AVCLevel
# of FFmpeg's AVC sub-descriptor, one (its header metadata is written once, in the header
# partition).
KINDS = {
    "es.h264": Kind(REPEAT + ["-f", "h264"], False, 0),
    "clip.ts": Kind(REPEAT, False, 0),
    "clip.vob": Kind(REPEAT + MP2 + ["-f", "vob"], True, 0),  # no map: judged by content
    "avc1.mp4": Kind(REPEAT + AAC, True, 2),
    "record-only.mp4": Kind(AAC, True, 2),  # the avcC's SPS alone
    "avc3.mp4": Kind(REPEAT + ["-tag:v", "avc3"], False, 2),
    "clip.mov": Kind(REPEAT + PCM, True, 2),
    "clip.mkv": Kind(REPEAT + PCM, True, 2),
    "clip.mxf": Kind(REPEAT + PCM, True, 1),
}


def sequence_parameter_sets(path):
    """Each SPS FFmpeg's trace_headers reads in the first video stream, in order, as (where,
    fields): where is "Extradata" (the configuration, or what the demuxer took from the stream)
    or "Packet"; fields maps each syntax element's name to its value (the first, if repeated)."""
    log = subprocess.run(["ffmpeg", "-hide_banner", "-v", "debug", "-i", path, "-map", "0:v:0",
                          "-c", "copy", "-bsf:v", "trace_headers", "-f", "null", "-"],
                         capture_output=True, text=True, check=True, timeout=60).stderr
    found, where, fields = [], None, None
    for line in log.splitlines():
        traced = re.match(r"\[trace_headers @ \w+\] (.*)$", line)
        if not traced:
            continue
        text = traced.group(1)
        if text == "Extradata" or text.startswith("Packet:"):
            where, fields = text.split(":")[0], None
        elif text == "Sequence Parameter Set":
            fields = {}
            found.append((where, fields))
        elif text[:1].isupper():  # another structure
            fields = None
        elif fields is not None:
            element = re.match(r"\d+\s+(\w+)\s+[01]+ = (-?\d+)$", text)
            if element:
                fields.setdefault(element.group(1), int(element.group(2)))
    return found


def decoded_frames(path):
    return frame_md5(path, "0:v", True)


def audio_packets(path):
    return frame_md5(path, "0:a", False)


def relabel_copy(source, out, *args):
    """Relabels `source` to level 4.1 into `out`: exit status and standard error."""
    if FFMPEG_RELABELS:
        muxer = ["-f", "h264"] if source.endswith(".h264") else []
        result = subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", source, "-map", "0", "-c",
                                 "copy", "-bsf:v", "h264_metadata=level=4.1", *muxer, out],
                                capture_output=True, text=True, timeout=60)
    else:
        result = run("-l", "4.1", *args, source, "-o", out)
    return result.returncode, result.stderr


def read(path):
    with open(path, "rb") as f:
        return f.read()


def without_vui(sps):
    """The SPS NAL unit `sps` (its header byte first) with vui_parameters_present_flag 0: no
    timing, no HRD, no bitstream_restriction. Reads what libx264 writes (no scaling matrices,
    pic_order_cnt_type 0 or 2)."""
    rbsp, zeros = bytearray(), 0
    for b in sps[1:]:
        if zeros >= 2 and b == 3:
            zeros = 0
            continue
        rbsp.append(b)
        zeros = zeros + 1 if b == 0 else 0
    bits, at = "".join("{:08b}".format(b) for b in rbsp), 24  # after profile, flags, level

    def ue():
        nonlocal at
        n = bits.index("1", at) - at
        at += 2 * n + 1
        return int(bits[at - n - 1:at], 2) - 1

    def flag():
        nonlocal at
        at += 1
        return bits[at - 1] == "1"

    ue()  # seq_parameter_set_id
    if rbsp[0] in (100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135):
        if ue() == 3:  # chroma_format_idc
            flag()
        ue(), ue(), flag()
        assert not flag(), "scaling matrices"
    ue()  # log2_max_frame_num_minus4
    poc_type = ue()
    assert poc_type != 1
    if poc_type == 0:
        ue()
    ue(), flag(), ue(), ue()  # references, gaps, width, height
    if not flag():  # frame_mbs_only_flag
        flag()
    flag()  # direct_8x8_inference_flag
    if flag():  # frame_cropping_flag
        ue(), ue(), ue(), ue()
    bits = bits[:at] + "0" + "1"  # no VUI, then the stop bit
    bits += "0" * (-len(bits) % 8)
    out, zeros = bytearray(sps[:1]), 0
    for b in (int(bits[i:i + 8], 2) for i in range(0, len(bits), 8)):
        if zeros >= 2 and b <= 3:
            out.append(3)
            zeros = 0
        out.append(b)
        zeros = zeros + 1 if b == 0 else 0
    return bytes(out)


def stream_without_vui(stream):
    """An Annex B stream with each SPS's VUI left out."""
    parts = re.split(b"(\x00\x00\x01)", stream)
    out = bytearray(parts[0])
    for start, nal in zip(parts[1::2], parts[2::2]):
        trailing = len(nal) - len(nal.rstrip(b"\x00"))
        body = nal[:len(nal) - trailing]
        if body and body[0] & 0x1F == 7:
            body = without_vui(body)
        out += start + body + b"\x00" * trailing
    return bytes(out)


@unittest.skipUnless(have_libx264(), "needs ffmpeg and ffprobe with libx264")
class H264FileTest(Workspace):
    @classmethod
    def setUpClass(cls):
        cls._made = tempfile.TemporaryDirectory()
        pcm = os.path.join(cls._made.name, "look-alike.pcm")
        with open(pcm, "wb") as f:
            f.write(LOOK_ALIKES * 16000)  # 1.33 s of 48 kHz stereo
        encode = ["-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=1.2", "-f",
                  "s16le", "-ar", "48000", "-ac", "2", "-i", pcm, "-map", "0:v", "-pix_fmt",
                  "yuv420p", "-c:v", "libx264", "-preset", "veryfast", "-level:v", "51",
                  "-g", "10"]
        cls.made = {}
        for name, kind in KINDS.items():
            cls.made[name] = os.path.join(cls._made.name, name)
            ffmpeg(*encode, *kind.muxer, cls.made[name])
        cls.baseline = os.path.join(cls._made.name, "baseline.h264")
        ffmpeg(*encode, "-profile:v", "baseline", "-f", "h264", cls.baseline)

    @classmethod
    def tearDownClass(cls):
        cls._made.cleanup()

    def copy_of(self, name, path=None):
        return self.file(name, read(path or self.made[name]))

    def assert_relabelled(self, before, after, level=NEW_LEVEL, flag=None):
        """Every SPS of `after` says `level` (and constraint_set3_flag `flag`, if given) and all
        else as `before`'s says, in as many places."""
        old, new = sequence_parameter_sets(before), sequence_parameter_sets(after)
        self.assertGreater(len(old), 0)
        self.assertEqual([where for where, _ in new], [where for where, _ in old])
        kept = {"level_idc": level}
        if flag is not None:
            kept["constraint_set3_flag"] = flag
        for (_, was), (_, now) in zip(old, new):
            self.assertEqual({**was, **kept}, now)
        return old

    def assert_reads_alike(self, before, after, kind):
        self.assertEqual(probe_video(after)["level"], str(NEW_LEVEL))
        self.assertEqual(decoded_frames(after), decoded_frames(before))
        if kind.audio:
            self.assertEqual(audio_packets(after), audio_packets(before))

    def assert_level_bytes_alone_changed(self, before, after, name, level_bytes):
        """Bytes 0x33 (5.1) became 0x29 (4.1), `level_bytes` of them, and in Matroska the values
        of CRC-32 elements, which check afterwards; nothing else."""
        self.assertEqual(len(after), len(before))
        changed = [i for i, (a, b) in enumerate(zip(before, after)) if a != b]
        if name.endswith(".mkv"):
            crcs = mkv_crc_checks(after)
            self.assertGreater(len(crcs), 1)
            self.assertTrue(all(crcs))
            changed = [i for i in changed
                       if not any(before[j:j + 2] == b"\xbf\x84" for j in range(i - 5, i - 1))]
        self.assertEqual({(before[i], after[i]) for i in changed}, {(OLD_LEVEL, NEW_LEVEL)})
        self.assertEqual(len(changed), level_bytes)

    def test_every_copy_reads_the_new_level_and_the_pictures_and_sound_are_kept(self):
        for name, kind in KINDS.items():
            with self.subTest(file=name):
                source = self.made[name]
                self.assertEqual(probe_video(source)["level"], str(OLD_LEVEL))
                out = os.path.join(self.dir, "out." + name)
                status, stderr = relabel_copy(source, out)
                self.assertEqual(status, 0, stderr)
                sets = self.assert_relabelled(source, out)
                self.assertEqual({fields["level_idc"] for _, fields in sets}, {OLD_LEVEL})
                self.assertGreater(len(sets), 2 if REPEAT[0] in kind.muxer else 0)
                self.assert_reads_alike(source, out, kind)

    @only_stavrin
    def test_copy_in_place_and_undo_change_the_level_bytes_alone(self):
        for name, kind in KINDS.items():
            with self.subTest(file=name):
                before = read(self.made[name])
                out = os.path.join(self.dir, "out." + name)
                status, stderr = relabel_copy(self.made[name], out)
                self.assertEqual(status, 0, stderr)
                after = read(out)
                in_stream = sum(where == "Packet"
                                for where, _ in sequence_parameter_sets(self.made[name]))
                self.assert_level_bytes_alone_changed(
                    before, after, name, in_stream + kind.copy_levels)
                check = run("--check", out)
                self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
                source = self.copy_of(name)
                result = run("-i", "-l", "4.1", source)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(read(source), after)
                source = self.copy_of(name)
                journal = os.path.join(self.dir, name + ".journal")
                result = run("-i", "--journal", journal, "-l", "4.1", source)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(read(source), after)
                result = run("--undo", journal)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(hashlib.sha256(read(source)).hexdigest(),
                                 hashlib.sha256(before).hexdigest())

    @only_stavrin
    def test_through_pipes_the_bytes_of_copy_mode(self):
        for name in ("es.h264", "clip.ts", "clip.vob"):
            with self.subTest(file=name):
                out = os.path.join(self.dir, "out." + name)
                status, stderr = relabel_copy(self.made[name], out)
                self.assertEqual(status, 0, stderr)
                piped = subprocess.run([STAVRIN, "-l", "4.1", "-", "-o", "-"],
                                       input=read(self.made[name]), capture_output=True,
                                       timeout=60)
                self.assertEqual(piped.returncode, 0, piped.stderr)
                self.assertEqual(piped.stdout, read(out))

    @only_stavrin
    def test_level_words(self):
        # Level 1b: level_idc 9 in High; in Baseline, Main and Extended level_idc 11 with
        # constraint_set3_flag set, which any other level clears.
        high, baseline = self.made["es.h264"], self.baseline
        one_b = os.path.join(self.dir, "1b.h264")  # written by the Baseline 1b case
        cases = [(high, "4.1", 41, 0), (high, "41", 41, 0), (high, "4", 40, 0),
                 (high, "4.0", 40, 0), (high, "1b", 9, 0), (baseline, "1b", 11, 1),
                 (one_b, "4.1", 41, 0)]
        for source, word, level, flag in cases:
            with self.subTest(source=os.path.basename(source), level=word):
                out = one_b if source == baseline else os.path.join(self.dir, "out.h264")
                result = run("-f", "-l", word, source, "-o", out)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assert_relabelled(source, out, level, flag)

    @only_stavrin
    def test_info_names_the_codec_and_level(self):
        out = os.path.join(self.dir, "out.mkv")
        status, stderr = relabel_copy(self.made["clip.mkv"], out)
        self.assertEqual(status, 0, stderr)
        for path, level in ((self.made["clip.mkv"], "5.1"), (out, "4.1")):
            with self.subTest(level=level):
                result = run("--info", path)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn("H.264 video", result.stdout)
                self.assertRegex(result.stdout, r"(?<![\d.])" + re.escape(level) + r"(?![\d.])")

    @only_stavrin
    def test_what_does_not_fit_an_h264_stream_fails_it_and_writes_nothing(self):
        mpeg2 = self.copy_of("sample.m2v", SAMPLE)
        cases = [  # arguments, source, what the message says
            ([], "es.h264", "give a level: -l 4.1 or -l auto"),
            (["-p", "main", "-l", "4.1"], "es.h264", None),
            (["--code", "0x48"], "es.h264", None),
            (["-l", "high"], "es.h264", None),
            (["-l", "high"], "clip.mkv", None),
            (["-l", "4.1"], "sample.m2v", None),
        ]
        for args, name, said in cases:
            source = mpeg2 if name == "sample.m2v" else self.copy_of(name)
            before = read(source)
            for mode in (["-o", os.path.join(self.dir, "out")], ["-i"]):
                with self.subTest(args=args, file=name, mode=mode[0]):
                    result = run(*args, *mode, source)
                    self.assertEqual(result.returncode, 1, result.stderr)
                    if said:
                        self.assertIn(said, result.stderr)
                    self.assertEqual(read(source), before)
                    self.assertFalse(os.path.exists(os.path.join(self.dir, "out")))

    @only_stavrin
    def test_an_avcc_that_disagrees_with_the_stream_is_reported_and_both_relabelled(self):
        data = bytearray(read(self.made["avc3.mp4"]))
        at = data.index(b"avcC") + 4  # the record: version, profile, constraints, level
        self.assertEqual((data[at], data[at + 3], data[at + 11]), (1, 51, 51))
        data[at + 3] = data[at + 11] = 40  # its own copy and its SPS say 4
        source = self.file("disagreeing.mp4", bytes(data))
        check = run("--check", source)
        self.assertEqual(check.returncode, 1, check.stdout)
        self.assertIn("copies disagree", check.stdout)
        out = os.path.join(self.dir, "agreeing.mp4")
        self.assertEqual(run("-l", "4.1", "-o", out, source).returncode, 0)
        self.assertEqual(run("--check", out).returncode, 0)
        levels = {fields["level_idc"] for _, fields in sequence_parameter_sets(out)}
        self.assertEqual(levels, {41})

    # 720x576 fields, High 10 at 3.0, with no bitstream_restriction: a decoder holds as many
    # frames as the level allows (5 at 3.0, 2 at 2.1) before it outputs one.
    FIELDS_SPS = bytes.fromhex(
        "676e001e226d69a69a69a69a844534d34d34d34d34d34d34d34d34d34d34d34d34d34d34d34c6538e210"
        "580c82416848ca5fff0040002de5050606a700000300010000030032a84c00138800013880000ea60000"
        "ea61bdef85")

    @only_stavrin
    def test_the_guard_chooses_warns_and_refuses_a_reorder(self):
        fields = self.file("fields.h264", b"\0\0\0\1" + self.FIELDS_SPS + b"\0\0\1\x65\x88\x80")
        cases = [  # arguments, exit status, what stderr says, the level_idc after
            (["-l", "auto"], 0, "level 3 chosen", 30),
            (["-l", "3.1"], 0, None, 31),
            (["-l", "2.2"], 0, "needs more than level 2.2 allows", 22),
            (["-l", "2.1"], 1, "another order (--force-level relabels it anyway)", None),
            (["-l", "2.1", "--force-level"], 0, "needs more than level 2.1 allows", 21),
        ]
        for args, status, said, level in cases:
            with self.subTest(args=args):
                out = os.path.join(self.dir, "out-%s.h264" % "-".join(args))
                result = run(*args, "-o", out, fields)
                self.assertEqual(result.returncode, status, result.stderr)
                if said:
                    self.assertIn(said, result.stderr)
                if level is None:
                    self.assertFalse(os.path.exists(out))
                else:
                    self.assertEqual(read(out)[7], level)
        below = run("--check", os.path.join(self.dir, "out--l-2.2.h264"))
        self.assertEqual(below.returncode, 1, below.stdout)
        self.assertIn("declares level 2.2 and needs more", below.stdout)
        info = run("--info", fields).stdout
        self.assertIn("lowest level it fits: 3", info)
        report = json.loads(run("--info", "--json", fields).stdout)["files"][0]
        self.assertEqual(report["codec"], "H.264 video")
        self.assertEqual([(p["profile"], p["level"], p["lowestLevel"], p["fields"])
                          for p in report["parameterSets"]], [("High 10", "3", "3", True)])

    @only_stavrin
    def test_the_guard_judges_the_macroblock_rate_by_the_containers_frame_rate(self):
        """720p at 50 frames/s needs level 3.2 for its macroblock rate (180,000 a second, where
        3.1 allows 108,000). Its SPS states no frame rate; MP4's sample durations and Matroska's
        DefaultDuration do."""
        made = os.path.join(self.dir, "vui.h264")
        ffmpeg("-f", "lavfi", "-i", "testsrc=size=1280x720:rate=50:duration=0.4", "-pix_fmt",
               "yuv420p", "-c:v", "libx264", "-preset", "ultrafast", "-level:v", "32", made)
        bare = self.file("bare.h264", stream_without_vui(read(made)))
        info = run("--info", bare).stdout
        self.assertIn("not known: macroblock rate", info)
        self.assertIn("lowest level it fits: 3.1", info)
        for name in ("rate.mp4", "rate.mkv"):
            with self.subTest(container=name):
                source = os.path.join(self.dir, name)
                ffmpeg("-framerate", "50", "-i", bare, "-c", "copy", source)
                info = run("--info", source).stdout
                self.assertIn("50 frames/s (container)", info)
                self.assertIn("lowest level it fits: 3.2; declared 3.2: fits", info)
                chosen = run("-l", "auto", "-o", os.path.join(self.dir, "auto-" + name), source)
                self.assertIn("level 3.2 chosen", chosen.stderr)
                below = os.path.join(self.dir, "below-" + name)
                result = run("-l", "3.1", "-o", below, source)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn("needs more than level 3.1 allows (macroblock rate (per second) "
                              "180,000, level 3.1 allows 108,000)", result.stderr)
                check = run("--check", below)
                self.assertEqual(check.returncode, 1, check.stdout)
                self.assertIn("declares level 3.1 and needs more (macroblock rate", check.stdout)

    @only_stavrin
    def test_a_mixed_batch_relabels_the_h264_file_and_leaves_the_mpeg2_one(self):
        mpeg2 = self.copy_of("sample.m2v", SAMPLE)
        h264 = self.copy_of("es.h264")
        result = run("-i", "-l", "4.1", mpeg2, h264)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn(mpeg2, result.stderr)
        self.assertEqual(read(mpeg2), read(SAMPLE))
        self.assert_relabelled(self.made["es.h264"], h264)

    @only_stavrin
    def test_targets_relabel_for_bluray_and_refuse_what_takes_mpeg2_alone(self):
        source = self.made["clip.mkv"]  # High, 4:2:0, level 5.1
        bluray = os.path.join(self.dir, "bluray.mkv")
        dvd = os.path.join(self.dir, "dvd.mkv")
        cases = [  # arguments, exit status, what the output says, the file written
            (["--target", "bluray", source, "-o", bluray], 0, None, bluray),
            (["--check", "--target", "bluray", source], 1,
             "declares level 5.1: Blu-ray takes level 4.1 at most", None),
            (["--check", "--target", "bluray", bluray], 0, None, None),
            (["--target", "dvd", source, "-o", dvd], 1,
             "H.264 video: DVD-Video takes MPEG-2 video alone: nothing written", None),
            (["--check", "--target", "dvd", source], 1, "DVD-Video takes MPEG-2 video alone",
             None),
        ]
        for args, status, said, written in cases:
            with self.subTest(args=args[:3]):
                result = run(*args)
                self.assertEqual(result.returncode, status, result.stdout + result.stderr)
                if said:
                    self.assertIn(said, result.stdout + result.stderr)
                if written:
                    self.assert_relabelled(source, written)
        self.assertFalse(os.path.exists(dvd))
        # What a relabel cannot change is said, and the level is written all the same.
        hd422 = os.path.join(self.dir, "422.h264")
        ffmpeg("-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=0.2", "-pix_fmt",
               "yuv422p", "-c:v", "libx264", "-preset", "ultrafast", "-x264-params",
               "nal-hrd=vbr:vbv-maxrate=45000:vbv-bufsize=45000", "-level:v", "51", hd422)
        result = run("--target", "bluray", hd422, "-o", os.path.join(self.dir, "bd.h264"))
        self.assertEqual(result.returncode, 0, result.stderr)
        for unmet in ("High 4:2:2 profile: Blu-ray takes Main or High",
                      "4:2:2 chroma: Blu-ray takes 4:2:0 only",
                      "an HRD bit rate of 45 Mbit/s: Blu-ray takes at most 40 Mbit/s"):
            self.assertIn(unmet, result.stderr)
        self.assertEqual(sequence_parameter_sets(os.path.join(self.dir, "bd.h264"))[0][1]
                         ["level_idc"], 41)


if __name__ == "__main__":
    unittest.main()
