"""A home folder like a user's, and a check that the test command left it byte for byte as it was.

    home_check.py prepare FOLDER   makes FOLDER/home, with the files that programs under test
                                   have written into homes before (the file dialogs' history,
                                   the sound server's cookie, the desktop's settings, a recording
                                   of the user's own in the recordings folder), and notes in
                                   FOLDER/before.json what it holds
    home_check.py check FOLDER     compares FOLDER/home with the note: every file and folder,
                                   its type, mode, size, contents (SHA-256), link target and
                                   modification time; exits 1 naming each difference

The test command runs with HOME and the XDG folders pointing into FOLDER/home, so a program that
writes into the user's home instead of a test's own shows here.
"""

import hashlib
import json
import os
import shutil
import stat
import sys

# Modification times of the prepared home: a day in the past, so that any write shows.
PREPARED_AT = 1_766_000_000

FILES = {
    ".config/QtProject.conf": (0o644, b"[FileDialog]\nhistory=@Invalid()\nlastVisited=file:///home/user/Music\n"),
    ".config/pulse/cookie": (0o600, bytes(range(256))),
    ".config/pulse/client.conf": (0o644, b"# the user's own\n"),
    ".config/dconf/user": (0o644, b"GVariant\x00\x00\x00\x00the user's desktop settings"),
    ".config/velmora/keep": (0o644, b"a file the program must not touch\n"),
    ".local/share/velmora/recording-20260101-090000-000-424242.wav": (0o600, b"RIFF\x24\x00\x00\x00WAVEfmt "),
    ".local/share/recently-used.xbel": (0o644, b"<?xml version=\"1.0\"?>\n<xbel/>\n"),
    ".cache/fontconfig/keep": (0o644, b"cache of the user's own\n"),
    "Music/1.wav": (0o644, b"RIFF a take the user saved"),
    ".bashrc": (0o644, b"# the user's shell\n"),
}
FOLDERS = {".local/share/velmora": 0o700, ".local/state": 0o700, ".dbus": 0o700}
LINKS = {".config/current-music": "../Music"}


def prepare(folder):
    home = os.path.join(folder, "home")
    shutil.rmtree(home, ignore_errors=True)
    os.makedirs(home)
    for path, mode in FOLDERS.items():
        os.makedirs(os.path.join(home, path), exist_ok=True)
        os.chmod(os.path.join(home, path), mode)
    for path, (mode, contents) in FILES.items():
        full = os.path.join(home, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(contents)
        os.chmod(full, mode)
    for path, target in LINKS.items():
        os.symlink(target, os.path.join(home, path))
    for root, dirs, files in os.walk(home, topdown=False):
        for name in files + dirs:
            os.utime(os.path.join(root, name), (PREPARED_AT, PREPARED_AT), follow_symlinks=False)
    os.utime(home, (PREPARED_AT, PREPARED_AT))
    with open(os.path.join(folder, "before.json"), "w") as f:
        json.dump(snapshot(home), f, indent=1, sort_keys=True)


def snapshot(home):
    """Each entry under home by its relative path: what a writer would change."""
    entries = {}
    for root, dirs, files in os.walk(home):
        for name in [""] + dirs + files if root == home else dirs + files:
            full = os.path.join(root, name) if name else root
            info = os.lstat(full)
            entry = {"mode": oct(stat.S_IMODE(info.st_mode)), "mtime": info.st_mtime_ns}
            if stat.S_ISLNK(info.st_mode):
                entry.update(type="link", target=os.readlink(full))
            elif stat.S_ISDIR(info.st_mode):
                entry.update(type="folder")
            elif stat.S_ISREG(info.st_mode):
                with open(full, "rb") as f:
                    digest = hashlib.sha256(f.read()).hexdigest()
                entry.update(type="file", size=info.st_size, sha256=digest)
            else:
                entry.update(type="other")
            entries[os.path.relpath(full, home)] = entry
    return entries


def check(folder):
    with open(os.path.join(folder, "before.json")) as f:
        before = json.load(f)
    after = snapshot(os.path.join(folder, "home"))
    differences = []
    for path in sorted(set(before) | set(after)):
        if path not in after:
            differences.append(f"removed: ~/{path}")
        elif path not in before:
            differences.append(f"added: ~/{path} ({after[path]['type']})")
        elif before[path] != after[path]:
            changed = [key for key in before[path] if before[path].get(key) != after[path].get(key)]
            differences.append(f"changed: ~/{path} ({', '.join(changed)})")
    if differences:
        print(f"the test command changed the home folder {os.path.join(folder, 'home')}:")
        print("\n".join(differences))
        sys.exit(1)
    print(f"home folder left as it was: {len(after)} files and folders, byte for byte")


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in ("prepare", "check"):
        sys.exit(__doc__)
    prepare(sys.argv[2]) if sys.argv[1] == "prepare" else check(sys.argv[2])
