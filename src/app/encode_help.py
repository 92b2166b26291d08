#!/usr/bin/env python3
"""Prepares the help pages for the help compiler.

  encode_help.py SOURCE_DIR WORK_DIR

Copies the pages from SOURCE_DIR into WORK_DIR (emptied first) and turns
the texts from UTF-8 into Shift_JIS (Windows code page 932): the help file
declares the Japanese language, and its viewers read its pages and its
contents in that language's code page. A character of a page outside that
code page (the em dash) is written as a character reference. On the way, each page's text gets
two changes that the viewers need:

- "~" and "\\" become character references. In Shift_JIS the bytes of these
  two characters are the overline and the yen sign, and a viewer that
  decodes the pages as Shift_JIS shows those; a reference names the
  character itself whatever the page's code page.
- Between two Japanese characters where a line may break, a hair space and
  a <wbr> go in. Japanese writes no blanks between words, and the HTML
  engine of some viewers breaks lines only after a blank, so a paragraph
  would otherwise run past the window's edge as one line. The hair space
  is that blank (a sliver wide), <wbr> the break for every other engine.
  The usual Japanese line-breaking rules hold: no break before closing
  brackets, small kana or punctuation, none after opening brackets.
"""

import pathlib
import re
import shutil
import sys

TEXT_SUFFIXES = {".html", ".hhc", ".hhk", ".hhp"}

# Never at the start of a line.
NO_BREAK_BEFORE = set(
    "、。，．・：；？！ー‐～゛゜ヽヾゝゞ々〻…‥％"
    "）］｝〕〉》」』】〙〗〟’”"
    "ぁぃぅぇぉっゃゅょゎゕゖァィゥェォッャュョヮヵヶ")
# Never at the end of a line.
NO_BREAK_AFTER = set("（［｛〔〈《「『【〘〖〝‘“")

BREAK = "&#8202;<wbr>"

# Elements whose text stays as written: a title is shown as plain text, and
# code is copied by the reader.
KEEP_TEXT = {"title", "code", "kbd", "pre", "script", "style"}


def is_japanese(ch):
  code = ord(ch)
  return (0x2E80 <= code <= 0x9FFF or 0xF900 <= code <= 0xFAFF or
          0xFF00 <= code <= 0xFFEF)


def break_text(text):
  out = []
  for i, ch in enumerate(text):
    if i > 0:
      before = text[i - 1]
      if (is_japanese(before) and is_japanese(ch) and
          ch not in NO_BREAK_BEFORE and before not in NO_BREAK_AFTER):
        out.append(BREAK)
    out.append(ch)
  return "".join(out)


def convert_page(page):
  parts = re.split(r"(<[^>]*>)", page)
  kept = 0  # depth inside KEEP_TEXT elements
  for i, part in enumerate(parts):
    if part.startswith("<"):
      tag = re.match(r"<(/?)([A-Za-z0-9]+)", part)
      if tag and tag.group(2).lower() in KEEP_TEXT:
        kept += -1 if tag.group(1) else 1
        kept = max(kept, 0)
      continue
    part = part.replace("~", "&#126;").replace("\\", "&#92;")
    if not kept:
      part = break_text(part)
    parts[i] = part
  return "".join(parts)


def main():
  source, work = map(pathlib.Path, sys.argv[1:3])
  if work.exists():
    shutil.rmtree(work)
  work.mkdir(parents=True)
  for path in sorted(source.iterdir()):
    if path.suffix not in TEXT_SUFFIXES:
      shutil.copy(path, work / path.name)
      continue
    text = path.read_text(encoding="utf-8")
    if path.suffix == ".html":
      text = convert_page(text)
    text = text.replace("charset=utf-8", "charset=Shift_JIS")
    # A page names a character outside the code page by a reference; the
    # contents file has no such way.
    try:
      data = text.encode(
          "cp932",
          errors="xmlcharrefreplace" if path.suffix == ".html" else "strict")
    except UnicodeEncodeError as error:
      sys.exit(f"{path.name}: {text[error.start]!r} is not representable "
               "in Shift_JIS")
    (work / path.name).write_bytes(data)


if __name__ == "__main__":
  main()
