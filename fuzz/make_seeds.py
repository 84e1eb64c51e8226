#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into fuzz/corpus/<target>/.

Each seed is a real input of one shape its parser knows; the fuzzer mutates
from there. Run it after a format changes (python3 fuzz/make_seeds.py); it
rewrites the seed-* files and leaves the regress-* inputs of found crashes
alone. Needs python3 and the openssl program (record and log files are
encrypted as the program encrypts them, with the default pass phrase of
cmake/BuildSettings.cmake).
"""

import hashlib
import io
import os
import re
import struct
import subprocess
import zipfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent
CORPUS = ROOT / "corpus"


def write(target, name, data):
    if isinstance(data, str):
        data = data.encode()
    d = CORPUS / target
    d.mkdir(parents=True, exist_ok=True)
    (d / f"seed-{name}").write_bytes(data)


def clear_seeds():
    for f in CORPUS.glob("*/seed-*"):
        f.unlink()


# --- the store's cipher ------------------------------------------------------

def passphrase():
    text = (ROOT.parent / "cmake" / "BuildSettings.cmake").read_text()
    return re.search(r'set\(LUMBRA_CRYPTO_PASSPHRASE "([^"]*)"', text).group(1)


def encrypt(text):
    digest = hashlib.sha256(passphrase().encode()).hexdigest()
    key, iv = digest[:32].encode().hex(), digest[32:48].encode().hex()
    out = subprocess.run(["openssl", "enc", "-aes-256-cbc", "-K", key, "-iv", iv, "-a", "-A"],
                         input=text.encode() if isinstance(text, str) else text, capture_output=True, check=True)
    return out.stdout


# --- the channel codec -------------------------------------------------------

def leb(n):
    out = bytearray()
    while n >= 0x80:
        out.append((n & 0x7F) | 0x80)
        n >>= 7
    out.append(n)
    return bytes(out)


def value(v):
    if v is None:
        return b"\x00"
    if v is False:
        return b"\x01"
    if v is True:
        return b"\x02"
    if isinstance(v, int):
        return b"\x03" + struct.pack("<q", v)
    if isinstance(v, float):
        return b"\x04" + struct.pack("<d", v)
    if isinstance(v, str):
        b = v.encode()
        return b"\x05" + leb(len(b)) + b
    if isinstance(v, bytes):
        return b"\x06" + leb(len(v)) + v
    if isinstance(v, list):
        return b"\x07" + leb(len(v)) + b"".join(value(x) for x in v)
    if isinstance(v, dict):
        out = b"\x08" + leb(len(v))
        for k, x in v.items():
            kb = k.encode()
            out += leb(len(kb)) + kb + value(x)
        return out
    raise TypeError(v)


def channel_codec():
    t = "channel_codec"
    for name, v in [("null", None), ("false", False), ("true", True), ("int", -1234567890123), ("double", 2.5),
                    ("string", "h\u00e9llo"), ("bytes", b"\x00\xff\x10"), ("list", [1, "a", None]),
                    ("map", {"arch": "x86_64", "activeCPUs": 8}), ("nested", {"a": [{"b": [True, 1.0]}]})]:
        write(t, f"value-{name}", value(v))
    write(t, "call-no-arguments", value("getDisplayCount") + value(None))
    write(t, "call-map", value("launch") + value({"url": "https://example.com", "mode": "externalApplication"}))
    write(t, "reply-success", b"\x00" + value({"success": True}))
    write(t, "reply-error", b"\x01" + value("io") + value("disk busy") + value({"retry": 1}))
    write(t, "reply-error-no-message", b"\x01" + value("unavailable") + value(None) + value(None))
    write(t, "reply-not-implemented", b"")


# --- Range headers -----------------------------------------------------------

def byte_range():
    t = "byte_range"
    for i, (header, length) in enumerate([
            ("bytes=0-499", 1000), ("bytes=500-", 1000), ("bytes=-500", 1000), ("bytes=0-0", 1),
            ("bytes=999-999", 1000), ("bytes=1000-", 1000), ("bytes=0-", 0), ("bytes=1-2,5-6", 1000),
            ("bytes= 10 - 20 ", 1000), ("bytes=+5-9", 1000), ("bytes=abc-", 1000), ("bytes=5-1", 1000),
            ("bytes=1-2-3", 1000), ("items=0-1", 1000), ("bytes=9223372036854775807-", 2**63),
            ("bytes=99999999999999999999-", 1000)]):
        write(t, f"{i:02d}", b"\x01" + struct.pack("<Q", length) + header.encode())
    write(t, "no-header", b"\x00" + struct.pack("<Q", 4096))


# --- zip archives ------------------------------------------------------------

def zip_bytes(entries, **kw):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", **kw) as z:
        for e in entries:
            name, data = e[0], e[1]
            info = zipfile.ZipInfo(name, date_time=(2025, 1, 1, 0, 0, 0))
            info.compress_type = e[2] if len(e) > 2 else zipfile.ZIP_DEFLATED
            if len(e) > 3:
                info.external_attr = e[3]
            z.writestr(info, data)
    return buf.getvalue()


def zip_extraction():
    t = "zip_extraction"
    bundle = zip_bytes([("index.html", "<html>hi</html>"), ("assets/", b""), ("assets/app.js", "main();"),
                        ("assets/style.css", "body{}", zipfile.ZIP_STORED)])
    write(t, "bundle.zip", bundle)
    write(t, "traversal.zip", zip_bytes([("../evil.txt", "x"), ("/abs.txt", "x"), ("a/../../b.txt", "x"),
                                         ("./x/./y.txt", "y"), ("ok.txt", "ok"), ("..\\win.txt", "w")]))
    write(t, "file-then-dir.zip", zip_bytes([("a", "file"), ("a/b", "below a file")]))
    write(t, "dir-then-file.zip", zip_bytes([("d/", b""), ("d", "a file where a directory is")]))
    with_dup = io.BytesIO()
    with zipfile.ZipFile(with_dup, "w") as z:
        import warnings
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            z.writestr("same.txt", "first")
            z.writestr("same.txt", "second")
    write(t, "duplicate.zip", with_dup.getvalue())
    write(t, "symlink.zip", zip_bytes([("link", "../../../outside", zipfile.ZIP_STORED, 0o120777 << 16),
                                       ("link/through.txt", "x")]))
    write(t, "names.zip", zip_bytes([("\u00fcn\u00efc\u00f6d\u00e9.txt", "utf-8 name"), ("", "empty name"),
                                     ("//", b""), ("./", b"")]))
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        with z.open(zipfile.ZipInfo("zip64.txt", date_time=(2025, 1, 1, 0, 0, 0)), "w", force_zip64=True) as f:
            f.write(b"zip64 local header")
    write(t, "zip64.zip", buf.getvalue())
    write(t, "empty.zip", zip_bytes([]))
    write(t, "truncated.zip", bundle[: len(bundle) // 2])


# --- bridge messages ---------------------------------------------------------

def bridge_dispatch():
    t = "bridge_dispatch"
    own = [
        ("ready", {"action": "READY"}),
        ("navigate", {"action": "NAVIGATE", "payload": "/courses"}),
        ("navigate-object", {"action": "NAVIGATE", "payload": {"route": "/c", "sdkId": "b"}}),
        ("close", {"action": "CLOSE", "reason": "done"}),
        ("error", {"action": "ERROR", "payload": {"error": "boom"}}),
        ("save", {"action": "SAVE", "namespace": "projects", "projectId": "p1", "key": "k",
                  "payload": {"a": [1, 2]}, "etag": "\"v1\""}),
        ("read", {"action": "READ", "path": "projects/p1/k"}),
        ("batch-read", {"action": "BATCH_READ", "reads": [{"path": "projects/p1/k"},
                                                           {"namespace": "__global", "key": "x"}, 5]}),
        ("list", {"action": "LIST", "namespace": "projects", "projectId": "p1", "key": ""}),
        ("delete", {"action": "DELETE", "namespace": "__global", "key": "x"}),
        ("clear-project", {"action": "CLEAR_PROJECT", "payload": "p1"}),
        ("download-root", {"action": "SAVE", "namespace": "__global", "key": "download_root",
                           "payload": {"activePath": "%APPDIR%/mine"}}),
        ("save-base64-file", {"action": "SAVE_BASE64_FILE", "payload": {"base64": "aGVsbG8=", "path": "p1/d/a.txt"}}),
        ("delete-file", {"action": "DELETE_FILE", "payload": {"path": "p1/d/a.txt"}}),
        ("delete-path", {"action": "DELETE_PATH", "payload": {"path": "%APPDIR%/downloaded-files/p1"}}),
        ("delete-path-outside", {"action": "DELETE_PATH", "payload": {"path": "%APPDIR%/../neighbour"}}),
        ("file-exists", {"action": "FILE_EXISTS", "payload": "%APPDIR%/__global/x.enc"}),
        ("dir-exists", {"action": "DIR_EXISTS", "payload": "%APPDIR%/projects"}),
        ("read-system-file", {"action": "READ_SYSTEM_FILE", "payload": "%APPDIR%/__global/x.enc"}),
        ("app-support-dir", {"action": "GET_APP_SUPPORT_DIR"}),
        ("init-stream", {"action": "INIT_STREAM", "payload": {"assetId": "a1",
                                                               "keyHex": "00112233445566778899aabbccddeeff",
                                                               "ivHex": "0102030405060708090a0b0c0d0e0f10"}}),
        ("decrypt-segment", {"action": "DECRYPT_SEGMENT", "payload": {"streamId": "a1", "encryptedData": "AAECAw==",
                                                                       "segmentIndex": 3}}),
        ("dispose-stream", {"action": "DISPOSE_STREAM", "payload": {"streamId": "a1"}}),
        ("device-info", {"action": "GET_DEVICE_INFO"}),
        ("device-id", {"action": "GET_DEVICE_ID"}),
        ("uptime", {"action": "GET_SYSTEM_UPTIME"}),
        ("storage-mb", {"action": "GET_AVAILABLE_STORAGE_MB"}),
        ("network-addresses", {"action": "GET_NETWORK_ADDRESSES"}),
        ("display-count", {"action": "GET_DISPLAY_COUNT"}),
        ("local-server-url", {"action": "GET_LOCAL_SERVER_URL"}),
        ("firebase", {"action": "INIT_FIREBASE_APP", "payload": {"apiKey": "k", "appId": "a",
                                                                  "messagingSenderId": "m", "projectId": "p"}}),
        ("topic", {"action": "SUBSCRIBE_TO_TOPIC", "payload": {"topic": " news "}}),
        ("notification", {"action": "SHOW_LOCAL_NOTIFICATION", "payload": {"id": 3, "title": "t", "body": "b",
                                                                            "channelId": "c", "payload": "x"}}),
        ("wakelock", {"action": "ENABLE_WAKELOCK"}),
        ("ui-mode", {"action": "SET_SYSTEM_UI_MODE", "payload": {"mode": "manual", "overlays": ["top"]}}),
        ("overlay-style", {"action": "SET_SYSTEM_UI_OVERLAY_STYLE",
                           "payload": {"navColor": "#FF112233", "brightness": "dark"}}),
        ("orientations", {"action": "SET_PREFERRED_ORIENTATIONS", "payload": {"orientations": ["portraitUp"]}}),
        ("launch-url", {"action": "LAUNCH_URL", "payload": {"url": "https://example.com/", "mode": "inAppWebView"}}),
        ("exit-app", {"action": "EXIT_APP", "payload": {"delayMs": 60000, "code": 3, "reason": "update"}}),
        ("app-link", {"action": "GET_APP_LINK", "payload": {"consume": True}}),
        ("open-webview", {"action": "OPEN_WEBVIEW", "payload": {"url": "https://pay.example/", "title": "Pay"}}),
        ("review", {"action": "REQUEST_IN_APP_REVIEW"}),
    ]
    import json
    for name, message in own:
        write(t, f"args-{name}", json.dumps([message]))
    # The string form: the message as JSON text, and an argument list of one string.
    write(t, "text-save", json.dumps(own[5][1]))
    write(t, "args-text-read", json.dumps([json.dumps(own[6][1])]))
    write(t, "args-two", json.dumps([{"action": "READY"}, "second argument"]))


# --- store paths, records and logs ------------------------------------------

def store_paths():
    t = "store_paths"
    for i, (area, path) in enumerate([(0, "k"), (1, "p1/key"), (2, "bundle/index.html"), (3, "p1/docs/a.pdf"),
                                      (1, "../x"), (3, "."), (3, ".."), (2, "a/./b"), (0, "a//b/"), (1, ""),
                                      (3, "\u00fcn\u00ef"), (3, "a\0b"), (3, "/abs/path"), (2, "dir/../../.."),
                                      (3, "file.txt"), (3, "dir"), (3, "out"), (3, "out/keep.txt"),
                                      (3, "outfile"), (3, "root/etc"), (3, "../keep.txt")]):
        write(t, f"{i:02d}", bytes([area]) + path.encode())


def record_file():
    t = "record_file"
    record = '{"createdAt":"2025-01-01T00:00:00.000Z","updatedAt":"2025-01-02T00:00:00.125250Z",' \
             '"etag":"\\"v1\\"","data":{"a":[1,2,{"b":null}]}}'
    write(t, "on-disk", b"\x00" + encrypt(record))
    write(t, "on-disk-newline", b"\x00" + encrypt(record) + b"\n")
    write(t, "on-disk-cut", b"\x00" + encrypt(record)[:40])
    write(t, "on-disk-not-base64", b"\x00this is not what the store writes")
    write(t, "inside-record", b"\x01" + record.encode())
    write(t, "inside-not-object", b"\x01[1,2,3]")
    write(t, "inside-not-json", b"\x01{\"data\":")
    write(t, "inside-not-utf8", b"\x01{\"data\":\"\xff\"}")


def log_file():
    t = "log_file"
    lines = "09:30:00.125 AppShell [INF] Boot started\n09:30:01.000 Storage [ERR] readJson error for x: bad\n"
    write(t, "file", b"\x00" + encrypt(lines))
    write(t, "file-cut", b"\x00" + encrypt(lines)[:30])
    write(t, "file-not-base64", b"\x00not a log file")
    write(t, "lines", b"\x01" + lines.encode())


# --- texts -------------------------------------------------------------------

def intent_url():
    t = "intent_url"
    for i, (script, url) in enumerate([
            (0x00, "intent://pay?pa=x#Intent;scheme=upi;package=in.bank.app;"
                   "S.browser_fallback_url=https%3A%2F%2Fbank.example;end"),
            (0x01, "intent://pay?pa=x#Intent;scheme=upi;package=in.bank.app;end"),
            (0x05, "intent://pay#Intent;S.browser_fallback_url=https%3A%2F%2Fbank.example%2Fp%3Fa%3D1;end"),
            (0x02, "intent://pay#Intent;scheme=upi;S.browser_fallback_url=%zz;end"),
            (0x01, "intent://x#Intent;S.browser_fallback_url=%00;end"),
            (0x00, "intent://only-rest"),
            (0x00, "intent:/"),
            (0x00, "intent://a#Intent;=nokey;key=;;end"),
            (0x0a, "intent://a#Intent;package=;scheme=;end")]):
        write(t, f"{i:02d}", bytes([script]) + url.encode())


def global_config():
    t = "global_config"
    write(t, "full", '{"id":"global-app-config","base_api_urls":["https://api.example"],'
                     '"base_cdn_urls":["https://cdn.example"],"all_webapp_sdks":['
                     '{"id":"main","main_file":"index.html","local_path":"static-sdk-assets/main",'
                     '"remote_path":"/bundles/main.zip","remote_cdn_url":"https://cdn.example",'
                     '"sha256":"' + "ab" * 32 + '","size":1234},'
                     '{"local_path":"other","main_file":"start.html","size":null,"sha256":null}]}')
    write(t, "nulls", '{"id":null,"base_api_urls":null,"all_webapp_sdks":null}')
    write(t, "odd-sizes", '{"all_webapp_sdks":[{"id":"a","size":-1},{"id":"b","size":1.5},{"id":"c","size":1e30}]}')
    write(t, "paths", '{"all_webapp_sdks":[{"local_path":".."},{"local_path":"x/.","main_file":"../../etc/x"},'
                      '{"local_path":"","main_file":""},{"main_file":"a/./b.html"}]}')
    write(t, "wrong-types", '{"base_cdn_urls":[1],"all_webapp_sdks":[{"id":5}]}')
    write(t, "not-object", '["all_webapp_sdks"]')


def minisign():
    t = "minisign"
    write(t, "prehashed.minisig",
          "untrusted comment: signature from minisign secret key\n"
          "RUQFhvxuhF+F243BmqfhzAIPOMufAm+mf+sV/2Q4uB5dyhaPbg/LstkhXkORwBgoOun/zEWRsOiEwkJ18DfyZlaJ2DIwkA4uKAU=\n"
          "trusted comment: fuzz seed, prehashed\n"
          "vKNIMkjowJuAw/qU8Yi9CMgQctyIt1rFlP6vUjHFOu+wFFuPOGwWcRMIrS3kiyxFwrMVaA3s1Mee+kqCrP4kAg==\n")
    legacy = ("untrusted comment: signature from minisign secret key\n"
              "RWQFhvxuhF+F2zhzA1bvPxmtL32S/9i6MVIXm2NDWNJ+/gxB9b6aWbMJm6q0jUPfbtTm1Ecvo8u/kTAv1VoWjYZr60kL4DGm5ww=\n"
              "trusted comment: fuzz seed, legacy\n"
              "oQv1IjrLPRq1QN1CAlb6KD2sF4Y3dcFQ9w/dTo1p0WMs18wtHW+bV4snNFRZB2k9EEdvTZvC/g9yhaPF07GfCQ==\n")
    write(t, "legacy.minisig", legacy)
    write(t, "legacy-crlf.minisig", legacy.replace("\n", "\r\n") + "\r\n")
    write(t, "public-key.pub", "untrusted comment: minisign public key DB855F846EFC8605\n"
                               "RWQFhvxuhF+F25dOG298CvBw/GXaTWps5NjIzkxZxXJzI09RTJhupRTJ\n")
    write(t, "public-key-line", "  RWQFhvxuhF+F25dOG298CvBw/GXaTWps5NjIzkxZxXJzI09RTJhupRTJ  ")


def app_link_filter():
    t = "app_link_filter"
    for i, link in enumerate(["lumbra://open?course=1&code=secret", "LUMBRA://host/path#frag", "lumbra:opaque",
                              "lumbra://user:pw@host/", "https://evil.example/", "lumbra://[::1]:80/x",
                              "lumbra://ho%20st/", "lumbra://h/\u00fc", "lumbra://h/ space"]):
        write(t, f"{i:02d}", link)


# --- a page's socket: numbered frames of serialised GVariants -----------------

def gvariant_tuple(items):
    """The canonical GVariant encoding of a tuple of ('s', text), ('b', flag) and ('u', number)."""
    body, ends = b"", []
    for i, (kind, value) in enumerate(items):
        if kind == "u":
            body += b"\0" * (-len(body) % 4) + struct.pack("<I", value)
        elif kind == "b":
            body += bytes([1 if value else 0])
        else:
            body += value.encode() + b"\0"
            if i != len(items) - 1:
                ends.append(len(body))
    for width in (1, 2, 4, 8):
        if len(body) + width * len(ends) < 1 << (8 * width):
            break
    return body + b"".join(e.to_bytes(width, "little") for e in reversed(ends))


def channel_frame(number, payload):
    return struct.pack("<IQ", len(payload), number) + payload


def handler_channel():
    t = "handler_channel"
    call = gvariant_tuple([("s", "AppBridge"), ("s", '[{"action":"READ","key":"k"}]'), ("s", "https://127.0.0.1/x"),
                           ("s", "https://127.0.0.1"), ("b", True)])
    console = gvariant_tuple([("u", 3), ("s", "c-warn"), ("s", "https://127.0.0.1/app.js"), ("u", 12)])
    write(t, "call", b"\x00" + channel_frame(1, call))
    write(t, "console", b"\x05" + channel_frame(0, console))
    write(t, "call-then-console", b"\x0c" + channel_frame(7, call) + channel_frame(0, console))
    write(t, "oversized-then-call", b"\x10" + channel_frame(2, b"x" * 5000) + channel_frame(3, call))
    write(t, "cut", b"\x01" + channel_frame(4, call)[:-3])
    write(t, "deep-arguments", b"\x03" + channel_frame(5, gvariant_tuple(
        [("s", "AppBridge"), ("s", "[" * 70 + "]" * 70), ("s", "about:blank"), ("s", "null"), ("b", False)])))


if __name__ == "__main__":
    clear_seeds()
    for make in (channel_codec, byte_range, zip_extraction, bridge_dispatch, store_paths, record_file, log_file,
                 intent_url, global_config, minisign, app_link_filter, handler_channel):
        make()
