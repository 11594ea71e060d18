#!/usr/bin/env python3
"""Writes the vector sources of the product pictures, the help icon and the busy ring into svg/.

Every product picture is a device illustration (one per model prefix) placed into a scene of one
kind: connect, normal, warning, ok and repair. render.sh turns the sources into the PNG files that
the build embeds. Run render.sh after changing anything here.
"""
import math
import os

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "svg")

RED = "#e02020"

DEFS = """
<defs>
  <linearGradient id="body" x1="0" y1="0" x2="0" y2="1">
    <stop offset="0" stop-color="#7a7a7a"/><stop offset="0.08" stop-color="#5c5c5c"/>
    <stop offset="1" stop-color="#353535"/>
  </linearGradient>
  <linearGradient id="panel" x1="0" y1="0" x2="0" y2="1">
    <stop offset="0" stop-color="#c9c9c9"/><stop offset="1" stop-color="#8d8d8d"/>
  </linearGradient>
  <radialGradient id="knob" cx="0.4" cy="0.35" r="0.7">
    <stop offset="0" stop-color="#f2f2f2"/><stop offset="0.6" stop-color="#a8a8a8"/>
    <stop offset="1" stop-color="#5e5e5e"/>
  </radialGradient>
  <radialGradient id="cone" cx="0.5" cy="0.5" r="0.5">
    <stop offset="0" stop-color="#6a6a6a"/><stop offset="0.25" stop-color="#2a2a2a"/>
    <stop offset="0.85" stop-color="#1a1a1a"/><stop offset="1" stop-color="#4a4a4a"/>
  </radialGradient>
  <radialGradient id="glow" cx="0.5" cy="0.5" r="0.5">
    <stop offset="0" stop-color="#ffffff" stop-opacity="0.95"/>
    <stop offset="0.45" stop-color="#ffffff" stop-opacity="0.45"/>
    <stop offset="1" stop-color="#ffffff" stop-opacity="0"/>
  </radialGradient>
  <pattern id="grille" width="8" height="8" patternUnits="userSpaceOnUse">
    <rect width="8" height="8" fill="#1e1e1e"/><circle cx="4" cy="4" r="1.6" fill="#3d3d3d"/>
  </pattern>
  <linearGradient id="screen" x1="0" y1="0" x2="1" y2="1">
    <stop offset="0" stop-color="#3b4a5c"/><stop offset="1" stop-color="#1d2733"/>
  </linearGradient>
</defs>
"""

# Each device: (width, height, front view, rear or top view with its buttons, button positions).
# Coordinates are in the device's own units; scenes scale and place them.


def korvan_front():
    return f"""
<rect x="6" y="8" width="308" height="206" rx="14" fill="url(#body)" stroke="#a0a0a0" stroke-width="3"/>
<rect x="20" y="20" width="280" height="44" rx="6" fill="url(#panel)"/>
<circle cx="52" cy="42" r="13" fill="url(#knob)" stroke="#4a4a4a" stroke-width="1.5"/>
<circle cx="96" cy="42" r="13" fill="url(#knob)" stroke="#4a4a4a" stroke-width="1.5"/>
<circle cx="140" cy="42" r="13" fill="url(#knob)" stroke="#4a4a4a" stroke-width="1.5"/>
<circle cx="184" cy="42" r="13" fill="url(#knob)" stroke="#4a4a4a" stroke-width="1.5"/>
<line x1="52" y1="42" x2="52" y2="31" stroke="#333" stroke-width="2.5" stroke-linecap="round"/>
<line x1="96" y1="42" x2="104" y2="34" stroke="#333" stroke-width="2.5" stroke-linecap="round"/>
<line x1="140" y1="42" x2="131" y2="34" stroke="#333" stroke-width="2.5" stroke-linecap="round"/>
<line x1="184" y1="42" x2="192" y2="35" stroke="#333" stroke-width="2.5" stroke-linecap="round"/>
<rect x="226" y="34" width="56" height="16" rx="8" fill="{RED}"/>
<rect x="20" y="74" width="280" height="126" rx="8" fill="url(#grille)" stroke="#161616" stroke-width="2"/>
<rect x="138" y="186" width="44" height="8" rx="3" fill="#c9c9c9"/>
<rect x="26" y="214" width="34" height="8" rx="3" fill="#202020"/>
<rect x="260" y="214" width="34" height="8" rx="3" fill="#202020"/>
"""


