"""Golden tests of --check and --target: the findings a file gives (one line each, exit 1), the
presets a patch writes and what it warns of. Streams are built here, a container by ffmpeg."""

import json
import os
import shutil
import unittest

from test_stavrin import SAMPLE, Workspace, ffmpeg, run, sequence

MBIT = 2500  # bit_rate units of 400 bit/s in one Mbit/s


def picture(coding_type):
    """A picture header: temporal_reference 0, then picture_coding_type (1 I, 2 P, 3 B)."""
    return bytes([0, 0, 1, 0x00, 0x00, coding_type << 3, 0xFF, 0xF8])


def stream(*parts):
    return b"".join(parts)


def crc32_mpeg(data):
    crc = 0xFFFFFFFF
    for byte in data:
        crc ^= byte << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04C11DB7 if crc & 0x80000000 else crc << 1) & 0xFFFFFFFF
    return crc


def section(table_id, table_id_extension, body, broken=False):
    """A long-form table section with its CRC_32 (a wrong one when `broken`)."""
    head = bytes([table_id, 0xB0 | ((len(body) + 9) >> 8), (len(body) + 9) & 0xFF,
                  table_id_extension >> 8, table_id_extension & 0xFF, 0xC1, 0, 0])
    crc = crc32_mpeg(head + body) ^ (1 if broken else 0)
    return head + body + crc.to_bytes(4, "big")


