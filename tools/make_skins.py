#!/usr/bin/env python3
"""Generates render/skins/control_skins.cpp: the bitmap skins of the figure
controls (check boxes, radio buttons, sliders and the nine-slice frames of
push buttons, text fields, popup menus and popup lists).

The skins are simple anti-aliased shapes drawn at twice their nominal size.
Each shape is described by a signed distance (negative inside, in pixels);
a pixel's coverage is 0.5 - distance, clamped to [0, 1], and layers are
painted over each other. Grey images store one plane for red, green and
blue; an alpha plane is left out when every pixel is opaque.

Run from the repository root:  python3 tools/make_skins.py
"""

import math
import os
import sys

# ---------------------------------------------------------------------------
# Shapes (signed distances at pixel centres)


def rounded_rect(x0, y0, x1, y1, r):
    def d(px, py):
        cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
        hx, hy = (x1 - x0) / 2 - r, (y1 - y0) / 2 - r
        qx, qy = abs(px - cx) - hx, abs(py - cy) - hy
        outside = math.hypot(max(qx, 0), max(qy, 0))
        inside = min(max(qx, qy), 0)
        return outside + inside - r
    return d


def circle(cx, cy, r):
    return lambda px, py: math.hypot(px - cx, py - cy) - r


def segment(ax, ay, bx, by, half):
    def d(px, py):
        vx, vy = bx - ax, by - ay
        wx, wy = px - ax, py - ay
        t = max(0.0, min(1.0, (wx * vx + wy * vy) / (vx * vx + vy * vy)))
        return math.hypot(wx - t * vx, wy - t * vy) - half
    return d


def polyline(points, half):
    parts = [segment(*points[i], *points[i + 1], half) for i in range(len(points) - 1)]
    return lambda px, py: min(p(px, py) for p in parts)


def ring(shape, width):
    """The band of the given width just inside a shape's edge."""
    return lambda px, py: max(shape(px, py), -(shape(px, py) + width))


# ---------------------------------------------------------------------------
# Images


class Image:
    def __init__(self, w, h):
        self.w, self.h = w, h
        self.px = [[(0.0, 0.0, 0.0, 0.0) for _ in range(w)] for _ in range(h)]

    def paint(self, shape, rgb):
        for y in range(self.h):
            for x in range(self.w):
                cover = max(0.0, min(1.0, 0.5 - shape(x + 0.5, y + 0.5)))
                if cover <= 0:
                    continue
                r, g, b, a = self.px[y][x]
                na = cover + a * (1 - cover)
                mix = [(c * cover + o * a * (1 - cover)) / na for c, o in zip(rgb, (r, g, b))]
                self.px[y][x] = (mix[0], mix[1], mix[2], na)
        return self

    def crop(self, x, y, w, h):
        out = Image(w, h)
        out.px = [row[x:x + w] for row in self.px[y:y + h]]
        return out


def quantise(v):
    return max(0, min(255, int(round(v))))


def planes(img):
    r = [quantise(p[0]) for row in img.px for p in row]
    g = [quantise(p[1]) for row in img.px for p in row]
    b = [quantise(p[2]) for row in img.px for p in row]
    a = [quantise(p[3] * 255) for row in img.px for p in row]
    # Fully transparent pixels keep no colour.
    for i, alpha in enumerate(a):
        if alpha == 0:
            r[i] = g[i] = b[i] = 0
    return r, g, b, a


# ---------------------------------------------------------------------------
# Output

out_lines = []
emitted = {}  # plane contents -> the name of the array that holds them


def emit_array(name, values):
    """Writes a plane (or finds the same plane written before) and answers
    its array's name."""
    key = tuple(values)
    if key in emitted:
        return emitted[key]
    emitted[key] = name
    out_lines.append("const uint8_t %s[%d] = {" % (name, len(values)))
    line = "   "
    for v in values:
        item = " %d," % v
        if len(line) + len(item) > 99:
            out_lines.append(line)
            line = "   "
        line += item
    out_lines.append(line)
    out_lines.append("};")
    return name


