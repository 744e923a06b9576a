"""Contrast of the window's texts against the red panel, measured from the pixels on the screen:
the real hx-os-update on instrument-sim in the default, dark and high-contrast GTK themes, at
GDK_SCALE 1 and 2. Each screenshot of the window stays in the artifacts folder.

Run by CTest (gui.contrast) under with-own-home.sh --xvfb, dbus-run-session and with-private-logind.sh:
    contrast_test.py --build-dir BUILD --artifacts DIR
"""
import collections
import subprocess
import time
import unittest

import pyatspi

import tool_session
from tool_session import Instrument, Tool, artifact, has_state, wait_until
PANEL = (0xB3, 0x15, 0x15)
THEMES = ["Adwaita", "Adwaita:dark", "HighContrast", "HighContrastInverse"]
SCALES = [1, 2]
WCAG_AA = 4.5


def luminance(rgb):
    """Relative luminance of an sRGB colour (WCAG 2)."""
    def linear(c):
        c /= 255.0
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (linear(c) for c in rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(a, b):
    la, lb = sorted((luminance(a), luminance(b)), reverse=True)
    return (la + 0.05) / (lb + 0.05)


def screenshot():
    """The whole screen: its PPM bytes and its rows of RGB tuples."""
    ppm = subprocess.run(["import", "-window", "root", "-depth", "8", "ppm:-"], check=True,
                         capture_output=True).stdout
    magic, width, height, maxval, pixels = ppm.split(maxsplit=4)
    assert magic == b"P6" and maxval == b"255", "import wrote no 8-bit PPM"
    width, height = int(width), int(height)
    rows = [[tuple(pixels[(y * width + x) * 3:(y * width + x) * 3 + 3]) for x in range(width)]
            for y in range(height)]
    return ppm, rows


def colours_in(rows, extents, scale):
    """How often each colour occurs inside an object's extents (logical pixels, times the scale)."""
    counts = collections.Counter()
    for y in range(extents.y * scale, (extents.y + extents.height) * scale):
        counts.update(rows[y][extents.x * scale:(extents.x + extents.width) * scale])
    return counts


def text_contrast(counts):
    """The background (the most frequent colour), the text colour (the most frequent of the
    colours far from it: the glyphs' solid cores, not their antialiased edges) and their contrast."""
    background = counts.most_common(1)[0][0]
    far = [(n, c) for c, n in counts.items() if contrast(c, background) >= 1.5]
    if not far:
        return background, None, 1.0
    text = max(far)[1]
    return background, text, contrast(text, background)


class TextContrast(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.instrument = Instrument()
        cls.addClassCleanup(cls.instrument.__exit__)

    def test_TextsOnThePanel_ReachAA_InEveryThemeAndScale(self):
        figures = []
        for theme in THEMES:
            for scale in SCALES:
                name = f"{theme.replace(':', '-')}-x{scale}"
                with self.subTest(theme=theme, scale=scale), \
                        Tool(self.instrument, f"tool-{name}.log", {"GTK_THEME": theme, "GDK_SCALE": str(scale)}) as tool:
                    status = tool.status()
                    button = tool.find(pyatspi.ROLE_PUSH_BUTTON)
                    wait_until("the instrument's version", lambda: status.name == "Your current OS is v1.00.")
                    wait_until("the offered button", lambda: has_state(button, pyatspi.STATE_SENSITIVE))
                    version = tool.find(pyatspi.ROLE_LABEL, "OS version carried by this tool: v2.05, build 1234")
                    time.sleep(0.3)  # the last frame reaches the screen

                    ppm, rows = screenshot()
                    frame = tool.frame.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
                    crop = f"{frame.width * scale}x{frame.height * scale}+{frame.x * scale}+{frame.y * scale}"
                    subprocess.run(["convert", "ppm:-", "-crop", crop, artifact(f"{name}.png")], input=ppm,
                                   check=True)
                    for what, label in (("status line", status), ("version line", version)):
                        extents = label.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
                        background, text, ratio = text_contrast(colours_in(rows, extents, scale))
                        figures.append(f"{name:24} {what:13} text {text} on {background}: {ratio:.2f}:1")
                        self.assertEqual(background, PANEL, f"{what}: the panel keeps its red")
                        self.assertGreaterEqual(ratio, WCAG_AA, f"{what}: text {text} on {background}")
        with open(artifact("contrast.txt"), "w") as out:
            out.write("\n".join(figures) + "\n")
        print("\n" + "\n".join(figures))


if __name__ == "__main__":
    tool_session.main()
