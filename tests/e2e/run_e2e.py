#!/usr/bin/env python3
"""The real program in a real X display, against the local stand-in of the three services.

    run_e2e.py --program <glintridge> --standin <standin_server> --out <folder>
    run_e2e.py --wine --program <GlintRidge.exe> --shell-probe <shell_probe.exe> ...

Needs root: the script re-executes itself inside private mount, network and PID namespaces.
There /etc/hosts sends the public service host names to 127.0.0.1, the system CA folder holds
only the stand-in's throwaway authority, the stand-in listens on 127.0.0.1:443, and the
program, copied with a fresh config.json into a folder of its own, talks to its default public
hosts and verifies certificates as always. It can reach nothing but loopback. When the script
ends, however it ends, the kernel ends every process of the namespace.

With --wine the program is the Windows build, run under Wine in a new prefix inside <folder>
with NanumGothic in its font folder, and the shell probe stands in for the opener of folders.
The steps are the same; Hangul is pasted instead of typed (Session.paste). Wine's certificate
store takes its roots from the system CA folder, but Wine's Schannel checks no server
certificate, so there the run cannot show that the program trusts only that authority.

Each step either happens or the run stops with a message naming the step. Screenshots of every
step, the logs of every process and the stand-in's request log go to <folder>.
"""

import argparse
import contextlib
import ctypes
import ctypes.util
import hashlib
import json
import os
import re
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import time
from pathlib import Path

SKIP = 77  # ctest's SKIP_RETURN_CODE for this test

API_HOSTS = ("pixabay.com", "api.pexels.com", "api.unsplash.com")
IMAGE_HOSTS = ("cdn.pixabay.com", "images.pexels.com", "images.unsplash.com")
# The keys the stand-in accepts (tests/standin/standin.h, Keys).
KEYS = {
    "pixabay": "24681357-5f0c3e9a7b1d2c4e6f8a0b9c1",
    "pexels": "563492ad6f91700001000001c0ffee0ddba11deadbeef42",
    "unsplash": "Zq3vX8kT1mN4pR7sW0yB2cE5fH6jL9oU-aGdIiKlMnO",
}
USER_AGENT = "Lumenbrook/2.0"
WINDOW_TITLE = "GlintRidge v2.3.0"
WINDOW_SIZE = (1080, 780)
SCREEN = "1280x900x24"
WINE_SESSION = Path(__file__).resolve().parent.parent / "windows" / "wine_session.sh"
NANUM_GOTHIC = Path("/usr/share/fonts/truetype/nanum/NanumGothic.ttf")


def log(text):
    print(f"[e2e {time.strftime('%H:%M:%S')}] {text}", flush=True)


class StepFailed(Exception):
    pass


def describe_status(code):
    if code is not None and code < 0:
        return f"{code} ({signal.Signals(-code).name})"
    return str(code)


def wait_for(what, check, timeout, interval=0.1):
    """Polls `check` until it returns something true; fails with `what` after `timeout` s."""
    deadline = time.monotonic() + timeout
    while True:
        result = check()
        if result:
            return result
        if time.monotonic() > deadline:
            raise StepFailed(f"{what} (waited {timeout:g} s)")
        time.sleep(interval)


def hold(what, check, duration, interval=0.1):
    """Polls `check` for `duration` s; fails with `what` as soon as it does not hold."""
    deadline = time.monotonic() + duration
    while True:
        if not check():
            raise StepFailed(what)
        if time.monotonic() > deadline:
            return
        time.sleep(interval)


def expect(condition, what):
    if not condition:
        raise StepFailed(what)


class Layout:
    """Where the program drew its controls and windows in a frame, as its --layout-file tells,
    in window pixels: boxes (left, top, right, bottom) by label (by window name for windows)."""

    def __init__(self, data=None, window_width=None):
        data = data or {"size": [1, 1], "windows": {}, "items": {}}
        self.size = tuple(data["size"])
        scale = window_width / self.size[0] if window_width and self.size[0] else 1

        def box(rect):
            return tuple(int(round(v * scale)) for v in rect)

        self.items = {label: box(rect) for label, rect in data["items"].items()}
        self.windows = {name: box(rect) for name, rect in data["windows"].items()}

    def rect(self, label):
        """The box of the control with this label, or of the one control whose shown text
        (before "##", spaces trimmed) is this; None when it was not drawn."""
        if label in self.items:
            return self.items[label]
        shown = [box for name, box in self.items.items()
                 if "##" not in name and name.strip() == label]
        return shown[0] if len(shown) == 1 else None

    def ending(self, suffix):
        """(label, box) of the controls whose label ends with `suffix`, top to bottom, then
        left to right."""
        found = [(name, box) for name, box in self.items.items() if name.endswith(suffix)]
        return sorted(found, key=lambda item: (item[1][1], item[1][0]))


def centre(box):
    return ((box[0] + box[2]) // 2, (box[1] + box[3]) // 2)


def inside(box, outer):
    return (outer[0] <= box[0] and outer[1] <= box[1] and box[2] <= outer[2] and
            box[3] <= outer[3])


class Image:
    """A screenshot as RGB bytes (binary PPM from ImageMagick), with the layout of the frame
    it shows."""

    def __init__(self, ppm, layout=None):
        match = re.match(rb"P6\s+(\d+)\s+(\d+)\s+(\d+)\s", ppm)
        if not match or int(match.group(3)) != 255:
            raise StepFailed("the screenshot could not be read")
        self.width, self.height = int(match.group(1)), int(match.group(2))
        self.data = ppm[match.end():]
        self.ppm = ppm
        self.layout = layout or Layout()

    def filled(self, colour, box, share=0.5):
        """Whether at least `share` of box is exactly `colour`."""
        area = max((box[2] - box[0]) * (box[3] - box[1]), 1)
        return self.count_exact(colour, box) >= share * area

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.data[i:i + 3])

    def count(self, colour, box, tolerance=6):
        """Pixels within `tolerance` of `colour` inside box (x0, y0, x1, y1)."""
        x0, y0, x1, y1 = box
        n = 0
        for y in range(max(y0, 0), min(y1, self.height)):
            row = self.data[(y * self.width + x0) * 3:(y * self.width + x1) * 3]
            for i in range(0, len(row), 3):
                if all(abs(row[i + k] - colour[k]) <= tolerance for k in range(3)):
                    n += 1
        return n

    def count_exact(self, colour, box):
        """Pixels of exactly `colour` inside box; fast enough for large boxes."""
        x0, y0, x1, y1 = box
        pattern = re.compile(b"(?:" + re.escape(bytes(colour)) + b")+")
        n = 0
        for y in range(max(y0, 0), min(y1, self.height)):
            start = (y * self.width + x0) * 3
            for match in pattern.finditer(self.data[start:start + (x1 - x0) * 3]):
                if match.start() % 3 == 0:
                    n += (match.end() - match.start()) // 3
        return n

    def differs(self, other, box):
        x0, y0, x1, y1 = box
        for y in range(y0, y1):
            a = (y * self.width + x0) * 3
            b = (y * self.width + x1) * 3
            if self.data[a:b] != other.data[a:b]:
                return True
        return False


