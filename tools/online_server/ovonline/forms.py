"""Reading the client's request bodies: url-encoded forms and the one-file multipart upload."""

import re

from .password_text import _decode_bytes

BOUNDARY = b"01234567890DEADBEEF09876543210"

# Fields whose values are passwords: never written to the journal.
SECRET_FIELDS = {"svrencpwd", "loginencpwd"}
HIDDEN = "(hidden)"


def percent_decode(raw):
    """The bytes of a url-encoded value ("+" is a blank, as standard form readers take it)."""
    out = bytearray()
    i = 0
    raw = raw.replace(b"+", b" ")
    while i < len(raw):
        c = raw[i]
        if c == 0x25 and i + 2 < len(raw) and re.fullmatch(rb"[0-9A-Fa-f]{2}", raw[i + 1:i + 3]):
            out.append(int(raw[i + 1:i + 3], 16))
            i += 3
        else:
            out.append(c)
            i += 1
    return bytes(out)


def decode_text(data):
    """Client text: Windows-1252, or UTF-8 when the bytes are UTF-8 with multi-byte sequences."""
    return _decode_bytes(data)


class Form:
    """A url-encoded form: the fields in order, as sent (raw) and decoded."""

    def __init__(self, body):
        self.raw = []      # [(name, raw value bytes as text)]
        self.fields = []   # [(name, decoded value)]
        if not body:
            return
        for item in body.split(b"&"):
            name, _, value = item.partition(b"=")
            name_text = decode_text(percent_decode(name))
            self.raw.append((name_text, value.decode("latin-1")))
            self.fields.append((name_text, decode_text(percent_decode(value))))

    def get(self, name, default=None):
        for key, value in self.fields:
            if key.lower() == name.lower():
                return value
        return default

    def journal(self):
        """Fields for the journal: names in order with their values as sent; passwords hidden."""
        return [[name, HIDDEN if name.lower() in SECRET_FIELDS else raw] for name, raw in self.raw]


class UploadError(Exception):
    """The upload body is not exactly the one the client writes."""


class Upload:
    """The one-file multipart upload, read strictly: the fixed boundary, the one header line, the
    content type text/plain, and nothing before or after the part."""

    HEADER = re.compile(rb'Content-Disposition: form-data; name="([^"\r\n]*)"; filename="([^"\r\n]*)"')

    def __init__(self, content_type, body):
        expected_type = b"multipart/form-data; boundary=" + BOUNDARY
        if content_type.encode("latin-1") != expected_type:
            raise UploadError("content type is not " + expected_type.decode())
        start = b"--" + BOUNDARY + b"\r\n"
        end = b"\r\n--" + BOUNDARY + b"--\r\n"
        if not body.startswith(start):
            raise UploadError("body does not begin with the boundary line")
        if not body.endswith(end):
            raise UploadError("body does not end with the closing boundary line")
        header_end = body.find(b"\r\n", len(start))
        match = self.HEADER.fullmatch(body[len(start):header_end])
        if header_end < 0 or not match:
            raise UploadError("the part's header line is not the expected one")
        rest = body[header_end + 2:]
        type_line = b"Content-Type: text/plain\r\n\r\n"
        if not rest.startswith(type_line):
            raise UploadError("the part's content type is not text/plain")
        self.content = rest[len(type_line):len(rest) - len(end)]
        if b"--" + BOUNDARY in self.content:
            raise UploadError("the content holds the boundary")
        self.field_name = decode_text(match.group(1))
        self.file_name = match.group(2).decode("utf-8", errors="replace")

    def credentials(self):
        """The items of the field name: 9, or 10 with the batch token item XQ<token>XQ."""
        return self.field_name.split("|")

    def journal_field_name(self):
        items = self.credentials()
        for i in (3, 5):
            if i < len(items):
                items[i] = HIDDEN
        return "|".join(items)
