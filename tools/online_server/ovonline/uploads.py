"""Accepted uploads and their batch tokens.

The first upload of a series carries no token; the server opens a batch and answers its first token.
Each following upload carries the token of the previous answer and gets the next one. A token that
is not the latest of its batch is refused. Accepted files are kept as
<uploads>/<batch>/<number>_<file name>."""

import os
import secrets
import threading


class Batches:
    def __init__(self, folder):
        self.folder = folder
        self.lock = threading.Lock()
        self.latest = {}  # batch -> number of its latest token

    def accept(self, token, file_name, content):
        """The new token, or None when the token is unknown or not the latest of its batch."""
        with self.lock:
            if token is None:
                batch = secrets.token_hex(4)
                while batch in self.latest:
                    batch = secrets.token_hex(4)
                number = 1
            else:
                batch, _, text = token.partition(".")
                if batch not in self.latest or text != str(self.latest[batch]):
                    return None
                number = self.latest[batch] + 1
            self.latest[batch] = number
            if self.folder:
                target = os.path.join(self.folder, batch)
                os.makedirs(target, exist_ok=True)
                base = os.path.basename(file_name.replace("\\", "/")) or "upload"
                with open(os.path.join(target, "%d_%s" % (number, base)), "wb") as f:
                    f.write(content)
            return "%s.%d" % (batch, number)