class Session:
    """Processes, screenshots and steps of one run inside the namespaces."""

    def __init__(self, args):
        self.program = Path(args.program).resolve()
        self.standin = Path(args.standin).resolve()
        self.out = Path(args.out).resolve()
        self.wine = args.wine
        self.shell_probe = Path(args.shell_probe).resolve() if args.shell_probe else None
        self.opened_folders = []
        self.work = self.out / "work"
        self.shots = self.out / "screenshots"
        self.procs = []
        self.step_no = 0
        self.shot_no = 0
        self.step_name = ""
        self.display = None
        self.window = None
        self.app = None
        self.pings = 0
        self.x = None  # X11, once the window is there

    # --- steps and screenshots -------------------------------------------------------------

    @contextlib.contextmanager
    def step(self, name):
        self.step_no += 1
        self.step_name = name
        started = time.monotonic()
        log(f"step {self.step_no}: {name}")
        try:
            yield
        except StepFailed as failure:
            self.try_screenshot("failed")
            raise StepFailed(f"step {self.step_no} \"{name}\" did not happen: {failure}") from None
        if self.app is not None and self.app.poll() is not None:
            self.try_screenshot("failed")
            raise StepFailed(f"step {self.step_no} \"{name}\": the program ended during it, "
                             f"status {describe_status(self.app.returncode)}")
        log(f"step {self.step_no}: ok ({time.monotonic() - started:.1f} s)")

    def layout(self):
        """The layout of the program's last frame; empty before its first."""
        try:
            data = json.loads(self.layout_file.read_text(encoding="utf-8"))
        except (AttributeError, FileNotFoundError):
            return Layout()
        return Layout(data, WINDOW_SIZE[0])

    def grab(self):
        """The window with the layout it shows: the layout is read before and after the
        picture, again while a frame drawn meanwhile moved something."""
        # import waits forever for a window that is gone, so a closed program is shot as root.
        alive = self.window and self.app is not None and self.app.poll() is None
        target = self.window if alive else "root"
        for _ in range(3):
            before = self.layout()
            done = subprocess.run(["import", "-window", target, "-depth", "8", "ppm:-"],
                                  env=self.x_env(), stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, timeout=20)
            if done.returncode != 0:
                raise StepFailed("the screen could not be captured: " +
                                 done.stderr.decode(errors="replace").strip())
            after = self.layout()
            if before.items == after.items and before.windows == after.windows:
                break
        return Image(done.stdout, after)

    def control(self, label, timeout=5):
        """The centre of the control with this label (Layout.rect) in the program's last
        frame, once it is drawn."""
        box = wait_for(f"the program drew no control \"{label}\"",
                       lambda: self.layout().rect(label), timeout)
        return centre(box)

    def wait_screen(self, what, predicate, timeout=5):
        """Grabs the window until `predicate` holds for it; returns that image."""
        def check():
            image = self.grab()
            return image if predicate(image) else None
        return wait_for(what, check, timeout, interval=0.2)

    def wait_still(self, what, timeout=5):
        """Waits until a frame more leaves the window as it was: nothing on it changes by
        itself any more. Returns that picture."""
        previous = self.grab()

        def check():
            nonlocal previous
            self.frame()
            image = self.grab()
            still = (image.layout.items == previous.layout.items and
                     not image.differs(previous, (0, 0, image.width, image.height)))
            previous = image
            return image if still else None
        return wait_for(what, check, timeout, interval=0)

    def screenshot(self, label):
        """Saves the window as NN-label.png and returns it for pixel checks."""
        image = self.grab()
        self.shot_no += 1
        slug = re.sub(r"[^a-z0-9]+", "-", label.lower()).strip("-")
        path = self.shots / f"{self.shot_no:02d}-{slug}.png"
        subprocess.run(["convert", "ppm:-", str(path)], input=image.ppm, check=True, timeout=20)
        return image

    def try_screenshot(self, label):
        if self.display is None:
            return
        try:
            self.screenshot(f"{self.step_name} {label}")
        except (StepFailed, subprocess.SubprocessError, OSError):
            pass

    # --- the platform the program runs on ------------------------------------------------------

    def shown(self, path):
        """A path of this system as the program names it."""
        return windows_path(path) if self.wine else str(path)

    def opened(self):
        """The folders the program handed to the desktop's opener, oldest first."""
        if not self.wine:
            return self.opened_log.read_text().splitlines() if self.opened_log.exists() else []
        # The probe writes its argument count and arguments anew at each start; each file is
        # taken away once read.
        if self.opened_log.exists():
            self.opened_folders += self.opened_log.read_text(encoding="utf-8").splitlines()[1:]
            self.opened_log.unlink()
        return list(self.opened_folders)

    # --- processes -------------------------------------------------------------------------

    def spawn(self, name, argv, **kwargs):
        output = open(self.out / f"{name}.log", "wb")
        kwargs.setdefault("stdout", output)
        kwargs.setdefault("stderr", output)
        process = subprocess.Popen(argv, **kwargs)
        output.close()
        self.procs.append((name, process))
        return process

    def stop_all(self):
        for name, process in reversed(self.procs):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    log(f"{name} did not end on SIGTERM; killing it")
                    process.kill()
                    process.wait()
        self.procs.clear()

    def x_env(self):
        return {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "DISPLAY": self.display or "",
                "LANG": "C.UTF-8"}  # xdotool reads its text in the locale's encoding

    def xdotool(self, *argv, check=True):
        done = subprocess.run(["xdotool", *argv], env=self.x_env(), stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=30)
        if check and done.returncode != 0:
            raise StepFailed(f"xdotool {' '.join(argv)} failed: " +
                             done.stderr.decode(errors="replace").strip())
        return done.stdout.decode(errors="replace")

    # --- input as a user gives it ------------------------------------------------------------
    # The window takes all input that waits when a frame begins and keeps only the last state
    # of each button, key and modifier for that frame: a click can hide another, and a key
    # released together with Ctrl loses the Ctrl. So each press is sent only when the window
    # has drawn a frame with what came before it (see frame()).

    def click(self, x, y, ctrl=False):
        self.settle()
        self.xdotool("mousemove", "--window", self.window, str(x), str(y))
        self.frame()
        if ctrl:
            self.xdotool("keydown", "ctrl")
            self.frame()
        self.xdotool("mousedown", "1")
        self.frame()
        self.xdotool("mouseup", "1")
        if ctrl:
            self.frame()
            self.xdotool("keyup", "ctrl")

    def select_all(self):
        self.ctrl_key("a")

    def ctrl_key(self, name):
        self.settle()
        self.xdotool("keydown", "ctrl")
        self.frame()
        self.xdotool("keydown", name)
        self.frame()
        self.xdotool("keyup", name)
        self.frame()
        self.xdotool("keyup", "ctrl")

    def key(self, name):
        self.settle()
        self.xdotool("keydown", name)
        self.frame()
        self.xdotool("keyup", name)

    def type(self, text):
        self.settle()
        self.xdotool("type", "--delay", "60", text)

    def frame(self):
        """Returns once the window has drawn a frame with the input sent so far: it answers a
        first ping when it takes that input, and a second one, sent a moment later, only after
        the frame."""
        self.settle()
        time.sleep(0.05)
        self.settle()

    def close_window(self):
        """What a window manager's close box does: WM_DELETE_WINDOW to the window."""
        self.settle()
        x11, display = self.x.lib, self.x.display
        event = wm_protocol_message(x11, display, int(self.window), b"WM_DELETE_WINDOW")
        x11.XSendEvent(display, int(self.window), 0, 0, ctypes.byref(event))
        x11.XFlush(display)

    def settle(self, timeout=30):
        """Waits until the window's event loop runs: it answers a window manager's ping
        (_NET_WM_PING) when it next takes its events."""
        if self.x is None:
            self.x = X11(self.display)
        x11, display = self.x.lib, self.x.display
        self.pings += 1
        ping = wm_protocol_message(x11, display, int(self.window), b"_NET_WM_PING")
        ping.xclient.data[1] = self.pings
        ping.xclient.data[2] = int(self.window)
        x11.XSendEvent(display, int(self.window), 0, 0, ctypes.byref(ping))
        x11.XFlush(display)
        reply = XEvent()
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            while x11.XPending(display):
                x11.XNextEvent(display, ctypes.byref(reply))
                if (reply.xclient.type == 33 and
                        reply.xclient.message_type == ping.xclient.message_type and
                        reply.xclient.data[0] == ping.xclient.data[0] and
                        reply.xclient.data[1] == self.pings):
                    return
            time.sleep(0.005)
        raise StepFailed(f"the window did not take its events for {timeout} s")

    def type_unicode(self, text):
        """Types text that the keyboard map lacks (Hangul); under Wine pastes it instead."""
        if self.wine:
            self.paste(text)
        else:
            self.type_with_own_keys(text)

    def paste(self, text):
        """Puts text on the clipboard and pastes it with Ctrl+V into the focused field. Wine's
        X11 driver drops the key presses of characters it finds in no keyboard layout."""
        before = self.grab()
        field = self.layout().rect(KEYWORD_INPUT)
        expect(field, "the keyword field is not drawn")
        owner = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard"],
                                 env=self.x_env(), stdin=subprocess.PIPE,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            owner.stdin.write(text.encode())
            owner.stdin.close()
            self.ctrl_key("v")
            self.wait_screen("the pasted text did not appear in the keyword field",
                             lambda i: i.differs(before, field))
        finally:
            owner.terminate()
            owner.wait()

    def type_with_own_keys(self, text):
        """Types text that the keyboard map lacks (Hangul).

        xdotool alone binds each such character to one spare key just for its key press and
        unbinds it right after; the program reads the key map only when it handles the event,
        by which time the key means another character or none, and syllables get lost. So every
        character gets a key of its own for the whole text, as a keyboard layout would give."""
        chars = sorted({c for c in text if ord(c) > 0x7E})
        self.settle()
        x11, display = self.x.lib, self.x.display
        low, high = ctypes.c_int(), ctypes.c_int()
        x11.XDisplayKeycodes(display, ctypes.byref(low), ctypes.byref(high))
        per_code = ctypes.c_int()
        count = high.value - low.value + 1
        table = x11.XGetKeyboardMapping(display, low.value, count, ctypes.byref(per_code))
        width = per_code.value
        spare = [low.value + i for i in range(count)
                 if all(table[i * width + k] == 0 for k in range(width))]
        x11.XFree(table)
        expect(len(spare) >= len(chars), "not enough unused keys for the text")
        spare = spare[len(spare) - len(chars):]
        for code, char in zip(spare, chars):
            x11.XChangeKeyboardMapping(display, code, 1,
                                       (ctypes.c_ulong * 1)(0x01000000 | ord(char)), 1)
        x11.XSync(display, 0)
        self.frame()  # the window has read the new key map
        self.type(text)
        self.frame()
        for code in spare:
            x11.XChangeKeyboardMapping(display, code, 1, (ctypes.c_ulong * 1)(0), 1)
        x11.XSync(display, 0)


