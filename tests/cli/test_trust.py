"""Golden tests of what lets a user trust a patch and run it over many files: any code, the
lowest level that fits, verify, the undo journal, pipes and parallel jobs. Run by ctest with
STAVRIN and STAVRIN_SAMPLES in the environment."""

import os
import shutil
import signal
import subprocess
import time
import unittest

from test_stavrin import STAVRIN, Workspace, run, sequence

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
        self.assertTrue(journal.startswith("stavrin undo journal 1\n"))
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
