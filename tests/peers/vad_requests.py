"""Request handlers of the asset-database test peer: asset records, handles,
dependencies, searches, author names, settings soups, script local data and
HTTP transfers.

Each handler reads the request body field by field as the request catalogue
lays it out, insists that the body ends exactly there, and answers with a
well-formed reply built from the fixture below. A body that does not match is
recorded as {"error": "..."} (and answered with an empty reply, so that no
client waits for ever); tests fail on any such line.

Encodings (little-endian): bool = 1 byte 0/1; string = u32 length counting a
NUL, the bytes and the NUL, 0 for the empty string; KUID = u32 content id then
u32 version << 25 | user id (25 bits); soup = the "OCS$" tag form.
"""

import os
import struct
import threading
import urllib.error
import urllib.parse
import urllib.request


class BodyError(Exception):
    pass


# ---------------------------------------------------------------- wire forms

class Body:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def take(self, n, what):
        if self.pos + n > len(self.data):
            raise BodyError("body ends inside %s" % what)
        chunk = self.data[self.pos:self.pos + n]
        self.pos += n
        return chunk

    def i32(self, what="int32"):
        return struct.unpack("<i", self.take(4, what))[0]

    def i64(self, what="int64"):
        return struct.unpack("<q", self.take(8, what))[0]

    def boolean(self, what="bool"):
        value = self.take(1, what)[0]
        if value not in (0, 1):
            raise BodyError("%s is %d, not 0 or 1" % (what, value))
        return value == 1

    def string(self, what="string"):
        n = struct.unpack("<I", self.take(4, what + " length"))[0]
        if n == 0:
            return ""
        raw = self.take(n, what)
        if raw[-1] != 0:
            raise BodyError("%s lacks its NUL" % what)
        if 0 in raw[:-1]:
            raise BodyError("%s holds an inner NUL" % what)
        return raw[:-1].decode("utf-8")

    def kuid(self, what="KUID"):
        content, packed = struct.unpack("<iI", self.take(8, what))
        user = packed & 0x1FFFFFF
        if user & 0x1000000:
            user -= 0x2000000
        return (user, content, packed >> 25)

    def soup(self, what="soup"):
        start = self.pos
        head = self.take(16, what + " header")
        magic, version, _, size = struct.unpack("<4sIII", head)
        if magic != b"OCS$" or version != 1:
            raise BodyError("%s is not an OCS$ version 1 tree" % what)
        body = self.take(size, what + " body")
        return parse_chunks(body), self.data[start:self.pos]

    def end(self):
        if self.pos != len(self.data):
            raise BodyError("%d bytes after the last field" % (len(self.data) - self.pos))


