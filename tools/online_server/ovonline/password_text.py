"""The password text form of the settings files: each group of five bytes becomes eight characters
of a 32-character alphabet; character j carries bit j of each of the five bytes."""

ALPHABET = "0123456789ABCDEFGHJKMNPQRSTVWXYZ"


def _encode_text(text):
    """Text to bytes as the suite writes them: Windows-1252 when every character has a byte there,
    else UTF-8."""
    try:
        return text.encode("cp1252")
    except UnicodeEncodeError:
        return text.encode("utf-8")


def _decode_bytes(data):
    """Bytes to text as the suite reads them: UTF-8 when valid and holding a multi-byte sequence,
    else Windows-1252 (bytes Windows-1252 leaves undefined read as the like-numbered character)."""
    if any(b >= 0x80 for b in data):
        try:
            return data.decode("utf-8")
        except UnicodeDecodeError:
            pass
    return "".join(bytes([b]).decode("cp1252", errors="replace") if b not in (0x81, 0x8D, 0x8F, 0x90, 0x9D)
                   else chr(b) for b in data)


def obscure(text):
    data = _encode_text(text)
    out = []
    for at in range(0, len(data), 5):
        group = list(data[at:at + 5]) + [0] * (5 - len(data[at:at + 5]))
        for j in range(8):
            value = 0
            for i in range(5):
                value |= ((group[i] >> j) & 1) << i
            out.append(ALPHABET[value])
    return "".join(out)


def reveal(code):
    """The text of a code; None when the code is not in the password text form."""
    if len(code) % 8:
        return None
    data = bytearray()
    for at in range(0, len(code), 8):
        group = [0] * 5
        for j in range(8):
            value = ALPHABET.find(code[at + j])
            if value < 0:
                return None
            for i in range(5):
                group[i] |= ((value >> i) & 1) << j
        data.extend(group)
    zero = data.find(0)
    if zero >= 0:
        data = data[:zero]
    return _decode_bytes(bytes(data))
