"""Golden tests of the stavrin program as a user meets it: exit statuses, what it prints, and
what it leaves on disk. Run by ctest with STAVRIN (the program) and STAVRIN_SAMPLES (the folder
of real streams) in the environment."""

import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest
import zlib

STAVRIN = os.environ["STAVRIN"]
SAMPLE = os.path.join(os.environ["STAVRIN_SAMPLES"], "sample-422.m2v")

# LeakSanitizer cannot run under strace (a sanitized build's leak check would fail the run).
TRACED_ENV = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")

WARNING_422 = ("stavrin: warning: {} needs more than Main@Main allows "
               "(4:2:2 chroma is beyond Main profile); patching anyway\n")


def sequence(indication=0x48, chroma=1, width=720, height=576, frame_rate_code=3,
             bit_rate=20000):
    """A sequence header and a sequence extension: by default 25 fps, 4:3, 8 Mbit/s (units of
    400 bit/s; 0x3FFFF says variable), 224 kB VBV buffer."""
    vbv = 112  # units of 16384 bits
    header = bytes([0, 0, 1, 0xB3, width >> 4, ((width & 0xF) << 4) | (height >> 8), height & 0xFF,
                    0x20 | frame_rate_code, bit_rate >> 10, (bit_rate >> 2) & 0xFF,
                    ((bit_rate & 3) << 6) | 0x20 | (vbv >> 5), (vbv & 0x1F) << 3])
    extension = bytes([0, 0, 1, 0xB5, 0x10 | (indication >> 4),
                       ((indication & 0xF) << 4) | 0x08 | (chroma << 1), 0x00, 0x01, 0x00, 0x00])
    return header + extension


def run(*args, cwd=None):
    return subprocess.run([STAVRIN, *args], cwd=cwd, capture_output=True, text=True, timeout=60)


def run_on_terminal(*args):
    """Exit status and standard error of a run whose standard error is a terminal, where the
    summary of each file is written."""
    controller, terminal = os.openpty()
    process = subprocess.Popen([STAVRIN, *args], stderr=terminal)
    os.close(terminal)
    shown = b""
    while True:
        try:
            chunk = os.read(controller, 65536)
        except OSError:
            break
        if not chunk:
            break
        shown += chunk
    os.close(controller)
    return process.wait(timeout=60), shown.decode(errors="replace")


class Workspace(unittest.TestCase):
    def setUp(self):
        self._dir = tempfile.TemporaryDirectory()
        self.dir = self._dir.name

    def tearDown(self):
        self._dir.cleanup()

    def file(self, name, content):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.write(content)
        return path

    def read(self, name):
        with open(os.path.join(self.dir, name), "rb") as f:
            return f.read()

    def sample_copy(self, name="in.m2v"):
        with open(SAMPLE, "rb") as f:
            return self.file(name, f.read())

    def info(self, *paths):
        result = run("--info", "--json", *paths)
        return result, json.loads(result.stdout)


class UsageTest(Workspace):
    def test_usage_errors_exit_2_and_write_nothing(self):
        cases = [
            ([], "SOURCE is required"),
            (["-p", "extreme", "in.m2v"], "--profile"),
            (["-l", "medium", "in.m2v"], "--level"),
            (["-i", "-o", "out.m2v", "in.m2v"], "exclude each other"),
            (["--json", "in.m2v"], "--json goes with --info"),
            (["--info", "-i", "in.m2v"], "--info writes nothing"),
            (["-o", "out.m2v", "in.m2v", "in.m2v"], "one SOURCE only"),
            (["--bogus", "in.m2v"], "--bogus"),
            (["-zzz"], "-zzz"),  # an unknown option alone is named, not a missing SOURCE
            (["--pid", "abc", "in.m2v"], "--pid: 'abc' is not a number"),
            (["--pid", "0x2000", "in.m2v"], "--pid: Value 0x2000 not in range 0 to 8191"),
            # What was typed comes back printable, never as raw control bytes.
            (["--format", "bo\x1bgus\x01", "in.m2v"],
             "--format: bo\\x1bgus\\x01 not in {auto,es,mxf,ps,ts}\n"),
        ]
        self.sample_copy()
        for args, text in cases:
            with self.subTest(args=args):
                result = run(*args, cwd=self.dir)
                self.assertEqual(result.returncode, 2)
                self.assertTrue(result.stderr.startswith("stavrin: "), result.stderr)
                self.assertIn(text, result.stderr)
                self.assertNotRegex(result.stderr, "[\x00-\x09\x0b-\x1f\x7f]")
                self.assertEqual(sorted(os.listdir(self.dir)), ["in.m2v"])

    def test_help_and_version(self):
        self.assertIn("Usage: stavrin", run("--help").stdout)
        version = run("-V")
        self.assertEqual(version.returncode, 0)
        self.assertRegex(version.stdout, r"^stavrin \d+\.\d+\.\d+ \(start-code search: \w+\)\n$")


class PatchTest(Workspace):
    def test_copy_mode_rewrites_only_the_extension_bytes(self):
        source = self.sample_copy()
        # --code 0x48 is Main@Main as -p/-l say it, and warns alike.
        coded = run("--code", "0x48", "-o", os.path.join(self.dir, "coded.m2v"), source)
        self.assertEqual((coded.returncode, coded.stderr), (0, WARNING_422.format(source)))
        result = run("-p", "main", "-l", "main", source)
        self.assertEqual((result.returncode, result.stderr), (0, WARNING_422.format(source)))
        self.assertEqual(self.read("coded.m2v"), self.read("in.m2v.patched.m2v"))
        before, after = self.read("in.m2v"), self.read("in.m2v.patched.m2v")
        self.assertEqual(len(before), len(after))
        changed = [i for i in range(len(before)) if before[i] != after[i]]
        self.assertEqual(len(changed), 8)  # four extensions, two bytes each
        self.assertEqual({after[i:i + 2] for i in changed[::2]}, {b"\x14\x8c"})
        _, report = self.info(source + ".patched.m2v")
        [entry] = report["files"][0]["profileAndLevel"]
        self.assertEqual((entry["indication"], entry["extensions"]), ("0x48", 4))

    def test_in_place_gives_the_bytes_of_copy_mode(self):
        source = self.sample_copy()
        self.assertEqual(run("-q", "-l", "high", source, "-o", "copy.m2v", cwd=self.dir).returncode, 0)
        self.assertEqual(run("-q", "-i", "-l", "high", source).returncode, 0)
        self.assertEqual(self.read("in.m2v"), self.read("copy.m2v"))

    def test_existing_destination_needs_force(self):
        source = self.sample_copy()
        self.file("out.m2v", b"keep me")
        refused = run("-o", "out.m2v", source, cwd=self.dir)
        self.assertEqual(refused.returncode, 1)
        self.assertEqual(refused.stderr,
                         "stavrin: out.m2v already exists; not overwritten (use -f to overwrite)\n")
        self.assertEqual(self.read("out.m2v"), b"keep me")
        forced = run("-f", "-q", "-o", "out.m2v", source, cwd=self.dir)
        self.assertEqual(forced.returncode, 0)
        self.assertEqual(len(self.read("out.m2v")), os.path.getsize(source))

    def test_destination_that_is_the_source_is_refused(self):
        source = self.sample_copy()
        link = os.path.join(self.dir, "link.m2v")
        os.link(source, link)
        original = self.read("in.m2v")
        for dest in (source, link):
            with self.subTest(dest=dest):
                result = run("-f", "-o", dest, source)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stderr,
                                 "stavrin: " + dest + " is the source itself; not overwritten\n")
                self.assertEqual(self.read("in.m2v"), original)

    def test_several_sources_go_on_after_a_failure(self):
        self.sample_copy("a.m2v")
        self.sample_copy("b.m2v")
        result = run("-q", "a.m2v", "missing.m2v", "b.m2v", cwd=self.dir)
        self.assertEqual(result.returncode, 1)
        self.assertIn("stavrin: cannot open missing.m2v: No such file or directory\n",
                      result.stderr)
        names = sorted(os.listdir(self.dir))
        self.assertEqual(names, ["a.m2v", "a.m2v.patched.m2v", "b.m2v", "b.m2v.patched.m2v"])

    def test_program_stream_refusal(self):
        stream = sequence(0x8A) + b"\xff" * 100 + b"\x00\x00\x01\xba" + sequence(0x8A)
        with self.subTest(mode="copy"):
            source = self.file("ps.mpg", stream)
            result = run("-o", "out.m2v", source, cwd=self.dir)
            self.assertEqual(result.returncode, 1)
            self.assertEqual(result.stderr, "stavrin: " + source + ": a pack start code at offset "
                             "122: a program stream, not an elementary stream\n")
            self.assertEqual(sorted(os.listdir(self.dir)), ["ps.mpg"])
        with self.subTest(mode="in place"):
            # All or nothing: the extension before the pack start code is not rewritten either.
            result = run("-i", source)
            self.assertEqual(result.returncode, 1)
            self.assertIn("stavrin: " + source + " is unchanged\n", result.stderr)
            self.assertEqual(self.read("ps.mpg"), stream)

    @unittest.skipUnless(os.path.exists("/dev/full"), "needs /dev/full")
    def test_write_failure_exits_1_and_leaves_a_device_alone(self):
        result = run("-q", "-f", "-o", "/dev/full", self.sample_copy())
        self.assertEqual(result.returncode, 1)
        self.assertIn("stavrin: cannot write /dev/full: No space left on device\n", result.stderr)
        self.assertNotIn("removed", result.stderr)
        self.assertTrue(os.path.exists("/dev/full"))

    def test_standard_output_that_cannot_be_written_fails_with_a_message(self):
        source = self.sample_copy()
        read, closed_pipe = os.pipe()
        os.close(read)  # a reader that is gone, as after `| head -c 10`
        outputs = [("closed pipe", closed_pipe, "Broken pipe")]
        if os.path.exists("/dev/full"):
            outputs.append(("full", os.open("/dev/full", os.O_WRONLY), "No space left on device"))
        for args, what in [(["--code", "0x85", "-o", "-", source], "standard output"),
                           (["--code", "0x85", "-f", "-o", "/dev/stdout", source],
                            "/dev/stdout"),
                           (["--help"], "standard output"), (["-V"], "standard output")]:
            for name, out, reason in outputs:
                with self.subTest(args=args, stdout=name):
                    result = subprocess.run([STAVRIN, *args], stdout=out, stderr=subprocess.PIPE,
                                            text=True, timeout=60)
                    self.assertEqual((result.returncode, result.stderr),
                                     (1, "stavrin: cannot write " + what + ": " + reason + "\n"))
        for _, out, _ in outputs:
            os.close(out)

    def test_level_below_the_stream_is_a_warning_only(self):
        source = self.file("hd.m2v", sequence(0x44, width=1920, height=1080))
        result = run("-l", "main", source)
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stderr,
                         "stavrin: warning: " + source + " needs more than Main@Main allows "
                         "(Main level: 1920x1080 > 720x576; Main level: 51840000 > 10368000 "
                         "samples/s); patching anyway\n")
        self.assertEqual(self.read("hd.m2v.patched.m2v")[16:18], b"\x14\x8a")
        self.assertEqual(run("-l", "high", "-o", "ok.m2v", source, cwd=self.dir).stderr, "")

    def test_refusals_say_why_and_leave_nothing(self):
        source = self.sample_copy()
        os.mkdir(os.path.join(self.dir, "folder"))
        self.file("empty.m2v", b"")
        self.file("mpeg1.m2v", sequence()[:12] * 3)
        cases = [
            (["missing.m2v"], "cannot open missing.m2v: No such file or directory"),
            (["folder"], "cannot open folder: Is a directory"),
            (["-o", "folder", "in.m2v"], "cannot create folder: Is a directory"),
            (["-o", "in.m2v", "in.m2v"], "in.m2v is the source itself; not overwritten"),
            (["empty.m2v"], "empty.m2v: no sequence extension: nothing to patch"),
            (["mpeg1.m2v"], "mpeg1.m2v: no sequence extension: nothing to patch"),
            (["-i", "mpeg1.m2v"], "mpeg1.m2v: no sequence extension: nothing to patch"),
            (["-i", "/dev/zero"], "cannot patch /dev/zero in place: not a regular file"),
            (["/dev/null"], "/dev/null is not a regular file: name the destination with -o"),
            (["--pid", "0x100", "in.m2v"], "in.m2v is not patched: it is an elementary stream, "
             "which has no PID or stream id to pick"),
            (["-i", "--pid", "0xE0", "in.m2v"], "in.m2v is not patched: it is an elementary "
             "stream, which has no PID or stream id to pick"),
            (["no\x1b[2Jpe\n.m2v"], "cannot open no\\x1b[2Jpe\\n.m2v: No such file or directory"),
        ]
        before = {name: self.read(name) for name in os.listdir(self.dir) if name != "folder"}
        for args, text in cases:
            with self.subTest(args=args):
                result = run("-l", "high", *args, cwd=self.dir)
                self.assertEqual(result.returncode, 1)
                self.assertIn("stavrin: " + text + "\n", result.stderr)
                self.assertNotIn("-f", result.stderr)  # -f would not help here
                self.assertNotIn("warning", result.stderr)  # said only once the files are open
                self.assertEqual(sorted(os.listdir(self.dir)), sorted([*before, "folder"]))
                self.assertEqual({n: self.read(n) for n in before}, before)
        self.assertFalse(os.path.exists("/dev/null.patched.m2v"))

    def test_failed_overwrite_keeps_the_old_destination(self):
        stream = sequence(0x8A) + b"\xff" * 100 + b"\x00\x00\x01\xba" + sequence(0x8A)
        source = self.file("ps.mpg", stream)
        self.file("old.m2v", b"keep me")
        result = run("-f", "-o", "old.m2v", source, cwd=self.dir)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(self.read("old.m2v"), b"keep me")
        self.assertEqual(sorted(os.listdir(self.dir)), ["old.m2v", "ps.mpg"])

    def test_destination_keeps_the_source_permissions_less_the_umask(self):
        source = self.sample_copy()
        for mode, umask, expected in [(0o600, 0o022, 0o600), (0o644, 0o022, 0o644),
                                      (0o666, 0o077, 0o600), (0o755, 0o022, 0o755)]:
            with self.subTest(mode=oct(mode), umask=oct(umask)):
                os.chmod(source, mode)
                dest = os.path.join(self.dir, "out.m2v")
                result = subprocess.run([STAVRIN, "-q", "-f", "-o", dest, source],
                                        preexec_fn=lambda: os.umask(umask), capture_output=True)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(os.stat(dest).st_mode & 0o777, expected)

    @unittest.skipUnless(shutil.which("strace"), "needs strace")
    def test_write_error_between_extensions_leaves_each_whole(self):
        stream = (sequence(0x8A) + b"\xff" * 100) * 3
        source = self.file("three.m2v", stream)
        # The second write of the job fails: the first extension is rewritten, the others not,
        # and none by half.
        result = subprocess.run(["strace", "-f", "-qq", "-o", os.devnull, "-e", "trace=pwrite64",
                                 "-e", "inject=pwrite64:error=EIO:when=2", STAVRIN, "-i", source],
                                capture_output=True, text=True, timeout=60, env=TRACED_ENV)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr,
                         "stavrin: cannot write " + source + ": Input/output error\n"
                         "stavrin: " + source + ": 1 sequence extension was rewritten in place "
                         "before it stopped\n")
        patched = self.read("three.m2v")
        self.assertEqual([patched[o:o + 2] for o in (16, 138, 260)],
                         [b"\x14\x8a", b"\x18\xaa", b"\x18\xaa"])

    @unittest.skipUnless(hasattr(os, "openpty"), "needs a terminal")
    def test_progress_fits_a_narrow_terminal(self):
        import fcntl
        import struct
        import termios
        fifo = os.path.join(self.dir, "a rather long name for a stream.m2v")
        os.mkfifo(fifo)
        controller, terminal = os.openpty()
        fcntl.ioctl(terminal, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 40, 0, 0))
        process = subprocess.Popen([STAVRIN, "-o", "out.m2v", fifo], cwd=self.dir,
                                   stderr=terminal)
        os.close(terminal)
        with open(fifo, "wb") as pipe:
            pipe.write(sequence())
            for _ in range(8):
                pipe.write(b"\xff" * (1 << 20))
                pipe.flush()
                time.sleep(0.1)
        self.assertEqual(process.wait(timeout=30), 0)
        shown = b""
        while True:
            try:
                chunk = os.read(controller, 65536)
            except OSError:
                break
            if not chunk:
                break
            shown += chunk
        os.close(controller)
        lines = [line for line in re.split(rb"[\r\n]", shown) if line.strip()]
        bars = [line for line in lines if b"MB/s" in line]  # not the summary, a line of its own
        self.assertTrue(bars, shown)
        self.assertTrue(all(len(line) <= 39 for line in bars), shown)

    @unittest.skipUnless(hasattr(os, "mkfifo"), "needs a named pipe")
    def test_interrupt_stops_and_removes_the_destination(self):
        fifo = os.path.join(self.dir, "pipe.m2v")
        os.mkfifo(fifo)
        process = subprocess.Popen([STAVRIN, "-o", "out.m2v", fifo], cwd=self.dir,
                                   stderr=subprocess.PIPE, text=True)
        chunk = sequence() + b"\xff" * (1 << 20)

        def feed():
            with open(fifo, "wb") as pipe:
                pipe.write(chunk)
                pipe.flush()
                time.sleep(0.5)
                process.send_signal(signal.SIGINT)
                time.sleep(0.5)
                try:
                    pipe.write(chunk)
                except BrokenPipeError:
                    pass

        writer = threading.Thread(target=feed)
        writer.start()
        _, stderr = process.communicate(timeout=30)
        writer.join()
        self.assertEqual(process.returncode, 130, stderr)
        self.assertIn("stavrin: " + fifo + ": interrupted\n", stderr)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "out.m2v")))


    @unittest.skipUnless(hasattr(os, "mkfifo"), "needs a named pipe")
    def test_dry_run_of_a_named_pipe_reads_it_once(self):
        fifo = os.path.join(self.dir, "pipe.m2v")
        os.mkfifo(fifo)

        def feed():
            with open(fifo, "wb") as pipe:
                pipe.write(sequence(0x85, chroma=2) * 2)

        writer = threading.Thread(target=feed, daemon=True)  # never left waiting for a reader
        writer.start()
        result = subprocess.run([STAVRIN, "--dry-run", "-l", "high", "-o", "out.m2v", fifo],
                                cwd=self.dir, capture_output=True, text=True, timeout=30)
        writer.join(timeout=5)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("would rewrite 2 of 2 sequence extensions", result.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "out.m2v")))