def parse_chunks(data, depth=0):
    """A chunk list as [(name, kind, value)]; containers hold their own lists."""
    if depth > 64:
        raise BodyError("soup nested too deeply")
    out, pos = [], 0
    while pos < len(data):
        if pos + 5 > len(data):
            raise BodyError("soup chunk header cut short")
        size = struct.unpack_from("<I", data, pos)[0]
        end = pos + 4 + size
        namelen = data[pos + 4]
        if end > len(data) or namelen < 1 or size < namelen + 2:
            raise BodyError("soup chunk size out of range")
        name = data[pos + 5:pos + 5 + namelen]
        if name[-1] != 0:
            raise BodyError("soup tag name lacks its NUL")
        kind = data[pos + 5 + namelen]
        payload = data[pos + 6 + namelen:end]
        name = name[:-1].decode("utf-8")
        if kind == 0:
            value = parse_chunks(payload, depth + 1)
        elif kind == 1:
            value = list(struct.unpack("<%di" % (len(payload) // 4), payload))
        elif kind == 3:
            value = payload.rstrip(b"\0").decode("utf-8")
        else:
            value = payload
        out.append((name, kind, value))
        pos = end
    return out


def soup_chunks(entries):
    out = b""
    for name, kind, value in entries:
        if kind == 0:
            payload = soup_chunks(value)
        elif kind == 1:
            payload = b"".join(struct.pack("<i", v) for v in value)
        elif kind == 3:
            payload = value.encode("utf-8") + b"\0"
        else:
            payload = value
        raw_name = name.encode("utf-8") + b"\0"
        chunk = bytes([len(raw_name)]) + raw_name + bytes([kind]) + payload
        out += struct.pack("<I", len(chunk)) + chunk
    return out


def soup_bytes(entries):
    body = soup_chunks(entries)
    return b"OCS$" + struct.pack("<III", 1, 0, len(body)) + body


def p_bool(value):
    return b"\1" if value else b"\0"


def p_i32(value):
    return struct.pack("<i", value)


def p_i64(value):
    return struct.pack("<q", value)


def p_string(text):
    if not text:
        return p_i32(0)
    raw = text.encode("utf-8") + b"\0"
    return struct.pack("<I", len(raw)) + raw


def p_kuid(kuid):
    user, content, version = kuid
    return struct.pack("<iI", content, (version << 25) | (user & 0x1FFFFFF))


NULL_KUID = (-1, -1, 127)

# ---------------------------------------------------------------- fixture

# Assets the peer knows: flags A and B as bit lists, author id, texts.
ASSETS = {
    (100, 1, 0): dict(name="Alpha", region="Europe", keywords="steam", era="1950s",
                      a=[3], b=[], author=1000, text_c="loco"),
    (100, 2, 0): dict(name="Beta", region="Asia", keywords="diesel", era="1980s",
                      a=[2, 3, 4, 7], b=[0, 1, 2, 4], author=523, text_c="track"),
    (100, 3, 0): dict(name="Gamma", region="", keywords="", era="",
                      a=[], b=[], author=0, text_c=""),
    # Upload checks: builds around the lowest accepted one (2.8), payware
    # (flag byte C bit 4), and an asset the daemon has no folder for.
    (100, 10, 0): dict(name="Old", region="", keywords="old", era="", a=[3], b=[], author=0,
                       text_c="scenery", build=2.7),
    (100, 11, 0): dict(name="Edge", region="", keywords="", era="", a=[3], b=[], author=0,
                       text_c="scenery", build=2.8),
    (100, 12, 0): dict(name="New", region="", keywords="", era="", a=[3], b=[], author=0,
                       text_c="scenery", build=2.9),
    (100, 13, 0): dict(name="Paid", region="", keywords="", era="", a=[3], b=[], author=0,
                       text_c="scenery", build=2.5, c=[4]),
    (100, 15, 0): dict(name="Paid too", region="", keywords="", era="", a=[3], b=[], author=0,
                       text_c="scenery", build=3.0, c=[4]),
    (100, 14, 0): dict(name="Nowhere", region="", keywords="", era="", a=[3], b=[], author=0,
                       text_c="scenery", build=3.0, no_folder=True),
}

# Assets of the validation fixtures (tests/data/util/validate): their records
# pass the upload checks, so `validate` runs the checker on their folders.
# User 1003 is the one user id the peer calls unknown (request 94).
_CHECKED = [(100, n, 0) for n in range(20, 30)] + [(1003, n, 0) for n in range(1, 6)] + [(-2, 3, 127)]
for _kuid in _CHECKED:
    ASSETS[_kuid] = dict(name="Checked %d" % _kuid[1], region="", keywords="", era="", a=[3], b=[],
                         author=0, text_c="scenery", build=3.0)

# Configurations (request 20).
CONFIGS = {
    (100, 1, 0): [("script", 3, "Scripts/Loco"), ("kind", 3, "traincar")],
    (100, 2, 0): [("scriptlibrary", 3, "Lib/Main"), ("scriptclass", 3, "MainLib")],
    (100, 3, 0): [("kind", 3, "scenery")],
}

# Author answers (request 90): user id -> (second id, name).
AUTHORS = {
    1000: (77, "Alice"),
    1001: (-1, "Bob"),
    1002: (-1, ""),
    2000: (5, "Twin"),
    2001: (6, "Twin"),
}


def asset_info(kuid, mask, asset=None):
    """The asset-info record; fields left out by the mask stay at their defaults."""
    asset = asset or ASSETS.get(kuid)
    if kuid[0] == 500 and asset is None:  # any asset of user 500 exists, for the batches
        asset = dict(name="asset-%d" % kuid[1], region="", keywords="", era="",
                     a=[3], b=[], author=kuid[1], text_c="")
    if asset is None:
        return (p_kuid(kuid) + p_string("") * 3 + bytes([1] + [0] * 7) + bytes(8) + bytes(5)
                + p_i32(0) + p_string("") + p_string("") + p_i32(-1) + p_string("") * 2
                + bytes(3) + b"\xff" + struct.pack("<f", 0.0) + bytes(24) + p_kuid(NULL_KUID)
                + p_bool(False))
    a = [1 if i in asset["a"] else 0 for i in range(8)]
    b = [1 if i in asset["b"] else 0 for i in range(8)]
    c = [1 if i in asset.get("c", []) else 0 for i in range(5)]
    if not mask & 8:
        b[2] = 0
    if not mask & 128:
        b[4] = 0
    wide = mask & 4
    return (p_kuid(kuid) + p_string(asset["name"] if mask & 1 else "")
            + p_string(asset["region"] if wide else "") + p_string(asset["keywords"] if wide else "")
            + bytes(a) + bytes(b) + bytes(c) + p_i32(asset["author"]) + p_string("")
            + p_string(asset["era"] if wide else "") + p_i32(-1) + p_string("")
            + p_string(asset["text_c"]) + bytes(3) + b"\x07" + struct.pack("<f", asset.get("build", 0.5))
            + p_i64(1) + p_i64(2) + p_i64(3) + p_kuid(NULL_KUID) + p_bool(True))


# ---------------------------------------------------------------- filters

FILTER_TYPES = {0x67727570: "grup", 0x7374726E: "strn", 0x626F6F6C: "bool",
                0x696E7465: "inte", 0x74696D65: "time", 0x61737374: "asst"}


def read_filter(body, depth=0):
    code = body.i32("filter type code")
    kind = FILTER_TYPES.get(code & 0xFFFFFFFF)
    if kind is None:
        raise BodyError("unknown filter type code %#x" % (code & 0xFFFFFFFF))
    if kind == "grup":
        if depth >= 64:
            raise BodyError("filter nested too deeply")
        match_all, negate, n = body.boolean("matchAll"), body.boolean("negate"), body.i32("count")
        return (kind, match_all, negate, [read_filter(body, depth + 1) for _ in range(n)])
    if kind == "strn":
        return (kind, body.i32("field"), body.string("value"), body.boolean("exact"))
    if kind == "bool":
        return (kind, body.i32("state"))
    if kind == "inte":
        return (kind, body.i32("field"), body.i32("low"), body.i32("high"),
                body.boolean("lowInclusive"), body.boolean("highInclusive"))
    if kind == "time":
        return (kind, body.i32("field"), body.i64("low"), body.i64("high"),
                body.boolean("lowInclusive"), body.boolean("highInclusive"))
    field, n = body.i32("field"), body.i32("count")
    kuids = [body.kuid() for _ in range(n)]
    order = [(k[0] & 0xFFFFFFFF, k[1] & 0xFFFFFFFF, k[2]) for k in kuids]
    if order != sorted(set(order)):
        raise BodyError("asset-id KUIDs not unique and ascending")
    return (kind, field, kuids)


def write_filter(element):
    kind = element[0]
    code = {v: k for k, v in FILTER_TYPES.items()}[kind]
    out = struct.pack("<I", code)
    if kind == "grup":
        out += p_bool(element[1]) + p_bool(element[2]) + p_i32(len(element[3]))
        out += b"".join(write_filter(child) for child in element[3])
    elif kind == "strn":
        out += p_i32(element[1]) + p_string(element[2]) + p_bool(element[3])
    elif kind == "bool":
        out += p_i32(element[1])
    elif kind == "inte":
        out += p_i32(element[1]) + p_i32(element[2]) + p_i32(element[3])
        out += p_bool(element[4]) + p_bool(element[5])
    elif kind == "time":
        out += p_i32(element[1]) + p_i64(element[2]) + p_i64(element[3])
        out += p_bool(element[4]) + p_bool(element[5])
    else:
        out += p_i32(element[1]) + p_i32(len(element[2]))
        out += b"".join(p_kuid(k) for k in element[2])
    return out


def filter_kuids(element):
    """Every KUID an asset-id element of the filter names, in order."""
    if element[0] == "asst":
        return list(element[2])
    if element[0] == "grup":
        return [k for child in element[3] for k in filter_kuids(child)]
    return []


# ---------------------------------------------------------------- handlers

class Requests:
    """Peer-wide state of the handled requests."""

    def __init__(self, peer):
        self.peer = peer
        self.lock = threading.Lock()
        self.after_reply = []
        self.next_handle = 5000
        self.handles = {}
        self.settings = {"internet": [("language", 3, "german")]}
        # Text settings the script adds: {"soup": {"key": "text"}}.
        for name, entries in peer.script.get("settings", {}).items():
            self.settings[name] = self.settings.get(name, []) + [
                (key, 3, text) for key, text in entries.items()]
        self.visitor_asks = 0
        # The online account: "account" of the script, replaced by its
        # "login_account" once a login attempt (241) was asked for.
        self.account = dict(peer.script.get("account", {}))
        self.login_attempts = 0
        self.local_data = {}
        self.next_http = 1
        self.http = {}  # id -> status tuple

    def handle(self, conn, code, tid, payload):
        handler = HANDLERS.get(code)
        if handler is None:
            return None
        body = Body(payload)
        try:
            with self.lock:
                # Actions a handler wants played straight after its reply.
                self.after_reply = []
                reply = handler(self, conn, body)
                after = self.after_reply
            body.end()
        except BodyError as error:
            self.peer.record({"error": "request %d: %s" % (code, error)})
            return [{"reply": ""}] if tid else []
        except Exception as error:  # a fault of this peer: recorded, never silent
            self.peer.record({"error": "request %d: handler failed: %r" % (code, error)})
            return [{"reply": ""}] if tid else []
        if tid == 0:
            if reply is not None:
                self.peer.record({"error": "request %d must be a transaction" % code})
            return []
        if reply is None:
            self.peer.record({"error": "request %d must be one-way" % code})
            return []
        return [{"reply": reply.hex()}] + after

    # Asset records.
    def repair(self, conn, body):
        body.i32("mode")
        return b""

    def repair_progress(self, conn, body):
        return p_bool(False) + struct.pack("<f", 1.0) + p_string("finished")

    def no_builtins(self, conn, body):
        return p_i32(1)

    def config(self, conn, body):
        kuid = body.kuid()
        entries = CONFIGS.get(kuid)
        return soup_bytes(entries) if entries is not None else b""

    def info(self, conn, body):
        kuid, mask = body.kuid(), body.i32("mask")
        return asset_info(kuid, mask)

    def info_batch(self, conn, body):
        mask, count = body.i32("mask"), body.i32("count")
        if count < 0 or count > 8192:
            raise BodyError("batch of %d KUIDs" % count)
        kuids = [body.kuid() for _ in range(count)]
        return b"".join(asset_info(k, mask) for k in kuids)

    def location(self, conn, body):
        kuid, _ = body.kuid(), body.boolean()
        if kuid not in ASSETS:
            return p_string("") + p_string("")
        return p_string("assets") + p_string("/db/%d-%d" % kuid[:2])

    def resolve(self, conn, body):
        user, content, version = body.kuid()
        return p_kuid((user, content, version + 1))

    def resolve_version(self, conn, body):
        user, content, _ = body.kuid()
        return p_kuid((user, content, 5))

    def description(self, conn, body):
        return p_string("Description of %d" % body.kuid()[1])

    def thumbnail(self, conn, body):
        kuid, size = body.kuid(), body.i32("size")
        return (p_string("thumbs") + p_string("/thumbs/%d_%d.jpg" % (kuid[1], size))
                + p_string("image/jpeg") + p_i32(size))

    def open_asset(self, conn, body):
        kuid, edit = body.kuid(), body.boolean("for edit")
        if kuid not in ASSETS:
            return p_i64(-1) + p_string("") + p_string("")
        self.next_handle += 1
        self.handles[self.next_handle] = kuid
        return p_i64(self.next_handle) + p_string("editing" if edit else "assets") + p_string(
            "/db/%d-%d" % kuid[:2])

    def close_handle(self, conn, body):
        handle = body.i64("handle")
        if self.handles.pop(handle, None) is None:
            raise BodyError("close of unknown handle %d" % handle)
        return b""

    def handle_path(self, conn, body):
        handle = body.i64("handle")
        kuid = self.handles.get(handle)
        if kuid is None:
            return p_string("") + p_string("")
        return p_string("assets") + p_string("/db/%d-%d" % kuid[:2])

    def revert(self, conn, body):
        handle, _ = body.i64("handle"), body.i32("argument")
        return p_bool(handle != -1)  # -1: the handle of an asset that did not open

    def commit(self, conn, body):
        body.i64("handle")
        return p_bool(True) + p_bool(body.i32("argument") == 7)

    def create(self, conn, body):
        kuid, name, _ = body.kuid(), body.string("name"), body.i32("argument")
        if not name:
            return p_i64(-1) + p_kuid(NULL_KUID) + p_string("") + p_string("")
        self.next_handle += 1
        made = (kuid[0], kuid[1], 1)
        self.handles[self.next_handle] = made
        return p_i64(self.next_handle) + p_kuid(made) + p_string("editing") + p_string("/new/" + name)

    def delete(self, conn, body):
        kuid, _ = body.kuid(), body.boolean()
        return p_bool(kuid in ASSETS)

    def dependencies(self, conn, body):
        n = body.i32("count")
        kuids = [body.kuid() for _ in range(n)]
        deps = [(u, c + 1000, 0) for u, c, _ in kuids]
        return p_i32(len(deps)) + b"".join(p_kuid(k) for k in deps)

    def obsoleted(self, conn, body):
        user, content, _ = body.kuid()
        return p_i32(2) + p_kuid((user, content, 0)) + p_kuid((user, content + 1, 0))

    def favorite(self, conn, body):
        body.kuid(), body.boolean("favourite")

    def keywords(self, conn, body):
        body.kuid(), body.string("keywords")

    def missing_config(self, conn, body):
        body.kuid()

    def generate_kuid(self, conn, body):
        return p_kuid((400, 12345, 0))

    def patcher_repair_done(self, conn, body):
        pass

    def ready(self, conn, body):
        return b""

    def is_ready(self, conn, body):
        return p_bool(True)

    def build_list(self, conn, body):
        return p_string("3.7 (57898)\n4.0 (60000)")

    # Searches: the reply lists the KUIDs of the asset-id elements; the
    # filter as this peer understood it is recorded for the client to read back.
    def find_assets(self, conn, body):
        element = read_filter(body)
        self.peer.record({"filter_echo": write_filter(element).hex()})
        kuids = filter_kuids(element)
        return p_i32(len(kuids)) + b"".join(p_kuid(k) for k in kuids)

    # Author names.
    def author(self, conn, body):
        second, name = AUTHORS.get(body.i32("user id"), (-1, ""))
        return p_i32(second) + p_string(name)

    def user_valid(self, conn, body):
        user = body.i32("user id")
        if not body.boolean("flag"):
            raise BodyError("the flag of request 94 must be true")
        return p_bool(user != 1003)

    # Settings soups and script local data.
    def load_settings(self, conn, body):
        return soup_bytes(self.settings.get(body.string("soup name"), []))

    def save_settings(self, conn, body):
        name = body.string("soup name")
        entries, _ = body.soup()
        self.settings[name] = entries

    def get_setting(self, conn, body):
        name, key = body.string("soup name"), body.string("key")
        for tag, kind, value in self.settings.get(name, []):
            if tag == key:
                return p_string(str(value[0]) if kind == 1 else value if kind == 3 else "")
        return p_string("")

    def set_setting_int(self, conn, body):
        name, key, value = body.string("soup name"), body.string("key"), body.i32("value")
        entries = [e for e in self.settings.get(name, []) if e[0] != key]
        self.settings[name] = entries + [(key, 1, [value])]

    def get_local_data(self, conn, body):
        kuid, key = body.kuid(), body.string("key")
        if key != key.lower() or not key:
            raise BodyError("local-data key %r is not lower-case" % key)
        return self.local_data.get((kuid, key), soup_bytes([]))

    def set_local_data(self, conn, body):
        kuid, key = body.kuid(), body.string("key")
        if key != key.lower() or not key:
            raise BodyError("local-data key %r is not lower-case" % key)
        _, raw = body.soup()
        self.local_data[(kuid, key)] = raw

    def fetch(self, url):
        """Downloads a URL on 127.0.0.1 as the daemon would, into the peer's
        folder: the local path, "" when the server has no such file, None
        for any other host. This peer speaks no TLS, so https goes over plain
        http; no proxy is used."""
        parts = urllib.parse.urlsplit(url)
        if parts.hostname != "127.0.0.1":
            return None
        plain = urllib.parse.urlunsplit(("http",) + tuple(parts)[1:])
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        try:
            with opener.open(plain, timeout=10) as response:
                data = response.read()
        except (urllib.error.URLError, OSError, ValueError):
            return ""
        folder = os.path.join(os.path.dirname(os.path.abspath(self.peer.record_file.name)), "downloads")
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, "download-%d" % self.next_http)
        with open(path, "wb") as f:
            f.write(data)
        return path

    # HTTP transfers. A URL on 127.0.0.1 is fetched at once (fetch above);
    # otherwise the URL decides the behaviour: "refuse" gives id -1,
    # "slow" ends through a status note 100 ms later, "never" never ends,
    # "drop" closes the link 100 ms later, "eager" ends through a status note
    # sent straight after the reply, "hangup" closes the link straight after
    # the reply, anything else ends at once.
    def http_status(self, status):
        done, state, path, text = status
        return p_bool(done) + p_i32(200) + p_i32(state) + p_i32(0) + p_string(path) + p_string(text)

    def http_start(self, conn, body):
        if body.boolean("first field"):
            raise BodyError("the first field of request 230 must be false")
        url, mode, limit = body.string("URL"), body.i32("mode"), body.i32("limit")
        entries, _ = body.soup()
        if entries:
            raise BodyError("request 230 carries a non-empty soup")
        self.peer.record({"http_start": {"url": url, "mode": mode, "limit": limit}})
        if "refuse" in url:
            return p_i64(-1) + self.http_status((False, 0, "", ""))
        local = self.fetch(url)
        rid = self.next_http
        self.next_http += 1
        if local is not None:
            self.http[rid] = (True, 4 if local else 6, local, "")
            return p_i64(rid) + self.http_status(self.http[rid])
        finished = (True, 4, "/tmp/download-%d" % rid, "")
        if any(word in url for word in ("slow", "never", "drop", "eager", "hangup")):
            self.http[rid] = (False, 1, "", "")
        else:
            self.http[rid] = finished
        if "slow" in url:
            def finish():
                with self.lock:
                    self.http[rid] = finished
                conn.send_note(4, p_i64(rid) + self.http_status(finished))
            threading.Timer(0.1, finish).start()
        elif "drop" in url:
            threading.Timer(0.1, lambda: conn.sock.shutdown(2)).start()
        elif "eager" in url:
            self.http[rid] = finished
            self.after_reply.append({"note": 4, "payload": (p_i64(rid) + self.http_status(finished)).hex()})
        elif "hangup" in url:
            self.after_reply.append({"disconnect": True})
        return p_i64(rid) + self.http_status(self.http[rid])

    def http_close(self, conn, body):
        rid, _ = body.i64("request id"), body.boolean("close flag")
        self.http.pop(rid, None)

    def http_query(self, conn, body):
        rid = body.i64("request id")
        return self.http_status(self.http.get(rid, (False, 0, "", "")))


    # The analytics visitor id: the script's "visitor_ids" in turn, the last
    # one repeated; "" without any.
    def visitor_id(self, conn, body):
        ids = self.peer.script.get("visitor_ids", [])
        text = ids[min(self.visitor_asks, len(ids) - 1)] if ids else ""
        self.visitor_asks += 1
        return p_string(text)

    # The online account (240), its login attempt (241), the local user id
    # (243) and a refused token (245, recorded as a frame).
    def online_account(self, conn, body):
        a = self.account
        return (p_string(a.get("name", "")) + p_string(a.get("second", "")) +
                p_string(a.get("token", "")) + p_string("") + p_i32(0) + p_string("") + p_i32(0))

    def account_login(self, conn, body):
        self.login_attempts += 1
        if "login_account" in self.peer.script:
            self.account = dict(self.peer.script["login_account"])
        return b""

    def local_user_id(self, conn, body):
        return p_i32(self.peer.script.get("local_user_id", 1000))

    def rejected_token(self, conn, body):
        body.string("token")


HANDLERS = {
    2: Requests.find_assets, 3: Requests.repair, 4: Requests.repair_progress, 5: Requests.no_builtins,
    20: Requests.config, 21: Requests.info, 23: Requests.location, 26: Requests.resolve,
    27: Requests.resolve_version, 28: Requests.description, 29: Requests.thumbnail,
    30: Requests.open_asset, 31: Requests.close_handle, 32: Requests.handle_path,
    33: Requests.revert, 34: Requests.commit, 35: Requests.create, 36: Requests.delete,
    42: Requests.dependencies, 43: Requests.obsoleted, 50: Requests.favorite,
    54: Requests.keywords, 58: Requests.generate_kuid, 62: Requests.missing_config,
    70: Requests.info_batch, 90: Requests.author, 94: Requests.user_valid,
    100: Requests.load_settings, 101: Requests.save_settings, 102: Requests.get_setting,
    105: Requests.set_setting_int, 121: Requests.get_local_data, 122: Requests.set_local_data,
    230: Requests.http_start, 231: Requests.http_close, 232: Requests.http_query,
    235: Requests.ready, 236: Requests.is_ready, 240: Requests.online_account,
    241: Requests.account_login, 243: Requests.local_user_id, 245: Requests.rejected_token,
    253: Requests.build_list,
    256: Requests.patcher_repair_done, 310: Requests.visitor_id,
}


# ---------------------------------------------------------------- packages

def install_archive(requests, conn, body):
    """Request 40: a package file that exists and is not empty installs one
    asset; anything else (a folder too) installs none."""
    path, flags, prompts = body.string("package path"), body.i32("flags"), body.boolean("prompt handler")
    requests.peer.record({"install_archive": {"path": path, "flags": flags, "prompts": prompts}})
    try:
        count = 1 if os.path.isfile(path) and os.path.getsize(path) > 0 else 0
    except OSError:
        count = 0
    return p_i32(count) + p_bool(count > 0)


def export_package(requests, conn, body):
    """Request 61: succeeds when the peer knows every KUID."""
    formats, path = body.string("device types"), body.string("package path")
    deps = [body.string("dependency") for _ in range(body.i32("dependency count"))]
    kuids = [body.kuid() for _ in range(body.i32("KUID count"))]
    requests.peer.record({"export_package": {"formats": formats, "path": path, "dependencies": deps,
                                             "kuids": [list(k) for k in kuids]}})
    return p_bool(all(k in ASSETS for k in kuids))


HANDLERS.update({40: install_archive, 61: export_package})


# ---------------------------------------------------------------- asset folders and the command host
#
# With "asset_root": FOLDER in the script, assets live in real folders below
# it: handles (30, 32) name FOLDER/<user>-<content> with an empty database
# name, request 35 makes a folder holding a config.txt with the asset's KUID,
# and the assets made that way are remembered: a commit (34) lists them, a
# search with the category text "CN" (2) finds the committed ones, and their
# records (21) carry the "username" of their config.txt as the name. An
# asset marked no_folder opens without a folder. With "batch_build": B as
# well, the records of user 500's assets carry the build B.
#
# With "host_requests": [hex, ...] in the script, the one-way registration
# 140 is answered with the first body as a type-1 notification, and every
# one-way answer 141 with the next one; "host_then": "disconnect" drops the
# link after the last answer.

import re

_base_open, _base_path, _base_create = Requests.open_asset, Requests.handle_path, Requests.create
_base_commit, _base_find, _base_info = Requests.commit, Requests.find_assets, Requests.info


def _root(requests):
    return requests.peer.script.get("asset_root")


def _made(requests):
    if not hasattr(requests, "made"):
        requests.made = {}
    return requests.made


def _folder(requests, kuid):
    made = _made(requests).get(kuid)
    if made:
        return made["folder"]
    if ASSETS.get(kuid, {}).get("no_folder"):
        return ""
    return os.path.join(_root(requests), "%d-%d" % kuid[:2])


def _kuid_text(kuid):
    user, content, version = kuid
    if version == (0 if user >= 0 else 127):
        return "<kuid:%d:%d>" % (user, content)
    return "<kuid2:%d:%d:%d>" % (user, content, version)


def rooted_open(requests, conn, body):
    if not _root(requests):
        return _base_open(requests, conn, body)
    kuid, edit = body.kuid(), body.boolean("for edit")
    if kuid not in ASSETS and kuid not in _made(requests) and kuid[0] != 500:
        return p_i64(-1) + p_string("") + p_string("")
    requests.next_handle += 1
    requests.handles[requests.next_handle] = kuid
    return p_i64(requests.next_handle) + p_string("") + p_string(_folder(requests, kuid))


def rooted_path(requests, conn, body):
    if not _root(requests):
        return _base_path(requests, conn, body)
    kuid = requests.handles.get(body.i64("handle"))
    return p_string("") + p_string(_folder(requests, kuid) if kuid else "")


def rooted_create(requests, conn, body):
    if not _root(requests):
        return _base_create(requests, conn, body)
    kuid, name, _ = body.kuid(), body.string("name"), body.i32("argument")
    made = _made(requests)
    if kuid == NULL_KUID:
        kuid = (400, 20000 + len(made), 0)
    folder = os.path.join(_root(requests), "new-%d-%d" % kuid[:2])
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "config.txt"), "w", encoding="utf-8") as f:
        f.write("kuid %s\n" % _kuid_text(kuid))
    made[kuid] = {"folder": folder, "committed": False, "name": name}
    requests.peer.record({"created": [list(kuid), folder]})
    requests.next_handle += 1
    requests.handles[requests.next_handle] = kuid
    return p_i64(requests.next_handle) + p_kuid(kuid) + p_string("") + p_string(folder)