def emit_image(name, img):
    """Writes the planes and answers the SkinImage initializer text."""
    r, g, b, a = planes(img)
    base = "k%s" % name
    red = emit_array(base + "Red", r)
    green = red if g == r else emit_array(base + "Green", g)
    blue = red if b == r else emit_array(base + "Blue", b)
    alpha = "nullptr"
    if any(v != 255 for v in a):
        alpha = emit_array(base + "Alpha", a)
    return "{%d, %d, %s, %s, %s, %s}" % (img.w, img.h, red, green, blue, alpha)


def colour_word(rgb, alpha=255):
    r, g, b = rgb
    return "0x%08xu" % (r | (g << 8) | (b << 16) | (alpha << 24))


# ---------------------------------------------------------------------------
# The skins

GREY_EDGE = (122, 122, 122)
GREY_LIGHT = (229, 229, 229)
WHITE = (255, 255, 255)
BLUE = (0, 120, 215)
BLUE_DARK = (0, 84, 153)
BLUE_PALE = (204, 228, 247)
TRACK = (176, 176, 176)


def check_box():
    box = rounded_rect(2, 2, 26, 26, 5)
    normal = Image(28, 28).paint(box, GREY_EDGE).paint(rounded_rect(4, 4, 24, 24, 3), WHITE)
    checked = Image(28, 28).paint(box, BLUE)
    checked.paint(polyline([(8, 14.5), (12.5, 19), (20.5, 9.5)], 1.6), WHITE)
    pressed = Image(28, 28).paint(box, BLUE_DARK).paint(rounded_rect(4, 4, 24, 24, 3), BLUE_PALE)
    return [normal, checked, pressed]


def radio_button():
    outer = circle(12, 12, 10)
    normal = Image(24, 24).paint(outer, GREY_EDGE).paint(circle(12, 12, 8), WHITE)
    marked = Image(24, 24).paint(outer, BLUE).paint(circle(12, 12, 8), WHITE)
    marked.paint(circle(12, 12, 5), BLUE)
    pressed = Image(24, 24).paint(outer, BLUE_DARK).paint(circle(12, 12, 8), BLUE_PALE)
    return [normal, marked, pressed]


def slider():
    # A 4-pixel bar through rows 2 to 6, rounded at its ends.
    bar = Image(24, 8).paint(rounded_rect(0, 2, 24, 6, 2), TRACK)
    left, middle, right = bar.crop(0, 0, 8, 8), bar.crop(11, 0, 1, 8), bar.crop(16, 0, 8, 8)
    thumb = Image(20, 36).paint(rounded_rect(2, 2, 18, 34, 5), BLUE_DARK)
    thumb.paint(rounded_rect(4, 4, 16, 32, 3), BLUE)
    narrow = Image(12, 36).paint(rounded_rect(2, 2, 10, 34, 4), BLUE_DARK)
    narrow.paint(rounded_rect(4, 4, 8, 32, 2), BLUE)
    return [left, middle, right, thumb, narrow]


def frame_parts(left, right, top, bottom, draw):
    """Cuts a frame drawn on a virtual image into its eight border images
    (top-left, top, top-right, left, right, bottom-left, bottom,
    bottom-right): the middle is 4 pixels each way."""
    w, h = left + 4 + right, top + 4 + bottom
    img = Image(w, h)
    draw(img, w, h)
    return [
        img.crop(0, 0, left, top), img.crop(left + 2, 0, 1, top), img.crop(w - right, 0, right, top),
        img.crop(0, top + 2, left, 1), img.crop(w - right, top + 2, right, 1),
        img.crop(0, h - bottom, left, bottom), img.crop(left + 2, h - bottom, 1, bottom),
        img.crop(w - right, h - bottom, right, bottom),
    ]