@unittest.skipUnless(shutil.which("strace") and os.path.exists("/proc/self/task"),
                     "needs strace and /proc")
class StopTest(Workspace):
    """Each stop signal, in each mode, at each moment of a job: what is left on disk. strace holds
    the job at the moment for a while, so that the signal surely arrives there."""

    def stream(self):
        piece = sequence(0x8A)
        return b"".join(piece + b"\xff" * ((1 << 20) - len(piece)) for _ in range(8))


    # Side by side: more sources than jobs, so that a stop also keeps some from starting.
    PARALLEL_SOURCES = 6

    @staticmethod
    def holds(moment, mode, sources):
        paths = [arg for source in sources for arg in ("-P", source)]
        hold = {
            "before": [*paths, "-e", "trace=openat", "-e", "inject=openat:delay_exit=600000:when=1"],
            "during": [*paths, "-e", "trace=read,pread64",
                       "-e", "inject=read,pread64:delay_exit=100000"],
            "at the end": (["-e", "trace=pwrite64", "-e", "inject=pwrite64:delay_enter=600000:when=1"]
                           if mode == "in place" else
                           ["-e", "trace=linkat,link,rename",
                            "-e", "inject=linkat,link,rename:delay_enter=600000:when=1"]),
        }
        return hold[moment]

    @staticmethod
    def held_child(parent, at_least, opened=()):
        """The traced program, once strace holds one of its threads at the moment: stopped for
        `at_least` seconds on end. strace stops a thread at every system call, however briefly,
        and on a busy machine such a stop can last tens of milliseconds: a hold of 600 ms is
        only taken for one once it has lasted longer than that. A short hold (a read held for
        100 ms) is only taken once the program has one of the files `opened` open: a stop of
        the loader before main (a slow start under a sanitizer) is no hold, and a signal then
        would find no handler yet."""
        deadline = time.monotonic() + 20
        held_since = {}
        wanted = {os.path.realpath(path) for path in opened}
        while time.monotonic() < deadline:
            with open("/proc/%d/task/%d/children" % (parent, parent)) as f:
                children = f.read().split()
            stopped = set()
            try:
                if wanted and not wanted & {
                        os.path.realpath(os.readlink("/proc/%s/fd/%s" % (children[0], fd)))
                        for fd in os.listdir("/proc/%s/fd" % children[0])}:
                    raise FileNotFoundError  # not at the files yet
                for task in os.listdir("/proc/%s/task" % children[0]):
                    with open("/proc/%s/task/%s/status" % (children[0], task)) as f:
                        if next(line.split()[1] for line in f if line.startswith("State:")) == "t":
                            stopped.add(task)
            except (IndexError, StopIteration, FileNotFoundError, ProcessLookupError):
                pass  # not started yet, or a thread (or the program) ended while we looked
            now = time.monotonic()
            held_since = {task: held_since.get(task, now) for task in stopped}
            if any(now - since > at_least for since in held_since.values()):
                return int(children[0])
            time.sleep(0.005)
        raise AssertionError("the traced program was not held")

    def one_case(self, number, signum, mode, moment):
        folder = os.path.join(self.dir, str(number))
        os.mkdir(folder)
        original = self.stream()
        count = self.PARALLEL_SOURCES if mode == "copy, -j 4" else 1
        sources = [os.path.join(folder, "in%d.m2v" % i) for i in range(count)]
        for source in sources:
            with open(source, "wb") as f:
                f.write(original)
        dests = [os.path.join(folder, "out.m2v")]
        if mode == "in place":
            args = ["-i", *sources]
        elif mode == "copy":
            with open(dests[0], "wb") as f:
                f.write(b"the old destination")
            args = ["-f", "-o", dests[0], *sources]
        else:
            dests = [source + ".patched.m2v" for source in sources]
            args = ["-j", "4", *sources]
        process = subprocess.Popen(["strace", "-f", "-qq", "-o", os.devnull,
                                    *self.holds(moment, mode, sources), STAVRIN, "-q", "-l",
                                    "high", *args], stderr=subprocess.PIPE, text=True,
                                   env=TRACED_ENV)
        # Reads are held 100 ms each; the other moments once, for 600 ms.
        child = (self.held_child(process.pid, 0.05, sources) if moment == "during"
                 else self.held_child(process.pid, 0.3))
        try:
            os.kill(child, signum)
        except ProcessLookupError:
            pass  # it was not held: the status says so
        _, stderr = process.communicate(timeout=60)
        names = sorted(os.listdir(folder))
        sources_now = []
        for source in sources:
            with open(source, "rb") as f:
                sources_now.append(f.read())
        dests_now = []
        for dest in dests:
            if os.path.exists(dest):
                with open(dest, "rb") as f:
                    dests_now.append(f.read())
        return process.returncode, stderr, names, sources_now, dests_now, original

    def test_every_stop_signal_leaves_whole_files(self):
        from concurrent.futures import ThreadPoolExecutor
        cases = [(signum, mode, moment)
                 for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
                 for mode in ("copy", "in place")
                 for moment in ("before", "during", "at the end")]
        cases += [(signal.SIGTERM, "copy, -j 4", moment)
                  for moment in ("before", "during", "at the end")]
        reference = self.file("in.m2v", self.stream())
        self.assertEqual(run("-q", "-l", "high", "-o", "ref.m2v", reference, cwd=self.dir).returncode, 0)
        patched = self.read("ref.m2v")
        self.assertNotEqual(patched, self.stream())
        def one_case_caught(numbered):
            # On a loaded machine the run may end before the hold is seen and the signal sent
            # (it then exits 0, every file done): such a miss is tried again, a few times.
            number, (signum, mode, moment) = numbered
            for attempt in range(3):
                result = self.one_case(number * 10 + attempt, signum, mode, moment)
                if not (moment == "during" and result[0] == 0):
                    break
            return result

        with ThreadPoolExecutor(max_workers=6) as pool:
            results = list(pool.map(one_case_caught, enumerate(cases)))
        for (signum, mode, moment), result in zip(cases, results):
            status, stderr, names, sources_now, dests_now, original = result
            with self.subTest(signal=signal.Signals(signum).name, mode=mode, moment=moment):
                self.assertEqual(status, 128 + signum, stderr)
                finished = moment == "at the end"
                if mode == "in place":
                    self.assertEqual(names, ["in0.m2v"])
                    self.assertEqual(sources_now, [patched if finished else original])
                elif mode == "copy":
                    self.assertEqual(names, ["in0.m2v", "out.m2v"])  # no temporary file left
                    self.assertEqual(sources_now, [original])
                    self.assertEqual(dests_now, [patched if finished
                                                 else b"the old destination"])
                else:
                    # Each copy is whole or absent, and no temporary file is left; the stop
                    # ended the run before every source was copied.
                    self.assertEqual(sources_now, [original] * self.PARALLEL_SOURCES)
                    self.assertEqual(dests_now, [patched] * len(dests_now))
                    sources = ["in%d.m2v" % i for i in range(self.PARALLEL_SOURCES)]
                    self.assertEqual(names, sorted(sources + [name + ".patched.m2v"
                                                              for name in sources
                                                              if name + ".patched.m2v" in names]))
                    self.assertLess(len(dests_now), self.PARALLEL_SOURCES)
                    if finished:
                        self.assertTrue(dests_now)
                if not finished:
                    self.assertIn(": interrupted\n", stderr)


