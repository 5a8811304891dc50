#!/usr/bin/env python3
"""Makes Pruneva's pictures and sounds (ImageMagick and sox). Usage: make_assets.py OUTDIR [ICONDIR]

With ICONDIR, the program's icon also goes there in the desktop's icon-theme sizes, as
ICONDIR/<size>x<size>/apps/pruneva.png (share/icons/hicolor in the source tree)."""
import math, os, subprocess, sys

OUT = sys.argv[1]
WORK = os.path.join(OUT, ".work")
os.makedirs(WORK, exist_ok=True)

def run(*args):
    subprocess.run([str(a) for a in args], check=True)

def rot(p, a):
    c, s = math.cos(a), math.sin(a)
    return (p[0] * c - p[1] * s, p[0] * s + p[1] * c)

def tr(points, scale, angle, cx, cy, mirror=False):
    out = []
    for x, y in points:
        if mirror:
            x = -x
        x, y = rot((x * scale, y * scale), angle)
        out.append((cx + x, cy + y))
    return out

def poly(pts):
    return "polygon " + " ".join(f"{x:.2f},{y:.2f}" for x, y in pts)

# One half of a pair of scissors, blade pointing up (-y) from the pivot at the origin.
BLADE = [(-0.10, 0.03), (-0.085, -0.45), (-0.02, -0.96), (0.0, -1.0), (0.07, -0.5), (0.10, 0.04)]
SHANK = [(-0.08, 0.0), (0.08, 0.0), (0.27, 0.40), (0.13, 0.46)]
RING = ((0.27, 0.60), 0.16)

def scissors(cx, cy, size, direction, opening, blade="#c9ced6", edge="#4a4f57", handle="#c0392b",
             stroke=None, ring_width=None, outline=None, ring=RING):
    """Draw arguments for scissors with the pivot at (cx,cy); direction in degrees (0 = blades up)."""
    args = []
    stroke = stroke if stroke is not None else max(1.0, size * 0.035)
    ring_width = ring_width if ring_width is not None else size * 0.075
    base = math.radians(direction)
    for mirror, sign in ((True, -1), (False, 1)):
        a = base + sign * math.radians(opening) / 2
        shank = tr(SHANK, size, a, cx, cy, mirror)
        (rx, ry), r = ring
        rc = tr([(rx, ry)], size, a, cx, cy, mirror)[0]
        rr = r * size
        if outline:
            args += ["-fill", "none", "-stroke", outline, "-strokewidth", f"{ring_width + 2 * stroke:.2f}",
                     "-draw", f"circle {rc[0]:.2f},{rc[1]:.2f} {rc[0] + rr:.2f},{rc[1]:.2f}"]
        args += ["-fill", handle, "-stroke", outline or handle, "-strokewidth", f"{stroke:.2f}", "-draw", poly(shank)]
        args += ["-fill", "none", "-stroke", handle, "-strokewidth", f"{ring_width:.2f}",
                 "-draw", f"circle {rc[0]:.2f},{rc[1]:.2f} {rc[0] + rr:.2f},{rc[1]:.2f}"]
    for mirror, sign in ((True, -1), (False, 1)):
        a = base + sign * math.radians(opening) / 2
        args += ["-fill", blade, "-stroke", edge, "-strokewidth", f"{stroke:.2f}", "-draw", poly(tr(BLADE, size, a, cx, cy, mirror))]
    pr = size * 0.055
    args += ["-fill", "#7d838c", "-stroke", edge, "-strokewidth", f"{stroke:.2f}",
             "-draw", f"circle {cx:.2f},{cy:.2f} {cx + pr:.2f},{cy:.2f}"]
    return args

def downscale(src, dst, w, h):
    run("convert", src, "-filter", "Lanczos", "-resize", f"{w}x{h}", "-strip", f"PNG32:{dst}")

# ---- the program's icon: an archive box with its zipper and a pair of scissors ----
def archive_box(x0, y0, x1, y1, s):
    """Draw arguments for the zip archive box in a 256-unit frame scaled by s."""
    a = []
    a += ["-fill", "#e3a94a", "-stroke", "#6b4310", "-strokewidth", f"{8*s}",
          "-draw", f"roundrectangle {x0*s},{y0*s} {x1*s},{y1*s} {14*s},{14*s}"]
    a += ["-fill", "#c78526", "-stroke", "#6b4310", "-strokewidth", f"{8*s}",
          "-draw", f"roundrectangle {x0*s},{y0*s} {x1*s},{(y0+44)*s} {14*s},{14*s}"]
    zx = (x0 + x1) / 2
    a += ["-fill", "#3b3b3b", "-stroke", "none", "-draw", f"rectangle {(zx-13)*s},{(y0+4)*s} {(zx+13)*s},{(y1-40)*s}"]
    y = y0 + 8
    left = True
    while y < y1 - 46:
        tx = zx - 11 if left else zx + 1
        a += ["-fill", "#e6e6e6", "-draw", f"rectangle {tx*s},{y*s} {(tx+10)*s},{(y+7)*s}"]
        y += 11
        left = not left
    a += ["-fill", "#d9dde3", "-stroke", "#3b3b3b", "-strokewidth", f"{5*s}",
          "-draw", f"roundrectangle {(zx-12)*s},{(y1-46)*s} {(zx+12)*s},{(y1-8)*s} {6*s},{6*s}"]
    a += ["-fill", "#3b3b3b", "-stroke", "none", "-draw", f"roundrectangle {(zx-4)*s},{(y1-30)*s} {(zx+4)*s},{(y1-16)*s} {3*s},{3*s}"]
    return a