def korvan_rear():
    # The rear panel: the PAIR button with the Wi-Fi and Bluetooth LEDs beside it, a USB-C port.
    return f"""
<rect x="6" y="8" width="308" height="206" rx="14" fill="url(#body)" stroke="#a0a0a0" stroke-width="3"/>
<rect x="24" y="26" width="272" height="168" rx="8" fill="#2a2a2a" stroke="#555" stroke-width="2"/>
<g stroke="#474747" stroke-width="3" stroke-linecap="round">
  <line x1="44" y1="150" x2="140" y2="150"/><line x1="44" y1="162" x2="140" y2="162"/>
  <line x1="44" y1="174" x2="140" y2="174"/>
</g>
<rect x="196" y="150" width="30" height="12" rx="6" fill="#111" stroke="#888" stroke-width="2"/>
<circle cx="252" cy="156" r="9" fill="#111" stroke="#888" stroke-width="2"/>
<circle cx="252" cy="156" r="3" fill="#888"/>
{wifi_icon(90, 66, 0.9)}
{bt_icon(150, 66, 0.9)}
<circle cx="90" cy="96" r="6" fill="#ffffff"/>
<circle cx="150" cy="96" r="6" fill="#ffffff"/>
<circle cx="230" cy="86" r="19" fill="url(#knob)" stroke="#3a3a3a" stroke-width="2"/>
"""


# Power it on while holding PAIR: one finger on the PAIR button from above, one on the power button from below.
KORVAN = dict(w=320, h=226, front=korvan_front, back=korvan_rear,
              glows=[(90, 96, 26), (150, 96, 26)], press=None, pressR=19,
              presses=[(230, 86, 19, -150), (252, 156, 11, -30)])


def vanta_front():
    return f"""
<rect x="8" y="8" width="164" height="284" rx="34" fill="url(#body)" stroke="#a0a0a0" stroke-width="3"/>
<rect x="22" y="62" width="136" height="206" rx="22" fill="url(#grille)" stroke="#161616" stroke-width="2"/>
<circle cx="66" cy="35" r="10" fill="url(#knob)" stroke="#3a3a3a" stroke-width="1.5"/>
<circle cx="114" cy="35" r="10" fill="url(#knob)" stroke="#3a3a3a" stroke-width="1.5"/>
<rect x="62" y="278" width="56" height="6" rx="3" fill="{RED}"/>
"""


def vanta_top():
    return f"""
<rect x="8" y="8" width="164" height="284" rx="34" fill="url(#body)" stroke="#a0a0a0" stroke-width="3"/>
<rect x="22" y="120" width="136" height="148" rx="22" fill="url(#grille)" stroke="#161616" stroke-width="2"/>
<circle cx="56" cy="64" r="20" fill="url(#knob)" stroke="#3a3a3a" stroke-width="2"/>
{power_icon(56, 64, 0.55)}
<circle cx="124" cy="64" r="20" fill="url(#knob)" stroke="#3a3a3a" stroke-width="2"/>
{bt_icon(124, 64, 0.55, "#333")}
<rect x="62" y="278" width="56" height="6" rx="3" fill="{RED}"/>
"""


VANTA = dict(w=180, h=300, front=vanta_front, back=vanta_top,
             glows=[(56, 64, 34)], press=None, presses=[(56, 64), (124, 64)], pressR=20)