class InfoTest(Workspace):
    def test_text_report_of_the_sample(self):
        result = run("--info", "-l", "low", SAMPLE)
        self.assertEqual(result.returncode, 0)
        lines = result.stdout.splitlines()
        for expected in [
            "  sequence headers     4",
            "  sequence extensions  4",
            "  profile@level        0x85  4:2:2@Main (escape bit set)  4 extensions",
            "  picture              720x576, 25 fps, aspect 4:3, 4:2:2, progressive",
            "  bit rate             3 Mbit/s, VBV buffer 1,835,008 bits",
            "  declared level       Main: fits",
            "  chosen level         Low: does not fit: 720x576 > 352x288; "
            "10368000 > 3041280 samples/s; VBV 1835008 > 475136 bits",
        ]:
            self.assertIn(expected, lines)

    def test_decoded_names_of_profile_and_level_values(self):
        cases = [
            (0x48, "Main", "Main", False),
            (0x5A, "Simple", "Low", False),
            (0x14, "High", "High", False),
            (0x36, "SNR scalable", "High 1440", False),
            (0x42, "Main", "High-P", False),
            (0x85, "4:2:2", "Main", True),
            (0x82, "4:2:2", "High", True),
            (0x8E, "Multi-view", "Low", True),
            (0x8D, "Multi-view", "Main", True),
            (0x8B, "Multi-view", "High 1440", True),
            (0x8A, "Multi-view", "High", True),
        ]
        for indication, profile, level, escape in cases:
            with self.subTest(indication=hex(indication)):
                path = self.file("s.m2v", sequence(indication) * 2)
                _, report = self.info(path)
                [entry] = report["files"][0]["profileAndLevel"]
                self.assertEqual(entry, {"indication": "0x%02X" % indication, "profile": profile,
                                         "level": level, "escape": escape, "extensions": 2})

    def test_picture_format_and_fit(self):
        path = self.file("s.m2v", sequence(0x48, chroma=2))
        _, report = self.info(path)
        entry = report["files"][0]
        self.assertEqual(entry["picture"], {
            "width": 720, "height": 576, "frameRate": 25, "aspectRatio": "4:3",
            "chromaFormat": "4:2:2", "progressive": True, "bitRate": 8000000,
            "vbvBufferSize": 1835008})
        self.assertEqual(entry["declaredProfile"]["fits"], False)
        self.assertEqual(entry["declaredLevel"]["fits"], True)
        self.assertNotIn("chosenLevel", entry)
        _, chosen = self.info(path, "-p", "high", "-l", "low")
        self.assertEqual(chosen["files"][0]["chosenProfile"]["fits"], True)
        self.assertEqual(chosen["files"][0]["chosenLevel"],
                         {"name": "Low", "fits": False,
                          "problems": ["High@Low is not defined by the standard"]})

    def test_every_sequence_header_is_judged(self):
        second = sequence(0x48, chroma=2, width=1920, height=1080)
        path = self.file("s.m2v", sequence() * 2 + b"\xff" * 100 + second)
        lines = run("--info", path).stdout.splitlines()
        for expected in [
            "  picture              720x576, 25 fps, aspect 4:3, 4:2:0, progressive",
            "  declared as          0x48 Main@Main, 2 sequence headers from offset 0",
            "  picture              1920x1080, 25 fps, aspect 4:3, 4:2:2, progressive",
            "  declared as          0x48 Main@Main, 1 sequence header from offset 144",
            "  declared profile     Main: does not fit: 4:2:2 chroma is beyond Main profile",
            "  declared level       Main: does not fit: 1920x1080 > 720x576; "
            "51840000 > 10368000 samples/s",
        ]:
            self.assertIn(expected, lines)
        _, report = self.info(path)
        entry = report["files"][0]
        self.assertEqual([(p["width"], p["sequenceHeaders"], p["firstOffset"])
                          for p in entry["pictures"]], [(720, 2, 0), (1920, 1, 144)])
        self.assertEqual(entry["picture"]["width"], 720)

    def test_reserved_frame_rate_and_variable_bit_rate(self):
        path = self.file("s.m2v", sequence(frame_rate_code=9, bit_rate=0x3FFFF))
        text = run("--info", path).stdout
        self.assertIn("  picture              720x576, reserved frame rate (code 9), aspect 4:3, "
                      "4:2:0, progressive\n", text)
        self.assertIn("  bit rate             variable, VBV buffer 1,835,008 bits\n", text)
        self.assertIn("  warning              the sequence header at offset 0 has a reserved "
                      "frame rate code (9): its frame rate and sample rate are not judged\n", text)
        _, report = self.info(path)
        picture = report["files"][0]["picture"]
        self.assertEqual((picture["frameRate"], picture["bitRate"]), (None, None))

    def test_extension_count_is_what_a_patch_rewrites(self):
        ext = b"\x00\x00\x01\xb5\x18\xaa"
        block = 1 << 20
        cases = {
            "plain": ext,
            "four zeros": b"\x00\x00" + ext,
            "zero of a start code value": b"\x00\x00\x01" + ext,
            "id byte is no zero": b"\x00\x00\x01\xb5" + ext,
            "third zero": b"\x00\x00\x01\xb5\x00" + ext,
            "two in a row": ext + ext,
            "other identifier": b"\x00\x00\x01\xb5\x28\xaa",
            "ends after the id byte": ext[:5],
        }
        for boundary in (block, 32 * block):  # the report's read blocks and mapped windows
            for shift in range(0, 7):
                cases["%d - %d" % (boundary, shift)] = b"\xff" * (boundary - shift) + ext
        for name, stream in cases.items():
            with self.subTest(case=name):
                source = self.file("s.m2v", stream)
                if os.path.exists(os.path.join(self.dir, "out.m2v")):
                    os.remove(os.path.join(self.dir, "out.m2v"))
                result = run("-q", "-f", "-o", "out.m2v", source, cwd=self.dir)
                # Nothing to rewrite is a failure that leaves no destination.
                patched = self.read("out.m2v") if result.returncode == 0 else stream
                rewritten = sum(1 for m in re.finditer(b"\x18", stream)
                                if patched[m.start()] == 0x14)
                self.assertEqual(result.returncode, 0 if rewritten else 1)
                _, report = self.info(source)
                self.assertEqual(report["files"][0]["sequenceExtensions"], rewritten)
                if os.path.exists("/dev/stdin"):  # a pipe is read in blocks, not mapped
                    piped = subprocess.run([STAVRIN, "--info", "--json", "/dev/stdin"],
                                           input=stream, capture_output=True, timeout=60)
                    self.assertEqual(json.loads(piped.stdout)["files"][0]["sequenceExtensions"],
                                     rewritten)

    def test_warnings_for_what_is_no_elementary_stream(self):
        packet = b"\x47" + b"\x10" * 187
        cases = {
            "program": (sequence() + b"\x00\x00\x01\xba" + b"\x44" * 10, "a program stream"),
            "transport": (packet * 8, "looks like a transport stream (188-byte packets)"),
            "m2ts": ((b"\x00" * 4 + packet) * 8, "(192-byte packets)"),
            "truncated": (sequence()[:-5], "ends inside a sequence extension"),
        }
        # Read as containers, the packets without program tables hold no video to patch.
        containers = {"transport": "no MPEG video stream", "m2ts": "no MPEG video stream"}
        for name, (stream, warning) in cases.items():
            path = self.file(name + ".bin", stream)
            for args, expected in ((["--format", "es"], warning),
                                   ([], containers.get(name, warning))):
                with self.subTest(case=name, args=args):
                    result = run("--info", "--json", *args, path)
                    report = json.loads(result.stdout)
                    self.assertEqual(result.returncode, 0)
                    self.assertTrue(any(expected in w for w in report["files"][0]["warnings"]),
                                    report["files"][0]["warnings"])
                    self.assertIn("\n  warning ", run("--info", *args, path).stdout)

    def test_format_es_names_the_packets_the_auto_format_reads(self):
        # Packets read as a transport stream by default are said to look like one with
        # --format es: a short file of two packets, and one whose sync is lost after the first four.
        packet = b"\x47" + b"\x10" * 187
        for name, stream in (("two", packet * 2), ("lost", packet * 4 + b"\x10" * 188 + packet)):
            path = self.file(name + ".bin", stream)
            with self.subTest(case=name):
                auto = json.loads(run("--info", "--json", path).stdout)["files"][0]
                self.assertEqual(auto["container"]["format"], "transport stream (188-byte packets)")
                es = json.loads(run("--info", "--json", "--format", "es", path).stdout)["files"][0]
                self.assertEqual(es["transportPacketSize"], 188)

    def test_names_that_are_not_utf8_give_valid_json(self):
        name = os.path.join(self.dir.encode(), b"caf\xe9 \xff.m2v")
        with open(name, "wb") as f:
            f.write(sequence())
        result = subprocess.run([STAVRIN, "--info", "--json", name], capture_output=True,
                                timeout=60)
        self.assertEqual(result.returncode, 0)
        report = json.loads(result.stdout.decode("utf-8"))  # strict: raises on a raw byte
        [entry] = report["files"]
        # Read as Latin-1 the name would be another file's: the bytes come exact beside it.
        self.assertTrue(entry["path"].endswith("caf\ufffd \ufffd.m2v"), entry["path"])
        self.assertEqual(bytes.fromhex(entry["pathBytes"]), name)
        if shutil.which("jq"):
            jq = subprocess.run(["jq", "-e", ".files[0].pathBytes"], input=result.stdout,
                                capture_output=True, timeout=60)
            self.assertEqual(jq.returncode, 0, jq.stderr)
        utf8 = self.file("caf\u00e9.m2v", sequence())
        self.assertNotIn("pathBytes", self.info(utf8)[1]["files"][0])

    def test_a_report_that_cannot_be_written_fails(self):
        for name, stdout in [("full", "/dev/full"), ("closed", None)]:
            if stdout and not os.path.exists(stdout):
                continue
            with self.subTest(stdout=name):
                out = open(stdout, "w") if stdout else None
                try:
                    result = subprocess.run(
                        [STAVRIN, "--info", SAMPLE], stdout=out, stderr=subprocess.PIPE,
                        text=True, timeout=60,
                        pass_fds=(), close_fds=True,
                        preexec_fn=None if stdout else lambda: os.close(1))
                finally:
                    if out:
                        out.close()
                self.assertEqual(result.returncode, 1)
                self.assertIn("stavrin: cannot write the report to standard output: ",
                              result.stderr)

    @unittest.skipUnless(shutil.which("strace"), "needs strace")
    def test_a_file_cut_short_while_it_is_read_fails(self):
        source = self.sample_copy()
        # Every read of the file meets its end, as after another program truncated it once it was
        # opened. Every read, not the third: workers read ahead at once, and strace counts each
        # thread's reads apart, so which piece a given read fetches is up to the scheduler.
        result = subprocess.run(["strace", "-f", "-qq", "-o", os.devnull, "-P", source,
                                 "-e", "trace=read,pread64", "-e",
                                 "inject=read,pread64:retval=0:when=1+", STAVRIN, "--info", source],
                                capture_output=True, text=True, timeout=60, env=TRACED_ENV)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout, "")
        self.assertRegex(result.stderr, "^stavrin: cannot read " + re.escape(source) +
                         r": it was cut short while it was read \([\d,]+ of 678,142 bytes\)\n$")

    def test_standard_input_is_reported_as_a_file_is(self):
        with open(SAMPLE, "rb") as stdin:
            text = subprocess.run([STAVRIN, "--info", "-"], stdin=stdin, capture_output=True,
                                  text=True, timeout=60)
        self.assertEqual((text.returncode, text.stderr), (0, ""))
        self.assertEqual(text.stdout, run("--info", SAMPLE).stdout.replace(SAMPLE, "standard input"))
        piped = subprocess.run([STAVRIN, "--info", "--json", "-"], input=sequence(),
                               capture_output=True, timeout=60)
        self.assertEqual(piped.returncode, 0, piped.stderr)
        [entry] = json.loads(piped.stdout)["files"]
        self.assertEqual((entry["path"], entry["size"], entry["sequenceExtensions"]), ("-", 22, 1))

    def test_missing_file_in_json_keeps_the_document_whole(self):
        result, report = self.info(SAMPLE, os.path.join(self.dir, "missing.m2v"))
        self.assertEqual(result.returncode, 1)
        self.assertEqual([("error" in f) for f in report["files"]], [False, True])
        self.assertEqual(result.stderr, "stavrin: cannot open " + os.path.join(self.dir, "missing.m2v")
                         + ": No such file or directory\n")