def rooted_commit(requests, conn, body):
    handle, argument = body.i64("handle"), body.i32("argument")
    kuid = requests.handles.get(handle)
    if _root(requests) and kuid in _made(requests):
        _made(requests)[kuid]["committed"] = True
    return p_bool(True) + p_bool(argument == 7)


def _asks_for_consists(element):
    if element[0] == "strn":
        return element[1] == 1 and element[2] == "CN"
    if element[0] == "grup":
        return any(_asks_for_consists(child) for child in element[3])
    return False


def rooted_find(requests, conn, body):
    if not _root(requests):
        return _base_find(requests, conn, body)
    element = read_filter(body)
    requests.peer.record({"filter_echo": write_filter(element).hex()})
    kuids = filter_kuids(element)
    if _asks_for_consists(element):
        kuids += [k for k, v in _made(requests).items() if v["committed"]]
    return p_i32(len(kuids)) + b"".join(p_kuid(k) for k in kuids)


def rooted_info(requests, conn, body):
    if not _root(requests):
        return _base_info(requests, conn, body)
    start = body.pos
    kuid, mask = body.kuid(), body.i32("mask")
    made = _made(requests).get(kuid)
    build = requests.peer.script.get("batch_build")
    if made is None and kuid[0] == 500 and build is not None and kuid not in ASSETS:
        # "batch_build": the build that the records of user 500's assets carry.
        body.pos = start
        ASSETS[kuid] = dict(name="asset-%d" % kuid[1], region="", keywords="", era="", a=[3],
                            b=[], author=kuid[1], text_c="", build=build)
        try:
            return _base_info(requests, conn, body)
        finally:
            del ASSETS[kuid]
    if made is None:
        body.pos = start
        return _base_info(requests, conn, body)
    name = made["name"]
    try:
        with open(os.path.join(made["folder"], "config.txt"), encoding="utf-8") as f:
            found = re.search(r'^username\s+"([^"]*)"', f.read(), re.M)
        if found:
            name = found.group(1)
    except OSError:
        pass
    saved = ASSETS.get(kuid)
    ASSETS[kuid] = dict(name=name, region="", keywords="", era="", a=[3], b=[], author=0, text_c="consist")
    try:
        return asset_info(kuid, mask)
    finally:
        if saved is None:
            del ASSETS[kuid]
        else:
            ASSETS[kuid] = saved