def bryn_front():
    return f"""
<path d="M70 70 C70 10 250 10 250 70" fill="none" stroke="#8a8a8a" stroke-width="12" stroke-linecap="round"/>
<rect x="8" y="60" width="304" height="170" rx="26" fill="url(#body)" stroke="#a0a0a0" stroke-width="3"/>
<circle cx="104" cy="145" r="66" fill="url(#grille)" stroke="#161616" stroke-width="3"/>
<circle cx="104" cy="145" r="30" fill="url(#cone)"/>
<rect x="196" y="86" width="92" height="36" rx="6" fill="url(#screen)" stroke="#111" stroke-width="2"/>
<circle cx="242" cy="174" r="28" fill="url(#knob)" stroke="#3a3a3a" stroke-width="2"/>
<circle cx="242" cy="174" r="6" fill="{RED}"/>
"""


def bryn_top():
    return f"""
<path d="M70 70 C70 10 250 10 250 70" fill="none" stroke="#8a8a8a" stroke-width="12" stroke-linecap="round"/>
<rect x="8" y="60" width="304" height="170" rx="26" fill="url(#body)" stroke="#a0a0a0" stroke-width="3"/>
<circle cx="104" cy="145" r="66" fill="url(#grille)" stroke="#161616" stroke-width="3"/>
<circle cx="104" cy="145" r="30" fill="url(#cone)"/>
<circle cx="216" cy="120" r="20" fill="url(#knob)" stroke="#3a3a3a" stroke-width="2"/>
{power_icon(216, 120, 0.55, RED)}
<circle cx="268" cy="120" r="20" fill="url(#knob)" stroke="#3a3a3a" stroke-width="2"/>
{bt_icon(268, 120, 0.55, "#333")}
<circle cx="242" cy="186" r="22" fill="url(#knob)" stroke="#3a3a3a" stroke-width="2"/>
"""


BRYN = dict(w=320, h=240, front=bryn_front, back=bryn_top,
            glows=[(216, 120, 34)], glowColour=RED, presses=[(216, 120), (268, 120)], pressR=20)


def corvo_front():
    return f"""
<rect x="8" y="40" width="344" height="130" rx="65" fill="url(#body)" stroke="#a0a0a0" stroke-width="3"/>
<rect x="26" y="56" width="308" height="98" rx="49" fill="url(#grille)" stroke="#161616" stroke-width="2"/>
<circle cx="86" cy="105" r="36" fill="url(#cone)" stroke="#111" stroke-width="2"/>
<circle cx="274" cy="105" r="36" fill="url(#cone)" stroke="#111" stroke-width="2"/>
<circle cx="180" cy="105" r="16" fill="url(#knob)" stroke="#3a3a3a" stroke-width="1.5"/>
<rect x="160" y="136" width="40" height="6" rx="3" fill="{RED}"/>
<rect x="80" y="168" width="40" height="10" rx="4" fill="#202020"/>
<rect x="240" y="168" width="40" height="10" rx="4" fill="#202020"/>
"""


def corvo_top():
    return f"""
<rect x="8" y="40" width="344" height="130" rx="65" fill="url(#body)" stroke="#a0a0a0" stroke-width="3"/>
<rect x="26" y="56" width="308" height="98" rx="49" fill="url(#grille)" stroke="#161616" stroke-width="2"/>
<circle cx="146" cy="105" r="20" fill="url(#knob)" stroke="#3a3a3a" stroke-width="2"/>
{power_icon(146, 105, 0.55)}
<circle cx="214" cy="105" r="20" fill="url(#knob)" stroke="#3a3a3a" stroke-width="2"/>
{bt_icon(214, 105, 0.55, "#333")}
<rect x="80" y="168" width="40" height="10" rx="4" fill="#202020"/>
<rect x="240" y="168" width="40" height="10" rx="4" fill="#202020"/>
"""


CORVO = dict(w=360, h=190, front=corvo_front, back=corvo_top,
             glows=[(146, 105, 34)], presses=[(146, 105), (214, 105)], pressR=20)

