"""The request journal: one JSON object per line, appended as requests end. It never holds a
password, clear or obscured, nor a proxy's credentials."""

import json
import threading
import time


class Journal:
    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()
        self.seq = 0

    def write(self, entry):
        with self.lock:
            self.seq += 1
            entry = dict(entry, seq=self.seq, time=round(time.time(), 3))
            if self.path:
                with open(self.path, "a", encoding="utf-8") as f:
                    f.write(json.dumps(entry, ensure_ascii=False) + "\n")