# Request 38: a folder to validate; valid unless the folder's name holds "bad".
def validate_asset(requests, conn, body):
    database, folder = body.string("database"), body.string("folder")
    requests.peer.record({"validate_asset": {"database": database, "folder": folder}})
    return p_bool("bad" not in folder)


# Request 64: a folder the client checked itself; accepted unless its name holds "bad".
def check_asset_folder(requests, conn, body):
    database, folder = body.string("database"), body.string("folder")
    requests.peer.record({"check_asset_folder": {"database": database, "folder": folder}})
    return p_bool("bad" not in folder)


# Request 39: install from a folder; the KUID handed back counts the requests.
def install_from_path(requests, conn, body):
    folder, flags, prompts = body.string("folder"), body.i32("flags"), body.boolean("prompt handler")
    requests.peer.record({"install_from_path": {"path": folder, "flags": flags, "prompts": prompts}})
    requests.installs_from_path = getattr(requests, "installs_from_path", 0) + 1
    return p_kuid((400, 30000 + requests.installs_from_path, 0)) + p_bool(True)


# Request 48: an asset as a package entry. Known assets (and any of user 500)
# carry their KUID, a kind and one file of "archive_file_bytes" bytes (script,
# default 64); others come without "kuid".
def asset_archive(requests, conn, body):
    kuid, mode = body.kuid(), body.i32("mode")
    if kuid not in ASSETS and kuid[0] != 500:
        return soup_bytes([("compression", 3, "LZSS")])
    size = requests.peer.script.get("archive_file_bytes", 64)
    data = bytes((kuid[1] + i) & 0xFF for i in range(size))
    user, content, version = kuid
    packed = struct.pack("<II", (version << 25) | (user & 0x1FFFFFF), content & 0xFFFFFFFF)
    return soup_bytes([("kuid", 13, packed), ("kind", 3, "scenery"), ("username", 3, "asset %d" % content),
                       ("files", 0, [("data.bin", 4, data)])])


