"""What the startup benchmark sees of a program from outside, without touching it: the screen, read from the
private Xvfb's memory-mapped framebuffer, and the processes of the sandbox's PID namespace.

Both watchers run on threads of the benchmark and stamp what they see with time.time(), the clock of the
stand-in server's request log, so that every event of a run shares one time line.
"""

from __future__ import annotations

import array
import mmap
import os
import struct
import threading
import time
from dataclasses import dataclass, field
from pathlib import Path

# The XWD header Xvfb writes at the start of its framebuffer file: 25 big-endian 32-bit fields.
_XWD_FIELDS = 25


class Framebuffer:
    """The private Xvfb's screen (started with -fbdir), mapped read-only; 24-bit colour in 32-bit pixels."""

    def __init__(self, path: Path):
        self._file = open(path, "rb")
        self._map = mmap.mmap(self._file.fileno(), 0, prot=mmap.PROT_READ)
        header = struct.unpack(f">{_XWD_FIELDS}I", self._map[: 4 * _XWD_FIELDS])
        header_size, bits_per_pixel, byte_order = header[0], header[11], header[7]
        self.width, self.height, self._stride = header[4], header[5], header[12]
        if bits_per_pixel != 32:
            raise ValueError(f"{path}: {bits_per_pixel} bits per pixel, expected 32")
        self._lsb_first = byte_order == 0
        self._pixels = header_size + 12 * header[19]  # after the colour map (ncolors entries of 12 bytes)

    def close(self) -> None:
        self._map.close()
        self._file.close()

    def pattern(self, rgb: int) -> bytes:
        """The three colour bytes of `rgb` (0xRRGGBB) as they lie in the framebuffer."""
        red, green, blue = (rgb >> 16) & 255, (rgb >> 8) & 255, rgb & 255
        return bytes((blue, green, red)) if self._lsb_first else bytes((red, green, blue))

    def rows(self, step: int):
        for y in range(0, self.height, step):
            start = self._pixels + y * self._stride
            yield self._map[start : start + self.width * 4]

    def count(self, pattern: bytes, step: int) -> int:
        """Pixels of one colour among every `step`-th row."""
        return sum(row.count(pattern) for row in self.rows(step))

    def drawn(self, step: int) -> tuple[int, int]:
        """Among every `step`-th row: pixels that are no longer the untouched (all-zero) screen, and those of
        them that are still black (a window that is mapped but not yet painted)."""
        drawn = black = 0
        for row in self.rows(step):
            pixels = array.array("I", row)
            drawn += self.width - pixels.count(0)
            black += pixels.count(0xFF000000)
        return drawn, black


class ScreenWatch(threading.Thread):
    """Notes the first time the screen shows each of `colours` (name -> 0xRRGGBB) over at least `area` pixels,
    the first time a window covers `area` pixels ("mapped", black until it is painted) and the first time
    anything but black does ("drawn")."""

    ROW_STEP = 8
    INTERVAL = 0.003

    def __init__(self, framebuffer: Framebuffer, colours: dict[str, int], area: int):
        super().__init__(daemon=True)
        self._screen = framebuffer
        self._patterns = {name: framebuffer.pattern(rgb) for name, rgb in colours.items()}
        self._needed = max(1, area // self.ROW_STEP)
        self.seen: dict[str, float] = {}
        self._done = threading.Event()

    def run(self) -> None:
        wanted = len(self._patterns) + 2  # and "mapped", "drawn"
        while not self._done.is_set() and len(self.seen) < wanted:
            now = time.time()
            if "drawn" not in self.seen:
                drawn, black = self._screen.drawn(self.ROW_STEP)
                if drawn >= self._needed:
                    self.seen.setdefault("mapped", now)
                if drawn - black >= self._needed:
                    self.seen["drawn"] = now
            for name, pattern in self._patterns.items():
                if name not in self.seen and self._screen.count(pattern, self.ROW_STEP) >= self._needed:
                    self.seen[name] = now
            self._done.wait(self.INTERVAL)

    def stop(self) -> None:
        self._done.set()
        self.join()


@dataclass
class Launch:
    time: float
    pid: int
    parent: int
    name: str  # the kernel's command name (15 characters at most)
    argv: list[str] = field(default_factory=list)


class ProcessWatch(threading.Thread):
    """Notes every process that appears in this PID namespace, and again whenever one execs another program
    (its command name changes), with the time it was first seen. The namespace holds only the sandbox, so
    the table is small enough to scan every few milliseconds."""

    INTERVAL = 0.002

    def __init__(self):
        super().__init__(daemon=True)
        self._known = {int(p) for p in os.listdir("/proc") if p.isdigit()}
        self._names: dict[int, str] = {}
        self.launches: list[Launch] = []
        self._done = threading.Event()

    def run(self) -> None:
        while not self._done.is_set():
            self._scan()
            self._done.wait(self.INTERVAL)
        self._scan()

    def _scan(self) -> None:
        now = time.time()
        for entry in os.listdir("/proc"):
            if not entry.isdigit() or int(entry) in self._known:
                continue
            pid = int(entry)
            try:
                stat = Path(f"/proc/{pid}/stat").read_text()
            except OSError:
                continue
            name = stat[stat.index("(") + 1 : stat.rindex(")")]
            if self._names.get(pid) == name:
                continue
            self._names[pid] = name
            parent = int(stat[stat.rindex(")") + 2 :].split()[1])
            try:
                argv = [a.decode(errors="replace") for a in Path(f"/proc/{pid}/cmdline").read_bytes().split(b"\0") if a]
            except OSError:
                argv = []
            self.launches.append(Launch(now, pid, parent, name, argv))

    def stop(self) -> None:
        self._done.set()
        self.join()