def button_frame(edge, fill, arrow_right=0):
    # Visible from 16 pixels below the top to 16 above the bottom.
    def draw(img, w, h):
        img.paint(rounded_rect(0, 16, w, h - 16, 6), edge)
        img.paint(rounded_rect(2, 18, w - 2, h - 18, 4), fill)
        if arrow_right:
            cx = w - arrow_right / 2 - 2
            img.paint(polyline([(cx - 4, h / 2 - 3), (cx, h / 2 - 7), (cx + 4, h / 2 - 3)], 1.1), edge)
            img.paint(polyline([(cx - 4, h / 2 + 3), (cx, h / 2 + 7), (cx + 4, h / 2 + 3)], 1.1), edge)
    return draw


def field_frame(edge, width, pad=0):
    """A field's edge; `pad` transparent rows above and below it lie in the
    negative content margins."""
    def draw(img, w, h):
        img.paint(rounded_rect(0, pad, w, h - pad, 2), edge)
        img.paint(rounded_rect(width, pad + width, w - width, h - pad - width, 1), WHITE)
    return draw


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    target = os.path.join(root, "render", "skins", "control_skins.cpp")
    body = []

    def image_list(prefix, images):
        return [emit_image("%s%d" % (prefix, i), img) for i, img in enumerate(images)]

    check = image_list("CheckBox", check_box())
    sep = ",\n    "
    body.append("const SkinDescriptor kCheckBoxSkin = {28, 28, 2, 6, 2, 2, {\n    %s}};" % sep.join(check))
    radio = image_list("RadioButton", radio_button())
    body.append("const SkinDescriptor kRadioButtonSkin = {24, 24, 4, 8, 6, 6, {\n    %s}};" % sep.join(radio))
    sl = image_list("Slider", slider())
    body.append("const SliderSkin kSliderSkin = {\n    %s};" % sep.join(sl))

    def frame_set(name, sets):
        entries = []
        for state, (parts, background, highlight, text) in enumerate(sets):
            images = image_list("%s%d_" % (name, state), parts)
            entries.append("{{\n    %s},\n    %s, %s, %s}" % (sep.join(images), colour_word(background),
                                                  colour_word(highlight), colour_word(text)))
        body.append("const FrameSkin k%sSkins[2] = {%s};" % (name, ", ".join(entries)))

    frame_set("PushButton", [
        (frame_parts(8, 8, 24, 24, button_frame((173, 173, 173), GREY_LIGHT)), GREY_LIGHT, BLUE_PALE, (0, 0, 0)),
        (frame_parts(8, 8, 24, 24, button_frame(BLUE_DARK, BLUE_PALE)), BLUE_PALE, BLUE_PALE, (0, 0, 0)),
    ])
    frame_set("TextField", [
        (frame_parts(4, 4, 4, 4, field_frame(GREY_EDGE, 1, 2)), WHITE, (153, 201, 255), (0, 0, 0)),
        (frame_parts(4, 4, 4, 4, field_frame(BLUE, 1.5, 2)), WHITE, (153, 201, 255), (0, 0, 0)),
    ])
    frame_set("PopupMenu", [
        (frame_parts(8, 28, 24, 24, button_frame((173, 173, 173), GREY_LIGHT, 24)), GREY_LIGHT, BLUE, (0, 0, 0)),
        (frame_parts(8, 28, 24, 24, button_frame(BLUE_DARK, BLUE_PALE, 24)), BLUE_PALE, BLUE, (0, 0, 0)),
    ])
    frame_set("PopupList", [
        (frame_parts(4, 4, 4, 4, field_frame(GREY_EDGE, 1)), WHITE, BLUE, (0, 0, 0)),
        (frame_parts(4, 4, 4, 4, field_frame(GREY_EDGE, 1)), WHITE, BLUE, (0, 0, 0)),
    ])

    text = [
        "// Generated by tools/make_skins.py: the bitmap skins of the figure",
        "// controls, drawn at twice their nominal size. Do not edit by hand.",
        "",
        "#include <cstdint>",
        "",
        '#include "render/controls.h"',
        "",
        "namespace orv {",
        "",
        "namespace {",
        "",
    ] + out_lines + ["", "}  // namespace", ""] + body + ["", "}  // namespace orv", ""]
    with open(target, "w") as f:
        f.write("\n".join(text))
    print("wrote", target, file=sys.stderr)


if __name__ == "__main__":
    main()