def _host_next(requests, conn):
    queue = requests.peer.script.get("host_requests", [])
    sent = getattr(conn, "host_sent", 0)
    if sent < len(queue):
        conn.host_sent = sent + 1
        conn.send_note(1, bytes.fromhex(queue[sent]))
    elif requests.peer.script.get("host_then") == "disconnect":
        conn.sock.shutdown(2)


def register_command_host(requests, conn, body):
    requests.peer.record({"command_host": True})
    _host_next(requests, conn)


def command_host_answer(requests, conn, body):
    body.pos = len(body.data)
    _host_next(requests, conn)


HANDLERS.update({2: rooted_find, 21: rooted_info, 30: rooted_open, 32: rooted_path, 34: rooted_commit,
                 35: rooted_create, 38: validate_asset, 39: install_from_path, 48: asset_archive,
                 64: check_asset_folder,
                 140: register_command_host, 141: command_host_answer})


# ---------------------------------------------------------------- content preparation
#
# With "content": {...} in the script (and "asset_root" for the assets that
# packages install), the peer keeps a small database of real asset folders:
# the assets that requests 35 (create) and 39 (install from a folder) made.
# Their records, configurations, descriptions, dependency and obsolete
# lists, thumbnails and package entries come from the folder's config.chump
# (binary) or config.txt (text), read when asked:
#   username -> name, category-class, category-region, category-era,
#   velmar-build (float) -> build, description, kuid-table, obsolete-table;
#   a file "thumbnail.<ext>" in the folder is the thumbnail (absolute path).
# The "content" object may list KUIDs as "user:content:version":
#   "service": [...]        flag byte A bit 7 (on the download service)
#   "faulty": [...]         flag byte B bit 2
#   "refuse_create": [...]  request 35 refuses them (handle -1)
#   "undeletable": [...]    request 36 answers false
# Deletes (36) and reverts (33) remove the asset and are recorded as
# {"deleted": [u, c, v]} and {"reverted": [u, c, v]}; a search (2) for the
# single flag element "local" (state 0) lists every asset held.

