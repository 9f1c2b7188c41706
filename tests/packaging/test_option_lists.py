"""The options that `stavrin --help` lists are those the man page describes and those the bash
completion offers, with the same profile and level names. Run by ctest with STAVRIN (the program),
STAVRIN_MAN_PAGE and STAVRIN_COMPLETION in the environment."""

import functools
import os
import re
import shlex
import subprocess
import tempfile
import unittest

STAVRIN = os.environ["STAVRIN"]
MAN_PAGE = os.environ["STAVRIN_MAN_PAGE"]
COMPLETION = os.environ["STAVRIN_COMPLETION"]

OPTION = re.compile(r"(?<![\w-])--?[A-Za-z][\w-]*")


@functools.cache
def help_text():
    return subprocess.run([STAVRIN, "--help"], capture_output=True, text=True, check=True,
                          timeout=30).stdout


def help_options():
    """The option names in the Options: section, from the column before each description."""
    options = set()
    section = help_text().split("\nOptions:\n", 1)[1]
    for line in section.splitlines():
        if not line.strip():
            break
        if line.lstrip().startswith("-"):
            options.update(OPTION.findall(re.split(r"\s{2,}", line.strip())[0]))
    return options


def help_values(option):
    """The names the help offers for an option's value: "simple | main | ..." after the option."""
    line = next(l for l in help_text().splitlines() if option + " " in l)
    return set(re.search(r"[\w-]+(?: \| [\w-]+)+", line).group(0).split(" | "))


def man_options():
    """The option names in the tag lines (the line after each .TP) of the OPTIONS section."""
    with open(MAN_PAGE, encoding="utf-8") as f:
        lines = f.read().splitlines()
    start = lines.index(".SH OPTIONS")
    end = next(i for i in range(start + 1, len(lines)) if lines[i].startswith(".SH "))
    options = set()
    for previous, line in zip(lines[start:end], lines[start + 1:end]):
        if previous == ".TP":
            plain = re.sub(r"\\f[BIRP]", "", line).replace("\\-", "-")
            options.update(OPTION.findall(plain))
    return options


def complete(*words, cwd=None):
    """What the completion offers for the command line `stavrin WORDS...`, the last being the
    word under the cursor."""
    script = (f"source {shlex.quote(COMPLETION)}\n"
              f"COMP_WORDS=(stavrin {' '.join(shlex.quote(w) for w in words)})\n"
              f"COMP_CWORD={len(words)}\n"
              "_stavrin\n"
              "printf '%s\\n' \"${COMPREPLY[@]}\"\n")
    result = subprocess.run(["bash", "--norc", "-c", script], capture_output=True, text=True,
                            check=True, cwd=cwd, timeout=30)
    return set(result.stdout.splitlines()) - {""}


class OptionListTest(unittest.TestCase):
    def test_help_man_page_and_completion_name_the_same_options(self):
        options = help_options()
        self.assertIn("--profile", options)  # the help was read at all
        self.assertEqual(man_options(), options, "man page against --help")
        self.assertEqual(complete("-"), options, "completion against --help")

    def test_completion_offers_the_names_the_help_lists(self):
        cases = [
            (("-p", ""), "--profile"),
            (("--profile", "="), "--profile"),  # bash makes --profile= two words
            (("-l", ""), "--level"),
            (("--level", ""), "--level"),
            (("--target", ""), "--target"),
        ]
        for words, option in cases:
            with self.subTest(words=words):
                self.assertEqual(complete(*words), help_values(option))
        self.assertEqual(complete("--level", "=", "high"), {"high", "high1440"})

    def test_completion_offers_file_names_for_sources_and_the_destination(self):
        with tempfile.TemporaryDirectory() as folder:
            for name in ("clip one.m2v", "clip-two.m2v", "other.m2v"):
                open(os.path.join(folder, name), "wb").close()
            self.assertEqual(complete("-i", "cl", cwd=folder), {"clip one.m2v", "clip-two.m2v"})
            self.assertEqual(complete("-o", "o", cwd=folder), {"other.m2v"})


if __name__ == "__main__":
    unittest.main()