big = os.path.join(WORK, "icon-big.png")
run("convert", "-size", "256x256", "xc:none", *archive_box(14, 30, 190, 206, 1),
    *scissors(160, 160, 100, -45, 40, edge="#2e3238", stroke=5, ring_width=11, ring=((0.36, 0.62), 0.17)), big)
downscale(big, os.path.join(OUT, "pruneva.png"), 48, 48)
if len(sys.argv) > 2:
    for size in (16, 22, 24, 32, 48, 64, 128, 256):
        apps = os.path.join(sys.argv[2], f"{size}x{size}", "apps")
        os.makedirs(apps, exist_ok=True)
        downscale(big, os.path.join(apps, "pruneva.png"), size, size)

# ---- the picture of SSPanel3: the name on parchment with a leaf, as in the about box ----
banner = os.path.join(WORK, "banner-big.png")
run("convert", "-size", "184x80", "gradient:#fffaea-#e7d6a8",
    "-font", "/usr/share/fonts/X11/Type1/Z003-MediumItalic.pfb", "-pointsize", "48", "-fill", "#4a3212",
    "-stroke", "none", "-annotate", "+8+56", "Pruneva",
    "-fill", "#6f9a3f", "-stroke", "#3e6424", "-strokewidth", "3",
    "-draw", "translate 168,34 rotate -50 ellipse 0,0 15,7 0,360",
    "-stroke", "#3e6424", "-strokewidth", "2.5", "-draw", "translate 168,34 rotate -50 line -13,0 13,0",
    banner)
downscale(banner, os.path.join(OUT, "sspanel3.png"), 46, 20)

# ---- the pointer of Command2: open scissors, the cutting point in the middle ----
# Drawn at its own size, white with a black edge as pointers are, so it shows on any colour.
def pointer_shapes(colour, grow):
    w = lambda base: str(base + 2 * grow)
    return ["-fill", "none", "-stroke", colour,
            "-strokewidth", w(2.2), "-draw", "line 15.5,15.5 9,1.5", "-draw", "line 16.5,15.5 23,1.5",
            "-strokewidth", w(2.6), "-draw", "line 15.5,16 11.5,21.5", "-draw", "line 16.5,16 20.5,21.5",
            "-strokewidth", w(2.0), "-draw", "circle 10,25.5 10,29", "-draw", "circle 22,25.5 22,29"]
run("convert", "-size", "32x32", "xc:none", *pointer_shapes("#000000", 1), *pointer_shapes("#ffffff", 0),
    "-fill", "#000000", "-stroke", "none", "-draw", "point 16,16",
    "-strip", f"PNG32:{os.path.join(OUT, 'command2-pointer.png')}")

# ---- the animation frames of AniIcon1: the scissors snip ----
openings = [4, 12, 20, 28, 34, 28, 20, 12]
for n, opening in enumerate(openings, start=1):
    frame = os.path.join(WORK, f"frame{n}.png")
    run("convert", "-size", "128x128", "xc:none", *scissors(57, 71, 78, 45, opening, stroke=4, ring_width=9), frame)
    downscale(frame, os.path.join(OUT, f"aniicon-{n}.png"), 32, 32)

# ---- the viewer's icon: a text page under a magnifying glass ----
viewer = os.path.join(WORK, "viewer-big.png")
lines = []
for i, length in enumerate([50, 62, 40, 58, 30, 54]):
    y = 34 + i * 13
    lines += ["-draw", f"rectangle 30,{y} {30 + length},{y + 5}"]
run("convert", "-size", "128x128", "xc:none",
    "-fill", "#ffffff", "-stroke", "#3d4650", "-strokewidth", "4",
    "-draw", "polygon 18,8 82,8 104,30 104,120 18,120",
    "-fill", "#d5dbe2", "-draw", "polygon 82,8 82,30 104,30",
    "-fill", "#5b6b7c", "-stroke", "none", *lines,
    "-fill", "#8fb9e0", "-stroke", "#24405c", "-strokewidth", "7", "-draw", "circle 84,86 104,86",
    "-stroke", "#24405c", "-strokewidth", "12", "-draw", "line 99,101 120,122",
    viewer)
downscale(viewer, os.path.join(OUT, "viewer.png"), 32, 32)

# ---- the about box's background: parchment, a pruned branch and the scissors ----
about = os.path.join(WORK, "about.png")
leaves = []
def leaf(x, y, angle, length=22, width=9, colour="#6f9a3f"):
    return ["-fill", colour, "-stroke", "#3e6424", "-strokewidth", "1.5",
            "-draw", f"translate {x},{y} rotate {angle} ellipse {length},0 {length},{width} 0,360",
            "-stroke", "#3e6424", "-strokewidth", "1",
            "-draw", f"translate {x},{y} rotate {angle} line 2,0 {2*length - 4},0"]