import glob

_c_base = {code: HANDLERS[code] for code in (2, 20, 21, 27, 28, 29, 33, 35, 36, 39, 42, 43, 48)}


def _content(requests):
    return requests.peer.script.get("content")


def _key(kuid):
    return "%d:%d:%d" % kuid


def _listed(requests, name, kuid):
    return _key(kuid) in (_content(requests) or {}).get(name, [])


def _pack_kuid_tag(kuid):
    user, content, version = kuid
    return struct.pack("<II", (version << 25) | (user & 0x1FFFFFF), content & 0xFFFFFFFF)


def _unpack_kuid_tag(raw):
    packed, content = struct.unpack("<II", raw[:8])
    user = packed & 0x1FFFFFF
    if user & 0x1000000:
        user -= 0x2000000
    return (user, content if content < 0x80000000 else content - 0x100000000, packed >> 25)


def _parse_kuid_text(text):
    m = re.fullmatch(r"<kuid(2?):(-?\d+):(-?\d+)(?::(\d+))?>", text, re.I)
    if not m:
        return None
    user, content = int(m.group(2)), int(m.group(3))
    if m.group(1):
        return (user, content, int(m.group(4) or 0))
    return (user, content, 0 if user >= 0 else 127)


_TOKEN = re.compile(r'"([^"]*)"|(<[^>]*>)|([{}])|([^\s{}"]+)', re.S)