def transport_stream(video, indications, pmt_every=400):
    """A transport stream: PAT (PID 0), PMT of program 1 (PID 0x1000) naming MPEG-2 video on PID
    0x100 with a video_stream_descriptor, then the video in one PES packet. The tables are sent
    again every `pmt_every` video packets; the PMT says indications[i % len] the i-th time (an int,
    or (int, "broken") for a section whose CRC is wrong)."""
    counters = {}

    def packet(pid, payload, unit_start):
        cc = counters.get(pid, 0)
        counters[pid] = (cc + 1) % 16
        head = bytes([0x47, (0x40 if unit_start else 0) | (pid >> 8), pid & 0xFF, 0x10 | cc])
        return head + payload + b"\xff" * (184 - len(payload))

    pat = section(0x00, 1, bytes([0, 1, 0xF0, 0x00]))

    def pmt(i):
        value = indications[i % len(indications)]
        indication, broken = (value, False) if isinstance(value, int) else (value[0], True)
        descriptor = bytes([0x02, 3, 0x18, indication, 0x5F])  # 25 fps, 4:2:2 chroma
        stream_entry = bytes([0x02, 0xE1, 0x00, 0xF0, len(descriptor)]) + descriptor
        return section(0x02, 1, bytes([0xE1, 0x00, 0xF0, 0x00]) + stream_entry, broken)

    es = bytes([0, 0, 1, 0xE0, 0, 0, 0x80, 0, 0]) + video
    es += bytes(-len(es) % 184)
    out = []
    for n, at in enumerate(range(0, len(es), 184)):
        if n % pmt_every == 0:
            out.append(packet(0, b"\x00" + pat, True))
            out.append(packet(0x1000, b"\x00" + pmt(n // pmt_every), True))
        out.append(packet(0x100, es[at:at + 184], at == 0))
    return b"".join(out)


SD = sequence(0x48)  # 720x576, 25 fps, 4:2:0, 8 Mbit/s
HD_60P = dict(width=1920, height=1080, frame_rate_code=8, bit_rate=80 * MBIT)


class CheckTest(Workspace):
    def check(self, content, *args):
        path = self.file("s.m2v", content)
        return path, run("--check", *args, path)

    def test_findings_of_a_stream(self):
        # (what, stream, options, findings after "s.m2v: "; none: "ok" and exit 0)
        cases = [
            ("fits what it declares", SD * 3, [], []),
            ("extensions that disagree", SD + sequence(0x44) + SD, [],
             ["copies disagree: the sequence extensions disagree: 0x44 Main@High "
              "(1 sequence extension), 0x48 Main@Main (2 sequence extensions)"]),
            ("4:2:2 declared as Main", sequence(0x48, chroma=2), [],
             ["declares 0x48 Main@Main: 4:2:2 chroma is beyond Main profile"]),
            ("HD declared as Main level", sequence(0x48, width=1920, height=1080), [],
             ["declares 0x48 Main@Main: Main level: 1920x1080 > 720x576; "
              "51840000 > 10368000 samples/s"]),
            ("1080p60 at High-P", sequence(0x42, **HD_60P), [], []),
            ("beyond High-P", sequence(0x42, **dict(HD_60P, height=1152)), [],
             ["declares 0x42 Main@High-P: High-P level: 1920x1152 > 1920x1088; "
              "132710400 > 125337600 samples/s"]),
            ("1080p60 at High", sequence(0x44, **HD_60P), [],
             ["declares 0x44 Main@High: High level: 124416000 > 62668800 samples/s"]),
            ("a pair the standard does not define", sequence(0x54), [],
             ["declares 0x54 Simple@High: Simple@High is not defined by the standard"]),
            ("a reserved value", sequence(0x4F), [],
             ["declares 0x4F, a value the standard reserves: nothing to judge it by"]),
            ("no extension", SD[:12] * 2, [],
             ["no sequence extension: it declares no profile and level (MPEG-1, or not "
              "MPEG-2 video)"]),
            # --target: each requirement a finding.
            ("a DVD stream", SD + picture(1) + picture(3), ["--target", "dvd"], []),
            ("DVD, too fast and the wrong size",
             sequence(0x48, height=480, bit_rate=10 * MBIT), ["--target", "dvd"],
             ["720x480 at 25 fps: DVD-Video takes 720x480, 704x480, 352x480 or 352x240 at "
              "29.97 fps; 720x576, 704x576, 352x576 or 352x288 at 25 fps",
              "a bit rate of 10 Mbit/s: DVD-Video takes at most 9.8 Mbit/s"]),
            ("DVD, 4:2:2", sequence(0x85, chroma=2), ["--target", "dvd"],
             ["declares 0x85 4:2:2@Main: DVD-Video takes 0x48 Main@Main",
              "4:2:2 chroma: DVD-Video takes 4:2:0 only"]),
            ("D-10, intra only", sequence(0x85, chroma=2, height=608, bit_rate=50 * MBIT) +
             picture(1) * 3, ["--target", "d10"], []),
            ("D-10 with predicted pictures",
             sequence(0x85, chroma=2, height=608, bit_rate=35 * MBIT) + picture(1) +
             picture(2) + picture(3) * 2, ["--target", "d10"],
             ["a bit rate of 35 Mbit/s: D-10 takes 30, 40 or 50 Mbit/s",
              "3 predicted pictures (P 1, B 2): D-10 takes intra-coded pictures only"]),
            ("XDCAM HD422", sequence(0x82, chroma=2, width=1920, height=1080, bit_rate=50 * MBIT),
             ["--target", "xdcam-hd422"], []),
            ("ATSC, too fast a bit rate", sequence(0x44, bit_rate=20 * MBIT), ["--target", "atsc"],
             ["a bit rate of 20 Mbit/s: ATSC takes at most 19.4 Mbit/s"]),
            # A rate the stream does not state is no finding where only the most is set.
            ("DVD, a bit rate not stated", sequence(0x48, bit_rate=0x3FFFF), ["--target", "dvd"],
             ["note: the bit rate is not stated (variable): not judged against DVD-Video's at "
              "most 9.8 Mbit/s"]),
            ("D-10, a bit rate not stated", sequence(0x85, chroma=2, height=608, bit_rate=0x3FFFF) +
             picture(1), ["--target", "d10"],
             ["a variable bit rate: D-10 takes 30, 40 or 50 Mbit/s"]),
            ("Blu-ray takes either level", sequence(0x48) + sequence(0x44),
             ["--target", "bluray"],
             ["copies disagree: the sequence extensions disagree: 0x44 Main@High "
              "(1 sequence extension), 0x48 Main@Main (1 sequence extension)"]),
        ]
        for what, content, options, findings in cases:
            with self.subTest(what):
                path, result = self.check(content, *options)
                self.assertEqual(result.stderr, "")
                failing = [f for f in findings if not f.startswith("note: ")]
                self.assertEqual(result.returncode, 1 if failing else 0)
                expected = ([] if failing else [path + ": ok"]) + [path + ": " + f for f in findings]
                self.assertEqual(result.stdout.splitlines(), expected)

    def test_json_batch_and_a_file_that_cannot_be_read(self):
        good = self.file("good.m2v", SD)
        bad = self.file("bad.m2v", sequence(0x48, chroma=2))
        missing = os.path.join(self.dir, "missing.m2v")
        result = run("--check", "--json", good, missing, bad)
        self.assertEqual(result.returncode, 1)
        self.assertIn("cannot open " + missing, result.stderr)
        files = json.loads(result.stdout)["files"]
        self.assertEqual(files[0], {"path": good, "ok": True, "findings": [], "notes": []})
        self.assertEqual(files[1]["path"], missing)
        self.assertIn("error", files[1])
        self.assertEqual(files[2], {"path": bad, "ok": False, "findings": [
            {"stream": None,
             "finding": "declares 0x48 Main@Main: 4:2:2 chroma is beyond Main profile"}], "notes": []})
        # Quiet says nothing of a file that passes; a file that cannot be read fails alone.
        self.assertEqual(run("--check", "-q", good).stdout, "")
        self.assertEqual(run("--check", good, missing).returncode, 1)
        self.assertEqual(sorted(os.listdir(self.dir)), ["bad.m2v", "good.m2v"])

    @unittest.skipUnless(shutil.which("ffmpeg"), "needs ffmpeg")
    def test_a_container_names_each_video_stream(self):
        path = os.path.join(self.dir, "clip.ts")
        ffmpeg("-fflags", "+genpts", "-r", "25", "-i", SAMPLE, "-c:v", "copy", "-f", "mpegts", path)
        self.assertEqual(run("--check", path).stdout, path + ": ok\n")
        result = run("--check", "--target", "dvd", path)
        self.assertEqual(result.returncode, 1)
        self.assertIn(path + ": PID 0x100: 4:2:2 chroma: DVD-Video takes 4:2:0 only\n",
                      result.stdout)
        # The report of the stream says its copies agree.
        report = json.loads(run("--info", "--json", path).stdout)["files"][0]
        [video] = [s for s in report["container"]["streams"] if s["video"]]
        self.assertEqual(video["report"]["copiesAgree"], True)
        self.assertEqual(video["report"]["disagreements"], [])

    def test_the_copies_a_transport_stream_holds(self):
        with open(SAMPLE, "rb") as f:
            video = f.read()  # 4:2:2@Main, 0x85
        pmt = "PMT of program 1 (PID 0x1000)"
        # 10 PMTs, the i-th in packet 402 i + 1, its indication 25 bytes into the packet.
        cases = [
            ("every copy agrees", [0x85], []),
            ("one left at the old value", [0x85, 0x85, 0x48],
             [pmt + ": 0x48 Main@Main, 3 times from offset 151,365; "
              "the sequence extensions say 0x85 4:2:2@Main"]),
            ("a table with a wrong CRC", [0x85, (0x48, "broken")],
             [pmt + ": 0x48 Main@Main, 5 times from offset 75,789 (its check was wrong: a patch "
              "leaves it alone); the sequence extensions say 0x85 4:2:2@Main"]),
        ]
        for what, indications, disagreements in cases:
            with self.subTest(what):
                path = self.file("clip.ts", transport_stream(video, indications))
                result = run("--check", path)
                self.assertEqual(result.stdout.splitlines(),
                                 [path + ": PID 0x100: copies disagree: " + d
                                  for d in disagreements] or [path + ": ok"])
                self.assertEqual(result.returncode, 1 if disagreements else 0)
                _, report = self.info(path)
                [video_stream] = [s for s in report["files"][0]["container"]["streams"]
                                  if s["video"]]
                copies = video_stream["report"]["containerCopies"]
                self.assertEqual(sum(c["repetitions"] for c in copies), 10)
                self.assertEqual({c["place"] for c in copies}, {pmt})
                self.assertEqual(video_stream["report"]["disagreements"], disagreements)
                text = run("--info", path).stdout
                self.assertIn("  copies               " +
                              ("disagree: " if disagreements else "agree"), text)


class TargetPatchTest(Workspace):
    def test_a_patch_writes_the_preset_and_warns_of_what_a_relabel_cannot_fix(self):
        hd = dict(width=1920, height=1080)
        # (target, stream, the code written, warnings after "stavrin: warning: s.m2v for ")
        cases = [
            ("dvd", sequence(0x85, chroma=2), 0x48,
             ["DVD-Video: 4:2:2 chroma: DVD-Video takes 4:2:0 only"]),
            ("xdcam-hd422", sequence(0x48, **hd, bit_rate=50 * MBIT), 0x82,
             ["XDCAM HD422: 4:2:0 chroma: XDCAM HD422 takes 4:2:2 only"]),
            ("bluray", SD, 0x48, []),
            ("bluray", sequence(0x48, **hd), 0x44, []),
            ("atsc", SD, 0x44, []),
        ]
        for target, content, code, warnings in cases:
            with self.subTest(target=target, code=hex(code)):
                source = self.file("s.m2v", content)
                result = run("--target", target, "-f", "-o", "out.m2v", source, cwd=self.dir)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stderr.splitlines(), [
                    "stavrin: warning: " + source + " for " + w +
                    "; a relabel cannot fix this, patching anyway" for w in warnings])
                _, report = self.info(os.path.join(self.dir, "out.m2v"))
                self.assertEqual([e["indication"] for e in report["files"][0]["profileAndLevel"]],
                                 ["0x%02X" % code])

    def test_target_excludes_the_options_that_set_the_code(self):
        source = self.file("s.m2v", SD)
        for args, text in [
            (["--target", "dvd", "-p", "main"], "--target sets the profile and level itself"),
            (["--target", "dvd", "--code", "0x48"], "--target sets the profile and level itself"),
            (["--target", "dvd", "--info"], "--target goes with a patch or --check"),
            (["--target", "vhs"], "--target: vhs not in {dvd,xdcam-hd422,d10,atsc,bluray}"),
            (["--check", "-o", "out.m2v"], "--check writes nothing"),
            (["--check", "--info"], "--check and --info exclude each other"),
        ]:
            with self.subTest(args=args):
                result = run(*args, source)
                self.assertEqual(result.returncode, 2)
                self.assertIn(text, result.stderr)
                self.assertEqual(sorted(os.listdir(self.dir)), ["s.m2v"])


if __name__ == "__main__":
    unittest.main()
