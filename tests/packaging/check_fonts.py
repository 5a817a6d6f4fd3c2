#!/usr/bin/env python3
"""Every shipped language's texts can be drawn: for each <lang>.lproj strings
table, the font that fontconfig picks for that language (as Qt asks it) has a
glyph for every character of the table, so no text shows as empty boxes.

    check_fonts.py RESOURCES_DIR
"""
import os
import shutil
import subprocess
import sys

# Bundle language names as fontconfig's language tags.
FONTCONFIG_LANGUAGES = {"zh-Hans": "zh-cn", "pt-BR": "pt"}


def charset(font_file, index):
    text = subprocess.run(["fc-query", "-i", index, "--format=%{charset}", font_file],
                          check=True, capture_output=True, text=True).stdout
    ranges = []
    for part in text.split():
        first, _, last = part.partition("-")
        ranges.append((int(first, 16), int(last or first, 16)))
    return ranges


def main():
    if not shutil.which("fc-match"):
        print("fontconfig's fc-match is not installed")
        return 77
    resources = sys.argv[1]
    failed = False
    for folder in sorted(os.listdir(resources)):
        if not folder.endswith(".lproj"):
            continue
        language = folder[:-len(".lproj")]
        table = os.path.join(resources, folder, "Localizable.strings")
        if not os.path.exists(table):
            continue
        with open(table, encoding="utf-8") as stream:
            characters = {c for c in stream.read() if ord(c) > 0x7F and not c.isspace()}
        tag = FONTCONFIG_LANGUAGES.get(language, language)
        chosen = subprocess.run(["fc-match", "--format=%{file}\n%{index}", "sans-serif:lang=" + tag],
                                check=True, capture_output=True, text=True).stdout.split("\n")
        ranges = charset(chosen[0], chosen[1])
        missing = sorted(c for c in characters if not any(a <= ord(c) <= b for a, b in ranges))
        if missing:
            failed = True
            print("%s: %s has no glyph for %s (scripts/install-deps.sh installs the fonts)"
                  % (language, chosen[0], "".join(missing)))
        else:
            print("%s: %d characters, all in %s" % (language, len(characters), os.path.basename(chosen[0])))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
