"""Golden tests of what lets a user trust a patch and run it over many files: any code, the
lowest level that fits, verify, the undo journal, pipes and parallel jobs. Run by ctest with
STAVRIN and STAVRIN_SAMPLES in the environment."""

import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from test_stavrin import STAVRIN, TRACED_ENV, Workspace, run, sequence

FFMPEG = shutil.which("ffmpeg")
FFPROBE = shutil.which("ffprobe")


def extension_codes(data):
    """The profile_and_level_indication of every sequence extension, in order."""
    codes, at = [], data.find(b"\x00\x00\x01\xb5")
    while at >= 0:
        if data[at + 4] >> 4 == 1:
            codes.append(((data[at + 4] & 0xF) << 4) | (data[at + 5] >> 4))
        at = data.find(b"\x00\x00\x01\xb5", at + 4)
    return codes


def encode(path, size, frames=2):
    subprocess.run([FFMPEG, "-v", "error", "-y", "-f", "lavfi", "-i",
                    f"testsrc=size={size}:rate=25", "-frames:v", str(frames), "-c:v",
                    "mpeg2video", "-b:v", "8M", "-f", "mpeg2video", path], check=True, timeout=120)


class TrustUsageTest(Workspace):
    def test_option_combinations(self):
        """Arguments, exit status, a text the message holds; usage errors write nothing."""
        cases = [
            (["--code", "0x85", "-p", "main", "in.m2v"], 2, "exclude each other"),
            (["--code", "0x85", "-l", "auto", "in.m2v"], 2, "exclude each other"),
            (["--code", "0x81", "in.m2v"], 2, "0x81 is a value the standard reserves"),
            (["--code", "0x4F", "in.m2v"], 2, "reserves"),
            (["--code", "256", "in.m2v"], 2, "not a number from 0 to 255"),
            (["--code", "0x", "in.m2v"], 2, "not a number"),
            (["--force-code", "in.m2v"], 2, "--force-code goes with --code"),
            (["-i", "-"], 2, "--in-place cannot rewrite standard input"),
            (["-", "in.m2v"], 2, "must be the only SOURCE"),
            (["-l", "auto", "-"], 2, "not from standard input"),
            (["--verify", "-o", "-", "in.m2v"], 2, "--verify reads both files again"),
            (["--journal", "j.txt", "in.m2v"], 2, "it needs --in-place"),
            (["--undo", "j.txt", "in.m2v"], 2, "--undo takes its journal only"),
            (["--undo", "j.txt", "-i"], 2, "--undo takes its journal only"),
            (["-j", "0", "in.m2v"], 2, "--jobs"),
            (["--info", "--verify", "in.m2v"], 2, "--info writes nothing"),
            (["--dry-run", "-l", "high", "in.m2v"], 0,
             "in.m2v: would rewrite 4 of 4 sequence extensions: 0x85 (4:2:2@Main) x 4 -> "
             "0x44 (Main@High)\n"),
            (["--dry-run", "--code", "133", "in.m2v"], 0,
             "in.m2v: would change nothing: its 4 sequence extensions already declare "
             "0x85 (4:2:2@Main)\n"),
            (["--dry-run", "-i", "--journal", "j.txt", "in.m2v"], 0, "would rewrite 4 of 4"),
            (["--undo", "missing.txt"], 1, "missing.txt: could not be read"),
            (["--undo", "in.m2v"], 1, "in.m2v line 1: not a stavrin undo journal; nothing undone"),
        ]
        self.sample_copy()
        original = self.read("in.m2v")
        for args, status, text in cases:
            with self.subTest(args=args):
                result = run(*args, cwd=self.dir)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(text, result.stderr)
                self.assertEqual(sorted(os.listdir(self.dir)), ["in.m2v"])
                self.assertEqual(self.read("in.m2v"), original)

    def test_one_sequence_extension_is_counted_in_the_singular(self):
        self.file("one.m2v", sequence(0x48))
        for args, text in [
                (["--dry-run", "one.m2v"], "stavrin: one.m2v: would change nothing: its 1 "
                 "sequence extension already declares 0x48 (Main@Main)\n"),
                (["--verify", "-o", "out.m2v", "one.m2v"], "stavrin: out.m2v: verified (1 "
                 "sequence extension declares 0x48 (Main@Main))\n")]:
            with self.subTest(args=args):
                result = run(*args, cwd=self.dir)
                self.assertEqual((result.returncode, result.stderr), (0, text))

    def test_dry_run_fails_where_the_run_would(self):
        self.sample_copy()
        self.file("old.m2v", b"keep me")
        os.mkdir(os.path.join(self.dir, "folder"))
        cases = [
            (["-o", "old.m2v", "in.m2v"],
             "old.m2v already exists; not overwritten (use -f to overwrite)"),
            (["-o", "missing/out.m2v", "in.m2v"],
             "cannot create missing/out.m2v: No such file or directory"),
            (["-o", "folder", "in.m2v"], "cannot create folder: Is a directory"),
            (["-f", "-o", "in.m2v", "in.m2v"], "in.m2v is the source itself; not overwritten"),
            (["-i", "/dev/zero"], "cannot patch /dev/zero in place: not a regular file"),
            (["-i", "--journal", "old.m2v", "in.m2v"],
             "old.m2v already exists; not overwritten (use -f to overwrite)"),
            (["-i", "-f", "--journal", "in.m2v", "in.m2v"],
             "in.m2v is a SOURCE itself: no place for the undo journal; nothing written"),
        ]
        if os.geteuid() != 0:  # permissions do not bind root
            os.mkdir(os.path.join(self.dir, "locked"), 0o555)
            self.file("readonly.m2v", sequence(0x85, chroma=2))
            os.chmod(os.path.join(self.dir, "readonly.m2v"), 0o444)
            cases += [(["-o", "locked/out.m2v", "in.m2v"],
                       "cannot create locked/out.m2v: Permission denied"),
                      (["-i", "readonly.m2v"], "cannot open readonly.m2v: Permission denied")]
        before = sorted(os.listdir(self.dir))
        for args, text in cases:
            with self.subTest(args=args):
                result = run("--dry-run", *args, cwd=self.dir)
                # Said as the run would say it, and without the warning of a patch going ahead.
                self.assertEqual((result.returncode, result.stderr),
                                 (1, "stavrin: a run would fail: " + text + "\n"))
                self.assertEqual(sorted(os.listdir(self.dir)), before)
                self.assertEqual(os.listdir(os.path.join(self.dir, "folder")), [])
        forced = run("--dry-run", "-f", "-o", "old.m2v", "in.m2v", cwd=self.dir)
        self.assertEqual(forced.returncode, 0, forced.stderr)
        self.assertIn("Main profile); would patch anyway\nstavrin: in.m2v: would rewrite 4 of 4 ",
                      forced.stderr)
        self.assertEqual((sorted(os.listdir(self.dir)), self.read("old.m2v")), (before, b"keep me"))

    def test_dry_run_ends_as_the_run_would_where_only_the_patch_can_tell(self):
        # A program stream whose PES headers carry a CRC of the packet before (a patch of an
        # extension there is refused once the stream is read), and a stream with no sequence
        # extension at all (nothing to patch).
        pack = bytes([0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 0x01, 0x89, 0xC3, 0xF8])
        video = sequence(0x48) * 4 + bytes([0, 0, 1, 0xB7])
        crc_stream = b""
        for at in range(0, len(video), 30):
            header = bytes([0x80, 0x02, 2, 0x12, 0x34])  # PES_CRC_flag, the CRC after
            payload = video[at:at + 30]
            crc_stream += (pack + bytes([0, 0, 1, 0xE0]) +
                           (len(header) + len(payload)).to_bytes(2, "big") + header + payload)
        crc_stream += bytes([0, 0, 1, 0xB9])
        for name, content in [("crc.mpg", crc_stream), ("bare.m2v", sequence()[:12] * 3)]:
            with self.subTest(name=name):
                self.file(name, content)
                dry = run("--dry-run", "-i", "-l", "high", name, cwd=self.dir)
                self.assertEqual(self.read(name), content)
                real = run("-i", "-l", "high", name, cwd=self.dir)
                self.assertEqual((real.returncode, self.read(name)), (1, content), real.stderr)
                said = real.stderr.splitlines()[0].removeprefix("stavrin: ")
                self.assertEqual((dry.returncode, dry.stderr),
                                 (1, "stavrin: a run would fail: " + said + "\n"))

    def test_reserved_code_is_written_with_force_code(self):
        source = self.sample_copy()
        result = run("--code", "0x81", "--force-code", "--verify", source)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(set(extension_codes(self.read("in.m2v.patched.m2v"))), {0x81})