def parse_text_config(text):
    """The subset of the text tag format the fixtures and the client's writer
    use: a name, then on the same line a value (a quoted text without
    escapes, a KUID or a number; nothing for an empty text), or a { }
    container that may open on the next line."""
    tokens = [m for m in _TOKEN.finditer(text)]
    pos = 0

    def value_of(m):
        if m.group(1) is not None:
            return 3, m.group(1)
        if m.group(2):
            kuid = _parse_kuid_text(m.group(2))
            return (13, _pack_kuid_tag(kuid)) if kuid else (3, m.group(2))
        word = m.group(4)
        if re.fullmatch(r"-?\d+", word):
            return 1, [int(word)]
        if re.fullmatch(r"-?\d*\.\d+", word):
            return 2, struct.pack("<f", float(word))
        return 3, word

    def block(depth):
        nonlocal pos
        out = []
        while pos < len(tokens):
            m = tokens[pos]
            pos += 1
            if m.group(3) == "}":
                return out
            name = m.group(1) if m.group(1) is not None else m.group(0)
            following = tokens[pos] if pos < len(tokens) else None
            if following is not None and following.group(3) == "{":
                pos += 1
                if depth >= 64:
                    raise BodyError("config nested too deeply")
                out.append((name, 0, block(depth + 1)))
            elif (following is None or following.group(3) == "}"
                  or "\n" in text[m.end():following.start()]):
                out.append((name, 3, ""))
            else:
                pos += 1
                out.append((name,) + value_of(following))
        return out

    return block(0)


def read_config(folder):
    """The folder's configuration as chunk entries; config.chump first."""
    try:
        with open(os.path.join(folder, "config.chump"), "rb") as f:
            data = f.read()
        if data[:4] == b"OCS$" and len(data) >= 16:
            return parse_chunks(data[16:16 + struct.unpack_from("<I", data, 12)[0]])
    except (OSError, BodyError):
        pass
    try:
        with open(os.path.join(folder, "config.txt"), encoding="utf-8", errors="replace",
                  newline="") as f:
            return parse_text_config(f.read())
    except (OSError, BodyError):
        return []


def _entry(config, name):
    for tag, kind, value in config:
        if tag == name:
            return kind, value
    return None, None


def _text(config, name):
    kind, value = _entry(config, name)
    return value if kind == 3 else ""


def _kuid_list(config, name):
    kind, value = _entry(config, name)
    if kind != 0:
        return []
    return [_unpack_kuid_tag(v) for _, k, v in value if k == 13 and len(v) >= 8]


def _held(requests, kuid):
    """The folder of an asset the content database holds, or None."""
    if _content(requests) is None:
        return None
    made = _made(requests).get(kuid)
    return made["folder"] if made else None


def content_info(requests, conn, body):
    start = body.pos
    kuid, mask = body.kuid(), body.i32("mask")
    folder = _held(requests, kuid)
    if folder is None:
        body.pos = start
        return _c_base[21](requests, conn, body)
    config = read_config(folder)
    kind, build = _entry(config, "velmar-build")
    asset = dict(name=_text(config, "username"), region=_text(config, "category-region"),
                 keywords="", era=_text(config, "category-era"),
                 a=[3] + ([7] if _listed(requests, "service", kuid) else []),
                 b=[2] if _listed(requests, "faulty", kuid) else [],
                 author=kuid[0], text_c=_text(config, "category-class"),
                 build=struct.unpack("<f", build)[0] if kind == 2 else
                 float(build[0]) if kind == 1 else 0.5)
    return asset_info(kuid, mask, asset)


def content_config(requests, conn, body):
    start = body.pos
    kuid = body.kuid()
    folder = _held(requests, kuid)
    if folder is None:
        body.pos = start
        return _c_base[20](requests, conn, body)
    return soup_bytes(read_config(folder))


def content_description(requests, conn, body):
    start = body.pos
    kuid = body.kuid()
    folder = _held(requests, kuid)
    if folder is None:
        body.pos = start
        return _c_base[28](requests, conn, body)
    return p_string(_text(read_config(folder), "description"))


def content_dependencies(requests, conn, body):
    if _content(requests) is None:
        return _c_base[42](requests, conn, body)
    n = body.i32("count")
    deps = []
    for kuid in [body.kuid() for _ in range(n)]:
        folder = _held(requests, kuid)
        deps += _kuid_list(read_config(folder), "kuid-table") if folder else [
            (kuid[0], kuid[1] + 1000, 0)]
    return p_i32(len(deps)) + b"".join(p_kuid(k) for k in deps)


def content_obsoleted(requests, conn, body):
    start = body.pos
    kuid = body.kuid()
    folder = _held(requests, kuid)
    if folder is None:
        body.pos = start
        return _c_base[43](requests, conn, body)
    found = _kuid_list(read_config(folder), "obsolete-table")
    return p_i32(len(found)) + b"".join(p_kuid(k) for k in found)