class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]


def wm_protocol_message(x11, display, window, protocol):
    event = XEvent()
    event.xclient.type = 33  # ClientMessage
    event.xclient.window = window
    event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.xclient.format = 32
    event.xclient.data[0] = x11.XInternAtom(display, protocol, 0)
    return event


class X11:
    """libX11 and one connection to the display, which watches the root window: that is where
    the window answers pings."""

    def __init__(self, name):
        x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XInternAtom.restype = ctypes.c_ulong
        x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                   ctypes.c_long, ctypes.c_void_p]
        x11.XDisplayKeycodes.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p]
        x11.XGetKeyboardMapping.restype = ctypes.POINTER(ctypes.c_ulong)
        x11.XGetKeyboardMapping.argtypes = [ctypes.c_void_p, ctypes.c_ubyte, ctypes.c_int,
                                            ctypes.c_void_p]
        x11.XChangeKeyboardMapping.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                               ctypes.c_void_p, ctypes.c_int]
        x11.XFree.argtypes = [ctypes.c_void_p]
        x11.XDefaultRootWindow.restype = ctypes.c_ulong
        x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x11.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        x11.XPending.argtypes = [ctypes.c_void_p]
        x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x11.XFlush.argtypes = [ctypes.c_void_p]
        self.lib = x11
        self.display = x11.XOpenDisplay(name.encode())
        expect(self.display, f"cannot open display {name}")
        x11.XSelectInput(self.display, x11.XDefaultRootWindow(self.display),
                         1 << 19)  # SubstructureNotifyMask


# --- where things are on the screen -------------------------------------------------------------
# Each control is found in the layout the program wrote for the frame on the screen (Layout); the
# colours say in what state it was drawn.

ACCENT = (255, 184, 46)
PAGE_BG = {"dark": (15, 17, 21), "light": (244, 244, 246)}
WARNING = (251, 191, 36)
SUCCESS = (52, 211, 153)
RAIL_FILL = {"dark": (17, 19, 24), "light": (240, 238, 235)}
# The ids of the rail's items (their labels recur on the pages).
RAIL = {"download": "##nav_다운로드", "history": "##nav_히스토리", "settings": "##nav_설정",
        "help": "##nav_도움말", "theme": "theme"}
TYPE_CHIP = {"photo": "사진##type", "illustration": "일러스트##type", "vector": "벡터##type",
             "all": "전체##type"}
ORIENTATION_CHIP = {"all": "전체##orientation", "horizontal": "가로##orientation",
                    "vertical": "세로##orientation"}
KEYWORD_INPUT = "##keyword_input"
ADD_BUTTON = "추가"
MIN_WIDTH_FIELD = "##min_width"
MAX_FIELD = "##max_per_keyword"
SETTINGS_TAB_DOWNLOAD = "다운로드##tab"
CONCURRENT_SLIDER = "##concurrent_downloads"
SAVE_DOWNLOAD_SETTINGS = "저장##download"
HISTORY_FILTER = "##history_filter"
TAG_FILL = {"dark": (104, 78, 29), "light": (255, 228, 175)}
BUTTON_FILL = {"dark": (60, 60, 60), "light": (230, 230, 230)}  # a standard button at rest


def rail_bar(image, name):
    """Where the rail marks its selected item: a bar along the item's left edge."""
    box = image.layout.rect(RAIL[name])
    if box is None:
        return (0, 0, 0, 0)
    y = centre(box)[1]
    return (box[0], y - 20, box[0] + 4, y + 20)


def rail_selected(image, name):
    return image.count(ACCENT, rail_bar(image, name)) > 20


def rail_empty(layout):
    """A stretch of the rail that nothing is drawn on: between its last item and the theme
    switch, clear of the version above the switch."""
    last, switch = layout.rect(RAIL["help"]), layout.rect(RAIL["theme"])
    if last is None or switch is None:
        return None
    return (last[0] + 8, last[3] + 20, last[2] - 8, switch[1] - 40)


def page_corner(layout):
    """The lower right corner of the page, which nothing is drawn on while the progress card
    is hidden."""
    page = layout.windows.get("central")
    return page and (page[2] - 40, page[3] - 60, page[2] - 5, page[3] - 5)


def theme(image):
    empty = rail_empty(image.layout)
    if empty is None:
        return None
    area = (empty[2] - empty[0]) * (empty[3] - empty[1])
    for name, fill in RAIL_FILL.items():
        if image.count_exact(fill, empty) > 0.9 * area:
            return name
    return None


def dark_page(image):
    corner = page_corner(image.layout)
    return (theme(image) == "dark" and corner is not None and
            image.count_exact(PAGE_BG["dark"], corner) > 1000)


def light_page(image):
    corner = page_corner(image.layout)
    return (theme(image) == "light" and corner is not None and
            image.count_exact(PAGE_BG["light"], corner) > 1000)


def tags(image):
    """Centres of the keyword tags, left to right; None unless each is drawn with the tag
    fill."""
    shade = theme(image)
    boxes = [box for _, box in image.layout.ending("##tag")]
    if shade is None or not all(image.count(TAG_FILL[shade], box, 4) >= 5 for box in boxes):
        return None
    return [centre(box) for box in boxes]


