"""Scripted faults: a JSON list of rules read afresh for every request (see ../README.md).

A rule {"match": {...}, ...} applies to the first request it matches, and to every later one until
its "times" (when given) are used up. match keys: "kind" (action, upload, transformer, download,
any), "action", "transformer", "path" (the URL path, exact), "listener" (http, https). What a rule
does:
  "delay": seconds to wait first (then the rule's answer, or the normal one when it has none);
  "close": true: drop the connection without answering;
  "status": the HTTP status (default 200);
  "answer": the answer text, shown in the usual page ("page": "html", the default), as text/plain
            ("page": "plain"), or sent as it stands as text/html ("page": "raw");
  "headers": extra response headers, e.g. {"Location": "http://127.0.0.1:8780/x"} with a 302.
"""

import hashlib
import json
import threading


class Faults:
    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()
        self.used = {}  # (file digest, rule index) -> times applied

    def _rules(self):
        if not self.path:
            return b"", []
        try:
            with open(self.path, "rb") as f:
                data = f.read()
        except OSError:
            return b"", []
        try:
            rules = json.loads(data.decode("utf-8")) if data.strip() else []
        except ValueError:
            return b"", []
        return hashlib.sha256(data).digest(), rules if isinstance(rules, list) else []

    def find(self, request):
        """The rule for a request ({"kind": ..., "action": ..., "transformer": ..., "path": ...}),
        with its index, or (None, None)."""
        with self.lock:
            digest, rules = self._rules()
            for index, rule in enumerate(rules):
                match = rule.get("match", {})
                kind = match.get("kind", "any")
                if kind != "any" and kind != request.get("kind"):
                    continue
                if any(key in match and match[key] != request.get(key)
                       for key in ("action", "transformer", "path", "listener")):
                    continue
                times = rule.get("times")
                used = self.used.get((digest, index), 0)
                if times is not None and used >= times:
                    continue
                self.used[(digest, index)] = used + 1
                return rule, index
        return None, None