DEVICES = {"korvan": KORVAN, "lumet_vanta": VANTA, "lumet_bryn": BRYN, "lumet_corvo": CORVO}


def power_icon(cx, cy, s, colour="#333"):
    return f"""<g transform="translate({cx} {cy}) scale({s})" fill="none" stroke="{colour}" stroke-width="5"
 stroke-linecap="round"><path d="M-11 -9 A16 16 0 1 0 11 -9"/><line x1="0" y1="-18" x2="0" y2="-2"/></g>"""


def bt_icon(cx, cy, s, colour="#d0d0d0"):
    return f"""<g transform="translate({cx} {cy}) scale({s})" fill="none" stroke="{colour}" stroke-width="4.5"
 stroke-linecap="round" stroke-linejoin="round"><path d="M-10 -9 L10 9 L0 18 L0 -18 L10 -9 L-10 9"/></g>"""


def wifi_icon(cx, cy, s, colour="#d0d0d0"):
    return f"""<g transform="translate({cx} {cy}) scale({s})" fill="none" stroke="{colour}" stroke-width="4.5"
 stroke-linecap="round"><path d="M-20 -4 A28 28 0 0 1 20 -4"/><path d="M-12 4 A17 17 0 0 1 12 4"/>
 <circle cx="0" cy="12" r="2.5" fill="{colour}"/></g>"""


def place(dev, view, x, y, w, h, opacity=1.0):
    """The device view scaled to fit (x, y, w, h), centred, aspect kept."""
    s = min(w / dev["w"], h / dev["h"])
    ox = x + (w - dev["w"] * s) / 2
    oy = y + (h - dev["h"] * s) / 2
    op = f' opacity="{opacity}"' if opacity < 1 else ""
    return f'<g transform="translate({ox:.2f} {oy:.2f}) scale({s:.4f})"{op}>{view()}</g>', (ox, oy, s)


def shadow(cx, cy, rx, ry):
    return (f'<ellipse cx="{cx:.1f}" cy="{cy:.1f}" rx="{rx:.1f}" ry="{ry:.1f}" fill="#000" opacity="0.35"/>')


def svg(w, h, body, size=None):
    """A picture drawn in a w x h frame, rendered at size (width, height; default the frame's)."""
    out_w, out_h = size or (w, h)
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{out_w}" height="{out_h}" viewBox="0 0 {w} {h}">'
            f"{DEFS}{body}</svg>\n")


def scene_normal(dev, w=375, h=295, opacity=1.0):
    g, (ox, oy, s) = place(dev, dev["front"], 30, 20, w - 60, h - 50, opacity)
    return shadow(w / 2, oy + dev["h"] * s + 4, dev["w"] * s * 0.45, 8) + g


def warning_badge(cx, cy, r):
    pts = f"{cx},{cy - r} {cx + r * 1.05},{cy + r * 0.8} {cx - r * 1.05},{cy + r * 0.8}"
    return (f'<polygon points="{pts}" fill="#f0a020" stroke="#2a2a2a" stroke-width="4" stroke-linejoin="round"/>'
            f'<rect x="{cx - 4}" y="{cy - r * 0.45}" width="8" height="{r * 0.7}" rx="4" fill="#2a2a2a"/>'
            f'<circle cx="{cx}" cy="{cy + r * 0.5}" r="5" fill="#2a2a2a"/>')


def scene_warning(dev):
    return scene_normal(dev, opacity=0.55) + warning_badge(300, 215, 46)


def scene_ok(dev):
    w, h = 240, 144
    # The device as large as the frame's height allows, near its size on the pages before; the badge in the corner.
    g, (ox, oy, s) = place(dev, dev["front"], 4, 2, 204, 134)
    badge = ('<circle cx="210" cy="110" r="26" fill="#2fae5a" stroke="#1c1c1c" stroke-width="4"/>'
             '<path d="M197 110 L207 120 L224 100" fill="none" stroke="#fff" stroke-width="7" '
             'stroke-linecap="round" stroke-linejoin="round"/>')
    return shadow(106, oy + dev["h"] * s + 2, dev["w"] * s * 0.42, 5) + g + badge