class TrustPatchTest(Workspace):
    def test_round_trip_from_4_2_2_and_back_by_code_and_by_undo(self):
        source = self.sample_copy()
        original = self.read("in.m2v")
        self.assertEqual(set(extension_codes(original)), {0x85})
        down = run("-q", "-p", "main", "-l", "main", "-o", "main.m2v", "--verify", source,
                   cwd=self.dir)
        self.assertEqual(down.returncode, 0, down.stderr)
        back = run("--code", "0x85", "-o", "back.m2v", "--verify", "main.m2v", cwd=self.dir)
        self.assertEqual(back.returncode, 0, back.stderr)
        self.assertIn("stavrin: back.m2v: verified (4 sequence extensions declare 0x85 "
                      "(4:2:2@Main))\n", back.stderr)
        self.assertEqual(self.read("back.m2v"), original)

        result = run("-i", "-q", "--code", "0x48", "--journal", "undo.txt", "--verify", source,
                     cwd=self.dir)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.read("in.m2v"), self.read("main.m2v"))
        journal = self.read("undo.txt").decode()
        self.assertTrue(journal.startswith("stavrin undo journal 2\n"))
        self.assertIn(" " + source + "\n16 185c 148c\n", journal)
        # The journal names its files by absolute paths: it works from any folder.
        undo = run("--undo", os.path.join(self.dir, "undo.txt"), cwd="/")
        self.assertEqual((undo.returncode, undo.stderr),
                         (0, "stavrin: " + os.path.join(self.dir, "undo.txt") +
                          ": 4 changes put back in 1 file\n"))
        self.assertEqual(self.read("in.m2v"), original)

    def test_undo_refuses_a_file_changed_since_and_writes_nothing(self):
        first, second = self.sample_copy("a.m2v"), self.sample_copy("b.m2v")
        self.assertEqual(run("-q", "-i", "--journal", "undo.txt", first, second,
                             cwd=self.dir).returncode, 0)
        patched = self.read("a.m2v")
        changed = bytearray(self.read("b.m2v"))
        changed[17] = 0x4A  # the level of its first extension, rewritten by hand
        self.file("b.m2v", bytes(changed))
        result = run("--undo", "undo.txt", cwd=self.dir)
        self.assertEqual((result.returncode, result.stderr),
                         (1, "stavrin: " + second + " changed since: byte 16 holds 0x144A, not "
                          "0x148C as the patch wrote; nothing undone\n"))
        self.assertEqual(self.read("a.m2v"), patched)
        self.assertEqual(self.read("b.m2v"), bytes(changed))
        exists = run("-i", "--journal", "undo.txt", first, cwd=self.dir)
        self.assertEqual(exists.returncode, 1)
        self.assertIn("undo.txt already exists; not overwritten (use -f to overwrite)",
                      exists.stderr)

    def test_journal_of_a_killed_run_still_restores(self):
        # Many files, each with many sequence extensions, so that the kill falls mid-run.
        stream = (sequence(0x85, chroma=2) + b"\x55" * 200) * 4000
        names = [f"clip{i:02}.m2v" for i in range(40)]
        for name in names:
            self.file(name, stream)
        journal = os.path.join(self.dir, "undo.txt")
        process = subprocess.Popen([STAVRIN, "-q", "-i", "--journal", journal, *names],
                                   cwd=self.dir, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and process.poll() is None:
            if os.path.exists(journal) and open(journal, "rb").read().count(b"\nfile ") >= 3:
                break
            time.sleep(0.001)
        process.send_signal(signal.SIGKILL)
        process.wait(timeout=30)
        touched = [n for n in names if self.read(n) != stream]
        self.assertTrue(touched, "killed before anything was patched")
        undo = run("--undo", journal, cwd=self.dir)
        self.assertEqual(undo.returncode, 0, undo.stderr)
        for name in names:
            self.assertEqual(self.read(name), stream, name)

    def test_level_auto_takes_the_lowest_that_fits(self):
        source = self.sample_copy()
        result = run("-l", "auto", "-o", "auto.m2v", source, cwd=self.dir)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("stavrin: " + source + ": -l auto chose Main (lower levels do not fit: Low: "
                      "720x576 > 352x288, 10368000 > 3041280 samples/s, VBV 1835008 > 475136 "
                      "bits)\n", result.stderr)
        self.assertEqual(set(extension_codes(self.read("auto.m2v"))), {0x48})
        high = run("-q", "-p", "high", "-l", "auto", "-o", "high.m2v", source, cwd=self.dir)
        self.assertEqual(high.returncode, 0, high.stderr)
        self.assertEqual(set(extension_codes(self.read("high.m2v"))), {0x18})

    def test_journal_that_names_a_source_is_refused_even_with_force(self):
        def same(d):
            return "a.m2v"

        def hard_link(d):
            os.link(os.path.join(d, "a.m2v"), os.path.join(d, "j.txt"))
            return "j.txt"

        def symbolic_link(d):
            os.symlink("a.m2v", os.path.join(d, "j.txt"))
            return "j.txt"

        def other_source(d):
            return "b.m2v"

        for make in (same, hard_link, symbolic_link, other_source):
            for force in ([], ["-f"]):
                with self.subTest(journal=make.__name__, force=force), \
                        tempfile.TemporaryDirectory() as d:
                    shutil.copy(self.sample_copy(), os.path.join(d, "a.m2v"))
                    shutil.copy(os.path.join(d, "a.m2v"), os.path.join(d, "b.m2v"))
                    journal = make(d)
                    listing = sorted(os.listdir(d))
                    original = open(os.path.join(d, "a.m2v"), "rb").read()
                    result = run("-i", *force, "--journal", journal, "a.m2v", "b.m2v", cwd=d)
                    self.assertEqual(result.returncode, 1, result.stderr)
                    self.assertIn("itself: no place for the undo journal; nothing written",
                                  result.stderr)
                    self.assertNotIn("use -f", result.stderr)
                    self.assertEqual(sorted(os.listdir(d)), listing)
                    for name in ("a.m2v", "b.m2v"):
                        self.assertEqual(open(os.path.join(d, name), "rb").read(), original)

    def test_one_file_named_twice_is_patched_once(self):
        cases = [
            (["-i", "--journal", "undo.txt", "-j", "2"], ["a.m2v", "./a.m2v"]),
            (["-i", "--journal", "undo.txt"], ["a.m2v", "a.m2v"]),
            (["-i", "--journal", "undo.txt", "-j", "2"], ["a.m2v", "link.m2v"]),
            (["-j", "2"], ["a.m2v", "./a.m2v"]),
        ]
        original = open(self.sample_copy(), "rb").read()
        for options, names in cases:
            with self.subTest(options=options, names=names), tempfile.TemporaryDirectory() as d:
                with open(os.path.join(d, "a.m2v"), "wb") as f:
                    f.write(original)
                os.link(os.path.join(d, "a.m2v"), os.path.join(d, "link.m2v"))
                result = run(*options, *names, cwd=d)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn(f"stavrin: {names[1]} is {names[0]} again: patched once\n",
                              result.stderr)
                if "-i" in options:
                    self.assertEqual(set(extension_codes(open(os.path.join(d, "a.m2v"),
                                                              "rb").read())), {0x48})
                    undo = run("--undo", "undo.txt", cwd=d)
                    self.assertEqual(undo.returncode, 0, undo.stderr)
                    self.assertEqual(open(os.path.join(d, "a.m2v"), "rb").read(), original)
                else:
                    self.assertEqual(sorted(os.listdir(d)),
                                     ["a.m2v", "a.m2v.patched.m2v", "link.m2v"])

    def test_undo_says_how_the_journal_ends(self):
        """A second undo, a journal cut short by a stop or by a cut of its own."""
        source = self.sample_copy()
        original = self.read("in.m2v")
        self.assertEqual(run("-q", "-i", "--journal", "undo.txt", source, cwd=self.dir).returncode,
                         0)
        patched, journal = self.read("in.m2v"), self.read("undo.txt")
        self.assertTrue(journal.endswith(b"\nend\n"), journal)
        undo = run("--undo", "undo.txt", cwd=self.dir)
        self.assertEqual((undo.returncode, undo.stderr),
                         (0, "stavrin: undo.txt: 4 changes put back in 1 file\n"))
        again = run("--undo", "undo.txt", cwd=self.dir)
        self.assertEqual((again.returncode, again.stderr),
                         (0, "stavrin: undo.txt: already undone: its 4 changes hold the old "
                          "bytes\n"))
        self.assertEqual(self.read("in.m2v"), original)

        lines = journal.decode().splitlines(keepends=True)
        block = next(i for i, line in enumerate(lines) if line.startswith("file "))
        cuts = [
            # What a run killed between two files leaves: every written change is named.
            ("".join(lines[:-1]), 0, "4 changes put back in 1 file; the journal ends before its "
             "run did (stopped): it names every change written"),
            # Cut inside the block: a change is lost.
            ("".join(lines[:-2]), 1, "3 changes put back in 1 file; the journal was cut short: "
             "changes it lost are not put back"),
            ("".join(lines[:-2]) + lines[-2][:5], 1, "3 changes put back in 1 file; the journal "
             "was cut short"),
            # Cut inside the block, which was never written: killed while writing it.
            ("".join(lines[:block + 1]), 0, "0 changes put back in 0 files; the journal ends "
             "before its run did"),
        ]
        for text, status, said in cuts:
            with self.subTest(text=text):
                self.file("in.m2v", patched)
                self.file("cut.txt", text.encode())
                result = run("--undo", "cut.txt", cwd=self.dir)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn("stavrin: cut.txt: " + said, result.stderr)

    def test_failed_run_leaves_no_empty_journal(self):
        self.file("none.m2v", b"\x00" * 100)
        self.sample_copy("done.m2v")
        failed = run("-i", "--journal", "undo.txt", "none.m2v", cwd=self.dir)
        self.assertEqual(failed.returncode, 1)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "undo.txt")))
        # A journal that records a change is kept, though another file failed.
        partly = run("-i", "--journal", "undo.txt", "none.m2v", "done.m2v", cwd=self.dir)
        self.assertEqual(partly.returncode, 1)
        self.assertIn(b"\nend\n", self.read("undo.txt"))
        # Nothing to change and no failure: the journal stays, and undoes nothing.
        same = run("-i", "-f", "--journal", "undo.txt", "done.m2v", cwd=self.dir)
        self.assertEqual(same.returncode, 0, same.stderr)
        self.assertTrue(os.path.exists(os.path.join(self.dir, "undo.txt")))

    @unittest.skipUnless(shutil.which("strace"), "needs strace")
    def test_copy_that_fails_verify_never_takes_the_name(self):
        source = self.sample_copy()
        for force in ([], ["-f"]):
            with self.subTest(force=force):
                if force:
                    self.file("out.m2v", b"old")
                # The copy is held for a while just after its hidden name is given; a byte of it
                # changes meanwhile, as a failing disk might change it.
                process = subprocess.Popen(
                    ["strace", "-f", "-qq", "-o", os.devnull, "-e", "trace=linkat",
                     "-e", "inject=linkat:delay_exit=1500000", STAVRIN, "-q", *force,
                     "--verify", "-o", "out.m2v", source],
                    cwd=self.dir, stderr=subprocess.PIPE, text=True, env=TRACED_ENV)
                deadline = time.monotonic() + 30
                hidden = []
                while not hidden and time.monotonic() < deadline and process.poll() is None:
                    hidden = [n for n in os.listdir(self.dir) if n.startswith(".out.m2v.")]
                    time.sleep(0.01)
                self.assertTrue(hidden, "no hidden copy")
                with open(os.path.join(self.dir, hidden[0]), "r+b") as f:
                    f.seek(100)
                    f.write(b"\xee")
                stderr = process.communicate(timeout=60)[1]
                self.assertEqual(process.returncode, 1, stderr)
                self.assertIn("out.m2v: verify failed: byte 100 holds 0xEE where", stderr)
                self.assertEqual(sorted(os.listdir(self.dir)),
                                 ["in.m2v", "out.m2v"] if force else ["in.m2v"])
                if force:
                    self.assertEqual(self.read("out.m2v"), b"old")

    def test_level_auto_judges_a_format_far_into_the_stream(self):
        # 1080 lines more than a MiB after an SD start.
        self.file("two.m2v", sequence(0x48) + b"\x55" * (1 << 21) +
                  sequence(0x48, width=1920, height=1080))
        result = run("-l", "auto", "-o", "auto.m2v", "two.m2v", cwd=self.dir)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("two.m2v: -l auto chose High (lower levels do not fit: ", result.stderr)
        self.assertEqual(extension_codes(self.read("auto.m2v")), [0x44, 0x44])

    @unittest.skipUnless(FFMPEG, "needs ffmpeg")
    def test_level_auto_on_encoded_1080_and_4k_streams(self):
        hd, uhd = os.path.join(self.dir, "hd.m2v"), os.path.join(self.dir, "uhd.m2v")
        encode(hd, "1920x1080")
        encode(uhd, "3840x2160")
        result = run("-l", "auto", "-o", "hd-auto.m2v", hd, cwd=self.dir)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(": -l auto chose High (lower levels do not fit: ", result.stderr)
        self.assertIn("High 1440: 1920x1080 > 1440x1152", result.stderr)
        self.assertEqual(set(extension_codes(self.read("hd-auto.m2v"))), {0x44})
        beyond = run("-l", "auto", "-o", "uhd-auto.m2v", uhd, cwd=self.dir)
        self.assertEqual(beyond.returncode, 1)
        self.assertIn("uhd.m2v: no level of Main profile fits the stream (", beyond.stderr)
        self.assertIn("High: 3840x2160 > 1920x1152", beyond.stderr)
        self.assertIn("); nothing written\n", beyond.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "uhd-auto.m2v")))

    @unittest.skipUnless(FFMPEG and FFPROBE, "needs ffmpeg and ffprobe")
    def test_level_auto_chooses_for_each_stream_of_a_container(self):
        # An SD and an HD video stream side by side: each keeps the lowest level it fits.
        source = os.path.join(self.dir, "two.ts")
        subprocess.run([FFMPEG, "-v", "error", "-f", "lavfi", "-i", "testsrc=size=720x576:rate=25",
                        "-f", "lavfi", "-i", "testsrc=size=1920x1080:rate=25", "-map", "0:v",
                        "-map", "1:v", "-frames:v", "3", "-c:v", "mpeg2video", "-f", "mpegts",
                        source], check=True, timeout=120)
        for args in (["--dry-run"], ["--verify", "-o", "auto.ts"]):
            with self.subTest(args=args):
                result = run("-l", "auto", *args, "two.ts", cwd=self.dir)
                self.assertEqual(result.returncode, 0, result.stderr)
                chosen = re.findall(r"two\.ts: PID (0x[0-9A-F]+): -l auto chose ([A-Za-z0-9 ]+) \(",
                                    result.stderr)
                self.assertEqual(sorted(level for _, level in chosen), ["High", "Main"],
                                 result.stderr)
        self.assertIn("verified", result.stderr)
        probe = subprocess.run([FFPROBE, "-v", "error", "-show_entries", "stream=width,level",
                                "-of", "csv=p=0", os.path.join(self.dir, "auto.ts")],
                               capture_output=True, text=True, check=True).stdout.split()
        self.assertEqual(sorted({line.strip(",") for line in probe}), ["1920,4", "720,8"])

    @unittest.skipUnless(FFMPEG and FFPROBE, "needs ffmpeg and ffprobe")
    def test_pipe_from_ffmpeg_through_stavrin_to_ffprobe(self):
        encoder = subprocess.Popen(
            [FFMPEG, "-v", "error", "-f", "lavfi", "-i", "testsrc=size=720x576:rate=25",
             "-frames:v", "5", "-c:v", "mpeg2video", "-f", "mpeg2video", "-"],
            stdout=subprocess.PIPE)
        patcher = subprocess.Popen([STAVRIN, "-p", "main", "-l", "high", "-", "-o", "-"],
                                   stdin=encoder.stdout, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        encoder.stdout.close()
        probe = subprocess.run([FFPROBE, "-v", "error", "-show_entries", "stream=profile,level",
                                "-of", "default=noprint_wrappers=1", "-"],
                               stdin=patcher.stdout, capture_output=True, text=True, timeout=60)
        patcher.stdout.close()
        self.assertEqual(patcher.wait(timeout=60), 0, patcher.stderr.read())
        self.assertEqual(encoder.wait(timeout=60), 0)
        self.assertEqual(probe.stdout.split(), ["profile=Main", "level=4"])

    def test_parallel_jobs_keep_each_message_whole_and_in_order(self):
        names = []
        for i in range(7):
            names.append(f"c{i}.m2v")
            if i == 3:
                self.file(names[-1], sequence(0x48) + b"\x00\x00\x01\xba" + sequence(0x48))
            else:
                self.sample_copy(names[-1])
        result = run("-j", "4", "-l", "high", "--verify", *names, cwd=self.dir)
        self.assertEqual(result.returncode, 1)
        expected = []
        for i, name in enumerate(names):
            if i == 3:
                # Refused before its copy took a name: nothing to remove.
                expected.append(f"stavrin: c3.m2v: a pack start code at offset "
                                f"{len(sequence(0x48))}: a program stream, not an "
                                "elementary stream")
            else:
                expected += [
                    f"stavrin: warning: {name} needs more than Main@High allows (4:2:2 chroma "
                    "is beyond Main profile); patching anyway",
                    f"stavrin: {name}.patched.m2v: verified (4 sequence extensions declare 0x44 "
                    "(Main@High))"]
        self.assertEqual(result.stderr.splitlines(), expected)
        serial = run("-l", "high", "--verify", "-f", *names, cwd=self.dir)
        self.assertEqual((serial.returncode, serial.stderr), (1, result.stderr))


if __name__ == "__main__":
    unittest.main()
