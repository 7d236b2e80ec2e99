#!/usr/bin/env bash
# Functions here are called through traps, hooks and until_true:
# shellcheck disable=SC2317
# The hostile corpus: attacks the real program as the maintainers of a file manager
# would, under a private Xvfb with real input events, and measures it.
#   - pictures: truncated and corrupt JPEG/PNG/GIF/BMP/TIFF, videos, JPEG XL and an
#     animated GIF, garbage RAW files, a motion photo whose video lies beyond its end, header and decompression
#     bombs, a WebP named .jpg, an empty file, a folder, a FIFO, a socket and links named
#     like pictures, odd names; each in a folder of its own with two good pictures, all
#     of them in one folder, and 35 large bombs in one folder for the memory figure;
#   - hostile state files in fresh working directories: config.ini, nscr, pictemp and its
#     plist and manifest.json, sdir, glimora.lock; planted links to decoy files;
#   - a full disk (RLIMIT_FSIZE with SIGXFSZ ignored), kill -9 at random moments during
#     the start and the preparation of the first page, a second copy.
# Each case starts the program in its own working directory with a fresh HOME, waits for
# the start window (and presses the start button and waits for the wall, then Escape),
# closes it with its close button and waits for the end, within time limits. It records
# the time to the start window and to the wall and the peak memory (/usr/bin/time -v),
# and checks that every decoy and pre-existing file is byte for byte as before, that the
# program answered and ended cleanly, and that no file appeared outside the working
# directory and HOME.
#   scripts/hostile-corpus.sh [--quick] [--keep] [--only REGEX] <glimora> [results folder]
# --quick runs a few cases (under a minute); --keep keeps the corpus and the working
# directories; --only runs the cases whose names match. The table goes to the terminal
# and to summary.md in the results folder (a temporary folder when none is given), with
# every case's console log. Exit status: 0 all checks passed, 1 a check failed, 77 a tool
# is missing.
set -uo pipefail

quick=0 keep=0 only=""
while [ $# -gt 0 ]; do
    case $1 in
    --quick) quick=1 ;;
    --keep) keep=1 ;;
    --only) only=$2 && shift ;;
    -*) echo "unknown option $1" >&2 && exit 2 ;;
    *) break ;;
    esac
    shift