# Files of kinds stavrin does not read, each holding a stream and a PCM-like run with a look-alike
# of a sequence extension that a blind edit would rewrite.
FOREIGN = {
    "in.avi": (b"RIFF\x10\x00\x00\x00AVI LIST", "an AVI file", "AVI"),
    "in.flv": (b"FLV\x01\x05\x00\x00\x00\x09", "an FLV file", "FLV"),
}
LOOK_ALIKE = b"\x00\x00\x01\xb5\x14\x8a\x00\x01\x00\x00" + b"\x00" * 50


def not_read(kind):
    return ("it is " + kind + ", which stavrin does not read (--format es would edit it as a bare "
            "stream and may change bytes of its other tracks)")


class RecognitionTest(Workspace):
    """Files of other kinds are judged by content and never edited blind."""

    def foreign_files(self):
        for name, (head, kind, format_name) in FOREIGN.items():
            yield self.file(name, head + sequence(0x85) + LOOK_ALIKE), kind, format_name

    def test_auto_refuses_and_writes_nothing(self):
        for source, kind, _ in self.foreign_files():
            name = os.path.basename(source)
            before = self.read(name)
            for mode, args, said in (
                    ("copy", ["-o", "out.bin"], source + " is not patched: " + not_read(kind)),
                    ("verify", ["--verify", "-o", "out.bin"],
                     source + " is not patched: " + not_read(kind)),
                    ("in place", ["-i", "--verify"], source + " is not patched: " + not_read(kind)),
                    ("dry run", ["--dry-run"],
                     source + ": a patch would refuse it: " + not_read(kind))):
                with self.subTest(file=name, mode=mode):
                    result = run("-l", "high", *args, source, cwd=self.dir)
                    self.assertEqual(result.returncode, 1)
                    self.assertTrue(result.stderr.startswith("stavrin: " + said), result.stderr)
                    self.assertEqual(self.read(name), before)
                    self.assertNotIn("out.bin", os.listdir(self.dir))
                    self.assertNotIn(name + ".patched.m2v", os.listdir(self.dir))

    def test_format_es_edits_but_warns_once(self):
        for source, kind, _ in self.foreign_files():
            warning = ("stavrin: warning: " + source + " is " + kind + ", edited as a bare stream "
                       "as --format es asks: bytes of its other tracks may change\n")
            for args in (["-o", source + ".out"], ["--dry-run"]):
                with self.subTest(file=source, args=args):
                    result = run("--format", "es", "-p", "main", "-l", "high", *args, source)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertEqual(result.stderr.count(warning), 1, result.stderr)
                    self.assertTrue(result.stderr.startswith(warning), result.stderr)
            # Edited blind, as asked: the look-alike in the "audio" changes too.
            with open(source + ".out", "rb") as f:
                self.assertEqual(f.read().count(b"\x00\x00\x01\xb5\x14\x8a"), 0)

    def test_info_names_the_kind_and_counts_nothing(self):
        for source, kind, format_name in self.foreign_files():
            with self.subTest(file=source):
                result, report = self.info(source)
                self.assertEqual(result.returncode, 0, result.stderr)
                entry = report["files"][0]
                self.assertEqual(entry["container"], {"format": format_name, "read": False})
                self.assertEqual((entry["startCodes"], entry["sequenceExtensions"]), (0, 0))
                self.assertEqual(entry["warnings"], ["a patch refuses this file: " + not_read(kind)])
                text = run("--info", source).stdout
                self.assertIn("\n  container            " + format_name + " (not read by stavrin)\n",
                              text)
                self.assertNotIn("start codes", text)
                # Named elementary, it is read as one, and what it looks like is said.
                entry = json.loads(run("--info", "--json", "--format", "es", source).stdout)["files"][0]
                self.assertIsNone(entry["container"])
                self.assertEqual(entry["sequenceExtensions"], 2)
                self.assertIn("looks like " + kind + ", not an elementary stream: a patch may "
                              "change bytes of its other tracks", entry["warnings"])


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-v", "error", "-y", *args], check=True, capture_output=True,
                   timeout=120)


def probe_video(path):
    """profile and level as ffprobe reads them from the container itself."""
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                          "stream=profile,level", "-of", "default=nw=1", path],
                         capture_output=True, text=True, check=True).stdout
    return dict(line.split("=", 1) for line in out.split())


def frame_md5(path, stream, decode):
    """The md5 of each decoded video frame, or of each audio packet as it is stored."""
    codec = [] if decode else ["-c", "copy"]
    out = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-map", stream, *codec, "-f",
                          "framemd5", "-"], capture_output=True, text=True, check=True).stdout
    return [line.split(",")[-1] for line in out.splitlines() if not line.startswith("#")]


def mpeg_crc(data):
    """The CRC_32 of the program tables; 0 over a section with its CRC."""
    crc = 0xFFFFFFFF
    for byte in data:
        for bit in range(7, -1, -1):
            top = ((crc >> 31) ^ (byte >> bit)) & 1
            crc = ((crc << 1) & 0xFFFFFFFF) ^ (0x04C11DB7 if top else 0)
    return crc


def pid_of(ts, at):
    return (ts[at + 1] & 0x1F) << 8 | ts[at + 2]


def packets_of(ts, pid):
    return [ts[i:i + 188] for i in range(0, len(ts), 188) if pid_of(ts, i) == pid]


def section_bytes(ts, at):
    """The length of the section that starts a PMT packet (no adaptation field, pointer 0)."""
    return 3 + ((ts[at + 6] & 0x0F) << 8 | ts[at + 7])


def with_descriptor(packet, descriptor):
    """A PMT packet (one section, no adaptation field) with `descriptor` added to the descriptor
    loop of each MPEG-2 video stream, and its CRC computed anew."""
    assert (packet[3] & 0x30) == 0x10 and packet[4] == 0, "a PMT with an adaptation field"
    section = bytearray(packet[5:5 + section_bytes(packet, 0)])
    i = 12 + ((section[10] & 0x0F) << 8 | section[11])
    while i + 5 <= len(section) - 4:
        info = (section[i + 3] & 0x0F) << 8 | section[i + 4]
        if section[i] == 0x02:
            section[i + 5:i + 5] = descriptor
            info += len(descriptor)
            section[i + 3:i + 5] = bytes([0xF0 | info >> 8, info & 0xFF])
        i += 5 + info
    length = len(section) - 3
    section[1:3] = bytes([0xB0 | length >> 8, length & 0xFF])
    section[-4:] = mpeg_crc(section[:-4]).to_bytes(4, "big")
    return (bytes(packet[:5]) + bytes(section)).ljust(188, b"\xff")