def laptop(x, y, w):
    h = w * 0.62
    return (f'<rect x="{x}" y="{y}" width="{w}" height="{h}" rx="10" fill="#4a4a4a" stroke="#a0a0a0" '
            f'stroke-width="3"/><rect x="{x + 12}" y="{y + 12}" width="{w - 24}" height="{h - 24}" rx="4" '
            f'fill="url(#screen)"/><path d="M{x - 30} {y + h + 4} L{x + w + 30} {y + h + 4} L{x + w + 12} '
            f'{y + h + 22} L{x - 12} {y + h + 22} Z" fill="#8a8a8a" stroke="#b0b0b0" stroke-width="2"/>'
            f'<rect x="{x + w / 2 - 30}" y="{y + h + 5}" width="60" height="6" rx="3" fill="#5a5a5a"/>')


def usb_plug(cx, cy, angle=0):
    return (f'<g transform="translate({cx} {cy}) rotate({angle})"><rect x="-14" y="-24" width="28" height="34" '
            f'rx="6" fill="#d8d8d8" stroke="#6a6a6a" stroke-width="2"/><rect x="-9" y="10" width="18" '
            f'height="12" rx="4" fill="#b0b0b0" stroke="#6a6a6a" stroke-width="1.5"/></g>')


def scene_connect(dev):
    g, (ox, oy, s) = place(dev, dev["front"], 70, 24, 450, 290)
    b = oy + dev["h"] * s
    # The cable leaves the device's plug and enters the laptop's side port.
    cable = (f'<path d="M295 {b + 44:.0f} C295 {b + 110:.0f} 120 {b + 70:.0f} 130 470 '
             f'C136 505 160 512 186 512" fill="none" stroke="#e6e6e6" stroke-width="9" stroke-linecap="round"/>')
    return (shadow(295, b + 4, dev["w"] * s * 0.45, 10) + g + cable + usb_plug(295, b + 30, 180)
            + laptop(240, 455, 170) + usb_plug(206, 512, -90))


def finger(cx, cy, r, angle=-30):
    """A fingertip pressing down on (cx, cy), from the lower right at the default angle."""
    return (f'<g transform="translate({cx} {cy}) rotate({angle})" opacity="0.92">'
            f'<rect x="{-r * 0.8}" y="{r * 0.5}" width="{r * 1.6}" height="{r * 4.5}" rx="{r * 0.8}" '
            f'fill="#e8c4a8" stroke="#6a4a3a" stroke-width="3"/>'
            f'<rect x="{-r * 0.5}" y="{r * 0.75}" width="{r}" height="{r * 1.1}" rx="{r * 0.4}" '
            f'fill="#f6ddd0"/></g>')


def scene_repair(dev):
    w, h = 750, 590
    g, (ox, oy, s) = place(dev, dev["back"], 60, 40, 630, 470)
    out = shadow(375, oy + dev["h"] * s + 6, dev["w"] * s * 0.45, 12) + g
    colour = dev.get("glowColour", "#ffffff")
    for gx, gy, gr in dev["glows"]:
        fill = "url(#glow)" if colour == "#ffffff" else colour
        op = "1" if colour == "#ffffff" else "0.45"
        out += (f'<circle cx="{ox + gx * s:.1f}" cy="{oy + gy * s:.1f}" r="{gr * s:.1f}" fill="{fill}" '
                f'opacity="{op}"/>')
    # Each press: (x, y), or (x, y, radius, finger angle) where the buttons differ.
    presses = [tuple(p) + (dev["pressR"], -30)[len(p) - 2:] for p in dev.get("presses") or [dev["press"]]]
    for px, py, pr, _ in presses:
        cx, cy, r = ox + px * s, oy + py * s, pr * s
        out += (f'<circle cx="{cx:.1f}" cy="{cy:.1f}" r="{r * 1.35:.1f}" fill="none" stroke="{RED}" '
                f'stroke-width="5"/><circle cx="{cx:.1f}" cy="{cy:.1f}" r="{r * 1.75:.1f}" fill="none" '
                f'stroke="{RED}" stroke-width="3" opacity="0.5"/>')
    for px, py, pr, angle in presses:
        # From the lower right the fingertip sits a little below and right of the button's centre; from another
        # side, on the centre.
        d = 0.3 if angle == -30 else 0.0
        out += finger(ox + px * s + pr * s * d, oy + py * s + pr * s * d, pr * s * 0.9, angle)
    return out


