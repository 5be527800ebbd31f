"""The window's texts are drawn pixel for pixel alike under zh_CN, zh_TW, en_US and C: the same
Simplified Chinese faces and the same forms, whatever language the C library's locale would
give text shaping (under zh_TW fonts have forms for Taiwan, such as a centred full-width
colon). Each locale is a run of its own, as text shaping reads the locale once."""

import os
import subprocess
import sys
import tempfile

sheet_program, locales = sys.argv[1], sys.argv[2]
LOCALES = ["zh_CN.UTF-8", "zh_TW.UTF-8", "en_US.UTF-8", "C"]


def read_ppm(path):
    """(width, height, RGB bytes) of a binary PPM with 8-bit samples."""
    with open(path, "rb") as f:
        data = f.read()
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at) + 1
            continue
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    magic, width, height, top = fields[0], int(fields[1]), int(fields[2]), int(fields[3])
    assert magic == b"P6" and top == 255, (magic, top)
    pixels = data[at + 1:]
    assert len(pixels) == width * height * 3, (len(pixels), width, height)
    return width, height, pixels


folder = tempfile.mkdtemp(prefix="velmora-glyphs-", dir=os.environ.get("TMPDIR"))
sheets = {}
for locale in LOCALES:
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("LC_") and k not in ("LANG", "LANGUAGE", "FC_LANG")}
    env.update(LANG=locale, LOCPATH=locales)
    path = os.path.join(folder, locale + ".ppm")
    run = subprocess.run([sheet_program, path], env=env, capture_output=True, text=True,
                         timeout=60)
    print(f"{locale}: {run.stdout.strip()}")
    if run.returncode != 0:
        sys.exit(f"{locale}: the sheet program ended with {run.returncode}: {run.stderr}")
    sheets[locale] = read_ppm(path)

failures = []
reference = sheets[LOCALES[0]]
for locale in LOCALES[1:]:
    width, height, pixels = sheets[locale]
    if (width, height) != reference[:2]:
        failures.append(f"{locale}: {width}x{height}, {LOCALES[0]} {reference[0]}x{reference[1]}")
        continue
    differ = sum(1 for i in range(0, len(pixels), 3)
                 if pixels[i:i + 3] != reference[2][i:i + 3])
    print(f"{locale}: {differ} of {width * height} pixels differ from {LOCALES[0]}")
    if differ:
        failures.append(f"{locale}: {differ} pixels differ from {LOCALES[0]}")

if failures:
    sys.exit("the sheets are kept in " + folder + "\n" + "\n".join(failures))