def content_thumbnail(requests, conn, body):
    start = body.pos
    kuid, size = body.kuid(), body.i32("size")
    folder = _held(requests, kuid)
    if folder is None:
        body.pos = start
        return _c_base[29](requests, conn, body)
    found = sorted(glob.glob(os.path.join(glob.escape(folder), "thumbnail.*")))
    path = os.path.abspath(found[0]) if found else ""
    return p_string("") + p_string(path) + p_string("") + p_i32(size)


def content_archive(requests, conn, body):
    start = body.pos
    kuid, mode = body.kuid(), body.i32("mode")
    folder = _held(requests, kuid)
    if folder is None:
        body.pos = start
        return _c_base[48](requests, conn, body)
    requests.peer.record({"archive": [list(kuid), mode]})
    config = [e for e in read_config(folder) if e[0] not in ("kuid", "files", "dsid")]
    data = bytes((kuid[1] + i) & 0xFF for i in range(16))
    return soup_bytes([("kuid", 13, _pack_kuid_tag(kuid))] + config
                      + [("files", 0, [("data.bin", 4, data)])])


def content_create(requests, conn, body):
    start = body.pos
    kuid = body.kuid()
    if _content(requests) is not None and _listed(requests, "refuse_create", kuid):
        body.string("name"), body.i32("argument")
        return p_i64(-1) + p_kuid(NULL_KUID) + p_string("") + p_string("")
    body.pos = start
    return _c_base[35](requests, conn, body)


def content_install_from_path(requests, conn, body):
    if _content(requests) is None:
        return _c_base[39](requests, conn, body)
    folder, flags, prompts = body.string("folder"), body.i32("flags"), body.boolean("prompt handler")
    requests.peer.record({"install_from_path": {"path": folder, "flags": flags, "prompts": prompts}})
    kind, raw = _entry(read_config(folder), "kuid")
    if kind != 13:
        return p_kuid(NULL_KUID) + p_bool(False)
    kuid = _unpack_kuid_tag(raw)
    _made(requests)[kuid] = {"folder": folder, "committed": True, "name": ""}
    return p_kuid(kuid) + p_bool(True)


def content_delete(requests, conn, body):
    start = body.pos
    kuid, _ = body.kuid(), body.boolean()
    if _held(requests, kuid) is None:
        body.pos = start
        return _c_base[36](requests, conn, body)
    if _listed(requests, "undeletable", kuid):
        return p_bool(False)
    del _made(requests)[kuid]
    requests.peer.record({"deleted": list(kuid)})
    return p_bool(True)


def content_revert(requests, conn, body):
    start = body.pos
    handle, _ = body.i64("handle"), body.i32("argument")
    kuid = requests.handles.get(handle)
    if kuid is None or _held(requests, kuid) is None:
        body.pos = start
        return _c_base[33](requests, conn, body)
    del _made(requests)[kuid]
    requests.peer.record({"reverted": list(kuid)})
    return p_bool(True)


def content_find(requests, conn, body):
    if _content(requests) is None:
        return _c_base[2](requests, conn, body)
    element = read_filter(body)
    requests.peer.record({"filter_echo": write_filter(element).hex()})
    kuids = filter_kuids(element)
    if element == ("bool", 0):
        kuids = list(_made(requests))
    return p_i32(len(kuids)) + b"".join(p_kuid(k) for k in kuids)


HANDLERS.update({2: content_find, 20: content_config, 21: content_info, 28: content_description,
                 29: content_thumbnail, 33: content_revert, 35: content_create, 36: content_delete,
                 39: content_install_from_path, 42: content_dependencies, 43: content_obsoleted,
                 48: content_archive})


# ---------------------------------------------------------------- scripted asset records
#
# With "records": {"<user>:<content>:<version>": RECORD} in the script, the
# asset-info (21), configuration (20) and resolve (26) requests answer for
# those KUIDs from the record, and resolve answers the KUID itself. A record
# holds any of: "name", "region", "creator", "era", "category" (texts), "a",
# "b", "c" (bit lists of the flag bytes A, B and C), "rating", "build",
# "times" [first, second, third], "parent" [user, content, version] and
# "config": entries [name, type, value] (type 0 holds nested entries, type 13
# takes [user, content, version]). Other KUIDs go to the handlers before.

_r_base = {code: HANDLERS[code] for code in (20, 21, 26)}


def _record(requests, kuid):
    return requests.peer.script.get("records", {}).get("%d:%d:%d" % kuid)


def _record_entries(entries):
    out = []
    for name, kind, value in entries:
        if kind == 0:
            value = _record_entries(value)
        elif kind == 13:
            user, content, version = value
            value = struct.pack("<II", (version << 25) | (user & 0x1FFFFFF), content & 0xFFFFFFFF)
        out.append((name, kind, value))
    return out


def record_info(requests, conn, body):
    start = body.pos
    kuid, _ = body.kuid(), body.i32("mask")
    r = _record(requests, kuid)
    if r is None:
        body.pos = start
        return _r_base[21](requests, conn, body)
    bits = lambda key, n: bytes(1 if i in r.get(key, []) else 0 for i in range(n))
    times = r.get("times", [0, 0, 0])
    return (p_kuid(kuid) + p_string(r.get("name", "")) + p_string(r.get("region", "")) + p_string("")
            + bits("a", 8) + bits("b", 8) + bits("c", 5) + p_i32(0) + p_string(r.get("creator", ""))
            + p_string(r.get("era", "")) + p_i32(-1) + p_string("") + p_string(r.get("category", ""))
            + bytes(3) + bytes([r.get("rating", 255)]) + struct.pack("<f", r.get("build", 0.0))
            + b"".join(p_i64(t) for t in times) + p_kuid(tuple(r.get("parent", NULL_KUID)))
            + p_bool(True))


def record_config(requests, conn, body):
    start = body.pos
    kuid = body.kuid()
    r = _record(requests, kuid)
    if r is None:
        body.pos = start
        return _r_base[20](requests, conn, body)
    return soup_bytes(_record_entries(r.get("config", [])))


def record_resolve(requests, conn, body):
    start = body.pos
    kuid = body.kuid()
    if _record(requests, kuid) is None:
        body.pos = start
        return _r_base[26](requests, conn, body)
    return p_kuid(kuid)


HANDLERS.update({20: record_config, 21: record_info, 26: record_resolve})
