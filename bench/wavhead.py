"""Where the audio starts in a recording being written, for the benchmark scripts that watch
the file grow."""


def audio_offset(head):
    """The offset of the audio in a WAV file that begins with the bytes `head`, or None while its
    header is not complete: the writer sizes a new file to a block of zeros and back while it
    probes the file system, which would otherwise look like audio."""
    if len(head) < 12 or head[:4] not in (b"RIFF", b"RF64") or head[8:12] != b"WAVE":
        return None
    at = 12
    while at + 8 <= len(head):
        size = int.from_bytes(head[at + 4:at + 8], "little")
        if head[at:at + 4] == b"data":
            return at + 8
        at += 8 + size + (size & 1)
    return None


def audio_bytes(path):
    """Bytes of audio in the file past a complete header; 0 before, or when there is no file."""
    try:
        with open(path, "rb") as f:
            offset = audio_offset(f.read(128))
            size = f.seek(0, 2)
    except FileNotFoundError:
        return 0
    return size - offset if offset is not None else 0