def tag_count(count):
    """A screen predicate: exactly `count` keyword tags are shown."""
    def shown(image):
        found = tags(image)
        return found is not None and len(found) == count
    return shown


def around(at, dx, dy):
    return (at[0] - dx, at[1] - dy, at[0] + dx, at[1] + dy)


def start_button(image):
    """The start button while it can start a run (accent fill), or None."""
    box = image.layout.rect("다운로드 시작")
    return centre(box) if box and image.filled(ACCENT, box) else None


def pause_button(image, colour=WARNING):
    """The pause button (warning fill), or with SUCCESS the resume button, or None."""
    box = image.layout.rect("일시정지" if colour == WARNING else "재개")
    return centre(box) if box and image.filled(colour, box) else None


def history_rows(image):
    """The "폴더" buttons of the history table, one per record shown."""
    page = image.layout.windows.get("central")
    return [centre(box) for label, box in image.layout.ending("")
            if re.fullmatch(r"폴더##row\d+", label) and page and inside(box, page)]


def completion_buttons(image):
    """The completion window's "폴더 열기" and "확인", or None while the window is not shown
    with both inside it."""
    window = image.layout.windows.get("completion")
    open_folder, ok = image.layout.rect("폴더 열기"), image.layout.rect("확인")
    if not (window and open_folder and ok and inside(open_folder, window) and
            inside(ok, window) and image.filled(ACCENT, open_folder) and
            image.filled(BUTTON_FILL["dark"], ok)):
        return None
    return {"open": centre(open_folder), "ok": centre(ok)}


# --- the namespace: loopback, host names, CA store ------------------------------------------


def private_system(session):
    """Makes this mount and network namespace the run's own. Called once, as PID 1 of it."""
    def run(*argv):
        done = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if done.returncode != 0:
            raise StepFailed(f"{' '.join(argv)}: {done.stdout.decode(errors='replace').strip()}")

    run("mount", "--make-rprivate", "/")
    run("ip", "link", "set", "lo", "up")
    etc = session.work / "etc"
    etc.mkdir(parents=True)
    hosts = etc / "hosts"
    hosts.write_text("127.0.0.1\tlocalhost\n::1\tlocalhost\n" +
                     "".join(f"127.0.0.1\t{h}\n" for h in API_HOSTS + IMAGE_HOSTS))
    run("mount", "--bind", str(hosts), "/etc/hosts")
    # X servers find each other through /tmp/.X11-unix; this one is the run's own.
    Path("/tmp/.X11-unix").mkdir(mode=0o1777, exist_ok=True)
    run("mount", "-t", "tmpfs", "-o", "mode=1777", "tmpfs", "/tmp/.X11-unix")
    return run


def trust_only(run, session, ca_pem):
    """Replaces the system CA folder (and so its bundle) by one holding only `ca_pem`."""
    certs = session.work / "certs"
    certs.mkdir()
    shutil.copy(ca_pem, certs / "ca-certificates.crt")
    subject_hash = subprocess.run(["openssl", "x509", "-hash", "-noout", "-in", str(ca_pem)],
                                  stdout=subprocess.PIPE, check=True, text=True).stdout.strip()
    (certs / f"{subject_hash}.0").symlink_to("ca-certificates.crt")
    run("mount", "--bind", str(certs), "/etc/ssl/certs")


def probe_https(host):
    """One TLS handshake and request through the system CA bundle, as a client would."""
    context = ssl.create_default_context(cafile="/etc/ssl/certs/ca-certificates.crt")
    with socket.create_connection((host, 443), timeout=5) as raw:
        with context.wrap_socket(raw, server_hostname=host) as tls:
            tls.sendall(f"GET /e2e-probe HTTP/1.1\r\nHost: {host}\r\nConnection: close\r\n\r\n"
                        .encode())
            return tls.recv(64).decode(errors="replace")


def no_outside_network():
    try:
        socket.create_connection(("192.0.2.1", 443), timeout=2).close()
    except OSError:
        return True
    return False


def start_display(s):
    read_end, write_end = os.pipe()
    s.spawn("xvfb", ["Xvfb", "-displayfd", str(write_end), "-screen", "0", SCREEN,
                     "-nolisten", "tcp", "-noreset"], pass_fds=(write_end,))
    os.close(write_end)
    os.set_blocking(read_end, False)
    text = b""

    def number():
        nonlocal text
        with contextlib.suppress(BlockingIOError):
            text += os.read(read_end, 16)
        return text.endswith(b"\n") and text.strip().decode()

    s.display = ":" + wait_for("Xvfb reported no display number", number, 30)
    os.close(read_end)


def windows_path(path):
    """How a program under Wine names a path of this system: drive Z: is the root."""
    return "Z:" + str(path).replace("/", "\\")


