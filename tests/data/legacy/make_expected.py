#!/usr/bin/env python3
"""Writes expected.txt of every case folder here: the case's config.txt as the
checker leaves it after the legacy upgrade, in the text tag form.

Written apart from the C++ upgrade, from its rules alone (the build gates, the
conversion rules in their order, the mesh-table, bogey and attached-track
conversions, and the text tag format), so that a fault cannot hide on both
sides. A fake mesh (".im") lists its attachment points one per line; an
animation (".kin") loads when the file exists. Meshes are read from the case
folder; definitions/ holds the checker definitions.

Regenerate after changing a case: python3 make_expected.py (from any folder).
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
CASES = ["full_conversion", "traincar", "bogey", "junction", "interior", "scenery",
         "turntable", "turntable_missing_mesh", "crossing", "sounds_and_map",
         "build_3_0", "build_3_5"]


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


# ------------------------------------------------------------------ the tree
# A tag is [name, type, value]; types: null, int, float (list of floats),
# text, kuid ((user, content, version) or None for the null KUID), box (Box).

class Box:
    def __init__(self):
        self.tags = []

    def find(self, name):
        for tag in self.tags:
            if tag[0] == name:
                return tag
        return None

    def has(self, name):
        tag = self.find(name)
        return tag is not None and tag[1] != "null"

    def remove(self, name):
        self.tags = [t for t in self.tags if t[0] != name]

    # Every setter replaces: the old tag goes, the new one is appended.
    def set(self, name, kind, value):
        self.remove(name)
        self.tags.append([name, kind, value])

    def text(self, name):
        tag = self.find(name)
        return value_text(tag) if tag else ""

    def box(self, name):
        tag = self.find(name)
        return tag[2] if tag and tag[1] == "box" else None

    def kuid(self, name):
        tag = self.find(name)
        return tag[2] if tag and tag[1] == "kuid" else None

    def floats(self, name):
        tag = self.find(name)
        if tag and tag[1] == "float":
            return list(tag[2])
        if tag and tag[1] == "int":
            return [float(tag[2])]
        return []

    def number(self, name, default):
        tag = self.find(name)
        if tag and tag[1] == "float":
            return tag[2][0]
        if tag and tag[1] == "int":
            return float(tag[2])
        return default


def trimmed(x):
    s = "%f" % x
    return s.rstrip("0").rstrip(".") if "." in s else s


def kuid_text(k):
    if k is None:
        return "<NULL>"
    user, content, version = k
    if version:
        return "<kuid2:%d:%d:%d>" % (user, content, version)
    return "<kuid:%d:%d>" % (user, content)


def value_text(tag):
    kind, value = tag[1], tag[2]
    if kind == "int":
        return "%d" % value
    if kind == "float":
        return ",".join(trimmed(x) for x in value)
    if kind == "text":
        return value
    if kind == "kuid":
        return kuid_text(value)
    return ""


# ------------------------------------------------------- the text tag reader

class Reader:
    def __init__(self, text):
        self.s = text
        self.i = 0

    def peek(self):
        return self.s[self.i] if self.i < len(self.s) else ""

    def skip(self, chars):
        while self.peek() and self.peek() in chars:
            self.i += 1

    def name(self):
        self.skip(" \t\r\n")
        start = self.i
        while self.peek() and self.peek() not in " \t\r\n}":
            self.i += 1
        return self.s[start:self.i].lower()

    def rest_of_line(self):
        start = self.i
        while self.peek() and self.peek() not in "\r\n}":
            self.i += 1
        return self.s[start:self.i]

    def level(self):
        box = Box()
        while True:
            name = self.name()
            if not name:
                return box
            self.skip(" \t")
            c = self.peek()
            if c in ("\r", "\n", "}", ""):
                j = self.i
                self.skip(" \t\r\n")
                if self.peek() == "{":
                    c = "{"
                else:
                    self.i = j
                    box.set(name, "null", None)
                    continue
            if c == "{":
                self.i += 1
                child = self.level()
                self.skip(" \t\r\n")
                if self.peek() == "}":
                    self.i += 1
                box.set(name, "box", child)
            elif c == '"':
                end = self.s.index('"', self.i + 1)
                text = self.s[self.i + 1:end]
                self.i = end + 1
                store_string(box, name, text)
            else:
                line = self.rest_of_line()
                token = line.rstrip(" \t")
                body = token[1:] if token.startswith("-") else token
                if body and all(ch in "0123456789." for ch in body) or token == "-":
                    if "." in token:
                        box.set(name, "float", [f32(float(token))])
                    else:
                        box.set(name, "int", int(token) if token != "-" else 0)
                elif token and all(ch in "0123456789-., \t" for ch in token):
                    pieces = [p for p in token.replace(",", " ").split() if p]
                    box.set(name, "float", [f32(float(p)) for p in pieces])
                else:
                    store_string(box, name, line.replace("\\n", "\r\n"))


def store_string(box, name, text):
    low = text.lower()
    if text.count("<kuid:") + text.count("<kuid2:") <= 1 and low.startswith(("<kuid:", "<kuid2:")):
        parts = text.strip("<>").split(":")[1:]
        numbers = [int(p) for p in parts]
        box.set(name, "kuid", (numbers[0], numbers[1], numbers[2] if len(numbers) > 2 else 0))
    else:
        box.set(name, "text", text)


def read_file(path):
    with open(path, "rb") as f:
        data = f.read()
    if data.startswith(b"\xef\xbb\xbf"):
        data = data[3:]
    return Reader(data.decode("ascii")).level()


# ------------------------------------------------------- the text tag writer

def write_level(box, depth, out):
    ind = "  " * depth
    for i, (name, kind, value) in enumerate(box.tags):
        if kind == "box":
            if i > 0:
                out.append(ind + "\r\n")
            out.append(ind + name + "\r\n" + ind + "{\r\n")
            write_level(value, depth + 1, out)
            out.append(ind + "}\r\n")
            continue
        text = value_text([name, kind, value])
        if text and kind == "text":
            text = '"' + text.replace('"', "'") + '"'
        elif text and any(ch in text for ch in " \t\r\n"):
            text = '"' + text + '"'
        out.append(ind + name + " " * max(1, 40 - 2 * depth - len(name)) + text + "\r\n")


# ------------------------------------------------------- meshes and folders

def join(a, b):
    b = b.lstrip("/\\")
    if not a or a[-1] in "/\\":
        return a + b
    return a + "/" + b


def load_points(folder, path):
    """The attachment points of a fake mesh, or None when it does not load."""
    full = join(folder, path)
    if not os.path.isfile(full):
        return None
    with open(full) as f:
        return {line.strip() for line in f if line.strip()}


def top_level_names():
    names = set()
    for file in ("inheritance.txt", "kind.txt", "container.txt"):
        defs = read_file(os.path.join(HERE, "definitions", file))
        for _, kind, definition in defs.tags:
            if kind != "box" or definition.number("top-level", 0) == 0:
                continue
            allowed = definition.box("subpossibilities")
            if allowed:
                names.update(t[0] for t in allowed.tags)
    return names


TOP_LEVEL = top_level_names()


def entry(*pairs):
    box = Box()
    for name, kind, value in pairs:
        box.set(name, kind, value)
    return box


# ------------------------------------------------ mesh-table conversions

def bogey_mesh_table(c, af):
    table = entry(
        ("default", "box", entry(("mesh", "text", af + ".pm"), ("auto-create", "int", 1))),
        ("shadow", "box", entry(("mesh", "text", "%s_shadow/%s_shadow.pm" % (af, af)),
                                ("auto-create", "int", 0))))
    c.set("mesh-table", "box", table)


def traincar_mesh_table(c, af):
    table = entry(
        ("default", "box", entry(("mesh", "text", join(af + "_body", af + "_body.pm")),
                                 ("auto-create", "int", 1))),
        ("shadow", "box", entry(("mesh", "text", join(af + "_shadow", af + "_shadow.pm")),
                                ("auto-create", "int", 0))))
    c.set("mesh-table", "box", table)


def convert_bogeys(c):
    out = Box()
    count = [0]

    def add(k, reversed_):
        out.set("%d" % count[0], "box", entry(("bogey", "kuid", k), ("reversed", "int", reversed_)))
        count[0] += 1

    start = 0
    for name, rev in (("bogey", 0), ("bogey-r", 1)):
        if c.kuid(name):
            add(c.kuid(name), rev)
            c.remove(name)
            start = 1
    n = start
    while True:
        found = False
        for name, rev in (("bogey-%d" % n, 0), ("bogey-%d-r" % n, 1)):
            if c.kuid(name):
                add(c.kuid(name), rev)
                c.remove(name)
                found = True
        if not found:
            break
        n += 1
    c.set("bogeys", "box", out)


def junction_mesh_table(c):
    m0, m1 = c.text("mode0"), c.text("mode1")
    table = Box()
    c.set("mesh-table", "box", table)
    for m, auto, tag in ((m0, "1", "mode0"), (m1, "0", "mode1")):
        if m:
            table.set(m.lower(), "box", entry(("mesh", "text", "%s/%s.im" % (m, m)),
                                              ("auto-create", "text", auto)))
            c.remove(tag)


def interior_mesh_table(c):
    table = Box()
    attachment = c.box("attachment")
    if attachment is not None:
        for name, kind, value in attachment.tags:
            child = value if kind == "box" else Box()
            if child.has("att") and not child.has("att-parent"):
                child.set("att-parent", "text", "default")
            table.set(name, "box", child)
        c.remove("attachment")
    if c.has("mesh"):
        table.set("default", "box", entry(("mesh", "text", c.text("mesh")), ("auto-create", "int", 1)))
        c.remove("mesh")
    c.set("mesh-table", "box", table)


def count_name_attachments(points):
    n = 0
    while points is not None and "a.name%d" % n in points:
        n += 1
    return n


def scenery_mesh_table(c, af, folder):
    default = entry(("auto-create", "int", 1), ("mesh", "text", af + ".im"))
    if c.number("auto-animation", 0) != 0:
        default.set("anim", "text", "anim.kin")
        default.set("animation-loop-speed", "float", [1.0])
    c.remove("auto-animation")
    n = count_name_attachments(load_points(folder, af + ".im"))
    if n > 0:
        fc, fs = c.text("fontcolor"), c.text("fontsize")
        effects = Box()
        for i in range(n):
            effect = entry(("kind", "text", "name"), ("att", "text", "a.name%d" % i))
            if fc:
                effect.set("fontcolor", "text", fc)
            if fs:
                effect.set("fontsize", "text", fs)
            effect.set("name", "text", "name")
            effects.set("%d" % i, "box", effect)
        default.set("effects", "box", effects)
    table = entry(("default", "box", default))
    if c.has("night"):
        t = c.text("night")
        c.remove("night")
        table.set("night", "box", entry(("mesh", "text", t + "/" + t + ".im"),
                                        ("night-mesh-base", "text", "default")))
    c.set("mesh-table", "box", table)


def track_entry(k, a, b, adjoining):
    return entry(("track", "kuid", k), ("vertices", "box", entry(("0", "text", a), ("1", "text", b))),
                 ("useadjoiningtracktype", "int", adjoining))


def turntable_mesh_table(c, folder):
    if c.has("mesh-table"):
        return
    m0, m1 = c.text("mode0"), c.text("mode1")
    p0, p1 = join(m0, m0 + ".im"), join(m1, m1 + ".im")
    c.set("mesh-table", "box", entry(
        ("default", "box", entry(("mesh", "text", p0), ("auto-create", "int", 1))),
        ("turntable", "box", entry(("mesh", "text", p1)))))
    meshes = (load_points(folder, p0), load_points(folder, p1))
    c.remove("mode0")
    c.remove("mode1")
    if c.has("attached-track") or None in meshes:
        return
    tracks = Box()
    for letter, points in zip("oi", meshes):
        r = 0
        while True:
            a, b = "a.%strack%da" % (letter, r), "a.%strack%db" % (letter, r)
            if a not in points or b not in points:
                break
            tracks.set("track%s%d" % (letter, r + 1), "box", track_entry(c.kuid("track"), a, b, 0))
            r += 1
    c.set("attached-track", "box", tracks)
    c.remove("track")


def crossing_mesh_table(c, folder):
    if c.has("mesh-table"):
        return
    m0 = c.text("mode0")
    p = join(m0, (m0 or "mode0") + ".im")
    anim = join(m0, "anim.kin")
    c.set("mesh-table", "box", entry(("default", "box", entry(
        ("mesh", "text", p), ("anim", "text", anim), ("auto-create", "int", 1)))))
    points = load_points(folder, p)
    c.remove("mode0")
    c.remove("mode1")
    if c.has("attached-track") or points is None:
        return
    kuids = {"road": c.kuid("road"), "track": c.kuid("track")}
    tracks = Box()
    for w in ("road", "track"):
        r = 0
        while True:
            a, b = "a.%s%da" % (w, r), "a.%s%db" % (w, r)
            if a not in points or b not in points:
                break
            tracks.set("%s%d" % (w, r + 1), "box", track_entry(kuids[w], a, b, 1))
            r += 1
    c.set("attached-track", "box", tracks)


# ------------------------------------------------------------ the conversion

def thumbnails_from_icon(c):
    if not c.has("icon-texture") or c.has("thumbnails"):
        return
    image = entry(("image", "text", c.text("icon-texture")), ("width", "int", 64), ("height", "int", 64))
    c.set("thumbnails", "box", entry(("0", "box", image)))
    c.remove("icon-texture")


def numbered_list(c, fmt, upper, plural):
    parts = []
    n = 0
    while True:
        name = fmt % n
        value = c.text(name)
        if not value:
            if n == 0:
                n += 1
                continue
            break
        if upper:
            value = value.upper()
        if plural and not value.endswith("s"):
            value += "s"
        parts.append(value)
        c.remove(name)
        n += 1
    return ";".join(parts) if parts else None


def convert_kinds(c, folder):
    af = c.text("asset-filename")
    c.remove("asset-filename")
    k = c.text("kind").lower()
    needs_table = af != "" and not c.has("mesh-table")
    if k == "bogey":
        if needs_table:
            bogey_mesh_table(c, af)
        c.remove("light")
    if k == "behavior":
        thumbnails_from_icon(c)
    if k in ("groundtexture", "texture"):
        c.remove("rgb")
        if af and not c.has("texture"):
            c.set("texture", "text", af + ".texture")
        c.remove("light")
    if k == "mesh":
        c.remove("light")
    if k == "mojunction" and needs_table:
        junction_mesh_table(c)
    if k == "mocrossing":
        if needs_table:
            crossing_mesh_table(c, folder)
        c.remove("track")
        c.remove("road")
    if k == "turntable" and needs_table:
        turntable_mesh_table(c, folder)
    if k == "traincar":
        if needs_table:
            traincar_mesh_table(c, af)
        if not c.has("bogeys"):
            convert_bogeys(c)
        if c.box("running-numbers") is not None:
            c.remove("running-numbers")
    if af and k == "track":
        c.remove("height")
    if af and k in ("track", "bridge"):
        c.remove("mini")
    if k in ("scenery", "buildable"):
        if needs_table:
            scenery_mesh_table(c, af, folder)
        if k == "scenery":
            c.remove("bendy")
    if k == "interior":
        if needs_table:
            interior_mesh_table(c)
        if c.has("camera"):
            if not c.has("cameralist"):
                c.set("cameralist", "box", Box())
            cameras = c.box("cameralist")
            cameras.set("camera%d" % len(cameras.tags), "float", c.floats("camera") + [0.0, 0.0])
            c.remove("camera")
        if not c.has("cameradefault"):
            c.set("cameradefault", "int", 0)


OBSOLETE = [";", '"', "rem", "licence", "disclaimer:", "licence:", "licence:-", "name-ru", "name-es",
            "name-fr", "name-pl", "name-de", "name-it", "name-cz", "name-cn", "name-nl", "name-hu",
            "origin", "objremarks", "origregion", "orgname", "origname", "ostik", "company", "velmar",
            "velmar_build", "velma-build", "version", "obsolete"]
STRAY_WORDS = ["by", "you", "this", "the", "these", "-", "all", "copyright", "use", "have", "check",
               "only", "keep", "for", "in", "alternate", "feel", "no", "contact", "created", "//", ";",
               "*"]


def convert(c, folder):
    if not c.text("username"):
        if c.text("name"):
            c.set("username", "text", c.text("name"))
            c.remove("name")
        elif c.text("asset-filename"):
            c.set("username", "text", c.text("asset-filename"))
    if c.text("kind") == "map" and c.kuid("region") is None:
        c.remove("region")
    for name in ("thumbnail", ".cache", "__filename", "__dir"):
        c.remove(name)
    regions = numbered_list(c, "category-region-%d", True, False)
    if regions is not None:
        c.set("category-region", "text", regions)
    eras = numbered_list(c, "category-era-%d", False, True)
    if eras is not None:
        c.set("category-era", "text", eras)
    if not c.text("license"):
        c.remove("license")
    rgb = c.text("rgb").split(",", 2)
    if c.has("rgb") and (len(rgb) < 3 or not rgb[2]):
        c.remove("rgb")
    for old, new in (("scriptlibrary", "script"), ("classlibrary", "class")):
        if c.has(old):
            c.set(new, "text", c.text(old))
            c.remove(old)
    convert_kinds(c, folder)
    k = c.text("kind").lower()
    c.remove("fontsize")
    c.remove("fontcolor")
    table = c.box("mesh-table")
    if c.has("mesh-table"):
        c.remove("night")
        for _, kind, mesh in table.tags:
            if kind != "box" or not mesh.has("effects"):
                continue
            for effect_name, effect_kind, effect in mesh.box("effects").tags:
                if effect_kind == "box" and effect.text("kind") == "name" and not effect.text("name"):
                    effect.set("name", "text", effect_name)
    c.remove("type")
    if k != "map":
        c.remove("region")
    if c.has("soundscript"):
        for _, kind, item in c.box("soundscript").tags:
            if kind != "box" or not item.has("sound"):
                continue
            old = item.box("sound") or Box()
            fresh = Box()
            for i, tag in enumerate(old.tags):
                if value_text(tag):
                    fresh.set(tag[0], "text", value_text(tag))
                else:
                    fresh.set("%d" % i, "text", tag[0])
            item.remove("sound")
            item.set("sound", "box", fresh)
    if k == "mospeedboard" or (c.has("trackside") and k != "mosignal"):
        c.remove("function")
    if not c.text("category-era"):
        c.set("category-era", "text", "1800s")
    # No case carries a "category-class", so the category table's answer is
    # always the empty list here.
    assert not c.text("category-class"), "give the case no category-class"
    c.set("category-class", "text", "ZX")
    region = c.text("category-region")
    if region.lower() in ("", "eu", "any region in the world", "world trees", "all"):
        c.set("category-region", "text", "00")
    thumbnails_from_icon(c)
    for name in OBSOLETE:
        c.remove(name)
    if c.has("auteur"):
        c.set("author", "text", c.text("auteur"))
        c.remove("auteur")
    for old, new in (("organization", "organisation"), ("user-name", "username"), ("name", "username"),
                     ("description:", "description")):
        if c.has(old):
            if not c.has(new):
                c.set(new, "text", c.text(old))
            c.remove(old)
    names = [t[0] for t in c.tags]
    if "description" in names:
        stray = []
        for tag in c.tags[names.index("description") + 1:]:
            if tag[0] in TOP_LEVEL or tag[1] == "box":
                break
            stray.append(tag[0])
        for name in stray:
            c.remove(name)
    c.remove("asset")
    for name in reversed([t[0] for t in c.tags]):
        if name not in TOP_LEVEL and name.startswith("asset-"):
            c.remove(name)
    for name in STRAY_WORDS:
        c.remove(name)
    for name in reversed([t[0] for t in c.tags]):
        if (not name or any(ch in name for ch in "\"'{}") or set(name) == {"_"}
                or all(ch in "0123456789" for ch in name)):
            c.remove(name)


def upgrade(c, folder):
    build = f32(f32(c.number("velmar-build", f32(1.3))) + f32(0.001))
    gate = int(build * 100.0)
    if gate < 290:
        convert(c, folder)
        c.set("velmar-build", "float", [f32(2.9)])
    if gate < 350:
        for name in ("category-region", "category-era"):
            if c.has(name) and not c.text(name):
                c.remove(name)


for case in CASES:
    folder = os.path.join(HERE, case)
    config = read_file(os.path.join(folder, "config.txt"))
    upgrade(config, folder)
    lines = ["\ufeff\r\n"]
    write_level(config, 0, lines)
    with open(os.path.join(folder, "expected.txt"), "wb") as f:
        f.write("".join(lines).encode())
