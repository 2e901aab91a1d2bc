#!/usr/bin/env python3
"""A loopback model hub for tests: serves a folder of repositories the way the public hub does.

Usage:
    hub_server.py ROOT [--port PORT] [--host HOST]

ROOT holds one folder per repository, ROOT/<owner>/<name>/..., served as the model repository
"<owner>/<name>". With --port 0 (the default) a free port is chosen; the port is always printed
as the first line on standard output, so a test can start the server and read where it listens.
The files are read at every request, so a test may change them while the server runs.

Hub endpoints (what the client uses; any revision name or the served commit is accepted):
    GET  /api/models/<repo>/revision/<rev>[?blobs=true]   {"id", "sha", "siblings": [{"rfilename",
                                                          "size", "blobId", "lfs": {"sha256", "size"}}]}
    GET|HEAD /<repo>/resolve/<rev>/<path>                 regular files: 200 with ETag = git blob id;
                                                          LFS files (*.safetensors, *.bin, ... or >= 10 MiB):
                                                          302 to /_lfs/<sha256> with X-Linked-Size and
                                                          X-Linked-Etag = the sha256, like the hub's CDN hand-off
    GET  /_lfs/<sha256>                                   the LFS content, with Range support
Unknown repositories answer 401 (as the hub does for a missing or private repository), unknown files 404.
Requests in absolute form (through a proxy) are served too and logged with "proxied": true.

Test control:
    POST /_control/rules   JSON list of failure rules, replacing the current ones
    POST /_control/reset   clears rules and the request log
    GET  /_control/log     JSON list of {"method", "path", "range", "proxied"} for every hub request
A rule applies to requests whose path contains "match" (a resolve path "<repo>/resolve/..." or an API
path; LFS content requests also match their file's resolve path):
    {"match": "model.safetensors", "action": "status", "status": 503}
    {"match": "...", "action": "cut", "after": 1000}        send 1000 body bytes, then close the connection
    {"match": "...", "action": "stall", "after": 1000, "seconds": 30}   send 1000 bytes, then go silent
    {"match": "...", "action": "corrupt", "offset": 10}     flip the bits of body byte 10 of the file
    {"match": "...", "action": "slow", "seconds": 2}        send the whole body, spread over 2 seconds
Each rule may carry "times": how many matching requests it affects (default: all of them).
"""

import argparse
import hashlib
import json
import os
import re
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LFS_SUFFIXES = (".safetensors", ".bin", ".gguf", ".pt", ".pth", ".onnx", ".msgpack", ".h5", ".npz", ".mlmodel")
LFS_MIN_SIZE = 10 * 1024 * 1024


def is_lfs(rel_path, size):
    return rel_path.endswith(LFS_SUFFIXES) or size >= LFS_MIN_SIZE


class Repository:
    """The files of one served repository with their hashes (cached by size and mtime)."""

    _cache = {}
    _lock = threading.Lock()

    def __init__(self, root, repo):
        self.repo = repo
        self.folder = os.path.join(root, *repo.split("/"))

    def exists(self):
        return os.path.isdir(self.folder)

    def file_info(self, rel_path):
        full = os.path.join(self.folder, *rel_path.split("/"))
        if not os.path.isfile(full):
            return None
        st = os.stat(full)
        key = (full, st.st_size, st.st_mtime_ns)
        with Repository._lock:
            info = Repository._cache.get(key)
        if info is None:
            with open(full, "rb") as f:
                data = f.read()
            blob = hashlib.sha1(b"blob %d\0" % len(data) + data).hexdigest()
            sha256 = hashlib.sha256(data).hexdigest()
            info = {"path": rel_path, "full": full, "size": len(data), "blobId": blob, "sha256": sha256,
                    "lfs": is_lfs(rel_path, len(data))}
            with Repository._lock:
                Repository._cache[key] = info
        return info

    def files(self):
        out = []
        for dirpath, _dirs, names in os.walk(self.folder):
            for name in names:
                rel = os.path.relpath(os.path.join(dirpath, name), self.folder).replace(os.sep, "/")
                info = self.file_info(rel)
                if info:
                    out.append(info)
        out.sort(key=lambda i: i["path"])
        return out

    def commit(self, files):
        h = hashlib.sha1()
        for info in files:
            h.update(("%s %s\n" % (info["path"], info["sha256"])).encode())
        return h.hexdigest()


