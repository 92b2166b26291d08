#!/usr/bin/env python3
"""The pages that go into the help file, as the help compiler gets them:
Shift_JIS text in which no "~" or "\\" is left as a byte of its own (the
viewers show those as an overline and a yen sign), and in which no run of
Japanese characters is longer than a few without a place to break the line
(one viewer breaks lines only there).

  help_pages_test.py WORK_DIR
"""

import pathlib
import re
import sys

# The longest run that the line-breaking rules can hold together: a word
# between brackets of a single character, with a small kana and a mark.
LONGEST_RUN = 6


def japanese(ch):
  code = ord(ch)
  return (0x2E80 <= code <= 0x9FFF or 0xF900 <= code <= 0xFAFF or
          0xFF00 <= code <= 0xFFEF)


def main():
  pages = sorted(pathlib.Path(sys.argv[1]).glob("*.html"))
  if not pages:
    sys.exit("FAIL: no pages in " + sys.argv[1])
  failures = []
  for page in pages:
    text = page.read_bytes().decode("cp932")
    body = re.sub(r"<title>.*?</title>", "", text, flags=re.S | re.I)
    body = re.sub(r"<[^>]*>", "\0", body)  # a tag: a place to break
    for ch in "~\\":
      if ch in body:
        failures.append(f"{page.name}: a bare {ch!r}")
    run = ""
    for ch in body.replace("&#8202;", ""):
      run = run + ch if japanese(ch) else ""
      if len(run) > LONGEST_RUN:
        failures.append(f"{page.name}: no line break in {run!r}...")
        break
  for failure in failures:
    print("FAIL:", failure)
  if failures:
    sys.exit(1)
  print(f"{len(pages)} help pages: no bare '~' or backslash, and lines break")


if __name__ == "__main__":
  main()