def start_wine(s, env):
    """A new Wine prefix on the run's display, with one server kept for it, NanumGothic in its
    font folder and the shell probe as the opener of folders."""
    prefix = s.work / "wine"
    env.update(WINEPREFIX=str(prefix), WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    with open(s.out / "wine.log", "ab") as output:
        done = subprocess.run(["bash", str(WINE_SESSION), "start", str(prefix)], env=env,
                              stdout=output, stderr=output, timeout=240)
    expect(done.returncode == 0, "the Wine prefix could not be made (see wine.log)")
    fonts = prefix / "drive_c" / "windows" / "Fonts"
    expect(fonts.is_dir(), "the Wine prefix has no Windows font folder")
    shutil.copy(NANUM_GOTHIC, fonts / NANUM_GOTHIC.name)
    probe = s.work / "bin" / "shell_probe.exe"
    shutil.copy2(s.shell_probe, probe)
    s.opened_log = probe.with_name("shell_probe.args")
    command = f'"{windows_path(probe)}" "%1"'
    with open(s.out / "wine.log", "ab") as output:
        done = subprocess.run(["wine", "reg", "add", r"HKCR\Folder\shell\open\command", "/ve",
                               "/d", command, "/f"], env=env, stdout=output, stderr=output,
                              timeout=60)
    expect(done.returncode == 0, "the shell probe could not be made the opener of folders")


def write_stub(path, body):
    path.write_text("#!/bin/sh\n" + body)
    path.chmod(0o755)


def start_program(s):
    app = s.work / "app"
    app.mkdir()
    executable = app / ("GlintRidge.exe" if s.wine else "glintridge")
    shutil.copy2(s.program, executable)
    s.app_dir = app
    s.downloads = s.work / "내 사진"
    config = {
        "api_keys": dict(KEYS),
        "settings": {
            "download_path": s.shown(s.downloads),
            "max_per_keyword": 10,
            "create_subfolder": True,
            "auto_translate": True,
            "image_type": "photo",
            "orientation": "all",
            "min_width": 0,
            "min_height": 0,
            # The first run fetches one image at a time: it checks their order and the pause.
            # The settings page sets five before the second run.
            "concurrent_downloads": 1,
            "dark_mode": True,
            "open_folder_on_complete": True,
            "notify_on_complete": True,
        },
    }
    (app / "config.json").write_text(json.dumps(config, indent=2, ensure_ascii=False))
    s.config = config
    # The desktop's opener, as the program finds it on its PATH: records what it was asked to
    # open instead of opening it.
    stubs = s.work / "bin"
    stubs.mkdir()
    home = s.work / "home"
    home.mkdir()
    elsewhere = s.work / "cwd"
    elsewhere.mkdir()
    env = {"PATH": f"{stubs}:/usr/local/bin:/usr/bin:/bin", "DISPLAY": s.display,
           "HOME": str(home), "LANG": "C.UTF-8"}
    if s.wine:
        log("under Wine the server certificates go unchecked: Wine's Schannel does not verify them")
        start_wine(s, env)
        argv = ["wine", str(executable)]
    else:
        s.opened_log = s.work / "xdg-open.log"
        write_stub(stubs / "xdg-open", f'printf "%s\\n" "$1" >> "{s.opened_log}"\n')
        argv = [str(executable)]
    # Started from another folder: its three files must still land beside the executable.
    # The layout of each frame goes outside both folders.
    s.layout_file = s.work / "layout.json"
    s.app = s.spawn("glintridge", argv + ["--layout-file", s.shown(s.layout_file)],
                    cwd=elsewhere, env=env)

    def window():
        expect(s.app.poll() is None, f"the program exited with status {s.app.returncode}")
        found = s.xdotool("search", "--name", f"^{re.escape(WINDOW_TITLE)}$", check=False)
        return found.split()[0] if found.strip() else None

    s.window = wait_for(f"no window titled \"{WINDOW_TITLE}\"", window, 30)
    geometry = s.xdotool("getwindowgeometry", s.window)
    size = "x".join(map(str, WINDOW_SIZE))
    expect(f"Geometry: {size}" in geometry, f"the window is not {size}: {geometry.strip()}")
    s.xdotool("windowmove", s.window, "0", "0")
    s.xdotool("windowfocus", "--sync", s.window)


# --- what the program left behind ------------------------------------------------------------

API_PATHS = {"/api/": "pixabay", "/v1/search": "pexels", "/search/photos": "unsplash"}
PAGE_SIZE = {"pixabay": 200, "pexels": 80, "unsplash": 30}
SOURCES = ("pixabay", "pexels", "unsplash")
FILE_NAME = re.compile(r"^(pixabay|pexels|unsplash)_(.+)\.jpg$")


def header(request, name):
    for key, value in request["headers"].items():
        if key.lower() == name.lower():
            return value
    return None


# Unsplash's download tracking: one request per saved Unsplash image, on the API host.
TRACKING_PATH = r"^/photos/[A-Za-z0-9_-]+/download$"


def image_of(path):
    """(source, id) of an image address the stand-in serves."""
    for pattern, source in ((r"^/get/(\d+)_\d+\.jpg$", "pixabay"),
                            (r"^/photos/(\d+)/pexels-photo-\d+\.jpeg$", "pexels"),
                            (r"^/photo-([A-Za-z0-9_-]+)$", "unsplash")):
        match = re.match(pattern, path)
        if match:
            return source, match.group(1)
    return None


def read_requests(s):
    requests = []
    for line in s.requests_log.read_text().splitlines():
        request = json.loads(line)
        if request["path"] != "/e2e-probe":
            requests.append(request)
    return requests


def encode_query(text):
    """The program's query encoding: unreserved bytes kept, space as +, the rest %XX."""
    out = []
    for byte in text.encode():
        char = chr(byte)
        if char.isascii() and (char.isalnum() or char in "-._~"):
            out.append(char)
        elif char == " ":
            out.append("+")
        else:
            out.append(f"%{byte:02X}")
    return "".join(out)


def expected_query(source, query, page, options):
    """The query string the program must send, parameter order included."""
    image_type, orientation, min_width, min_height = options
    if source == "pixabay":
        text = (f"key={KEYS['pixabay']}&q={encode_query(query)}&page={page}&per_page=200"
                "&safesearch=true")
        if image_type != "all":
            text += f"&image_type={image_type}"
        if orientation != "all":
            text += f"&orientation={orientation}"
        if min_width:
            text += f"&min_width={min_width}"
        if min_height:
            text += f"&min_height={min_height}"
        return text
    text = f"query={encode_query(query)}&page={page}&per_page={PAGE_SIZE[source]}"
    if orientation != "all":
        text += "&orientation=" + {"horizontal": "landscape", "vertical": "portrait"}.get(
            orientation, orientation)
    return text


def check_requests(requests):
    """What every request must look like, whatever the run: the agent, the hosts, the keys."""
    keys = list(KEYS.values())
    for request in requests:
        where = f"{request['method']} {header(request, 'Host')}{request['path']}"
        expect(request["method"] == "GET", f"{where}: not a GET")
        expect(header(request, "User-Agent") == USER_AGENT,
               f"{where}: user agent {header(request, 'User-Agent')!r}, not {USER_AGENT!r}")
        source = API_PATHS.get(request["path"])
        authorization = header(request, "Authorization")
        if re.match(TRACKING_PATH, request["path"]):
            source = "unsplash"
        if source is None:
            image = image_of(request["path"])
            expect(image, f"{where}: neither a search nor an image address")
            host = {"pixabay": "pixabay.com", "pexels": "images.pexels.com",
                    "unsplash": "images.unsplash.com"}[image[0]]
            expect(header(request, "Host") == host, f"{where}: image of {image[0]} not from {host}")
            expect(authorization is None, f"{where}: an image request carries Authorization")
            text = request["path"] + "?" + request["query"] + json.dumps(request["headers"])
            expect(not any(key in text for key in keys), f"{where}: an image request carries a key")
            continue
        host = {"pixabay": "pixabay.com", "pexels": "api.pexels.com",
                "unsplash": "api.unsplash.com"}[source]
        expect(header(request, "Host") == host, f"{where}: {source} search not sent to {host}")
        wanted = {"pixabay": None, "pexels": KEYS["pexels"],
                  "unsplash": "Client-ID " + KEYS["unsplash"]}[source]
        expect(authorization == wanted,
               f"{where}: Authorization {authorization!r}, expected {wanted!r}")
        others = [key for name, key in KEYS.items() if name != source]
        text = request["query"] + json.dumps(request["headers"])
        expect(not any(key in text for key in others), f"{where}: another service's key was sent")


def searches(requests):
    return [(API_PATHS[r["path"]], r["query"]) for r in requests if r["path"] in API_PATHS]


def images(requests):
    return [image_of(r["path"]) for r in requests
            if r["path"] not in API_PATHS and not re.match(TRACKING_PATH, r["path"])]


def wait_json(what, path, predicate, timeout=5):
    """Reads one of the program's JSON files until `predicate` holds for it."""
    def check():
        try:
            data = pretty_json(path)
        except (OSError, ValueError):
            return None
        return data if predicate(data) else None
    return wait_for(what, check, timeout)


def sha256(path):
    return hashlib.sha256(path.read_bytes()).hexdigest()


def saved_files(folder):
    """{(source, id): path} of every file under `folder`, one sub-folder per keyword, checking
    each name ("<source>_<keyword>_<id>.jpg") and body."""
    files = {}
    # credits.csv names the photographers of the images at the top; it is no image.
    for path in sorted(p for p in folder.rglob("*") if p.is_file() and p != folder / "credits.csv"):
        match = FILE_NAME.match(path.name)
        expect(match and path.parent.parent == folder, f"unexpected file {path}")
        source, rest = match.group(1), match.group(2)
        prefix = path.parent.name + "_"
        expect(rest.startswith(prefix), f"{path.name} is not named after its keyword")
        body = path.read_bytes()
        expect(body.startswith(b"\xff\xd8") and body.endswith(b"\xff\xd9"),
               f"{path} is not the JPEG the stand-in served")
        files[(source, rest[len(prefix):])] = path
    return files


def pretty_json(path):
    """Parses one of the program's JSON files, checking its layout: one member per line,
    two-space indentation, UTF-8 text as it is, no trailing newline."""
    text = path.read_text(encoding="utf-8")
    data = json.loads(text)
    expect(not text.endswith("\n"), f"{path.name} ends with a newline")
    expect(text == json.dumps(data, indent=2, ensure_ascii=False),
           f"{path.name} is not laid out as pretty-printed JSON with two-space indentation")
    return data


# --- the run -----------------------------------------------------------------------------------


def run_inside(args):
    session = Session(args)
    if session.out.exists():
        shutil.rmtree(session.out)
    session.shots.mkdir(parents=True)
    session.work.mkdir()
    try:
        scenario(session)
        if args.hold:
            log(f"holding for {args.hold} s; to look around: nsenter --all --target "
                f"$(pgrep -P {args.unshare_pid}) env DISPLAY={session.display} ...")
            deadline = time.monotonic() + args.hold
            while time.monotonic() < deadline and session.app.poll() is None:
                time.sleep(0.2)
            if session.app.poll() is not None:
                log(f"the program ended, status {describe_status(session.app.returncode)}")
    finally:
        session.stop_all()
        if session.wine:
            # Ends the prefix's server and its programs, which keep its files otherwise.
            subprocess.run(["bash", str(WINE_SESSION), "stop", str(session.work / "wine")],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
    if session.wine:
        # The prefix (some 700 MB) is kept only for a run that failed.
        shutil.rmtree(session.work / "wine", ignore_errors=True)
    log(f"all steps happened; screenshots in {session.shots}")


def scenario(s):
    with s.step("the namespace maps the service host names to loopback"):
        run = private_system(s)

    with s.step("the stand-in listens on 127.0.0.1:443"):
        s.requests_log = s.out / "requests.jsonl"
        s.spawn("standin", [str(s.standin), "443", str(s.work / "standin"), str(s.requests_log)])
        wait_for("the stand-in printed no \"listening\" line",
                 lambda: "listening on" in (s.out / "standin.log").read_text(errors="replace"),
                 15)
        ca_pem = s.work / "standin" / "ca.pem"
        expect(ca_pem.is_file(), "the stand-in wrote no ca.pem")

    with s.step("the system CA store trusts only the test CA"):
        trust_only(run, s, ca_pem)
        for host in API_HOSTS + IMAGE_HOSTS:
            try:
                answer = probe_https(host)
            except (OSError, ssl.SSLError) as error:
                raise StepFailed(f"https://{host}/ failed: {error}")
            expect(answer.startswith("HTTP/1.1 404"), f"https://{host}/ answered {answer!r}")
        expect(no_outside_network(), "an address outside loopback is reachable")

    with s.step("Xvfb starts"):
        start_display(s)

    with s.step("the program opens its window"):
        start_program(s)

    with s.step("the first frame shows the download page in the dark theme"):
        shot = s.wait_screen("the window shows no dark page", dark_page, 20)
        s.screenshot("first frame")
        s.frame()  # the glyphs that the first frame lacked are added after it
        s.screenshot("start")
        expect(shot.layout.size == WINDOW_SIZE,
               f"the layout file tells a window of {shot.layout.size}, not {WINDOW_SIZE}")
        expect(rail_selected(shot, "download"),
               "the download item of the rail is not marked as selected")
        config = pretty_json(s.app_dir / "config.json")
        expect(config == s.config, "config.json changed at start although it was valid")
        for name in ("history.json", "error.log"):
            expect(not (s.app_dir / name).exists(), f"{name} exists before any run")
        expect(not any((s.work / "cwd").iterdir()),
               "the program wrote into its working folder instead of its own")

    first_run(s)
    pages_and_theme(s)
    second_run(s)

    with s.step("the history page lists the three records"):
        s.click(*s.control(RAIL["history"]))
        s.wait_screen("the history page does not list three records",
                      lambda i: len(history_rows(i)) == 3)
        s.screenshot("history after two runs")

    with s.step("closing the window ends the program with status 0"):
        s.close_window()
        closed = time.monotonic()
        try:
            code = s.app.wait(timeout=15)
        except subprocess.TimeoutExpired:
            raise StepFailed("the program is still running 15 s after its window was closed")
        log(f"the program ended {time.monotonic() - closed:.1f} s after the close")
        s.app = None
        expect(code == 0, f"exit status {describe_status(code)}")
        fetched = len(images(read_requests(s)))
        expect(fetched == s.fetched_at_stop,
               f"{fetched - s.fetched_at_stop} images were fetched after the stop")
        errors = (s.out / "glintridge.log").read_text(errors="replace").strip()
        expect(not errors, f"the program wrote to stdout/stderr: {errors[:300]}")


def choose_chip(s, chips, name):
    """Clicks a choice chip and waits until it, and no other of its row, is highlighted.
    Each click waits for its effect: the window merges clicks that arrive while it is busy."""
    s.click(*s.control(chips[name]))
    s.wait_screen(f"the chip for {name} is not highlighted", lambda i: all(
        i.layout.rect(label) and
        (i.count(ACCENT, around(centre(i.layout.rect(label)), 8, 4)) > 40) == (other == name)
        for other, label in chips.items()))


def first_run(s):
    with s.step("options: illustration, landscape, a minimum width of 1920"):
        choose_chip(s, TYPE_CHIP, "illustration")
        choose_chip(s, ORIENTATION_CHIP, "horizontal")
        s.click(*s.control(MIN_WIDTH_FIELD))
        s.select_all()
        s.type("1920")
        s.screenshot("options")

    with s.step("a Hangul keyword becomes a tag with Enter"):
        s.click(*s.control(KEYWORD_INPUT))
        s.type_unicode("고양이")
        s.screenshot("hangul typed")
        s.key("Return")
        s.wait_screen("no tag appeared", tag_count(1))
        s.screenshot("hangul tag")

    with s.step("an English keyword becomes a tag with a comma"):
        # The field keeps the keyboard focus after Enter, though it moved below the tag.
        s.type("lighthouse,")
        s.wait_screen("no second tag appeared", tag_count(2))
        s.screenshot("english tag")

    with s.step("\"다운로드 시작\" starts the run"):
        s.click(*start_button(s.wait_screen("no start button", start_button)))
        wait_for("the stand-in saw no search", lambda: searches(read_requests(s)), 10)
        s.screenshot("run started")

    with s.step("the run starts with the panel's options saved in config.json"):
        s.config["settings"].update(image_type="illustration", orientation="horizontal",
                                    min_width=1920, min_height=0)
        config = pretty_json(s.app_dir / "config.json")
        expect(config == s.config, "config.json after the start differs: " +
               json_difference(s.config, config))

    with s.step("pause holds the downloads"):
        wait_for("fewer than 5 images were fetched", lambda: len(images(read_requests(s))) >= 5,
                 30)
        s.click(*pause_button(s.wait_screen("no pause button", pause_button)))
        resume = s.wait_screen("the pause button did not turn into the resume button",
                               lambda i: pause_button(i, SUCCESS))
        # The download under way when the click came may finish; then every image fetched is
        # a file on the disk.
        held = wait_for("the download under way when the pause came did not end", lambda: (
            lambda fetched: fetched == len(saved_files(s.downloads)) and fetched)(
                len(images(read_requests(s)))), 10)
        s.screenshot("paused")
        # The run would fetch several images meanwhile: it pauses 0.2 s between two.
        hold("no image is fetched while paused",
             lambda: len(images(read_requests(s))) == held, 2.0)

    with s.step("resume continues the downloads"):
        s.click(*pause_button(resume, SUCCESS))
        wait_for("no image was fetched after resuming",
                 lambda: len(images(read_requests(s))) > held, 5)
        s.wait_screen("the resume button did not turn back into the pause button", pause_button)
        s.screenshot("resumed")

    with s.step("the completion window opens and the folder is handed to the desktop"):
        opened = wait_for("the program did not open the download folder", s.opened, 60)
        expect(opened == [s.shown(s.downloads)], f"the desktop was asked to open {opened}")
        s.dialog = s.wait_screen("no completion window", completion_buttons)
        s.screenshot("completion window")
        s.dialog = s.wait_still("the completion window keeps changing")
        expect(completion_buttons(s.dialog), "the completion window went away by itself")
        s.screenshot("completion window later")

    with s.step("\"확인\" closes the completion window"):
        s.click(*completion_buttons(s.dialog)["ok"])
        s.wait_screen("the completion window stays", lambda i: not completion_buttons(i))
        s.screenshot("completion closed")

    with s.step("the first run's files, history and requests are right"):
        check_first_run(s)


def json_difference(wanted, got, where=""):
    """The first place where two JSON values differ, as text."""
    if isinstance(wanted, dict) and isinstance(got, dict):
        if list(wanted) != list(got):
            return f"{where or 'top'}: members {list(got)}, expected {list(wanted)}"
        for key in wanted:
            if wanted[key] != got[key]:
                return json_difference(wanted[key], got[key], f"{where}.{key}")
    return f"{where or 'top'}: {got!r}, expected {wanted!r}"


def check_first_run(s):
    requests = read_requests(s)
    check_requests(requests)
    options = ("illustration", "horizontal", 1920, 0)
    queries = ("고양이", "cat", "lighthouse")  # the keywords and the translation of the first
    wanted = [(source, expected_query(source, query, 1, options))
              for query in queries for source in SOURCES]
    got = searches(requests)
    expect(got == wanted, "searches differ:\n  got      " + "\n           ".join(map(str, got)) +
           "\n  expected " + "\n           ".join(map(str, wanted)))

    fetched = images(requests)
    expect(len(fetched) == 90 and len(set(fetched)) == 90,
           f"{len(fetched)} image requests ({len(set(fetched))} distinct), expected 90")
    files = saved_files(s.downloads)
    expect(set(files) == set(fetched),
           f"the files on disk ({len(files)}) are not the images fetched ({len(fetched)})")
    folders = [files[image].parent for image in fetched]
    expect(folders == [s.downloads / "고양이"] * 60 + [s.downloads / "lighthouse"] * 30,
           "the files are not in one folder per keyword, in the order searched")

    history = pretty_json(s.app_dir / "history.json")
    expect(list(history) == ["image_ids", "file_hashes", "records", "total_downloaded",
                             "total_duplicates_blocked"],
           f"history.json members {list(history)}")
    expect(sorted(history["image_ids"]) == sorted(f"{src}:{id_}" for src, id_ in files),
           "history.json image_ids are not the saved images")
    expect(sorted(history["file_hashes"]) == sorted(sha256(p) for p in files.values()),
           "history.json file_hashes are not the digests of the saved files")
    expect(history["total_downloaded"] == 90, f"total_downloaded {history['total_downloaded']}")
    expect(history["total_duplicates_blocked"] == 0,
           f"total_duplicates_blocked {history['total_duplicates_blocked']}")
    records = history["records"]
    expect(len(records) == 2, f"{len(records)} records, expected 2")
    for record, (keyword, count) in zip(records, (("고양이", 60), ("lighthouse", 30))):
        check_record(record, keyword, count, s.shown(s.downloads))
    expect(not (s.app_dir / "error.log").exists(), "a run that met no error wrote error.log")
    s.first_files = files


def check_record(record, keyword, count, folder):
    expect(list(record) == ["keyword", "date", "count", "size_bytes", "api_source", "folder"],
           f"record members {list(record)}")
    expect(re.fullmatch(r"\d{4}-\d\d-\d\d \d\d:\d\d", record["date"]),
           f"record date {record['date']!r}")
    wanted = {"keyword": keyword, "date": record["date"], "count": count, "size_bytes": 0,
              "api_source": "전체", "folder": folder}
    expect(record == wanted, f"record {json_difference(wanted, record)}")
    age = time.time() - time.mktime(time.strptime(record["date"], "%Y-%m-%d %H:%M"))
    expect(-60 <= age <= 300, f"record date {record['date']} is not the time of the run")


def second_run(s):
    with s.step("clicking the tags removes them"):
        for left in (1, 0):
            s.click(*tags(s.wait_screen("no tag", tags))[0])
            s.wait_screen(f"a tag click did not leave {left} tags", tag_count(left))
        s.screenshot("tags removed")

    with s.step("options: every type and orientation, no minimum width, 5000 per keyword"):
        choose_chip(s, TYPE_CHIP, "all")
        choose_chip(s, ORIENTATION_CHIP, "all")
        s.click(*s.control(MIN_WIDTH_FIELD))
        s.select_all()
        s.key("BackSpace")
        before = s.grab()
        at = s.control(MAX_FIELD)
        s.click(*at, ctrl=True)  # a ctrl-click turns the drag field into a text field
        s.wait_screen("the maximum did not turn into a text field",
                      lambda i: i.differs(before, around(at, 30, 8)))
        s.select_all()
        s.type("5000")
        s.screenshot("maximum typed")
        s.key("Return")
        s.screenshot("second options")

    with s.step("a Hangul keyword becomes a tag with the add button"):
        s.click(*s.control(KEYWORD_INPUT))
        s.type_unicode("등대")
        s.click(*s.control(ADD_BUTTON))
        s.wait_screen("no tag appeared", tag_count(1))
        s.screenshot("second keyword")

    with s.step("the second run starts with its options saved in config.json"):
        s.first_requests = len(read_requests(s))
        s.click(*start_button(s.wait_screen("no start button", start_button)))
        wait_for("the stand-in saw no search of the second run",
                 lambda: searches(read_requests(s)[s.first_requests:]), 10)
        s.config["settings"].update(image_type="all", orientation="all", min_width=0,
                                    min_height=0, max_per_keyword=1000)
        config = pretty_json(s.app_dir / "config.json")
        expect(config == s.config, "config.json after the start differs: " +
               json_difference(s.config, config))
        s.screenshot("second run")

    with s.step("Pixabay is searched up to the last page it reports and no error is logged"):
        wait_for("the second run searched fewer than 3 Pixabay pages",
                 lambda: len([r for r in searches(read_requests(s)[s.first_requests:])
                              if r[0] == "pixabay"]) >= 3, 30)
        expect(not (s.app_dir / "error.log").exists(), "the second run wrote error.log")

    with s.step("Escape stops the run during the downloads, from inside the keyword field"):
        wait_for("the second run fetched fewer than 3 images",
                 lambda: len(images(read_requests(s)[s.first_requests:])) >= 3, 30)
        s.click(*s.control(KEYWORD_INPUT))
        s.type("next")
        s.key("Escape")
        # The record is saved when the worker is done: nothing is fetched from here on. The
        # count is checked again once the program has ended.
        wait_json("history.json has no record of the stopped run", s.app_dir / "history.json",
                  lambda h: len(h["records"]) == 3, 15)
        s.fetched_at_stop = len(images(read_requests(s)))
        shot = s.wait_screen("the start button is not back", start_button)
        expect(len(images(read_requests(s))) == s.fetched_at_stop,
               "images are still fetched after the stop")
        expect(not completion_buttons(shot), "a stopped run opened the completion window")
        expect(not pause_button(shot), "the pause button stays")
        expect(tag_count(1)(shot), "the text typed before Escape became a tag")
        opened = s.opened()
        expect(len(opened) == 2, f"after the stop the desktop was asked to open {opened[2:]}")
        s.screenshot("stopped")

    with s.step("the second run's files, history, error.log and requests are right"):
        check_second_run(s)


def check_second_run(s):
    requests = read_requests(s)
    check_requests(requests)
    run = requests[s.first_requests:]
    options = ("all", "all", 0, 0)
    # Pixabay reports 500 reachable results, 3 pages; Pexels fills the 1000 in 13 pages;
    # Unsplash reports 5 pages for its 133 results. No page past a reported total is asked for.
    wanted = ([("pixabay", expected_query("pixabay", "등대", page, options))
               for page in range(1, 4)] +
              [("pexels", expected_query("pexels", "등대", page, options))
               for page in range(1, 14)] +
              [("unsplash", expected_query("unsplash", "등대", page, options))
               for page in range(1, 6)])
    got = searches(run)
    expect(got == wanted, "searches differ:\n  got      " + "\n           ".join(map(str, got)) +
           "\n  expected " + "\n           ".join(map(str, wanted)))

    fetched = images(run)
    files = saved_files(s.downloads)
    new = {image: path for image, path in files.items() if image not in s.first_files}
    # Five images at once: those in flight when the stop came were cut short and not saved.
    expect(set(new) <= set(fetched) and len(fetched) - len(new) <= 5,
           f"{len(new)} new files on disk for {len(fetched)} images fetched in the second run")
    expect(len(set(fetched)) == len(fetched), "an image was fetched twice in the second run")
    expect(all(path.parent == s.downloads / "등대" for path in new.values()),
           "the second run's files are not in the folder of its keyword")

    history = pretty_json(s.app_dir / "history.json")
    expect(sorted(history["image_ids"]) == sorted(f"{src}:{id_}" for src, id_ in files),
           "history.json image_ids are not the saved images")
    expect(sorted(history["file_hashes"]) == sorted(sha256(p) for p in files.values()),
           "history.json file_hashes are not the digests of the saved files")
    expect(history["total_downloaded"] == len(files),
           f"total_downloaded {history['total_downloaded']}, {len(files)} files saved")
    expect(history["total_duplicates_blocked"] == 0,
           f"total_duplicates_blocked {history['total_duplicates_blocked']}")
    check_record(history["records"][2], "등대", len(new), s.shown(s.downloads))

    expect(not (s.app_dir / "error.log").exists(), "a run that met no error wrote error.log")


def pages_and_theme(s):
    with s.step("the history page opens from the rail"):
        s.click(*s.control(RAIL["history"]))
        shot = s.wait_screen("the history item is not selected",
                             lambda i: rail_selected(i, "history"))
        s.screenshot("history page")
        expect(shot.count(ACCENT, rail_bar(shot, "download")) == 0,
               "the download item stays selected")
        expect(len(history_rows(shot)) == 2, f"{len(history_rows(shot))} records listed, not 2")

    with s.step("the history filter matches keywords whatever their case"):
        s.click(*s.control(HISTORY_FILTER))
        s.type("LIGHT")
        s.wait_screen("the filter does not leave the one record",
                      lambda i: len(history_rows(i)) == 1)
        s.screenshot("history filtered")
        s.select_all()
        s.key("BackSpace")
        s.wait_screen("an empty filter does not list both records",
                      lambda i: len(history_rows(i)) == 2)

    with s.step("a record's \"폴더\" hands its folder to the desktop"):
        s.click(*history_rows(s.wait_screen("no record listed", history_rows))[0])
        wait_for("the desktop was not asked to open the record's folder",
                 lambda: len(s.opened()) == 2, 5)
        opened = s.opened()
        expect(opened[1] == s.shown(s.downloads), f"the desktop was asked to open {opened[1]}")

    with s.step("the theme switch turns the window light and saves dark_mode"):
        s.click(*s.control(RAIL["theme"]))
        s.wait_screen("the page is not light", light_page)
        s.screenshot("light theme")
        config = wait_json("config.json does not say dark_mode false", s.app_dir / "config.json",
                           lambda c: not c["settings"]["dark_mode"])
        s.config["settings"]["dark_mode"] = False
        expect(config == s.config, "the theme switch changed more than dark_mode in config.json")

    with s.step("the settings page sets \"동시 다운로드 수\" to 5 and saves it"):
        s.click(*s.control(RAIL["settings"]))
        s.wait_screen("the settings item is not selected",
                      lambda i: rail_selected(i, "settings"))
        s.click(*s.control(SETTINGS_TAB_DOWNLOAD))
        box = wait_for("the settings page drew no slider for the concurrent downloads",
                       lambda: s.layout().rect(CONCURRENT_SLIDER), 5)
        # The toolkit's slider spreads 1 to 10 over its width less its grab, a tenth of it.
        width = box[2] - box[0]
        grab = width / 10
        step = (width - grab) / 9
        x = box[0] + grab / 2 + 4 * step
        value = 1
        for _ in range(3):
            s.click(int(round(x)), centre(box)[1])
            s.click(*s.control(SAVE_DOWNLOAD_SETTINGS))
            config = wait_json("config.json does not tell the slider's new value",
                               s.app_dir / "config.json",
                               lambda c: c["settings"]["concurrent_downloads"] != value)
            value = config["settings"]["concurrent_downloads"]
            if value == 5:
                break
            x += (5 - value) * step
        s.screenshot("settings five at once")
        s.config["settings"]["concurrent_downloads"] = 5
        expect(config == s.config, "config.json after the save differs: " +
               json_difference(s.config, config))

    with s.step("the download page opens again from the rail"):
        s.click(*s.control(RAIL["download"]))
        s.wait_screen("the download item is not selected",
                      lambda i: rail_selected(i, "download"))
        s.screenshot("download page light")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--standin", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--wine", action="store_true",
                        help="the program is the Windows build: run it under Wine")
    parser.add_argument("--shell-probe",
                        help="with --wine: tests/shell_probe.exe of the Windows build, which "
                             "stands in for the opener of folders")
    parser.add_argument("--hold", type=int, default=0,
                        help="keep everything running this many seconds after the last step")
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--unshare-pid", help=argparse.SUPPRESS)
    args = parser.parse_args()

    if args.inside:
        # PID 1 of the namespace ignores signals it has no handler for.
        signal.signal(signal.SIGTERM, lambda *_: sys.exit("stopped by SIGTERM"))
        try:
            run_inside(args)
        except StepFailed as failure:
            log(f"FAILED: {failure}")
            return 1
        return 0

    if os.geteuid() != 0:
        log("SKIPPED: needs root for its private mount and network namespaces")
        return SKIP
    tools = ("unshare", "mount", "ip", "openssl", "Xvfb", "xdotool", "import", "convert")
    missing = [tool for tool in tools + (("wine", "wineserver", "xclip") if args.wine else ())
               if shutil.which(tool) is None]
    if missing:
        log(f"FAILED: missing tools: {', '.join(missing)} (run scripts/install-deps)")
        return 1
    if args.wine and not (args.shell_probe and os.path.isfile(args.shell_probe)):
        log("FAILED: --wine needs --shell-probe naming the Windows build's shell_probe.exe")
        return 1
    if args.wine and not NANUM_GOTHIC.is_file():
        log(f"FAILED: {NANUM_GOTHIC} is missing (run scripts/install-deps)")
        return 1
    for path in (args.program, args.standin):
        if not os.path.isfile(path) or not (args.wine or os.access(path, os.X_OK)):
            log(f"FAILED: {path} is not an executable")
            return 1
    # --kill-child: when this script ends, the namespace's first process gets SIGKILL, and with
    # it every process of the PID namespace.
    # unshare keeps this process id, so whoever started the script can end all of it.
    argv = ["unshare", "--mount", "--net", "--pid", "--fork", "--kill-child", "--mount-proc",
            sys.executable, os.path.abspath(__file__), "--inside", "--program", args.program,
            "--standin", args.standin, "--out", args.out, "--hold", str(args.hold),
            "--unshare-pid", str(os.getpid())]
    if args.wine:
        argv += ["--wine", "--shell-probe", args.shell_probe]
    sys.stdout.flush()
    os.execvp(argv[0], argv)


if __name__ == "__main__":
    sys.exit(main())
