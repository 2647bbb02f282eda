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
}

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


def asset_info(kuid, mask):
    """The asset-info record; fields left out by the mask stay at their defaults."""
    asset = ASSETS.get(kuid)
    if kuid[0] == 500:  # any asset of user 500 exists, for the batches
        asset = dict(name="asset-%d" % kuid[1], region="", keywords="", era="",
                     a=[3], b=[], author=kuid[1], text_c="")
    if asset is None:
        return (p_kuid(kuid) + p_string("") * 3 + bytes([1] + [0] * 7) + bytes(8) + bytes(5)
                + p_i32(0) + p_string("") + p_string("") + p_i32(-1) + p_string("") * 2
                + bytes(3) + b"\xff" + struct.pack("<f", 0.0) + bytes(24) + p_kuid(NULL_KUID)
                + p_bool(False))
    a = [1 if i in asset["a"] else 0 for i in range(8)]
    b = [1 if i in asset["b"] else 0 for i in range(8)]
    if not mask & 8:
        b[2] = 0
    if not mask & 128:
        b[4] = 0
    wide = mask & 4
    return (p_kuid(kuid) + p_string(asset["name"] if mask & 1 else "")
            + p_string(asset["region"] if wide else "") + p_string(asset["keywords"] if wide else "")
            + bytes(a) + bytes(b) + bytes(5) + p_i32(asset["author"]) + p_string("")
            + p_string(asset["era"] if wide else "") + p_i32(-1) + p_string("")
            + p_string(asset["text_c"]) + bytes(3) + b"\x07" + struct.pack("<f", 0.5)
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
        body.i64("handle"), body.i32("argument")
        return p_bool(True)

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
    235: Requests.ready, 236: Requests.is_ready, 253: Requests.build_list,
    256: Requests.patcher_repair_done,
}


# ---------------------------------------------------------------- packages

def install_archive(requests, conn, body):
    """Request 40: a package file that exists and is not empty installs one
    asset; anything else installs none."""
    path, flags, prompts = body.string("package path"), body.i32("flags"), body.boolean("prompt handler")
    requests.peer.record({"install_archive": {"path": path, "flags": flags, "prompts": prompts}})
    try:
        count = 1 if os.path.getsize(path) > 0 else 0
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