@unittest.skipUnless(shutil.which("ffmpeg") and shutil.which("ffprobe"), "needs ffmpeg")
class ContainerTest(Workspace):
    """Containers made by ffmpeg from the sample, with an audio stream beside the video."""
    FORMATS = {
        "vob": ["-f", "vob"],
        "mpg": ["-f", "mpeg"],
        "ts": ["-f", "mpegts"],
        "m2ts": ["-f", "mpegts", "-mpegts_m2ts_mode", "1"],
    }

    @classmethod
    def setUpClass(cls):
        cls._made = tempfile.TemporaryDirectory()
        cls.made = {}
        for name, muxer in cls.FORMATS.items():
            path = os.path.join(cls._made.name, "clip." + name)
            ffmpeg("-fflags", "+genpts", "-r", "25", "-i", SAMPLE, "-f", "lavfi", "-i",
                   "sine=frequency=440:duration=2", "-map", "0:v", "-map", "1:a", "-c:v", "copy",
                   "-c:a", "mp2", "-shortest", *muxer, path)
            cls.made[name] = path

    @classmethod
    def tearDownClass(cls):
        cls._made.cleanup()

    def copy_of(self, name):
        with open(self.made[name], "rb") as f:
            return self.file("in." + name, f.read())

    def test_patch_changes_only_the_extension_bytes(self):
        for name, original in self.made.items():
            with self.subTest(container=name):
                source = self.copy_of(name)
                out = os.path.join(self.dir, "out." + name)
                result = run("-p", "main", "-l", "high", "--verify", "-o", out, source)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn("verified (4 sequence extensions", result.stderr)
                self.assertEqual(probe_video(original), {"profile": "4:2:2", "level": "5"})
                self.assertEqual(probe_video(out), {"profile": "Main", "level": "4"})
                self.assertEqual(frame_md5(out, "0:v", True), frame_md5(original, "0:v", True))
                self.assertEqual(frame_md5(out, "0:a", False), frame_md5(original, "0:a", False))
                # cmp -l: the two bytes of each of the 4 extensions, 4:2:2@Main -> Main@High.
                differ = subprocess.run(["cmp", "-l", original, out], capture_output=True,
                                        text=True).stdout.split("\n")
                pairs = [tuple(int(v, 8) for v in line.split()[1:]) for line in differ if line]
                self.assertEqual(len(pairs), 8, differ)
                for (old_profile, new_profile), (old_level, new_level) in zip(pairs[::2],
                                                                              pairs[1::2]):
                    self.assertEqual((old_profile, new_profile), (0x18, 0x14))
                    self.assertEqual((old_level >> 4, new_level >> 4), (0x5, 0x4))
                # In place writes exactly what copy mode wrote, and reads it back as such.
                result = run("-i", "-p", "main", "-l", "high", "--verify", source)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn("verified (4 sequence extensions", result.stderr)
                with open(out, "rb") as f:
                    self.assertEqual(self.read("in." + name), f.read())

    def test_report_of_each_container(self):
        for name, kind in (("vob", "program stream"), ("mpg", "program stream"),
                           ("ts", "188-byte"), ("m2ts", "192-byte")):
            with self.subTest(container=name):
                result, report = self.info(self.made[name])
                self.assertEqual(result.returncode, 0, result.stderr)
                entry = report["files"][0]
                self.assertIn(kind, entry["container"]["format"])
                self.assertEqual(entry["sequenceExtensions"], 4)
                video = [s for s in entry["container"]["streams"] if s["patched"]]
                self.assertEqual(len(video), 1)
                self.assertEqual(video[0]["report"]["profileAndLevel"][0]["indication"], "0x85")
                self.assertEqual(video[0]["report"]["picture"]["chromaFormat"], "4:2:2")
                self.assertTrue(any(not s["video"] for s in entry["container"]["streams"]))
                text = run("--info", self.made[name]).stdout
                self.assertIn("video stream", text)
                self.assertIn("other stream", text)

    def test_report_and_messages_write_a_pid_alike(self):
        source = self.copy_of("ts")
        result = run("--pid", "0x1FF", "-o", os.path.join(self.dir, "out.ts"), source)
        self.assertEqual(result.returncode, 1)
        named = re.search(r"its video streams: (0x[0-9A-F]+)", result.stderr).group(1)
        self.assertIn("video stream         PID " + named + " ", run("--info", source).stdout)

    def test_pid_restricts_the_patch(self):
        # Blu-ray-style files carry their video on PID 0x1011.
        for pid, extensions in (("0x1011", 4), ("4113", 4), ("0x1100", 0)):
            with self.subTest(pid=pid):
                source = self.copy_of("m2ts")
                result = run("-i", "--pid", pid, source)
                # A PID that names no video stream: a failure that says which there are, with no
                # warning before it, and the file untouched; a dry run says the same.
                self.assertEqual(result.returncode, 0 if extensions else 1, result.stderr)
                if not extensions:
                    missing = ("no video stream with PID 0x1100 in " + source +
                               "; its video streams: 0x1011\n")
                    self.assertEqual(result.stderr, "stavrin: " + missing)
                    dry = run("--dry-run", "-i", "-l", "low", "--pid", pid, source)
                    self.assertEqual((dry.returncode, dry.stderr),
                                     (1, "stavrin: a run would fail: " + missing))
                expected = "Main" if extensions else "4:2:2"
                self.assertEqual(probe_video(source)["profile"], expected)
        result = run("--format", "es", "--pid", "0x1011", self.made["m2ts"])
        self.assertEqual(result.returncode, 2)

    def test_default_destination_keeps_a_container_extension(self):
        self.copy_of("ts")
        self.copy_of("vob")
        self.copy_of("m2ts")
        self.sample_copy("es.ts")  # named like a container, judged by content
        with open(self.made["ts"], "rb") as f:
            self.file("clip", f.read())
        cases = [(["in.ts"], "in.ts.patched.ts"), (["in.vob"], "in.vob.patched.vob"),
                 (["in.m2ts"], "in.m2ts.patched.m2ts"), (["es.ts"], "es.ts.patched.m2v"),
                 (["clip"], "clip.patched.m2v"),
                 (["--format", "es", "es.ts"], "es.ts.patched.m2v")]
        for args, dest in cases:
            with self.subTest(args=args):
                before = set(os.listdir(self.dir))
                result = run("-q", "--code", "0x85", *args, cwd=self.dir)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(set(os.listdir(self.dir)) - before, {dest})
                os.remove(os.path.join(self.dir, dest))

    def test_format_option(self):
        source = self.copy_of("vob")
        # Named elementary, a program stream is refused at its first pack start code.
        result = run("--format", "es", "-o", "es.m2v", source, cwd=self.dir)
        self.assertEqual(result.returncode, 1)
        self.assertIn(": a pack start code at offset 0: a program stream, not an elementary "
                      "stream\n", result.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "es.m2v")))
        result = run("--format", "ts", "-o", "ts.m2v", source, cwd=self.dir)
        self.assertEqual(result.returncode, 1)
        self.assertIn("it is no transport stream", result.stderr)
        result = run("--format", "ps", "-o", "ps.mpg", source, cwd=self.dir)
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_a_single_fault_is_counted_in_the_singular(self):
        with open(self.made["ts"], "rb") as f:
            ts = bytearray(f.read())
        video = [i for i in range(0, len(ts), 188) if ts[i + 1:i + 3] == b"\x01\x00"]
        scrambled, broken, erred = bytearray(ts), ts[:video[5]] + ts[video[5] + 188:], bytearray(ts)
        scrambled[video[5] + 3] |= 0x80
        erred[video[5] + 1] |= 0x80
        for content, warning in [
                (scrambled, "1 scrambled packet cannot be read and is left alone"),
                (broken, "1 continuity break: the search starts afresh after each"),
                (erred, "1 packet with the transport error bit set is left alone")]:
            with self.subTest(warning=warning):
                result, report = self.info(self.file("one.ts", bytes(content)))
                self.assertIn(warning, report["files"][0]["warnings"])

    def test_lost_sync_is_passed_over_and_reported(self):
        with open(self.made["ts"], "rb") as f:
            ts = f.read()
        with open(self.made["vob"], "rb") as f:
            vob = f.read()
        pack = vob.index(b"\x00\x00\x01\xba", len(vob) // 2)
        # 100 bytes slipped in half way: the packets are found again after the next run of four,
        # the packs at the next pack start code.
        cases = [("ts", 188 * 1000, "packet sync lost", 852), ("vob", pack, "pack sync lost", 100)]
        for ext, at, lost, unsynced in cases:
            with self.subTest(container=ext):
                content = {"ts": ts, "vob": vob}[ext]
                source = self.file("broken." + ext, content[:at] + b"\x12" * 100 + content[at:])
                lost += " 1 time at offset {:,}: {:,} bytes passed over unsearched".format(
                    at, unsynced)
                result = run("-l", "high", "-o", "out." + ext, source, cwd=self.dir)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn("stavrin: warning: " + source + ": " + lost + "\n", result.stderr)
                self.assertIn(lost, run("--info", source).stdout)
                result, report = self.info(source)
                self.assertEqual(report["files"][0]["container"]["syncLosses"], 1)
                self.assertEqual(report["files"][0]["container"]["unsyncedBytes"], unsynced)

    def test_a_stream_cut_inside_a_packet_is_read_from_its_first_whole_packet(self):
        # As `split -b` or a recording begun mid-packet leaves it: the copy is the whole file's
        # patched copy, cut the same, and says what it passed over.
        for ext, cut, lead in (("ts", 100, 88), ("m2ts", 50, 142)):
            with self.subTest(container=ext):
                whole = os.path.join(self.dir, "whole.out." + ext)
                result = run("-p", "main", "-l", "high", "-o", whole, self.made[ext])
                self.assertEqual(result.returncode, 0, result.stderr)
                with open(self.made[ext], "rb") as f:
                    source = self.file("cut." + ext, f.read()[cut:])
                out = os.path.join(self.dir, "cut.out." + ext)
                result = run("-p", "main", "-l", "high", "--verify", "-o", out, source)
                self.assertEqual(result.returncode, 0, result.stderr)
                passed = ("the first whole packet starts at offset {0} (the file begins inside a "
                          "packet): {0} bytes passed over unsearched".format(lead))
                self.assertIn("stavrin: warning: " + source + ": " + passed + "\n", result.stderr)
                self.assertIn("verified (4 sequence extensions", result.stderr)
                with open(whole, "rb") as f:
                    self.assertEqual(self.read("cut.out." + ext), f.read()[cut:])
                self.assertIn(passed, run("--info", source).stdout)
                result, report = self.info(source)
                container = report["files"][0]["container"]
                self.assertIn("188-byte" if ext == "ts" else "192-byte", container["format"])
                self.assertEqual(container["leadingBytes"], lead)

    def test_pmt_copies_follow_the_stream(self):
        # ffmpeg's transport stream with a video_stream_descriptor (4:2:2@Main, as the stream)
        # added to each PMT; one repetition's CRC made wrong.
        with open(self.made["ts"], "rb") as f:
            ts = bytearray(f.read())
        pmt_pid = next(((p[15] & 0x1F) << 8 | p[16]) for p in packets_of(ts, 0))
        starts = [i for i in range(0, len(ts), 188) if pid_of(ts, i) == pmt_pid]
        for i in starts:
            ts[i:i + 188] = with_descriptor(ts[i:i + 188], bytes([0x02, 0x03, 0x1A, 0x85, 0x5F]))
        broken = starts[len(starts) // 2]
        ts[broken + 5 + section_bytes(ts, broken) - 1] ^= 0x01
        source = self.file("pmt.ts", bytes(ts))
        copies = len(starts) - 1
        dry = run("--dry-run", "-p", "main", "-l", "high", source)
        self.assertEqual(dry.returncode, 0, dry.stderr)
        self.assertIn("{}: PMT of program 1 (PID 0x{:X}): would rewrite {} container copies: "
                      .format(source, pmt_pid, copies), dry.stderr)
        self.assertIn("would leave alone 1 table with a wrong CRC (the first at offset {:,})"
                      .format(broken + 5), dry.stderr)
        out = os.path.join(self.dir, "out.ts")
        status, shown = run_on_terminal("-p", "main", "-l", "high", "--verify", "-o", out, source)
        self.assertEqual(status, 0, shown)
        self.assertIn(": 4 sequence extensions and {} container copies rewritten".format(copies), shown)
        self.assertIn("warning: {}: 1 table with a wrong CRC left alone (the first at offset {:,})"
                      .format(source, broken + 5), shown)
        # The same table, named at the same offset: its first byte.
        self.assertIn("warning: {}: 1 program table section with a wrong CRC at offset {:,} was "
                      "dropped".format(source, broken + 5), shown)
        self.assertIn("verified (4 sequence extensions", shown)
        self.assertEqual(probe_video(out), {"profile": "Main", "level": "4"})
        with open(out, "rb") as f:
            patched = f.read()
        # Only the extensions' bytes and, in each intact PMT, the copy and its CRC differ.
        allowed = set()
        for i in starts:
            length = section_bytes(ts, i)
            section = patched[i + 5:i + 5 + length]
            if i == broken:
                self.assertEqual(section, ts[i + 5:i + 5 + length])
                continue
            self.assertEqual(mpeg_crc(section), 0)
            at = section.index(bytes([0x02, 0x03, 0x1A]))
            self.assertEqual(section[at + 3], 0x44)  # Main@High
            allowed |= {i + 5 + at + 3, *range(i + 5 + length - 4, i + 5 + length)}
        differ = [k for k in range(len(ts)) if ts[k] != patched[k]]
        outside = [k for k in differ if k not in allowed]
        self.assertEqual(len(outside), 8, outside)
        self.assertGreaterEqual(len(set(differ) & allowed), copies * 2)
        # In place, with a journal: the same bytes, verified; the undo puts every one back.
        journal = os.path.join(self.dir, "undo.txt")
        status, shown = run_on_terminal("-i", "--journal", journal, "-p", "main", "-l", "high",
                                        "--verify", source)
        self.assertEqual(status, 0, shown)
        self.assertIn("and {} container copies rewritten in place".format(copies), shown)
        self.assertIn("verified (4 sequence extensions", shown)
        self.assertEqual(self.read("pmt.ts"), patched)
        result = run("--undo", journal)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.read("pmt.ts"), bytes(ts))

    def test_what_cannot_be_patched_is_refused_and_nothing_written(self):
        with open(self.made["ts"], "rb") as f:
            ts = f.read()
        packets = [ts[i:i + 188] for i in range(0, len(ts), 188)]
        cases = {
            # Reed-Solomon parity after each packet: a patch would make it wrong.
            "parity.ts": (b"".join(p + b"\x00" * 16 for p in packets), "204- or 208-byte"),
            "pack.mpg": (b"\x00\x00\x01\xba\x00" + b"\x00" * 40, "no MPEG-1 or MPEG-2 pack"),
        }
        for name, (content, why) in cases.items():
            for mode in ("copy", "in place"):
                with self.subTest(case=name, mode=mode):
                    source = self.file(name, content)
                    args = ["-i", source] if mode == "in place" else ["-o", "out.bin", source]
                    result = run(*args, cwd=self.dir)
                    self.assertEqual(result.returncode, 1)
                    self.assertIn(why, result.stderr)
                    self.assertEqual(self.read(name), content)
                    self.assertFalse(os.path.exists(os.path.join(self.dir, "out.bin")))
            with self.subTest(case=name, mode="report"):
                result, report = self.info(self.file(name, content))
                self.assertEqual(report["files"][0]["size"], len(content))


def copies_in_descriptors(data):
    """Offsets of the bytes of an MXF file's copies of the indication that a patch may change:
    the ProfileAndLevel items (local tag 0x8007 as ffmpeg writes it) and the profile-level and
    GOP bytes of the MPEG-2 picture essence coding labels."""
    offsets = set()
    for match in re.finditer(re.escape(bytes.fromhex("80070001")), data):
        offsets.add(match.end())
    for match in re.finditer(re.escape(bytes.fromhex("060e2b34040101")) + b"." +
                             re.escape(bytes.fromhex("0401020201")), data, re.DOTALL):
        offsets.update((match.end(), match.end() + 1))
    return offsets


@unittest.skipUnless(shutil.which("ffmpeg") and shutil.which("ffprobe"), "needs ffmpeg")
class MxfTest(Workspace):
    """XDCAM HD422 and D-10 files made by ffmpeg, their PCM audio full of sequence extension
    look-alikes."""
    KINDS = {
        # name: (ffmpeg's arguments, profile and level asked, what ffprobe reads after)
        "xdcam": (["-f", "lavfi", "-i", "testsrc=size=1920x1080:rate=25", "-t", "0.2",
                   "-c:v", "mpeg2video", "-pix_fmt", "yuv422p", "-b:v", "50M", "-minrate", "50M",
                   "-maxrate", "50M", "-bufsize", "17825792", "-g", "12",
                   "-flags", "+ildct+ilme", "-top", "1", "-c:a", "pcm_s16le", "-f", "mxf"],
                  ("main", "high"), {"profile": "Main", "level": "4"}, 0x44),
        "d10": (["-f", "lavfi", "-i", "testsrc=size=720x608:rate=25", "-t", "0.2",
                 "-c:v", "mpeg2video", "-pix_fmt", "yuv422p", "-g", "1", "-flags", "+ildct+ilme",
                 "-top", "1", "-b:v", "50M", "-minrate", "50M", "-maxrate", "50M",
                 "-bufsize", "2000000", "-rc_init_occupancy", "2000000", "-intra_vlc", "1",
                 "-non_linear_quant", "1", "-qmax", "28", "-dc", "10", "-c:a", "pcm_s16le",
                 "-f", "mxf_d10"],
                ("main", "main"), {"profile": "Main", "level": "8"}, 0x48),
    }

    # The essence containers the first partition pack names, as the report words them.
    CONTAINERS = {"xdcam": "frame-wrapped MPEG video, frame-wrapped AES3 sound", "d10": "D-10"}

    @classmethod
    def setUpClass(cls):
        cls._made = tempfile.TemporaryDirectory()
        pcm = os.path.join(cls._made.name, "look-alike.pcm")
        with open(pcm, "wb") as f:
            f.write((b"\x00\x00\x01\xb5\x14\x8a" + b"\x00\x00\x01\xb5\x1f\x01") * 8000)
        cls.made = {}
        for name, (args, *_) in cls.KINDS.items():
            path = os.path.join(cls._made.name, name + ".mxf")
            ffmpeg("-f", "s16le", "-ar", "48000", "-ac", "1", "-i", pcm, *args[:-2],
                   "-map", "1:v", "-map", "0:a", "-shortest", *args[-2:], path)
            cls.made[name] = path

    @classmethod
    def tearDownClass(cls):
        cls._made.cleanup()

    def test_patch_changes_the_extensions_and_the_copies_alone(self):
        for name, (_, (profile, level), probed, indication) in self.KINDS.items():
            with self.subTest(kind=name):
                original = self.made[name]
                with open(original, "rb") as f:
                    before = f.read()
                extensions = json.loads(run("--info", "--json", original).stdout)["files"][0][
                    "sequenceExtensions"]
                self.assertGreater(extensions, 0)
                if name == "xdcam":
                    # Its audio holds the samples as they are (D-10's packs them in AES3
                    # subframes): far more look-alikes than the video holds extensions.
                    self.assertGreater(before.count(b"\x00\x00\x01\xb5\x14\x8a"),
                                       100 * extensions)
                out = os.path.join(self.dir, name + ".out.mxf")
                result = run("-p", profile, "-l", level, "-o", out, original)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(probe_video(out), probed)
                self.assertEqual(frame_md5(out, "0:a", False), frame_md5(original, "0:a", False))
                with open(out, "rb") as f:
                    after = f.read()
                self.assertEqual(len(after), len(before))
                changed = [i for i in range(len(before)) if before[i] != after[i]]
                copies = copies_in_descriptors(before)
                self.assertTrue(copies)
                # Every descriptor's ProfileAndLevel item says what the extensions say.
                for match in re.finditer(re.escape(bytes.fromhex("80070001")), before):
                    self.assertEqual(after[match.end()], indication, match.end())
                in_extensions = [i for i in changed if i not in copies]
                # Each extension's profile byte (after 00 00 01 B5) changes; its level byte may.
                firsts = [i for i in in_extensions if before[i - 4:i] == b"\x00\x00\x01\xb5"]
                self.assertEqual(len(firsts), extensions)
                for i in in_extensions:
                    self.assertTrue(i in firsts or i - 1 in firsts, i)
                # In place writes what copy mode wrote.
                source = self.file(name + ".mxf", before)
                result = run("-i", "-p", profile, "-l", level, source)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(self.read(name + ".mxf"), after)

    def test_report_names_the_container_and_its_video(self):
        for name in self.KINDS:
            with self.subTest(kind=name):
                result, report = self.info(self.made[name])
                self.assertEqual(result.returncode, 0, result.stderr)
                entry = report["files"][0]
                self.assertEqual(entry["container"]["format"], "MXF")
                video = [s for s in entry["container"]["streams"] if s["patched"]]
                self.assertEqual(len(video), 1)
                self.assertEqual(video[0]["report"]["picture"]["chromaFormat"], "4:2:2")
                text = run("--info", self.made[name]).stdout
                self.assertIn("\n  container            MXF (OP1a: " + self.CONTAINERS[name] + ")\n",
                              text)
                self.assertIn("\n  video stream         track 0x100 MPEG-2 video, 5 elements\n",
                              text)

    def test_a_label_with_no_value_for_the_new_code_is_left_and_said_so(self):
        # D-10's labels name 422P@ML alone; High@High has no label at all.
        for name, profile, level in (("d10", "main", "main"), ("xdcam", "high", "high")):
            with self.subTest(kind=name):
                dry = run("--dry-run", "-p", profile, "-l", level, self.made[name])
                self.assertEqual(dry.returncode, 0, dry.stderr)
                self.assertIn("picture essence coding UL, header partition: would leave 1 "
                              "container copy as it is", dry.stderr)
                self.assertNotIn("UL, header partition: would rewrite", dry.stderr)
                out = os.path.join(self.dir, name + ".left.mxf")
                result = run("-p", profile, "-l", level, "-o", out, self.made[name])
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertRegex(result.stderr, r"warning: .*picture essence coding UL, header "
                                 r"partition at offset \d+: .*left as it is")
                check = run("--check", out)
                self.assertEqual(check.returncode, 1)
                self.assertIn("copies disagree: picture essence coding UL", check.stdout)

    def test_a_run_in_that_starts_as_video_is_refused_until_a_format_is_named(self):
        run_in = b"\x00\x00\x01\xb5\x14\x8a" + b"\x00" * 200
        with open(self.made["xdcam"], "rb") as f:
            source = self.file("run-in.mxf", run_in + f.read())
        out = os.path.join(self.dir, "run-in.out.mxf")
        either = ("it could be an elementary stream, or an MXF file whose run-in starts with "
                  "00 00 01: say --format es or --format mxf")
        patch = ["-p", "main", "-l", "high"]
        for args in (patch + ["-o", out], patch + ["-i"], patch + ["--dry-run"], ["--info"],
                     ["--check"]):
            with self.subTest(args=args):
                result = run(*args, source)
                # The report says what a patch would do, and is not refused itself.
                self.assertEqual(result.returncode, 0 if args == ["--info"] else 1)
                self.assertIn(either, result.stdout + result.stderr)
                self.assertFalse(os.path.exists(out))
                self.assertEqual(self.read("run-in.mxf")[:len(run_in)], run_in)
        whole = os.path.join(self.dir, "whole.out.mxf")
        self.assertEqual(run("-p", "main", "-l", "high", "-o", whole, self.made["xdcam"])
                         .returncode, 0)
        result = run("--format", "mxf", "-p", "main", "-l", "high", "--verify", "-o", out, source)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(whole, "rb") as f:
            self.assertEqual(self.read("run-in.out.mxf"), run_in + f.read())

    def test_a_file_cut_short_inside_an_element_is_patched_and_says_so(self):
        # A recording that stopped in the middle of its last picture element: the copy is the
        # whole file's patched copy cut the same, the header metadata's copies rewritten too.
        whole = os.path.join(self.dir, "whole.out.mxf")
        self.assertEqual(run("-p", "main", "-l", "high", "-o", whole, self.made["xdcam"])
                         .returncode, 0)
        with open(self.made["xdcam"], "rb") as f:
            data = f.read()
        element = data.rfind(bytes.fromhex("060e2b34010201010d01030115"))
        length = int.from_bytes(data[element + 17:element + 20], "big")
        self.assertEqual(data[element + 16], 0x83)
        cut = data[:element + 20 + 5000]
        source = self.file("cut.mxf", cut)
        out = os.path.join(self.dir, "cut.out.mxf")
        said = ("the file is cut short: the video element at offset {:,} lacks {:,} of its {:,} "
                "bytes, not there to be searched".format(element, length - 5000, length))
        result = run("-p", "main", "-l", "high", "--verify", "-o", out, source)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("stavrin: warning: " + source + ": " + said + "\n", result.stderr)
        with open(whole, "rb") as f:
            self.assertEqual(self.read("cut.out.mxf"), f.read()[:len(cut)])
        result = run("-i", "-p", "main", "-l", "high", "--verify", source)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.read("cut.mxf"), self.read("cut.out.mxf"))
        self.assertIn(said, run("--info", source).stdout)
        # --check finds in it what it finds in the whole file.
        self.assertEqual(run("--check", source).returncode, run("--check", whole).returncode)

    def test_header_metadata_cut_short_is_refused_and_left_alone(self):
        with open(self.made["xdcam"], "rb") as f:
            data = f.read()
        # Cut inside the MPEG-2 video descriptor of the header partition.
        cut = data[:data.find(bytes.fromhex("060e2b34025301010d01010101015100")) + 30]
        source = self.file("cut.mxf", cut)
        out = os.path.join(self.dir, "cut.out.mxf")
        for args in (["-o", out], ["-i"]):
            with self.subTest(args=args):
                result = run("-p", "main", "-l", "high", *args, source)
                self.assertEqual(result.returncode, 1)
                self.assertIn("does not parse as an MXF", result.stderr)
                self.assertIn("the file ends", result.stderr)
                self.assertFalse(os.path.exists(out))
                self.assertEqual(self.read("cut.mxf"), cut)
        result = run("--check", source)
        self.assertEqual(result.returncode, 1)

    def test_a_track_it_does_not_have_is_named_with_those_it_has(self):
        result = run("--pid", "0x201", "-o", os.path.join(self.dir, "out.mxf"), self.made["d10"])
        self.assertEqual(result.returncode, 1)
        self.assertIn("no video stream with track 0x201 in " + self.made["d10"] +
                      "; its video streams: 0x100", result.stderr)