for x, y, a, c in [(318, 196, -150, "#6f9a3f"), (332, 186, -20, "#82ad4b"), (366, 160, -160, "#5e8a35"),
                   (384, 142, -30, "#6f9a3f"), (410, 118, -170, "#82ad4b"), (428, 96, -40, "#5e8a35"),
                   (446, 70, -120, "#6f9a3f"), (300, 248, 10, "#82ad4b"), (286, 270, -170, "#6f9a3f"),
                   (352, 92, -100, "#82ad4b"), (338, 118, 170, "#5e8a35")]:
    leaves += leaf(x, y, a, colour=c)
falling = leaf(352, 268, 35, 16, 7, "#8fb65a") + leaf(372, 292, -60, 14, 6, "#a1c26a")
serif_italic = "/usr/share/fonts/opentype/urw-base35/P052-Italic.otf"
serif = "/usr/share/fonts/opentype/urw-base35/C059-Roman.otf"
run("convert", "-size", "480x360", "radial-gradient:#fffaea-#e7d6a8",
    "-attenuate", "0.25", "+noise", "Uniform",
    "-fill", "none", "-stroke", "#8a6a3a", "-strokewidth", "2", "-draw", "rectangle 6,6 473,353",
    "-stroke", "#b89866", "-strokewidth", "1", "-draw", "rectangle 11,11 468,348",
    # the branch, its twigs and the clean cut
    "-stroke", "#5a3d22", "-strokewidth", "9", "-fill", "none",
    "-draw", "path 'M 262,352 C 276,300 296,246 332,200 S 418,110 468,44'",
    "-strokewidth", "5", "-draw", "path 'M 300,250 C 280,230 262,214 244,206'",
    "-strokewidth", "5", "-draw", "path 'M 356,168 C 352,140 350,116 352,88'",
    "-strokewidth", "5", "-draw", "path 'M 392,140 C 404,160 410,176 412,190'",
    "-fill", "#e9cf9a", "-stroke", "#5a3d22", "-strokewidth", "1.5",
    "-draw", "translate 412,192 rotate 20 ellipse 0,0 4,2.5 0,360",
    *leaves, *falling,
    *scissors(428, 244, 58, -20, 30, stroke=2, ring_width=5),
    # the tag line and what the program does
    "-stroke", "none", "-fill", "#5a3d22", "-font", serif_italic, "-pointsize", "17",
    "-annotate", "+24+138", "keeps your zip collections trim",
    "-fill", "#6b5232", "-font", serif, "-pointsize", "13",
    "-annotate", "+40+176", "purge lists with wildcard patterns",
    "-annotate", "+40+198", "damaged and double archives",
    "-annotate", "+40+220", "a viewer for the text members",
    "-annotate", "+40+242", "unattended cleaning runs",
    "-fill", "#6f9a3f", "-stroke", "#3e6424", "-strokewidth", "1",
    "-draw", "translate 28,171 rotate -30 ellipse 0,0 5,2.5 0,360",
    "-draw", "translate 28,193 rotate -30 ellipse 0,0 5,2.5 0,360",
    "-draw", "translate 28,215 rotate -30 ellipse 0,0 5,2.5 0,360",
    "-draw", "translate 28,237 rotate -30 ellipse 0,0 5,2.5 0,360",
    about)
run("convert", about, "-dither", "FloydSteinberg", "-colors", "256", "-type", "Palette", "-compress", "None",
    f"BMP3:{os.path.join(OUT, 'about.bmp')}")

# ---- the sounds ----
def sox(*args):
    run("sox", *args)
err_a = os.path.join(WORK, "err-a.wav")
err_b = os.path.join(WORK, "err-b.wav")
sox("-n", "-r", "22050", "-c", "1", "-b", "16", err_a, "synth", "0.11", "triangle", "740", "vol", "0.6", "fade", "0.005", "0.11", "0.02")
sox("-n", "-r", "22050", "-c", "1", "-b", "16", err_b, "synth", "0.24", "triangle", "466", "vol", "0.6", "fade", "0.005", "0.24", "0.12")
sox(err_a, err_b, os.path.join(OUT, "error.wav"))

crack = os.path.join(WORK, "crack.wav")
rumble = os.path.join(WORK, "rumble.wav")
sox("-n", "-r", "11025", "-c", "1", "-b", "16", crack, "synth", "0.25", "whitenoise", "vol", "0.9",
    "highpass", "600", "fade", "0", "0.25", "0.22")
sox("-n", "-r", "11025", "-c", "1", "-b", "16", rumble, "synth", "1.6", "brownnoise", "vol", "1.0",
    "lowpass", "260", "tremolo", "5", "45", "fade", "0.04", "1.6", "1.1")
sox("-m", crack, rumble, os.path.join(WORK, "thunder-dry.wav"))
sox(os.path.join(WORK, "thunder-dry.wav"), os.path.join(OUT, "thunder.wav"), "reverb", "60", "50", "80", "gain", "-n", "-1", "trim", "0", "1.6")