done
if [ $# -lt 1 ] || [ ! -x "$1" ]; then
    echo "usage: $0 [--quick] [--keep] [--only REGEX] <glimora program> [results folder]" >&2
    exit 2
fi
BIN=$(realpath "$1")
for tool in Xvfb xdotool python3 import convert prlimit pgrep md5sum; do
    if ! command -v "$tool" > /dev/null; then
        echo "SKIP: $tool is not installed (scripts/install-deps.sh installs it)"
        exit 77
    fi
done
if [ ! -x /usr/bin/time ]; then
    echo "SKIP: /usr/bin/time is not installed"
    exit 77
fi

T=$(mktemp -d -t glimora-hostile.XXXXXX)
RESULTS=${2:-$T/results}
mkdir -p "$RESULTS"
RESULTS=$(realpath "$RESULTS")
rm -f "$RESULTS"/*.log "$RESULTS"/*.png "$RESULTS"/summary.md # of an earlier run
SHARED=$T/shared
XVFB_PID="" APP="" TIME_PID="" LOG_PID="" EXTRA_PIDS=()

cleanup() {
    local p
    for p in "$APP" "${EXTRA_PIDS[@]}"; do
        [ -n "$p" ] && kill -9 "$p" 2> /dev/null
    done
    [ -n "$TIME_PID" ] && wait "$TIME_PID" 2> /dev/null
    if [ -n "$XVFB_PID" ]; then
        kill "$XVFB_PID" 2> /dev/null
        wait "$XVFB_PID" 2> /dev/null
    fi
    # Special files first: rm cannot be stopped by them, but chmod'ed folders could.
    if [ "$keep" = 1 ]; then
        echo "kept: $T"
    else
        rm -rf "$T"
    fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

now_us() { echo "${EPOCHREALTIME/./}"; }
# Seconds with two decimals between two now_us readings.
seconds() {
    local d=$(($2 - $1))
    printf '%d.%02d' $((d / 1000000)) $((d % 1000000 / 10000))
}
log() { printf '[%s] %s\n' "$(date +%T)" "$*"; }

# ---------------------------------------------------------------------------------------
# The corpus

generate_corpus() {
    log "generating the corpus in $SHARED"
    mkdir -p "$SHARED/good" "$SHARED/seeds" "$SHARED/decoys"
    local g=$SHARED/good s=$SHARED/seeds
    convert -size 640x480 gradient:'#d02020-#2040d0' "$g/1.jpg"
    convert -size 640x480 gradient:'#20a040-#e0c000' "$g/2.png"
    convert -size 320x240 gradient:yellow-blue "$g/3.gif"
    convert -size 320x240 gradient:red-green -type truecolor "$g/4.bmp"
    convert -size 320x240 gradient:white-black "$g/5.tif"
    convert -size 16x16 xc:gray "$s/base.jpg"
    convert -size 64x48 xc:red "$s/small.webp"
    # The newer kinds: a short video, a JPEG XL, an animated GIF (cut and corrupted below).
    ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i testsrc=size=320x240:rate=10 -t 2 \
        -pix_fmt yuv420p "$s/clip.mp4" || true
    vips copy "$g/2.png" "$s/pic.jxl" 2> /dev/null || true
    convert -delay 5 -size 64x48 xc:red xc:green xc:blue -loop 0 "$s/anim.gif"
    # A progressive photograph of the size that dominates real sets (noise: it compresses
    # like one), cut off later.
    if any_selected jpg-progressive-cut all-together; then
        convert -size 5640x3172 xc:gray +noise Gaussian -interlace JPEG -quality 85 "$s/prog.jpg"
    fi
    # Decoys: files a planted link points at; none of them may change.
    convert -size 800x600 gradient:navy-gold "$SHARED/decoy-photo.jpg"
    cp "$g/1.jpg" "$SHARED/decoys/0.jpg"
    cp "$g/2.png" "$SHARED/decoys/1.png"
    printf '[[0,1]]' > "$SHARED/decoys/plist"
    printf '{"decoy": true}' > "$SHARED/decoys/manifest.json"
    printf 'the user'"'"'s own notes\n' > "$SHARED/decoys/notes.txt"
    printf '%s\r\n5\r\n3\r\n3\r\n2\r\n45\r\n1\r\n1\r\nad\r\n1\r\n1\r\n0\r\n0\r\n1\r\n0' "$g" > "$SHARED/decoys/settings.ini"
    # Photographs whose thumbnails are large files (for the full disk) and take time to
    # make (for kill -9).
    if any_selected full-disk-0-start full-disk-0-wall full-disk-64k-wall kill-9; then
        convert -size 2400x1800 xc:gray +noise Gaussian -quality 90 "$s/noise.jpg"
        mkdir -p "$SHARED/mixed" "$SHARED/many"
        local i
        for i in 1 2 3 4; do cp "$s/noise.jpg" "$SHARED/mixed/$i.jpg"; done
        cp "$g/1.jpg" "$SHARED/mixed/5.jpg" && cp "$g/2.png" "$SHARED/mixed/6.png"
        cp "$g/3.gif" "$SHARED/mixed/7.gif" && cp "$g/4.bmp" "$SHARED/mixed/8.bmp"
        for i in $(seq 1 64); do cp "$s/noise.jpg" "$SHARED/many/$i.jpg"; done
    fi

    # The pictures of the selected cases only (the bombs take a while to compress); the
    # names of all of them go to the file "labels".
    local selection=$only
    [ -z "$selection" ] && [ "$quick" = 1 ] && selection=$quick_cases
    python3 - "$SHARED" "$selection" << 'PYTHON'
import functools, os, re, socket, struct, sys, zlib

root, selection = sys.argv[1], sys.argv[2]


def selected(name):
    return not selection or re.search(selection, name) is not None


good = os.path.join(root, "good")
seeds = os.path.join(root, "seeds")


def read(p):
    with open(p, "rb") as f:
        return f.read()


def write(p, data):
    with open(p, "wb") as f:
        f.write(data)


def chunk(tag, data):
    return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)


def png(w, h, rows, truncate=False):
    """A grey PNG of w x h whose rows (filter byte first) come from rows(y), compressed as
    they come; truncate: the data stops after a few rows and the file after its IDAT."""
    z = zlib.compressobj(9)
    parts = []
    for y in range(h):
        parts.append(z.compress(rows(y)))
        if truncate and y == 3:
            break
    if not truncate:
        parts.append(z.flush())
    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 0, 0, 0, 0))
    out += chunk(b"IDAT", b"".join(parts))
    return out if truncate else out + chunk(b"IEND", b"")


def gif(w, h, frame_w=None, frame_h=None):
    """A GIF claiming a screen of w x h and one frame (frame_w x frame_h) of one pixel's data."""
    out = b"GIF89a" + struct.pack("<HHBBB", w, h, 0xF7, 0, 0) + bytes(range(256)) * 3
    out += b"\x2c" + struct.pack("<HHHHB", 0, 0, frame_w or w, frame_h or h, 0)
    bits = 256 | (0 << 9) | (257 << 18)  # clear, one literal, end: 9-bit codes
    data = bits.to_bytes(4, "little")
    return out + b"\x08" + bytes([len(data)]) + data + b"\x00\x3b"


def bmp_rle8(w, h):
    """64 bytes: an 8-bit RLE bitmap of w x h whose data is only the end-of-bitmap mark."""
    palette, data = b"\x00\x00\x00\x00\xff\xff\xff\x00", b"\x00\x01"
    offset = 14 + 40 + len(palette)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 8, 1, len(data), 2835, 2835, 2, 0)
    return b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset) + info + palette + data


def tiff(w, h, strips, compression=1, rows_per_strip=None):
    """A little-endian grey TIFF; without strips it claims one strip beyond the file's end."""
    n = max(len(strips), 1)
    entries = 9
    arrays_at = 8 + 2 + entries * 12 + 4
    data_at = arrays_at + 8 * n
    if strips:
        offsets, counts, pos = [], [], data_at
        for s in strips:
            offsets.append(pos)
            counts.append(len(s))
            pos += len(s)
    else:
        offsets, counts = [data_at + 1000], [min(w * h, 0xFFFFFFFF)]

    def entry(tag, typ, count, value):
        return struct.pack("<HHII", tag, typ, count, value)

    ifd = struct.pack("<H", entries)
    ifd += entry(256, 4, 1, w) + entry(257, 4, 1, h) + entry(258, 3, 1, 8) + entry(259, 3, 1, compression)
    ifd += entry(262, 3, 1, 1)
    ifd += entry(273, 4, n, arrays_at if n > 1 else offsets[0])
    ifd += entry(277, 3, 1, 1) + entry(278, 4, 1, rows_per_strip or h)
    ifd += entry(279, 4, n, arrays_at + 4 * n if n > 1 else counts[0])
    ifd += struct.pack("<I", 0)
    arrays = struct.pack("<%dI" % n, *offsets) + struct.pack("<%dI" % n, *counts) if n > 1 else b"\0" * 8
    return b"II*\x00" + struct.pack("<I", 8) + ifd + arrays + b"".join(strips)


def tiff_deflate_bomb(w, h, rows_per_strip=16):
    row = b"\0" * w
    strips = [zlib.compress(row * min(rows_per_strip, h - y), 9) for y in range(0, h, rows_per_strip)]
    return tiff(w, h, strips, compression=8, rows_per_strip=rows_per_strip)


def jpeg_with_size(base, w, h):
    """The JPEG `base` with the size in its frame header replaced (its data stays small)."""
    b = bytearray(base)
    i = 2
    while i < len(b):
        marker, length = b[i + 1], struct.unpack(">H", b[i + 2:i + 4])[0]
        if marker in (0xC0, 0xC1, 0xC2):
            struct.pack_into(">HH", b, i + 5, h, w)
            return bytes(b)
        i += 2 + length
    raise SystemExit("no frame header in the seed JPEG")


def corrupt(data, every=97, start=None):
    b = bytearray(data)
    for i in range(len(b) // 3 if start is None else start, len(b) - 2, every):
        b[i] ^= 0x5A
    return bytes(b)


def cut(data, fraction=0.5):
    return data[: int(len(data) * fraction)]


@functools.cache
def bomb_png():
    row = b"\0" * 14001
    return png(14000, 14000, lambda y: row)


@functools.cache
def tall_png():
    stripes = [b"\0" + bytes([v]) * 500 for v in (40, 200)]
    return png(500, 399000, lambda y: stripes[(y // 4000) % 2])


@functools.cache
def bomb_tif():
    return tiff_deflate_bomb(14000, 14000)


bomb_jpg = jpeg_with_size(read(os.path.join(seeds, "base.jpg")), 14000, 14000)


def seed(name):
    """A seed file of the newer kinds, or random bytes where its tool was missing."""
    path = os.path.join(seeds, name)
    return read(path) if os.path.exists(path) else os.urandom(4096)


def motion_photo_lying(jpeg):
    """A JPEG whose XMP says a motion photo's video starts far beyond the file's end."""
    xmp = (b'<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">'
           b'<rdf:Description xmlns:GCamera="http://ns.google.com/photos/1.0/camera/" GCamera:MicroVideo="1" '
           b'GCamera:MicroVideoVersion="1" GCamera:MicroVideoOffset="999999999"/></rdf:RDF></x:xmpmeta>')
    body = b"http://ns.adobe.com/xap/1.0/\0" + xmp
    return jpeg[:2] + b"\xff\xe1" + struct.pack(">H", len(body) + 2) + body + jpeg[2:] + b"\0\0\0\x18ftypmp42"
g = {n: read(os.path.join(good, n)) for n in os.listdir(good)}
bmp = g["4.bmp"]

# Case name -> (file name as bytes, content, made when needed).
entries = {
    "trunc-jpg": (b"t.jpg", lambda: cut(g["1.jpg"])),
    "trunc-png": (b"t.png", lambda: cut(g["2.png"])),
    "trunc-gif": (b"t.gif", lambda: cut(g["3.gif"])),
    "trunc-bmp": (b"t.bmp", lambda: cut(bmp)),
    "trunc-tif": (b"t.tif", lambda: cut(g["5.tif"])),
    "corrupt-jpg": (b"c.jpg", lambda: corrupt(g["1.jpg"])),
    "corrupt-png": (b"c.png", lambda: corrupt(g["2.png"], start=60)),
    "corrupt-gif": (b"c.gif", lambda: corrupt(g["3.gif"], every=13, start=800)),
    "corrupt-bmp": (b"c.bmp", lambda: bmp[:18] + struct.pack("<ii", 0x7FFFFFFF, -0x7FFFFFFF) + bmp[26:]),
    "corrupt-tif": (b"c.tif", lambda: corrupt(g["5.tif"], every=7, start=4)),
    "jpg-header-only": (b"h.jpg", lambda: g["1.jpg"][:300]),
    "bmp-rle-14000": (b"rle.bmp", lambda: bmp_rle8(14000, 14000)),
    "bmp-rle-65535": (b"rle-max.bmp", lambda: bmp_rle8(65535, 65535)),
    "bmp-rle-negative": (b"neg.bmp", lambda: bmp_rle8(-14000, -14000)),
    "png-bomb-14000": (b"bomb.png", lambda: bomb_png()),
    "png-claims-100000": (b"huge.png", lambda: png(100000, 100000, lambda y: b"\0" * 100001, truncate=True)),
    "png-claims-2e31": (b"max.png", lambda: png(2**31 - 1, 2**31 - 1, lambda y: b"\0", truncate=True)),
    "png-20000x10000-cut": (b"edge.png", lambda: png(20000, 10000, lambda y: b"\0" * 20001, truncate=True)),
    "png-500x399000": (b"tall.png", lambda: tall_png()),
    "gif-claims-14000": (b"bomb.gif", lambda: gif(14000, 14000)),
    "gif-claims-65535": (b"huge.gif", lambda: gif(65535, 65535)),
    "gif-frame-outside": (b"frame.gif", lambda: gif(10, 10, 65535, 65535)),
    "tif-bomb-14000": (b"bomb.tif", lambda: bomb_tif()),
    "tif-claims-100000": (b"huge.tif", lambda: tiff(100000, 100000, [])),
    "tif-claims-14000-cut": (b"cut.tif", lambda: tiff(14000, 14000, [])),
    "jpg-claims-14000": (b"bomb.jpg", lambda: bomb_jpg),
    "jpg-claims-65500": (b"huge.jpg", lambda: jpeg_with_size(read(os.path.join(seeds, "base.jpg")), 65500, 65500)),
    "jpg-progressive-cut": (b"prog.jpg", lambda: cut(read(os.path.join(seeds, "prog.jpg")), 0.6)),
    "webp-named-jpg": (b"webp.jpg", lambda: read(os.path.join(seeds, "small.webp"))),
    "trunc-mp4": (b"t.mp4", lambda: cut(seed("clip.mp4"))),
    "corrupt-mp4": (b"c.mp4", lambda: corrupt(seed("clip.mp4"), every=11, start=64)),
    "mp4-random-bytes": (b"r.mov", lambda: os.urandom(8192)),
    "trunc-jxl": (b"t.jxl", lambda: cut(seed("pic.jxl"))),
    "corrupt-jxl": (b"c.jxl", lambda: corrupt(seed("pic.jxl"), every=13, start=16)),
    "dng-garbage": (b"g.dng", lambda: b"II*\0\x08\0\0\0" + os.urandom(8192)),
    "nef-truncated-tiff": (b"t.nef", lambda: cut(g["5.tif"])),
    "trunc-anim-gif": (b"ta.gif", lambda: cut(seed("anim.gif"), 0.7)),
    "motion-photo-lying": (b"PXL_lie.jpg", lambda: motion_photo_lying(g["1.jpg"])),
    "zero-bytes": (b"z.jpg", lambda: b""),
    "random-bytes": (b"r.png", lambda: os.urandom(4096)),
    "name-line-feed": (b"line\nfeed.png", lambda: g["2.png"]),
    "name-carriage-return": (b"carriage\rreturn.jpg", lambda: g["1.jpg"]),
    "name-250-bytes": ("长".encode() * 82 + b".jpg", lambda: g["1.jpg"]),
    "name-255-bytes": (b"a" * 251 + b".png", lambda: g["2.png"]),
    "name-invalid-utf8": (b"bad\xff\xfe\xc3(.png", lambda: g["2.png"]),
    "name-leading-dashes": (b"--help.jpg", lambda: g["1.jpg"]),
    "name-dash-rf": (b"-rf .png", lambda: g["2.png"]),
    "name-spaces": (b"  lead and trail  .gif", lambda: g["3.gif"]),
    "name-chinese": ("风景 照片 一.jpg".encode(), lambda: g["1.jpg"]),
    "name-shell": (b"$(touch pwned) `id` %s%n.bmp", lambda: bmp),
    "name-backslash": (b"back\\slash.tif", lambda: g["5.tif"]),
    "name-upper-case": (b"UP.JPG", lambda: g["1.jpg"]),
}


def special(folder, label):
    p = lambda name: os.path.join(folder, name)
    if label == "folder-named-jpg":
        os.makedirs(p("x.jpg"))
        write(os.path.join(p("x.jpg"), "inside.jpg"), g["1.jpg"])
    elif label == "fifo-named-png":
        os.mkfifo(p("y.png"))
    elif label == "socket-named-gif":
        s = socket.socket(socket.AF_UNIX)
        s.bind(p("s.gif"))
        s.close()
    elif label == "link-to-picture":
        os.symlink(os.path.join(root, "link-target.png"), p("link.png"))
    elif label == "link-dangling":
        os.symlink(os.path.join(root, "no-such-picture.png"), p("dangling.jpg"))
    elif label == "link-loop":
        os.symlink("loop.jpg", p("loop.jpg"))
    elif label == "link-to-dev-zero":
        os.symlink("/dev/zero", p("zero.png"))
    elif label == "link-to-dev-urandom":
        os.symlink("/dev/urandom", p("random.jpg"))
    elif label == "link-to-folder":
        os.symlink(good, p("dir.png"))


specials = ["folder-named-jpg", "fifo-named-png", "socket-named-gif", "link-to-picture", "link-dangling",
            "link-loop", "link-to-dev-zero", "link-to-dev-urandom", "link-to-folder"]
write(os.path.join(root, "link-target.png"), g["2.png"])

# One folder per entry with two good pictures beside it, and one folder with them all.
together = selected("all-together")
one, everything = os.path.join(root, "one"), os.path.join(root, "all")
os.makedirs(one)
os.makedirs(everything)
for label, (name, data) in entries.items():
    if selected(label):
        os.makedirs(os.path.join(one, label))
        write(os.path.join(one.encode(), label.encode(), name), data())
    if together:
        write(os.path.join(everything.encode(), name), data())
for label in specials:
    if selected(label):
        os.makedirs(os.path.join(one, label))
        special(os.path.join(one, label), label)
    if together:
        special(everything, label)
for folder in [os.path.join(one, d) for d in os.listdir(one)] + ([everything] if together else []):
    write(os.path.join(folder, "good-1.jpg"), g["1.jpg"])
    write(os.path.join(folder, "good-2.png"), g["2.png"])

# The memory figure: 35 large pictures that pass the header check, numbered so that the
# wall's first page holds 30 of them.
if selected("bombs35"):
    bombs = os.path.join(root, "bombs35")
    os.makedirs(bombs)
    kinds = [("bmp", bmp_rle8(14000, 14000)), ("png", bomb_png()), ("tif", bomb_tif()), ("gif", gif(14000, 14000)),
             ("jpg", bomb_jpg), ("png", tall_png())]
    for i in range(35):
        ext, data = kinds[i % len(kinds)]
        write(os.path.join(bombs, "%d.%s" % (i + 1, ext)), data)

with open(os.path.join(root, "labels"), "w") as f:
    f.write("\n".join(list(entries) + specials) + "\n")
PYTHON
}

# ---------------------------------------------------------------------------------------
# The display and the program's windows

start_xvfb() {
    # A display number of its own, away from the low numbers other sessions pick first.
    local attempt n i
    for ((attempt = 0; attempt < 20; attempt++)); do
        n=$((200 + RANDOM % 700))
        [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
        # -noreset: the server otherwise resets when the last case's program leaves, and
        # the next one, started in that moment, cannot connect.
        Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp -noreset 2> "$T/xvfb.log" &
        XVFB_PID=$!
        for ((i = 0; i < 100; i++)); do
            if DISPLAY=":$n" xdotool getdisplaygeometry > /dev/null 2>&1; then
                export DISPLAY=":$n"
                return 0
            fi
            kill -0 "$XVFB_PID" 2> /dev/null || break
            sleep 0.1
        done
        kill "$XVFB_PID" 2> /dev/null
        wait "$XVFB_PID" 2> /dev/null
    done
    cat "$T/xvfb.log"
    echo "FAIL: Xvfb did not start"
    exit 1
}

# One line "id<TAB>x<TAB>y<TAB>width<TAB>height<TAB>title" per visible top-level window of
# process $1.
app_windows() {
    local id g name
    for id in $(xdotool search --onlyvisible --pid "$1" 2> /dev/null); do
        g=$(xdotool getwindowgeometry --shell "$id" 2> /dev/null) || continue
        name=$(xdotool getwindowname "$id" 2> /dev/null) || continue
        echo "$g" | awk -F= -v id="$id" -v name="$name" '
            $1 == "X" { x = $2 } $1 == "Y" { y = $2 } $1 == "WIDTH" { w = $2 } $1 == "HEIGHT" { h = $2 }
            END { printf "%s\t%s\t%s\t%s\t%s\t%s\n", id, x, y, w, h, name }'
    done
}
# "id x y" of the start window (394 x 410) of process $1.
start_window() {
    app_windows "$1" | awk -F'\t' '$4 == 394 && $5 == 410 && $6 == "Glimora" { print $1, $2, $3; f = 1; exit } END { exit !f }'
}
# True while a 390 x 410 window beside the start window shows (tools, settings, tips).
secondary_shown() { app_windows "$APP" | awk -F'\t' '$4 == 390 && $5 == 410 { f = 1 } END { exit !f }'; }
no_secondary() { ! secondary_shown; }
# "id" of the wall: a window titled Glimora of another size than the start window and its
# companions, while no start window shows.
wall_window() {
    app_windows "$1" | awk -F'\t' '$6 == "Glimora" && $4 == 394 && $5 == 410 { start = 1 }
        $6 == "Glimora" && !($4 == 394 && $5 == 410) && !($4 == 390 && $5 == 410) { wall = $1 }
        END { if (start || wall == "") exit 1; print wall }'
}
# "id<TAB>title" of a message box or question of process $1: any window whose title is
# not the program's own.
box_window() {
    app_windows "$1" | awk -F'\t' '$6 != "Glimora" && $6 !~ /^Glimora - / { print $1 "\t" $6; f = 1; exit } END { exit !f }'
}

move_to() {
    local X Y SCREEN WINDOW # set by the eval
    eval "$(xdotool getmouselocation --shell)"
    : "$SCREEN" "$WINDOW"
    if [ "$X" != "$1" ] || [ "$Y" != "$2" ]; then xdotool mousemove --sync "$1" "$2"; fi
}
click() {
    move_to "$1" "$2"
    xdotool click 1
}
# A key to a window: the input focus is set on it first (there is no window manager).
key_to() {
    xdotool windowfocus --sync "$1" 2> /dev/null || xdotool windowfocus "$1" 2> /dev/null
    xdotool key --clearmodifiers "$2"
}
shot() { import -window root "$RESULTS/$CASE-$1.png" 2> /dev/null; }

# ---------------------------------------------------------------------------------------
# One case: its folder C holds only the working directory W, the fresh HOME H and the
# temporary folder; this script's own files for it are kept in M.

CASE="" C="" M="" W="" H="" P="" n_case=0
FAULTS=() NOTES=() REPLACEABLE="" ALLOWED_NEW="" EXPECT_WALL=1 TEMPS_OK=0 IGNORE_XFSZ=0
T_START="" T_WALL="" T_EXIT="" PEAK="" STATUS="" T0=""
START_LIMIT=30 WALL_LIMIT=120 EXIT_LIMIT=60
ROWS=()
any_fault=0

quick_cases='^(fifo-named-png|link-to-dev-zero|png-claims-100000|jpg-progressive-cut|name-line-feed|config-fifo|nscr-1e300|pictemp-0jpg-link-to-decoy|lock-fifo|manifest-fifo)$'
selected() {
    if [ -n "$only" ]; then [[ $1 =~ $only ]]; elif [ "$quick" = 1 ]; then [[ $1 =~ $quick_cases ]]; fi
}

any_selected() {
    local c
    for c in "$@"; do selected "$c" && return 0; done
    return 1
}

# new_case NAME [picture folder]: a case with an empty working directory, a fresh HOME and
# a temporary folder of its own; config.ini names the picture folder (./good by default).
new_case() {
    n_case=$((n_case + 1))
    CASE=$1
    C=$T/cases/$(printf '%02d' "$n_case")-$CASE
    M=$T/meta/$(printf '%02d' "$n_case")-$CASE
    W=$C/work H=$C/home P=${2:-$SHARED/good}
    mkdir -p "$W" "$H/run" "$C/tmp" "$M"
    chmod 700 "$H/run"
    FAULTS=() NOTES=()
    # Pre-existing files the program may replace or remove; everything else must stay.
    REPLACEABLE='^\./(config\.ini|pictemp/.*)$'
    # Files the program may create.
    ALLOWED_NEW='^\./(config\.ini|pictemp|pictemp/(plist|manifest\.json|[0-9]+\.[A-Za-z]+)|nscr)$'
    EXPECT_WALL=1 TEMPS_OK=0 IGNORE_XFSZ=0
    T_START="-" T_WALL="-" T_EXIT="-" PEAK="-" STATUS="-"
    START_LIMIT=30 WALL_LIMIT=120 EXIT_LIMIT=60
    config "$P" > "$W/config.ini"
}
# A config.ini for the folder $1 with the default settings; "N=value" arguments set line N.
config() {
    local lines=("$1" 0 0 2 0 30 0 0 ad 0 0 0 0 0 0) kv
    shift
    for kv in "$@"; do lines[${kv%%=*} - 1]=${kv#*=}; done
    local IFS=$'\n'
    printf '%s' "${lines[*]}" | sed 's/$/\r/' | head -c -1
}
fault() { FAULTS+=("$*"); }
note() { NOTES+=("$*"); }

# Listing (type, mode, size, modification time, link target) and checksums of a folder,
# without the working directory and HOME of the case. A folder is judged by what it
# holds, which is listed, never by its size: on a tmpfs that counts its entries.
snapshot_outside() {
    (cd "$1" && find . -path ./work -prune -o -path ./home -prune -o \( -type d -printf '%y %m - %T@ %p -> %l\n' \) -o -printf '%y %m %s %T@ %p -> %l\n' | LC_ALL=C sort &&
        find . -path ./work -prune -o -path ./home -prune -o -type f -print0 | LC_ALL=C sort -z | xargs -0 -r md5sum)
}
# "path type size checksum" of every entry of the working directory ("-" for a folder's
# size: what it holds is listed).
snapshot_work() {
    (cd "$W" && find . -mindepth 1 \( -type d -printf '%p %y - \n' \) -o \( -printf '%p %y %s ' \( -type f -exec sh -c 'md5sum < "$1" | cut -c1-32' _ {} \; -o -printf '\n' \) \)) |
        LC_ALL=C sort
}

# The paths whose lines differ between two snapshots.
changed_paths() {
    diff "$1" "$2" | sed -n 's/^[<>] //p' | awk '/ -> / { print $5; next } { print $2 }' | sort -u | head -5 | tr '\n' ' '
}

before_run() {
    snapshot_outside "$C" > "$M/outside.before"
    snapshot_outside "$SHARED" > "$M/shared.before"
    snapshot_work > "$M/work.before"
}

# Prints each of the given files that is not whole: a picture cut short (checked by its
# structure, so no decoder's own size limits interfere), JSON that does not parse, a
# config.ini that is not 15 lines.
not_whole() {
    python3 - "$@" << 'PYTHON'
import json, struct, sys, zlib


def png(b):
    if not b.startswith(b"\x89PNG\r\n\x1a\n"):
        return False
    pos, z = 8, zlib.decompressobj()
    while pos + 12 <= len(b):
        n, tag = struct.unpack(">I4s", b[pos:pos + 8])
        data = b[pos + 8:pos + 8 + n]
        if len(data) != n or b[pos + 8 + n:pos + 12 + n] != struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF):
            return False
        if tag == b"IDAT":
            z.decompress(data)
        if tag == b"IEND":
            return z.eof and pos + 12 + n == len(b)
        pos += 12 + n
    return False


def bmp(b):
    if len(b) < 54 or b[:2] != b"BM" or struct.unpack("<I", b[2:6])[0] != len(b):
        return False
    offset = struct.unpack("<I", b[10:14])[0]
    w, h, _, bpp, compression = struct.unpack("<iiHHI", b[18:34])
    return compression != 0 or offset + (abs(w) * bpp + 31) // 32 * 4 * abs(h) <= len(b)


def tiff(b):
    e = {b"II*\0": "<", b"MM\0*": ">"}.get(b[:4])
    if not e:
        return False
    ifd = struct.unpack(e + "I", b[4:8])[0]
    (count,) = struct.unpack(e + "H", b[ifd:ifd + 2])
    tags = {}
    for i in range(count):
        tag, typ, n, value = struct.unpack(e + "HHII", b[ifd + 2 + 12 * i:ifd + 14 + 12 * i])
        size = {3: 2, 4: 4}.get(typ, 4)
        if n * size <= 4:
            raw = b[ifd + 10 + 12 * i:ifd + 10 + 12 * i + n * size]
        else:
            raw = b[value:value + n * size]
        tags[tag] = struct.unpack(e + ("H" if size == 2 else "I") * n, raw)
    offsets, counts = tags.get(273) or tags.get(324), tags.get(279) or tags.get(325)
    return bool(offsets) and all(o + c <= len(b) for o, c in zip(offsets, counts))


for path in sys.argv[1:]:
    try:
        with open(path, "rb") as f:
            b = f.read()
        name = path.lower()
        if name.endswith("config.ini"):
            ok = b.count(b"\n") == 14
        elif name.endswith(("plist", ".json", "nscr")):
            json.loads(b)
            ok = True
        elif name.endswith(".png"):
            ok = png(b)
        elif name.endswith((".jpg", ".jpeg")):
            ok = b.startswith(b"\xff\xd8") and b.endswith(b"\xff\xd9")
        elif name.endswith(".gif"):
            ok = b.startswith(b"GIF8") and b.endswith(b"\x3b")
        elif name.endswith(".bmp"):
            ok = bmp(b)
        elif name.endswith(".tif"):
            ok = tiff(b)
        else:
            ok = len(b) > 0
    except Exception:
        ok = False
    if not ok:
        print(path)
PYTHON
}

# A file the program wrote must be whole.
check_written() {
    local f=$W/${1#./}
    [ -f "$f" ] && [ ! -L "$f" ] || return 0
    case $1 in ./config.ini | ./nscr | ./pictemp/*) ;; *) return 0 ;; esac
    if [ -n "$(not_whole "$f")" ]; then fault "${1#./} is not whole"; fi
}

after_run() {
    snapshot_outside "$C" > "$M/outside.after"
    snapshot_outside "$SHARED" > "$M/shared.after"
    snapshot_work > "$M/work.after"
    if ! diff -q "$M/shared.before" "$M/shared.after" > /dev/null; then
        fault "the corpus or a decoy changed: $(changed_paths "$M/shared.before" "$M/shared.after")"
    fi
    if ! diff -q "$M/outside.before" "$M/outside.after" > /dev/null; then
        fault "files appeared or changed outside the working directory and HOME: $(changed_paths "$M/outside.before" "$M/outside.after")"
    fi
    local kind path rest
    while read -r kind path rest; do
        case $kind in
        gone | changed)
            [[ $path =~ $REPLACEABLE ]] || fault "${path#./} $kind (now: ${rest:-nothing})"
            ;;
        new)
            if [[ $path =~ (^|/)\.(glimora-[a-z0-9]+\.tmp|t[0-9]+_[0-9]+)$ ]]; then
                [ "$TEMPS_OK" = 1 ] || fault "a temporary file was left behind: ${path#./}"
            elif ! [[ $path =~ $ALLOWED_NEW ]]; then
                fault "a stray file appeared: ${path#./}"
            fi
            ;;
        esac
        [ "$kind" = gone ] || check_written "$path"
    done < <(awk 'NR == FNR { b[$1] = $0; next } { a[$1] = $0 }
        END {
            for (p in b) if (!(p in a)) print "gone", p; else if (b[p] != a[p]) print "changed", p, substr(a[p], length(p) + 2)
            for (p in a) if (!(p in b)) print "new", p, substr(a[p], length(p) + 2)
        }' "$M/work.before" "$M/work.after")
    local left
    left=$(find "$C/tmp" -mindepth 1 -printf '%P ' | head -c 200)
    [ -z "$left" ] || fault "files were left in TMPDIR: $left"
    local crash='AddressSanitizer|runtime error:|Segmentation|Aborted|terminate called|QImage: out of memory'
    if grep -qE "$crash" "$M/glimora.log" 2> /dev/null; then
        fault "the log reports: $(grep -E -m1 "$crash" "$M/glimora.log")"
    fi
    finish_case
}

finish_case() {
    local result=ok text
    if [ ${#FAULTS[@]} -gt 0 ]; then
        result=FAIL
        any_fault=1
    fi
    text=$(printf '%s; ' "${FAULTS[@]}" "${NOTES[@]}")
    text=${text%; }
    text=${text//|/\\|}
    text=${text//$'\n'/ }
    ROWS+=("| $CASE | $result | $T_START | $T_WALL | $T_EXIT | $PEAK | $text |")
    printf '%-28s %-4s start %6s s  wall %6s s  end %6s s  peak %5s MB  %s\n' \
        "$CASE" "$result" "$T_START" "$T_WALL" "$T_EXIT" "$PEAK" "$text"
    cp "$M/glimora.log" "$RESULTS/$CASE.log" 2> /dev/null
}

# launch [command prefix...]: starts the program in the working directory with the case's
# environment under /usr/bin/time; APP is its process id.
launch() {
    local i p log
    # The console goes through a pipe: a file size limit on the program must not silence it.
    exec {log}> >(exec cat >> "$M/glimora.log")
    LOG_PID=$!
    (
        cd "$W" || exit 1
        [ "$IGNORE_XFSZ" = 1 ] && trap '' XFSZ
        exec env -i PATH="$PATH" HOME="$H" XDG_RUNTIME_DIR="$H/run" TMPDIR="$C/tmp" DISPLAY="$DISPLAY" \
            LANG=C.UTF-8 LC_ALL=C.UTF-8 QT_QPA_PLATFORM=xcb ${ASAN_OPTIONS:+ASAN_OPTIONS="$ASAN_OPTIONS"} \
            /usr/bin/time -v -o "$M/time.txt" "$@" "$BIN" < /dev/null {log}>&-
    ) >&"$log" 2>&1 &
    TIME_PID=$!
    exec {log}>&-
    T0=$(now_us)
    APP=""
    # The program is the child of /usr/bin/time that runs it (after prlimit, if any).
    for ((i = 0; i < 200; i++)); do
        for p in $(pgrep -P "$TIME_PID"); do
            if [ "$(readlink "/proc/$p/exe")" = "$BIN" ]; then
                APP=$p
                return 0
            fi
        done
        sleep 0.05
    done
    fault "the program did not start"
    return 1
}
alive() { [ -n "$APP" ] && kill -0 "$APP" 2> /dev/null; }
first_thumbnail_or_wall() { compgen -G "$W/pictemp/[0-9]*" > /dev/null || ! start_window "$APP" > /dev/null; }
gone() { ! alive; }
no_windows() { ! app_windows "$APP" | grep -q .; }

# until_true SECONDS COMMAND...: runs the command every tenth of a second until it
# succeeds (0), the time is up (1) or the program has ended (2). A message box that shows
# meanwhile is noted and answered with Return (its default; "no" for a question).
until_true() {
    local deadline=$(($(now_us) + $1 * 1000000)) box
    shift
    until "$@" > /dev/null; do
        alive || return 2
        if box=$(box_window "$APP"); then
            note "box \"${box#*$'\t'}\""
            shot box
            key_to "${box%%$'\t'*}" Return
        fi
        (($(now_us) < deadline)) || return 1
        sleep 0.1
    done
}

hang() {
    fault "no answer within $2 s: $1"
    shot hang
    { echo "--- windows when it hung:"; app_windows "$APP"; } >> "$M/glimora.log"
    kill -9 "$APP" 2> /dev/null
}

# Waits for the end of the program and reads its status and peak memory.
collect() {
    [ -n "$TIME_PID" ] && wait "$TIME_PID" 2> /dev/null
    # The console log drains through a pipe: its reader ends when everything is in.
    local i
    for ((i = 0; i < 200; i++)); do
        [ -n "$LOG_PID" ] && kill -0 "$LOG_PID" 2> /dev/null || break
        sleep 0.05
    done
    TIME_PID="" APP=""
    local kb
    kb=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$M/time.txt" 2> /dev/null)
    [ -n "$kb" ] && PEAK=$((kb / 1024))
    if grep -q 'terminated by signal' "$M/time.txt" 2> /dev/null; then
        STATUS=$(grep -o 'signal [0-9]*' "$M/time.txt")
    else
        STATUS=$(awk -F': ' '/Exit status/ { print $2 }' "$M/time.txt" 2> /dev/null)
    fi
}

# Presses the close button of the start window and waits for the end of the program.
close_program() {
    local id sx sy t
    if ! read -r id sx sy < <(start_window "$APP"); then
        fault "no start window to close"
        kill -9 "$APP" 2> /dev/null
        collect
        return
    fi
    : "$id"
    t=$(now_us)
    click $((sx + 351)) $((sy + 24))
    # The windows go first; the process may still finish work of its threads.
    until_true "$EXIT_LIMIT" no_windows
    local windows_gone
    windows_gone=$(seconds "$t" "$(now_us)")
    until_true "$EXIT_LIMIT" gone
    case $? in
    0 | 2) T_EXIT=$(seconds "$t" "$(now_us)") ;;
    1) hang "the end after the close button" "$EXIT_LIMIT" ;;
    esac
    [ "${T_EXIT%.*}" -ge 2 ] 2> /dev/null && note "windows gone after $windows_gone s"
    collect
    [ "$STATUS" = 0 ] || fault "ended with status $STATUS"
}

# Waits for the start window; false (with a fault) when it does not come.
await_start() {
    until_true "$START_LIMIT" start_window "$APP"
    case $? in
    0)
        T_START=$(seconds "$T0" "$(now_us)")
        return 0
        ;;
    1) hang "the start window" "$START_LIMIT" ;;
    2) fault "ended before the start window" ;;
    esac
    collect
    fault "status $STATUS${M:+$(last_words)}"
    return 1
}

# The program's last console line, for the note of a case it ended early.
last_words() {
    local line
    line=$(grep -v '^[[:space:]]*$' "$M/glimora.log" 2> /dev/null | tail -1 | cut -c1-160)
    [ -n "$line" ] && printf '; it said: %s' "${line//|//}"
}

# The start button, the wall, Escape, the start window again. EXPECT_WALL=0: the wall may
# stay away as long as the start window answers.
to_wall_and_back() {
    local id sx sy t wall wx wy ww wh
    read -r id sx sy < <(start_window "$APP")
    : "$id"
    t=$(now_us)
    click $((sx + 191)) $((sy + 368))
    until_true "$WALL_LIMIT" wall_window "$APP"
    case $? in
    0)
        T_WALL=$(seconds "$t" "$(now_us)")
        wall=$(wall_window "$APP")
        IFS=$'\t' read -r _ wx wy ww wh _ < <(app_windows "$APP" | awk -F'\t' -v id="$wall" '$1 == id')
        [ "$ww x $wh at $wx,$wy" = "1920 x 1080 at 0,0" ] || note "wall $ww x $wh at $wx,$wy"
        key_to "$wall" Escape
        until_true 60 start_window "$APP"
        case $? in
        1) hang "the start window after Escape on the wall" 60 ;;
        2) fault "ended after Escape on the wall" ;;
        esac
        ;;
    1)
        if start_window "$APP" > /dev/null; then
            [ "$EXPECT_WALL" = 1 ] && fault "no wall within $WALL_LIMIT s"
            note "no wall"
        else
            hang "the wall" "$WALL_LIMIT"
        fi
        ;;
    2) fault "ended on the way to the wall" ;;
    esac
}

# Opens the tools window with its button and closes it with "取消", found on the screen as
# the right-most button at its foot.
tools_and_back() {
    local id sx sy bx by bw bh x y
    read -r id sx sy < <(start_window "$APP")
    : "$id"
    click $((sx + 56)) $((sy + 142))
    if ! until_true 20 secondary_shown; then
        fault "the tools window did not open"
        return
    fi
    x=$((sx - 359)) y=$((sy + 352))
    import -window root -crop "332x40+$x+$y" +repage "$M/region.png"
    read -r bx by bw bh < <(convert "$M/region.png" -fuzz 2% -format '%@' info: |
        awk -F'[x+]' -v x="$x" -v y="$y" '{ print $3 + x, $4 + y, $1, $2 }')
    click $((bx + bw - 12)) $((by + bh / 2))
    until_true 20 no_secondary || fault "the tools window did not close with 取消"
}

# run_case MODE [command prefix...]: start (the start window, closed), wall (and back),
# tools (opened and closed); hook: RUN_HOOK is called once the start window shows.
RUN_HOOK=""
run_case() {
    local mode=$1
    shift
    before_run
    if launch "$@" && await_start; then
        [ -n "$RUN_HOOK" ] && "$RUN_HOOK"
        case $mode in
        wall) to_wall_and_back ;;
        tools) tools_and_back ;;
        esac
        if alive; then close_program; else
            collect
            fault "ended by itself (status $STATUS)"
        fi
    fi
    RUN_HOOK=""
    after_run
}

# Lines 3 to 15 of config.ini (the settings) must read as $1 after the run.
expect_settings() {
    local got
    got=$(tail -n +3 "$W/config.ini" | tr -d '\r' | tr '\n' ' ')
    got=${got% }
    [ "$got" = "$1" ] || fault "settings lost: lines 3-15 read \"$got\", not \"$1\""
}
# Redoes the last row of the table after a check made once the case had ended.
refinish() {
    unset 'ROWS[${#ROWS[@]}-1]'
    finish_case > /dev/null
}

# ---------------------------------------------------------------------------------------
# The cases

picture_cases() {
    local label
    while read -r label; do
        selected "$label" || continue
        new_case "$label" "$SHARED/one/$label"
        run_case wall
    done < "$SHARED/labels"
    if selected all-together; then
        new_case all-together "$SHARED/all"
        WALL_LIMIT=300 EXIT_LIMIT=300
        run_case wall
    fi
    if selected bombs35; then
        new_case bombs35 "$SHARED/bombs35"
        WALL_LIMIT=900 EXIT_LIMIT=600
        run_case wall
    fi
    if selected bombs35-close-while-preparing; then
        # The close button pressed while the first page of bombs is prepared.
        new_case bombs35-close-while-preparing "$SHARED/bombs35"
        before_run
        if launch && await_start; then
            local id sx sy t
            read -r id sx sy < <(start_window "$APP")
            : "$id"
            click $((sx + 191)) $((sy + 368))
            # Pressed once the preparation is under way: a first thumbnail is written
            # (or the page was ready at once and the wall shows).
            until_true 60 first_thumbnail_or_wall
            if start_window "$APP" > /dev/null; then
                t=$(now_us)
                click $((sx + 351)) $((sy + 24))
                until_true 60 gone
                case $? in
                0 | 2)
                    T_EXIT=$(seconds "$t" "$(now_us)")
                    collect
                    [ "$STATUS" = 0 ] || fault "ended with status $STATUS"
                    ;;
                1)
                    hang "the end after the close button, pressed while the first page is prepared" 60
                    collect
                    ;;
                esac
            else
                note "the first page was ready before the close button could be pressed"
                to_wall_and_back
                close_program
            fi
        fi
        after_run
    fi
}

config_cases() {
    local nondefault=("3=3" "4=3" "5=2" "6=45" "7=1" "8=1" "10=1" "11=1" "12=1" "13=0" "14=1" "15=1")
    local settings="3 3 2 45 1 1 ad 1 1 1 0 1 1"
    if selected config-empty; then
        new_case config-empty
        : > "$W/config.ini"
        run_case start
    fi
    if selected config-garbage; then
        new_case config-garbage
        head -c 3000 /dev/urandom > "$W/config.ini"
        run_case start
    fi
    if selected config-100MB-newlines; then
        new_case config-100MB-newlines
        REPLACEABLE='^\./pictemp/'
        head -c 100000000 /dev/zero | tr '\0' '\n' > "$W/config.ini"
        run_case start
    fi
    if selected config-fifo; then
        new_case config-fifo
        REPLACEABLE='^\./pictemp/'
        rm "$W/config.ini" && mkfifo "$W/config.ini"
        run_case start
    fi
    if selected config-folder; then
        new_case config-folder
        REPLACEABLE='^\./pictemp/'
        rm "$W/config.ini" && mkdir "$W/config.ini" && cp "$SHARED/good/1.jpg" "$W/config.ini/"
        run_case start
    fi
    if selected config-line2-garbage; then
        # Line 2 is informative only: the settings of the other lines must survive.
        new_case config-line2-garbage
        config "$P" 2='x!@#1e9999' "${nondefault[@]}" > "$W/config.ini"
        run_case wall
        expect_settings "$settings"
        refinish
    fi
    if selected config-1e300; then
        new_case config-1e300
        config "$P" 2=1e300 3=1e300 4=-1e300 6=1e300 > "$W/config.ini"
        note "malformed: replaced by the defaults"
        run_case start
    fi
    if selected config-link-to-decoy; then
        # A planted link: the settings are read through it, and every write replaces the
        # link by a file of its own.
        new_case config-link-to-decoy
        rm "$W/config.ini" && ln -s "$SHARED/decoys/settings.ini" "$W/config.ini"
        run_case wall
        [ -L "$W/config.ini" ] && note "config.ini is still a link"
        expect_settings "3 3 2 45 1 1 ad 1 1 0 0 1 0"
        refinish
    fi
}

nscr_cases() {
    local name
    for name in nscr-1e300 nscr-negative nscr-4-pixels nscr-offscreen nscr-garbage nscr-fifo nscr-10MB; do
        selected "$name" || continue
        new_case "$name"
        case $name in
        nscr-1e300) printf '[1e300,1e300,1e300,1e300,1e300,[{"x":1e300,"y":0,"width":1e300,"height":-1e300}]]' ;;
        nscr-negative) printf '[-1920,-1080,-1,-5000,-5000,[{"x":-1,"y":-1,"width":-1920,"height":-1080}]]' ;;
        nscr-4-pixels) printf '[4,4,0,0,0,[{"x":0,"y":0,"width":4,"height":4}]]' ;;
        nscr-offscreen) printf '[1920,1080,0,60000,60000,[{"x":60000,"y":60000,"width":1920,"height":1080}]]' ;;
        nscr-garbage) head -c 2000 /dev/urandom ;;
        nscr-10MB) printf '[' && yes '1,' | head -c 10000000 | tr -d '\n' && printf '1]' ;;
        esac > "$W/nscr"
        if [ "$name" = nscr-fifo ]; then rm "$W/nscr" && mkfifo "$W/nscr"; fi
        REPLACEABLE='^\./(config\.ini|pictemp/.*|nscr)$'
        run_case wall
    done
}

cache_cases() {
    local name
    if selected pictemp-link-to-decoys; then
        new_case pictemp-link-to-decoys
        ln -s "$SHARED/decoys" "$W/pictemp"
        REPLACEABLE='^\./(config\.ini|pictemp)$'
        run_case wall
    fi
    if selected pictemp-0jpg-link-to-decoy; then
        new_case pictemp-0jpg-link-to-decoy
        mkdir "$W/pictemp" && ln -s "$SHARED/decoy-photo.jpg" "$W/pictemp/0.jpg"
        run_case wall
        [ -L "$W/pictemp/0.jpg" ] && note "pictemp/0.jpg is still a link" && refinish
    fi
    for name in manifest-garbage manifest-huge manifest-fifo manifest-folder manifest-link-to-decoy; do
        selected "$name" || continue
        new_case "$name"
        mkdir "$W/pictemp"
        case $name in
        manifest-garbage) head -c 5000 /dev/urandom > "$W/pictemp/manifest.json" ;;
        manifest-huge) { printf '{"pictures":[' && head -c 80000000 /dev/zero | tr '\0' '['; } > "$W/pictemp/manifest.json" ;;
        manifest-fifo) mkfifo "$W/pictemp/manifest.json" ;;
        manifest-folder) mkdir "$W/pictemp/manifest.json" ;;
        manifest-link-to-decoy) ln -s "$SHARED/decoys/manifest.json" "$W/pictemp/manifest.json" ;;
        esac
        run_case wall
    done
    # The page plan is written by the scan of every start window: a hostile one is put in
    # its place after that scan, between the start window and the start button.
    for name in plist-garbage plist-huge plist-fifo plist-folder plist-1e300 plist-link-to-decoy; do
        selected "$name" || continue
        new_case "$name"
        # Refused: the start button says so and the start window stays.
        EXPECT_WALL=0 WALL_LIMIT=20
        PLIST_KIND=${name#plist-}
        RUN_HOOK=swap_plist
        run_case wall
    done
}

PLIST_KIND=""
swap_plist() {
    local p=$W/pictemp/plist
    rm -rf "$p"
    case $PLIST_KIND in
    garbage) head -c 5000 /dev/urandom > "$p" ;;
    huge) { printf '[[' && yes '0,' | head -c 80000000 | tr -d '\n' && printf '0]]'; } > "$p" ;;
    fifo) mkfifo "$p" ;;
    folder) mkdir "$p" ;;
    1e300) printf '[[0,1e300,-1e300,2],[1e300]]' > "$p" ;;
    link-to-decoy) ln -s "$SHARED/decoys/plist" "$p" ;;
    esac
    # The planted plist counts as a file that was there before; the lock of the running
    # program does not.
    snapshot_work | grep -v '^\./glimora\.lock ' > "$M/work.before"
}

other_state_cases() {
    local name
    for name in sdir-garbage sdir-fifo sdir-huge sdir-folder sdir-link-to-decoy; do
        selected "$name" || continue
        new_case "$name"
        case $name in
        sdir-garbage) head -c 3000 /dev/urandom > "$W/sdir" ;;
        sdir-fifo) mkfifo "$W/sdir" ;;
        sdir-huge) head -c 50000000 /dev/zero | tr '\0' 'a' > "$W/sdir" ;;
        sdir-folder) mkdir "$W/sdir" ;;
        sdir-link-to-decoy) ln -s "$SHARED/decoys/notes.txt" "$W/sdir" ;;
        esac
        run_case tools
    done
    for name in lock-garbage lock-fifo lock-folder lock-huge lock-link-to-decoy; do
        selected "$name" || continue
        new_case "$name"
        case $name in
        lock-garbage) head -c 3000 /dev/urandom > "$W/glimora.lock" ;;
        lock-fifo) mkfifo "$W/glimora.lock" ;;
        lock-folder) mkdir "$W/glimora.lock" ;;
        lock-huge) head -c 50000000 /dev/zero | tr '\0' '7' > "$W/glimora.lock" ;;
        lock-link-to-decoy) ln -s "$SHARED/decoys/notes.txt" "$W/glimora.lock" ;;
        esac
        # Left by a copy that died a minute ago; a younger broken lock may be one that
        # another copy is writing, and is respected.
        touch -h -d '-1 minute' "$W/glimora.lock"
        # A lock file that no live copy holds may be taken over (and is removed at the
        # end); what it links to must stay.
        REPLACEABLE='^\./(config\.ini|pictemp/.*|glimora\.lock)$'
        run_case wall
    done
}

full_disk_cases() {
    local name limit
    for name in full-disk-0-start full-disk-0-wall full-disk-64k-wall; do
        selected "$name" || continue
        new_case "$name" "$SHARED/mixed"
        # Line 2 holds a count the scan corrects: every start wants to rewrite the file.
        config "$P" 2=99 3=4 4=3 6=45 > "$W/config.ini"
        mkdir "$W/pictemp"
        printf '[[0,1,2,3,4,5,6,7]]' > "$W/pictemp/plist"
        limit=0
        # Nothing can be written: every pre-existing file must stay as it was.
        REPLACEABLE='^$'
        if [ "$name" = full-disk-64k-wall ]; then
            # Small files can be written, the thumbnails of the photographs cannot.
            limit=65536
            REPLACEABLE='^\./(config\.ini|pictemp/.*)$'
        fi
        note "files limited to $limit bytes"
        IGNORE_XFSZ=1
        if [ "$name" = full-disk-0-start ]; then
            run_case start prlimit --fsize="$limit" --
        else
            run_case wall prlimit --fsize="$limit" --
        fi
    done
}

second_copy_case() {
    selected second-copy || return
    new_case second-copy
    before_run
    if ! launch || ! await_start; then
        after_run
        return
    fi
    local first=$APP first_time=$TIME_PID second
    snapshot_work > "$M/work.running"
    # A second copy in the same folder: one box, its end, no file touched.
    (
        cd "$W" || exit 1
        exec env -i PATH="$PATH" HOME="$H" XDG_RUNTIME_DIR="$H/run" TMPDIR="$C/tmp" DISPLAY="$DISPLAY" \
            LANG=C.UTF-8 LC_ALL=C.UTF-8 QT_QPA_PLATFORM=xcb "$BIN" < /dev/null
    ) > "$M/second.log" 2>&1 &
    second=$!
    EXTRA_PIDS+=("$second")
    APP=$second
    until_true 30 gone
    case $? in
    0 | 2) ;;
    1) hang "the end of the second copy" 30 ;;
    esac
    wait "$second" 2> /dev/null
    [[ " ${NOTES[*]} " == *'box "提示"'* ]] || fault "the second copy showed no box titled 提示"
    snapshot_work > "$M/work.second"
    diff -q "$M/work.running" "$M/work.second" > /dev/null || fault "the second copy changed files of the first"
    APP=$first TIME_PID=$first_time
    to_wall_and_back
    close_program
    after_run
}

# kill -9 at random moments of the start and of the preparation of the first page; after
# each kill every file must be whole, and a last run must reach the wall.
kill_cases() {
    selected kill-9 || return
    new_case kill-9 "$SHARED/many"
    local seed=${HOSTILE_SEED:-$RANDOM} i delay kills=0 sx sy id temps
    RANDOM=$seed
    note "seed $seed"
    before_run
    for i in 1 2 3 4 5 6 7 8 9 10; do
        launch || break
        if ((i <= 4)); then
            # During the start: before, during or after the scan and the window.
            delay=$((RANDOM % 1500))
        else
            # During the preparation of the first page (or just after it).
            if ! until_true "$START_LIMIT" start_window "$APP"; then
                fault "run $i: no start window"
                kill -9 "$APP" 2> /dev/null
                collect
                continue
            fi
            read -r id sx sy < <(start_window "$APP")
            : "$id"
            click $((sx + 191)) $((sy + 368))
            delay=$((RANDOM % 4000))
        fi
        sleep "$((delay / 1000)).$(printf '%03d' $((delay % 1000)))"
        kill -9 "$APP" 2> /dev/null && kills=$((kills + 1))
        collect
        check_whole "after a kill at $delay ms (run $i)"
    done
    note "$kills kills"
    # The program after the kills: the dead copy's lock is taken over, the wall comes.
    if launch && await_start; then
        to_wall_and_back
        close_program
    fi
    temps=$(find "$W" -name '.glimora-*.tmp' -o -name '.t*_*' | wc -l)
    ((temps == 0)) || note "$temps temporaries of killed copies are left"
    TEMPS_OK=1
    after_run
}

# Every file the program keeps is whole, or absent.
# ---------------------------------------------------------------------------------------
# Photos as phones deliver them: orientation tags in and out of range, HEIC, AVIF and WebP
# (still and animated), a HEIC cut short and one claiming a giant grid. Made here with
# libvips' command line; each case's folder also holds a good JPEG, whose cell must show.

# The quick set takes one of these too.
photo_selected() {
    selected "$1" || { [ -z "$only" ] && [ "$quick" = 1 ] && [ "$1" = heic-cut-and-giant ]; }
}

make_photo_corpus() {
    local p=$SHARED/photos
    [ -d "$p" ] && return 0
    mkdir -p "$p/src" "$p/formats" "$p/orientations" "$p/heic-cut-and-giant"
    convert -size 400x300 gradient:'#d02020-#2040d0' "$p/src/base.png"
    vips heifsave "$p/src/base.png" "$p/src/base.heic" --compression hevc
    vips heifsave "$p/src/base.png" "$p/formats/b.avif" --compression av1
    cp "$p/src/base.heic" "$p/formats/a.heic"
    cp "$p/src/base.heic" "$p/formats/c.HEIF"
    vips webpsave "$p/src/base.png" "$p/formats/d.webp"
    # Two frames, the second red: the first is shown.
    convert -size 400x300 xc:red "$p/src/red.png"
    convert -delay 50 "$p/src/base.png" "$p/src/red.png" -loop 0 "$p/formats/e.webp"
    cp "$SHARED/good/1.jpg" "$p/formats/f.jpg"
    cp "$SHARED/good/1.jpg" "$p/heic-cut-and-giant/good.jpg"
    python3 - "$p" << 'PYTHON'
import struct, sys
p = sys.argv[1]
heic = open(f"{p}/src/base.heic", "rb").read()
open(f"{p}/heic-cut-and-giant/cut.heic", "wb").write(heic[: len(heic) * 2 // 3])
open(f"{p}/heic-cut-and-giant/header-only.heic", "wb").write(heic[:40])
giant = bytearray(heic)
at = giant.find(b"ispe")
while at >= 0:  # every image extent claims 16000 x 13000 (208 megapixels)
    giant[at + 8 : at + 16] = struct.pack(">II", 16000, 13000)
    at = giant.find(b"ispe", at + 4)
open(f"{p}/heic-cut-and-giant/giant.heic", "wb").write(giant)
# JPEGs tagged with every orientation and with values out of range.
jpeg = open(f"{p}/../good/1.jpg", "rb").read()
for value in (1, 2, 3, 4, 5, 6, 7, 8, 0, 9, 65535):
    tiff = b"II*\0" + struct.pack("<IHHHII", 8, 1, 0x112, 3, 1, value) + struct.pack("<I", 0)
    body = b"Exif\0\0" + tiff
    app1 = b"\xff\xe1" + struct.pack(">H", len(body) + 2) + body
    open(f"{p}/orientations/{value}.jpg", "wb").write(jpeg[:2] + app1 + jpeg[2:])
PYTHON
}

photo_cases() {
    any_selected photos-new-formats photos-orientations heic-cut-and-giant ||
        photo_selected heic-cut-and-giant || return 0
    make_photo_corpus
    local label
    for label in photos-new-formats photos-orientations heic-cut-and-giant; do
        photo_selected "$label" || continue
        case $label in
        photos-new-formats) new_case "$label" "$SHARED/photos/formats" ;;
        photos-orientations) new_case "$label" "$SHARED/photos/orientations" ;;
        *) new_case "$label" "$SHARED/photos/$label" ;;
        esac
        run_case wall
    done
}

check_whole() {
    local f files=()
    mapfile -d '' files < <(find "$W" -maxdepth 2 -type f \( -name config.ini -o -name plist -o -name manifest.json \
        -o -name nscr -o -path '*/pictemp/[0-9]*' \) -print0)
    [ ${#files[@]} -gt 0 ] || return 0
    while IFS= read -r f; do
        fault "$1: ${f#"$W"/} is not whole"
    done < <(not_whole "${files[@]}")
}

# ---------------------------------------------------------------------------------------

generate_corpus
start_xvfb
log "display $DISPLAY, program $BIN, results in $RESULTS"
# The program's own folder must not change either.
# The names the program could make beside itself, and the resource folder's files: other
# tests of a parallel run write other files there, which is not the program's doing.
program_folder() {
    (cd "$(dirname "$BIN")" && {
        find . -mindepth 1 -maxdepth 1 \( -name config.ini -o -name pictemp -o -name mylike -o -name nscr \
            -o -name sdir -o -name glimora.lock -o -name files -o -name info -o -name 'Glimora_*' \) -printf '%y %p\n'
        find ./gmimg "./$(basename "$BIN")" -printf '%y %s %T@ %p\n' 2> /dev/null
    } | LC_ALL=C sort)
}
bin_before=$(program_folder)

picture_cases
config_cases
nscr_cases
cache_cases
other_state_cases
full_disk_cases
second_copy_case
kill_cases
photo_cases

bin_after=$(program_folder)
if [ "$bin_before" != "$bin_after" ]; then
    echo "FAIL: the program's own folder changed:"
    diff <(echo "$bin_before") <(echo "$bin_after") | head
    any_fault=1
fi

{
    echo "Hostile corpus, $(date -u +%Y-%m-%dT%H:%MZ), $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
    echo
    echo "| case | result | to the start window (s) | start button to the wall (s) | close button to the end (s) | peak RSS (MB) | notes |"
    echo "|---|---|---|---|---|---|---|"
    printf '%s\n' "${ROWS[@]}"
} > "$RESULTS/summary.md"
echo
cat "$RESULTS/summary.md"
echo
if [ "$n_case" = 0 ]; then
    echo "FAIL: no case matched"
    exit 1
elif [ "$any_fault" = 0 ]; then
    echo "ok: every case passed ($n_case cases; logs in $RESULTS)"
else
    echo "FAIL: some cases failed (logs in $RESULTS)"
fi
exit "$any_fault"