def mkv_crc_checks(data):
    """Whether each CRC-32 element (the first child of a master) checks, in file order."""
    checks = []

    def vint(at):
        n = 1
        while n <= 8 and not data[at] & (0x80 >> (n - 1)):
            n += 1
        value = data[at] & (0xFF >> n)
        for k in range(1, n):
            value = (value << 8) | data[at + k]
        return value, n, value == (1 << (7 * n)) - 1

    def walk(start, end):
        at, first = start, True
        while at < end:
            _, n, _ = vint(at)
            element = int.from_bytes(data[at:at + n], "big")
            size, m, unknown = vint(at + n)
            body = at + n + m
            stop = end if unknown else body + size
            if first and element == 0xBF:
                checks.append(int.from_bytes(data[body:body + 4], "little") ==
                              zlib.crc32(data[stop:end]))
            if element in (0x18538067, 0x1F43B675, 0x1654AE6B, 0xA0):
                walk(body, stop)
            first, at = False, stop
    walk(0, len(data))
    return checks


@unittest.skipUnless(shutil.which("ffmpeg"), "needs ffmpeg")
class MatroskaTest(Workspace):
    """Matroska made by ffmpeg from the sample with -c copy (a CRC-32 element in the Tracks and
    in every Cluster), PCM audio full of sequence extension look-alikes beside it."""

    @classmethod
    def setUpClass(cls):
        cls._made = tempfile.TemporaryDirectory()
        pcm = os.path.join(cls._made.name, "look-alike.pcm")
        with open(pcm, "wb") as f:
            f.write((b"\x00\x00\x01\xb5\x14\x8a" + b"\x00" * 10) * 40000)
        cls.mkv = os.path.join(cls._made.name, "clip.mkv")
        ffmpeg("-fflags", "+genpts", "-r", "25", "-i", SAMPLE, "-f", "s16le", "-ar", "48000",
               "-ac", "2", "-i", pcm, "-map", "0:v", "-map", "1:a", "-c:v", "copy", "-c:a",
               "pcm_s16le", "-shortest", cls.mkv)

    @classmethod
    def tearDownClass(cls):
        cls._made.cleanup()

    def test_patch_changes_the_extensions_codec_private_and_crcs_alone(self):
        with open(self.mkv, "rb") as f:
            before = f.read()
        crcs = mkv_crc_checks(before)
        self.assertGreater(len(crcs), 2)
        self.assertTrue(all(crcs))
        out = os.path.join(self.dir, "out.mkv")
        result = run("-p", "main", "-l", "high", "-o", out, self.mkv)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(probe_video(out), {"profile": "Main", "level": "4"})
        self.assertEqual(frame_md5(out, "0:a", False), frame_md5(self.mkv, "0:a", False))
        with open(out, "rb") as f:
            after = f.read()
        self.assertEqual(len(after), len(before))
        self.assertEqual(mkv_crc_checks(after), crcs)
        # The profile and level from CodecPrivate, as a prober reads it.
        private = json.loads(subprocess.run(
            ["ffprobe", "-v", "error", "-show_streams", "-show_data", "-of", "json", out],
            capture_output=True, text=True, check=True).stdout)
        self.assertEqual(private["streams"][0]["profile"], "Main")
        changed = [i for i in range(len(before)) if before[i] != after[i]]
        firsts = [i for i in changed if before[i - 4:i] == b"\x00\x00\x01\xb5"]
        self.assertEqual(len(firsts), 5)  # 4 extensions and the CodecPrivate's
        crc_bytes = [i for i in changed if i not in firsts and i - 1 not in firsts]
        for i in crc_bytes:  # each in the value of a CRC-32 element (BF 84, then 4 bytes)
            self.assertTrue(any(before[j:j + 2] == b"\xbf\x84" for j in range(i - 5, i - 1)), i)
        # In place, with --verify and a journal, writes what copy mode wrote; the journal undoes it.
        source = self.file("clip.mkv", before)
        journal = os.path.join(self.dir, "j.txt")
        result = run("-i", "--verify", "--journal", journal, "-p", "main", "-l", "high", source)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.read("clip.mkv"), after)
        self.assertEqual(run("--undo", journal).returncode, 0)
        self.assertEqual(self.read("clip.mkv"), before)
        # From a pipe, in order, with --verify: the same bytes.
        with open(self.mkv, "rb") as f:
            piped = subprocess.run([STAVRIN, "-p", "main", "-l", "high", "-o", "-", "-"], stdin=f,
                                   capture_output=True, check=True).stdout
        self.assertEqual(piped, after)

    @unittest.skipUnless(shutil.which("strace"), "needs strace")
    def test_write_error_in_place_leaves_no_crc_wrong(self):
        # Each CRC-32 element goes down with the bytes it covers, or neither does: the writes of
        # the Tracks (CodecPrivate and its CRC) and of the first Cluster succeed, the next fails.
        with open(self.mkv, "rb") as f:
            before = f.read()
        source = self.file("clip.mkv", before)
        result = subprocess.run(
            ["strace", "-f", "-qq", "-o", os.devnull, "-e", "trace=pwrite64", "-e",
             "inject=pwrite64:error=EIO:when=5", STAVRIN, "-i", "-p", "main", "-l", "high",
             source], capture_output=True, text=True, timeout=60, env=TRACED_ENV)
        self.assertEqual(result.returncode, 1)
        self.assertIn("stavrin: cannot write " + source + ": Input/output error\n", result.stderr)
        self.assertRegex(result.stderr, r"clip\.mkv: \d sequence extensions? (was|were) rewritten "
                                        r"in place before it stopped; not rewritten: "
                                        r"CRC-32 element x \d+\n")
        after = self.read("clip.mkv")
        self.assertNotEqual(after, before)
        self.assertTrue(all(mkv_crc_checks(after)))

    @unittest.skipUnless(shutil.which("mkvmerge"), "needs mkvmerge (mkvtoolnix)")
    def test_mkvmerge_remux_with_laced_sound(self):
        # mkvmerge laces MPEG audio frames, 8 to a block, and writes no CRC-32 elements.
        made = os.path.join(self.dir, "mp2.mkv")
        ffmpeg("-fflags", "+genpts", "-r", "25", "-i", SAMPLE, "-f", "lavfi", "-i",
               "sine=duration=2", "-map", "0:v", "-map", "1:a", "-c:v", "copy", "-c:a", "mp2",
               "-shortest", made)
        source = os.path.join(self.dir, "mm.mkv")
        subprocess.run(["mkvmerge", "-q", "-o", source, made], check=True, capture_output=True)
        out = os.path.join(self.dir, "mm.out.mkv")
        result = run("-p", "main", "-l", "high", "-o", out, source)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(probe_video(out), {"profile": "Main", "level": "4"})
        self.assertEqual(frame_md5(out, "0:a", False), frame_md5(source, "0:a", False))
        track = json.loads(subprocess.run(["mkvmerge", "-J", out], capture_output=True,
                                          text=True, check=True).stdout)["tracks"][0]
        self.assertIn("000001b5144", track["properties"]["codec_private_data"])
        with open(source, "rb") as f:
            before = f.read()
        with open(out, "rb") as f:
            after = f.read()
        self.assertEqual(sum(a != b for a, b in zip(before, after)), 2 * 5)

    def test_report_names_the_container_and_its_track(self):
        text = run("--info", self.mkv).stdout
        self.assertIn("\n  container            Matroska\n", text)
        self.assertIn("\n  video stream         track 1 MPEG-2 video, 40 blocks\n", text)
        self.assertIn("CodecPrivate of track 1: 0x85", text)

    def test_a_track_it_does_not_have_is_named_with_those_it_has(self):
        result = run("--pid", "5", "-o", os.path.join(self.dir, "out.mkv"), self.mkv)
        self.assertEqual(result.returncode, 1)
        self.assertIn("no video stream with track 5 in " + self.mkv + "; its video streams: 1",
                      result.stderr)

    def test_a_recording_cut_short_is_patched_where_its_blocks_lie_whole(self):
        # Interrupted inside its last cluster: the clusters before it are patched, the last,
        # whose CRC-32 element covers bytes the cut took, is left as it was; a report says so.
        made = os.path.join(self.dir, "clusters.mkv")
        ffmpeg("-i", self.mkv, "-map", "0", "-c", "copy", "-cluster_time_limit", "400", made)
        with open(made, "rb") as f:
            whole = f.read()
        last = whole.rfind(b"\x1f\x43\xb6\x75")
        cut = whole[:(last + len(whole)) // 2]
        source = self.file("cut.mkv", cut)
        warning = "the file is cut short at offset {:,}, {:,} bytes before the end its elements " \
                  "declare: read as far as it goes".format(len(cut), len(whole) - len(cut))
        info = run("--info", source)
        self.assertEqual(info.returncode, 0, info.stderr)
        self.assertIn(warning, info.stdout)
        self.assertIn("under a CRC-32 element whose bytes the cut took", info.stdout)
        out = os.path.join(self.dir, "cut.out.mkv")
        result = run("-p", "main", "-l", "high", "-o", out, source)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(warning, result.stderr)
        after = self.read("cut.out.mkv")
        self.assertEqual(len(after), len(cut))
        self.assertEqual(after[last:], cut[last:])
        firsts = [i for i in range(len(cut))
                  if after[i] != cut[i] and cut[i - 4:i] == b"\x00\x00\x01\xb5"]
        headers = whole.count(b"\x00\x00\x01\xb3", 0, last)  # one extension after each
        self.assertEqual(len(firsts), headers)  # the CodecPrivate's among them
        self.assertEqual(probe_video(out), {"profile": "Main", "level": "4"})
        self.assertEqual(run("-i", "-p", "main", "-l", "high", source).returncode, 0)
        self.assertEqual(self.read("cut.mkv"), after)

    def test_a_track_number_defined_twice_is_refused_and_left_alone(self):
        # The sound takes the video's number: which track its blocks are cannot be told.
        with open(self.mkv, "rb") as f:
            data = bytearray(f.read())
        number = data.find(b"\xd7\x81\x02", data.find(b"\x16\x54\xae\x6b"))
        data[number + 2] = 1
        source = self.file("twice.mkv", bytes(data))
        why = "track number 1 is defined twice (TrackEntries at offsets "
        report = run("--info", source)
        self.assertEqual(report.returncode, 0, report.stderr)
        self.assertIn("a patch refuses this file: ", report.stdout)
        self.assertIn(why, report.stdout)
        for args in (["--check"], ["-l", "high", "-o", "out.mkv"], ["-l", "high", "-i"]):
            with self.subTest(args=args):
                result = run(*args, source, cwd=self.dir)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn(why, result.stdout + result.stderr)
                self.assertEqual(self.read("twice.mkv"), data)
                self.assertNotIn("out.mkv", os.listdir(self.dir))

    def test_a_file_that_does_not_parse_is_refused_and_left_alone(self):
        source = self.file("bad.mkv", bytes.fromhex("1a45dfa3a34286810142f7810142f281") +
                           sequence(0x85) + LOOK_ALIKE)
        before = self.read("bad.mkv")
        for args in (["-o", "out.mkv"], ["-i"]):
            with self.subTest(args=args):
                result = run("-l", "high", *args, source, cwd=self.dir)
                self.assertEqual(result.returncode, 1)
                self.assertIn("does not parse as a Matroska", result.stderr)
                self.assertEqual(self.read("bad.mkv"), before)
                self.assertNotIn("out.mkv", os.listdir(self.dir))


@unittest.skipUnless(shutil.which("ffmpeg"), "needs ffmpeg")
class ForeignFileTest(Workspace):
    """A QuickTime file and an MXF file made by ffmpeg from the sample, with PCM audio beside
    it, which stavrin reads as containers, named elementary streams."""

    def make(self, ext):
        source = os.path.join(self.dir, "clip." + ext)
        ffmpeg("-fflags", "+genpts", "-r", "25", "-i", SAMPLE, "-f", "lavfi", "-i",
               "sine=frequency=440:duration=2", "-map", "0:v", "-map", "1:a", "-c:v",
               "copy", "-c:a", "pcm_s16le", "-ar", "48000", "-shortest", "-f", ext, source)
        return source

    def test_real_files_named_elementary_are_edited_with_a_warning(self):
        for ext, kind in (("mxf", "an MXF file"), ("mov", "an MP4/QuickTime file")):
            with self.subTest(container=ext):
                source = self.make(ext)
                result = run("--format", "es", "-l", "high", "-o", source + ".out", source)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn("warning: " + source + " is " + kind + ", edited as a bare stream",
                              result.stderr)


@unittest.skipUnless(shutil.which("ffmpeg"), "needs ffmpeg")
class IsoMediaTest(Workspace):
    """MP4 and QuickTime files made by ffmpeg with -c copy from a 4:2:2 stream: moov at the end,
    first (faststart) and fragmented; the QuickTime ones with PCM audio full of sequence
    extension look-alikes, the MP4 ones with AAC."""
    KINDS = {
        "plain.mp4": [], "faststart.mp4": ["-movflags", "+faststart"],
        "fragmented.mp4": ["-movflags", "+frag_keyframe+empty_moov"],
        "plain.mov": [], "faststart.mov": ["-movflags", "+faststart"],
    }

    @classmethod
    def setUpClass(cls):
        cls._made = tempfile.TemporaryDirectory()
        pcm = os.path.join(cls._made.name, "look-alike.pcm")
        with open(pcm, "wb") as f:
            f.write((b"\x00\x00\x01\xb5\x14\x8a" + b"\x00\x00\x01\xb5\x1f\x01") * 8000)
        video = os.path.join(cls._made.name, "video.m2v")
        ffmpeg("-f", "lavfi", "-i", "testsrc=size=720x576:rate=25", "-t", "1", "-c:v",
               "mpeg2video", "-pix_fmt", "yuv422p", "-g", "6", "-b:v", "5M", video)
        cls.made = {}
        for name, flags in cls.KINDS.items():
            path = os.path.join(cls._made.name, name)
            audio = ["-c:a", "pcm_s16le"] if name.endswith(".mov") else ["-c:a", "aac"]
            ffmpeg("-i", video, "-f", "s16le", "-ar", "48000", "-ac", "2", "-i", pcm, "-map",
                   "0:v", "-map", "1:a", "-c:v", "copy", *audio, "-shortest", *flags, path)
            cls.made[name] = path

    @classmethod
    def tearDownClass(cls):
        cls._made.cleanup()

    def test_patch_changes_the_extensions_and_the_configuration_alone(self):
        for name, original in self.made.items():
            with self.subTest(file=name):
                with open(original, "rb") as f:
                    before = f.read()
                report = json.loads(run("--info", "--json", original).stdout)["files"][0]
                extensions = report["sequenceExtensions"]
                self.assertGreater(extensions, 0)
                self.assertEqual(report["container"]["format"],
                                 "MP4" if name.endswith(".mp4") else "QuickTime")
                out = os.path.join(self.dir, "out." + name)
                result = run("-p", "main", "-l", "high", "-o", out, original)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(probe_video(out), {"profile": "Main", "level": "4"})
                self.assertEqual(frame_md5(out, "0:a", False), frame_md5(original, "0:a", False))
                with open(out, "rb") as f:
                    after = f.read()
                self.assertEqual(len(after), len(before))
                changed = [i for i in range(len(before)) if before[i] != after[i]]
                # Both bytes of each extension in the samples and of the configuration's: 0x85
                # becomes 0x44; the objectTypeIndication (0x61) says Main already.
                firsts = [i for i in changed if before[i - 4:i] == b"\x00\x00\x01\xb5"]
                self.assertEqual(len(firsts), extensions + 1)
                self.assertEqual(sorted(firsts + [i + 1 for i in firsts]), changed)
                [video] = [v for v in json.loads(run("--info", "--json", out).stdout)["files"][0][
                    "container"]["streams"] if v["patched"]]
                self.assertTrue(video["report"]["copiesAgree"], video["report"]["disagreements"])
                self.assertEqual(len(video["report"]["containerCopies"]), 1 if name.endswith(".mov") else 2)
                if name.endswith(".mov"):
                    self.assertGreater(before.count(b"\x00\x00\x01\xb5\x14\x8a"),
                                       100 * extensions)
                # In place writes what copy mode wrote, and --verify reads it back.
                source = self.file(name, before)
                result = run("-i", "--verify", "-p", "main", "-l", "high", source)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(self.read(name), after)

    def test_from_a_pipe_moov_must_come_first(self):
        for name, refused in (("plain.mov", True), ("faststart.mov", False),
                              ("fragmented.mp4", False)):
            with self.subTest(file=name):
                with open(self.made[name], "rb") as f:
                    piped = subprocess.run([STAVRIN, "-l", "high", "-o", "-", "-"], input=f.read(),
                                           capture_output=True, timeout=60)
                self.assertEqual(piped.returncode, 1 if refused else 0, piped.stderr)
                if refused:
                    self.assertIn(b"moov after mdat: cannot be read from a pipe", piped.stderr)
                else:
                    self.assertEqual(probe_video_bytes(piped.stdout, self.dir)["level"], "4")

    def test_report_names_the_container_and_its_tracks(self):
        text = run("--info", self.made["plain.mov"]).stdout
        self.assertIn("\n  container            QuickTime\n", text)
        self.assertRegex(text, "\n  video stream         track 1 MPEG-2 video, [0-9]+ samples\n")
        self.assertRegex(text, "\n  other stream         track 2 another kind of track, [0-9,]+ "
                               "samples\n")
        self.assertIn("\n  container copy       glbl of track 1: 0x85 4:2:2@Main", text)

    def test_dry_run_words_the_profile_copy_as_a_profile(self):
        source = self.made["plain.mp4"]
        for profile, said in (("main", "its 1 container copy would stay profile Main"),
                              ("high", "would rewrite 1 container copy: profile Main x 1 -> profile "
                                       "High")):
            with self.subTest(profile=profile):
                result = run("--dry-run", "-p", profile, "-l", "high", source)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn(source + ": esds objectTypeIndication of track 1: " + said + "\n",
                              result.stderr)
                self.assertIn(source + ": esds DecoderSpecificInfo of track 1: would rewrite 1 "
                              "container copy: 0x85 (4:2:2@Main) x 1 -> ", result.stderr)

    def test_a_file_cut_short_is_patched_up_to_the_cut(self):
        for name in ("faststart.mp4", "fragmented.mp4", "faststart.mov"):
            with self.subTest(file=name):
                with open(self.made[name], "rb") as f:
                    whole = f.read()
                cut = whole[:len(whole) * 2 // 3]
                source = self.file("cut." + name, cut)
                out = os.path.join(self.dir, "out." + name)
                result = run("-p", "main", "-l", "high", "-o", out, source)
                self.assertEqual(result.returncode, 0, result.stderr)
                said = "warning: " + source + ": the file is cut short at offset " + f"{len(cut):,}"
                self.assertIn(said, result.stderr)
                if name != "fragmented.mp4":  # a cut there may fall in a fragment's boxes
                    self.assertRegex(result.stderr, re.escape(said) + r": [\d,]+ bytes of video "
                                     r"beyond it \(\d+% of it\) were not searched\n")
                with open(out, "rb") as f:
                    after = f.read()
                self.assertEqual(len(after), len(cut))
                changed = [i for i in range(len(cut)) if cut[i] != after[i]]
                firsts = [i for i in changed if cut[i - 4:i] == b"\x00\x00\x01\xb5"]
                self.assertGreater(len(firsts), 1)
                self.assertEqual(sorted(firsts + [i + 1 for i in firsts]), changed)
        # moov at the end, cut off: no sample table says where the samples are.
        with open(self.made["plain.mov"], "rb") as f:
            whole = f.read()
        source = self.file("cut.plain.mov", whole[:len(whole) * 2 // 3])
        out = os.path.join(self.dir, "out.plain.mov")
        result = run("-l", "high", "-o", out, source)
        self.assertEqual(result.returncode, 1)
        self.assertIn("no moov box: the file has no sample table (a recording that was never "
                      "finished?)", result.stderr)
        self.assertFalse(os.path.exists(out))

    def test_an_esds_of_the_422_profile_reads_as_422(self):
        out = os.path.join(self.dir, "out.mp4")
        result = run("--code", "0x82", "-o", out, self.made["plain.mp4"])
        self.assertEqual(result.returncode, 0, result.stderr)
        text = run("--info", out).stdout
        self.assertIn("esds objectTypeIndication of track 1: profile 4:2:2, 1 time", text)
        self.assertNotIn("reserved", text)

    def test_a_table_that_puts_the_video_on_the_audio_or_in_another_file_refuses(self):
        with open(self.made["faststart.mov"], "rb") as f:
            before = f.read()
        video, audio = [m.start() for m in re.finditer(b"stco", before)][:2]
        on_audio = bytearray(before)  # the audio's first chunk where the video's is
        on_audio[audio + 12:audio + 16] = before[video + 12:video + 16]
        elsewhere = bytearray(before)  # the video's data reference ('url '): not this file
        dref = before.find(b"dref")  # flags, count, then the entry: size, type, flags
        self.assertEqual(before[dref + 16:dref + 20], b"url ")
        elsewhere[dref + 23] &= 0xFE
        for name, data, said in (
                ("on-audio.mov", on_audio, "a sample of track 1 shares bytes with one of track 2"),
                ("elsewhere.mov", elsewhere,
                 "the samples of track 1 (MPEG-2 video) are in another file")):
            with self.subTest(file=name):
                source = self.file(name, bytes(data))
                out = os.path.join(self.dir, "out." + name)
                result = run("-l", "high", "-o", out, source)
                self.assertEqual(result.returncode, 1)
                self.assertIn(said, result.stderr)
                self.assertFalse(os.path.exists(out))
                self.assertEqual(self.read(name), bytes(data))

    def test_a_track_it_does_not_have_is_named_with_those_it_has(self):
        result = run("--pid", "2", "-o", os.path.join(self.dir, "out.mov"), self.made["plain.mov"])
        self.assertEqual(result.returncode, 1)
        self.assertIn("no video stream with track 2 in " + self.made["plain.mov"] +
                      "; its video streams: 1", result.stderr)


@unittest.skipUnless(shutil.which("ffmpeg"), "needs ffmpeg")
class QuickTimeCodeTest(Workspace):
    """ffmpeg's IMX and XDCAM HD422 QuickTime files have no glbl atom: their sample entry's code
    alone names the 4:2:2 profile, and a patch to another profile leaves it so, saying so."""

    def test_a_code_that_names_422_is_noted_in_the_patch_the_dry_run_and_the_check(self):
        source = os.path.join(self.dir, "imx.mov")
        ffmpeg("-f", "lavfi", "-i", "testsrc=size=720x608:rate=25", "-t", "0.4", "-c:v",
               "mpeg2video", "-pix_fmt", "yuv422p", "-vtag", "mx5p", source)
        note = (source + ": sample entry 'mx5p' of track 1: its code 'mx5p' still names a 4:2:2 "
                "format, which a patch does not change")
        result = run("--dry-run", "-p", "main", "-l", "main", source)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(note + "\n", result.stderr)
        self.assertIn(source + ": sample entry code 'mx5p' of track 1: would leave 1 container "
                      "copy as it is\n", result.stderr)
        out = os.path.join(self.dir, "out.mov")
        result = run("-p", "main", "-l", "main", "-o", out, source)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("warning: " + note + "\n", result.stderr)
        result = run("--check", out)
        self.assertEqual(result.returncode, 1)
        self.assertIn(out + ": track 1: copies disagree: sample entry code 'mx5p' of track 1: "
                      "profile 4:2:2", result.stdout + result.stderr)
        # To 4:2:2 the code says what the stream says: nothing to note.
        result = run("--dry-run", "--code", "0x85", source)
        self.assertNotIn("still names", result.stderr)


def probe_video_bytes(data, directory):
    path = os.path.join(directory, "piped.out")
    with open(path, "wb") as f:
        f.write(data)
    return probe_video(path)


if __name__ == "__main__":
    unittest.main()