# Each scene: its frame, how it is drawn, and the size it is rendered at where that differs from the frame. The
# finish picture is rendered at the size the window shows it (the 295 x 264 picture area, aspect kept), so it is
# not scaled up from a smaller picture.
SCENES = {
    "connect": (590, 590, scene_connect, None),
    "normal": (375, 295, scene_normal, None),
    "warning": (375, 295, scene_warning, None),
    "ok": (240, 144, scene_ok, (295, 177)),
    "repair": (750, 590, scene_repair, None),
}


def help_icon():
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="19" height="18" viewBox="0 0 19 18">'
            '<circle cx="9.5" cy="9" r="7.9" fill="none" stroke="#828282" stroke-width="1.6"/>'
            '<path d="M6.9 7.1 A2.6 2.6 0 1 1 10.4 9.5 C9.7 9.8 9.5 10.2 9.5 11" fill="none" '
            'stroke="#828282" stroke-width="1.7" stroke-linecap="round"/>'
            '<circle cx="9.5" cy="13.4" r="1.05" fill="#828282"/></svg>\n')


def busy_ring():
    # A faint full rim with a bright arc that fades towards its tail.
    cx, cy, r = 24.5, 24, 19.5
    parts = [f'<circle cx="{cx}" cy="{cy}" r="{r}" fill="none" stroke="#ffffff" stroke-opacity="0.12" '
             f'stroke-width="4.5"/>']
    n = 24
    for i in range(n):
        a0 = math.radians(-90 + i * 270 / n)
        a1 = math.radians(-90 + (i + 1) * 270 / n + 0.5)
        x0, y0 = cx + r * math.cos(a0), cy + r * math.sin(a0)
        x1, y1 = cx + r * math.cos(a1), cy + r * math.sin(a1)
        op = 0.08 + 0.92 * (i + 1) / n
        parts.append(f'<path d="M{x0:.2f} {y0:.2f} A{r} {r} 0 0 1 {x1:.2f} {y1:.2f}" fill="none" '
                     f'stroke="#f0f0f0" stroke-opacity="{op:.2f}" stroke-width="4.5"/>')
    end = math.radians(180)
    parts.append(f'<circle cx="{cx + r * math.cos(end):.2f}" cy="{cy + r * math.sin(end):.2f}" r="2.25" '
                 f'fill="#f0f0f0"/>')
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="49" height="48" viewBox="0 0 49 48">'
            + "".join(parts) + "</svg>\n")


def main():
    os.makedirs(OUT, exist_ok=True)
    for prefix, dev in DEVICES.items():
        for kind, (w, h, scene, size) in SCENES.items():
            with open(os.path.join(OUT, f"{prefix}_{kind}.svg"), "w") as f:
                f.write(svg(w, h, scene(dev), size))
    with open(os.path.join(OUT, "help_icon.svg"), "w") as f:
        f.write(help_icon())
    with open(os.path.join(OUT, "loading_loop_rim.svg"), "w") as f:
        f.write(busy_ring())


if __name__ == "__main__":
    main()