class State:
    def __init__(self, root):
        self.root = root
        self.rules = []
        self.log = []
        self.lock = threading.Lock()

    def take_rule(self, path, actions=None):
        with self.lock:
            for rule in self.rules:
                if actions is not None and rule.get("action") not in actions:
                    continue
                if rule.get("match", "") in path and rule.get("times", -1) != 0:
                    if rule.get("times", -1) > 0:
                        rule["times"] -= 1
                    return dict(rule)
        return None


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "QuillmicTestHub/1"

    def log_message(self, fmt, *args):
        pass

    @property
    def state(self):
        return self.server.state

    def split_target(self):
        target = self.path
        proxied = False
        if target.startswith("http://") or target.startswith("https://"):
            proxied = True
            target = urllib.parse.urlsplit(target)._replace(scheme="", netloc="").geturl() or "/"
        parsed = urllib.parse.urlsplit(target)
        return urllib.parse.unquote(parsed.path), urllib.parse.parse_qs(parsed.query), proxied

    def do_HEAD(self):
        self.handle_request(head=True)

    def do_GET(self):
        self.handle_request(head=False)

    def do_POST(self):
        path, _query, _proxied = self.split_target()
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        if path == "/_control/rules":
            rules = json.loads(body or b"[]")
            with self.state.lock:
                self.state.rules = rules
            return self.send_json(200, {"rules": len(rules)})
        if path == "/_control/reset":
            with self.state.lock:
                self.state.rules = []
                self.state.log = []
            return self.send_json(200, {})
        self.send_json(404, {"error": "unknown control path"})

    def handle_request(self, head):
        path, query, proxied = self.split_target()
        if path == "/_control/log":
            with self.state.lock:
                return self.send_json(200, list(self.state.log))
        with self.state.lock:
            self.state.log.append({"method": self.command, "path": path, "range": self.headers.get("Range"),
                                   "proxied": proxied})

        m = re.fullmatch(r"/_lfs/([0-9a-f]{64})", path)
        if m:
            return self.serve_lfs(m.group(1), query, head)
        m = re.fullmatch(r"/api/models/([^/]+/[^/]+)/revision/(.+)", path)
        if m:
            rule = self.state.take_rule(path)
            if rule and rule.get("action") == "status":
                return self.send_json(rule.get("status", 500), {"error": "injected failure"})
            return self.serve_listing(m.group(1), query)
        m = re.fullmatch(r"/([^/]+/[^/]+)/resolve/([^/]+)/(.+)", path)
        if m:
            return self.serve_resolve(m.group(1), m.group(3), path, head)
        self.send_json(404, {"error": "Not Found"})

    def send_json(self, status, obj, extra_headers=None):
        data = json.dumps(obj).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        for k, v in (extra_headers or {}).items():
            self.send_header(k, v)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(data)

    def serve_listing(self, repo_id, query):
        repo = Repository(self.state.root, repo_id)
        if not repo.exists():
            return self.send_json(401, {"error": "Repository not found"}, {"X-Error-Code": "RepoNotFound"})
        files = repo.files()
        blobs = query.get("blobs", ["false"])[0] in ("true", "1")
        siblings = []
        for info in files:
            entry = {"rfilename": info["path"]}
            if blobs:
                entry["blobId"] = info["blobId"]
                entry["size"] = info["size"]
                if info["lfs"]:
                    entry["lfs"] = {"sha256": info["sha256"], "size": info["size"], "pointerSize": 134}
            siblings.append(entry)
        self.send_json(200, {"id": repo_id, "modelId": repo_id, "sha": repo.commit(files), "siblings": siblings})

    def serve_resolve(self, repo_id, rel_path, path, head):
        repo = Repository(self.state.root, repo_id)
        if not repo.exists():
            return self.send_json(401, {"error": "Repository not found"}, {"X-Error-Code": "RepoNotFound"})
        info = repo.file_info(rel_path)
        if info is None:
            return self.send_json(404, {"error": "Entry not found"}, {"X-Error-Code": "EntryNotFound"})
        commit = repo.commit(repo.files())
        if info["lfs"]:
            # Only a status failure belongs to the hand-off; byte failures wait for the content request.
            rule = self.state.take_rule(path, actions=("status",))
            if rule:
                return self.send_json(rule.get("status", 500), {"error": "injected failure"})
            location = "/_lfs/%s?%s" % (info["sha256"], urllib.parse.urlencode({"repo": repo_id, "file": rel_path}))
            self.send_response(302)
            self.send_header("Location", location)
            self.send_header("X-Repo-Commit", commit)
            self.send_header("X-Linked-Size", str(info["size"]))
            self.send_header("X-Linked-Etag", '"%s"' % info["sha256"])
            self.send_header("ETag", '"%s"' % info["sha256"])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        rule = self.state.take_rule(path)
        self.serve_bytes(info, rule, head, {"ETag": '"%s"' % info["blobId"], "X-Repo-Commit": commit})

    def serve_lfs(self, sha256, query, head):
        repo_id = query.get("repo", [""])[0]
        rel_path = query.get("file", [""])[0]
        info = Repository(self.state.root, repo_id).file_info(rel_path) if repo_id and rel_path else None
        if info is None or info["sha256"] != sha256:
            # The content address no longer matches what the repository holds: the file changed.
            return self.send_json(404, {"error": "blob not found"})
        rule = self.state.take_rule("%s/resolve/main/%s" % (repo_id, rel_path))
        self.serve_bytes(info, rule, head, {"ETag": '"%s"' % sha256})

    def serve_bytes(self, info, rule, head, headers):
        if rule and rule.get("action") == "status":
            return self.send_json(rule.get("status", 500), {"error": "injected failure"})
        with open(info["full"], "rb") as f:
            data = f.read()
        size = len(data)
        start, end = 0, size - 1
        status = 200
        range_header = self.headers.get("Range")
        if range_header:
            m = re.fullmatch(r"bytes=(\d+)-(\d*)", range_header.strip())
            if not m or int(m.group(1)) >= size:
                self.send_response(416)
                self.send_header("Content-Range", "bytes */%d" % size)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            start = int(m.group(1))
            if m.group(2):
                end = min(int(m.group(2)), size - 1)
            status = 206
        body = bytearray(data[start:end + 1])
        if rule and rule.get("action") == "corrupt":
            offset = rule.get("offset", 0) - start
            if 0 <= offset < len(body):
                body[offset] ^= 0xFF
        self.send_response(status)
        for k, v in headers.items():
            self.send_header(k, v)
        self.send_header("Accept-Ranges", "bytes")
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(body)))
        if status == 206:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, end, size))
        self.end_headers()
        if head:
            return
        action = rule.get("action") if rule else None
        if action in ("cut", "stall"):
            after = max(0, min(rule.get("after", 0), len(body)))
            self.wfile.write(body[:after])
            self.wfile.flush()
            if action == "stall":
                time.sleep(rule.get("seconds", 3600))
            self.close_connection = True
            try:
                self.connection.shutdown(2)
            except OSError:
                pass
            return
        if action == "slow":
            pieces = 16
            step = max(1, (len(body) + pieces - 1) // pieces)
            for offset in range(0, len(body), step):
                self.wfile.write(body[offset:offset + step])
                self.wfile.flush()
                time.sleep(rule.get("seconds", 2) / pieces)
            return
        self.wfile.write(body)


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # A client that gives up mid-body (a test of cancellation or a changed file) is expected.
        if isinstance(sys.exc_info()[1], ConnectionError):
            return
        super().handle_error(request, client_address)


def main():
    parser = argparse.ArgumentParser(description="Loopback model hub for tests.")
    parser.add_argument("root", help="folder of repositories: ROOT/<owner>/<name>/...")
    parser.add_argument("--port", type=int, default=0, help="port to listen on; 0 picks a free one")
    parser.add_argument("--host", default="127.0.0.1")
    args = parser.parse_args()
    server = Server((args.host, args.port), Handler)
    server.state = State(os.path.abspath(args.root))
    print(server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
