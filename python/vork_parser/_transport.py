"""The language server's frames over a byte stream, in one place: a frame is
headers, a blank line and a body of Content-Length bytes (the only header
that counts).  A frame whose length cannot be told is dropped up to the
next Content-Length header.  Frames are written in pieces, so that a large
body already made as bytes is not copied again."""
import json
import re
import select

FRAME_START = re.compile(rb"content-length[ \t]*:", re.I)
HEADERS_END = b"\r\n\r\n"


def frame(body):
    """A body (bytes, in pieces) as its frame, in pieces."""
    return [b"Content-Length: %d\r\n\r\n" % sum(len(b) for b in body)] + list(body)


def body_length(headers):
    """The Content-Length of a frame's headers, or None when it has none
    that can be read."""
    length = None
    for line in headers.split(b"\r\n"):
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            try:
                length = int(value.strip())
            except ValueError:
                length = None
    return length if length is None or length >= 0 else None


class Transport:
    """Frames read from reader and written to writer.  wait(fd) is called
    before each read that would block, with the reader's file descriptor
    (None when it has none): the server takes its linting thread's results
    there."""

    def __init__(self, reader, writer, wait=None):
        self.reader, self.writer, self.wait = reader, writer, wait
        self.buffer = bytearray()
        self.fd = None
        try:
            self.fd = reader.fileno()
        except (AttributeError, OSError, ValueError):
            pass

    def fill(self):
        """Reads what the input has (blocking until some comes); False at
        its end."""
        if self.wait is not None:
            self.wait(self.fd)
        chunk = self.reader.read(65536)
        if not chunk:
            return False
        self.buffer += chunk
        return True

    def read(self, bad):
        """The next frame's body, or None at the end of the input.  bad() is
        called for each frame whose length cannot be told, before the next
        is looked for."""
        while True:
            end = self.buffer.find(HEADERS_END)
            if end >= 0:
                length = body_length(bytes(self.buffer[:end]))
                if length is None:
                    bad()
                    if not self.resynchronise():
                        return None
                    continue
                del self.buffer[:end + len(HEADERS_END)]
                while len(self.buffer) < length:
                    if not self.fill():
                        return None
                body = bytes(self.buffer[:length])
                del self.buffer[:length]
                return body
            if not self.fill():
                return None

    def resynchronise(self):
        """Drops the bad frame at the buffer's start, up to the next
        Content-Length header (reading until one comes); False at the end
        of the input."""
        skip = 1
        keep = len(b"content-length")
        while True:
            found = FRAME_START.search(self.buffer, skip)
            if found:
                del self.buffer[:found.start()]
                return True
            # What could be the start of a header cut by a read stays.
            if len(self.buffer) > keep:
                del self.buffer[:len(self.buffer) - keep]
                skip = 0
            if not self.fill():
                return False

    def buffered_bodies(self):
        """The bodies of the whole frames read but not yet taken, in order
        (they stay in the buffer)."""
        at = 0
        while True:
            end = self.buffer.find(HEADERS_END, at)
            if end < 0:
                return
            length = body_length(bytes(self.buffer[at:end]))
            start = end + len(HEADERS_END)
            if length is None or start + length > len(self.buffer):
                return
            yield bytes(self.buffer[start:start + length])
            at = start + length

    def write(self, pieces):
        """Writes a frame given in pieces."""
        for piece in pieces:
            self.writer.write(piece)
        self.writer.flush()

    def ready(self):
        """Whether the input has bytes to read now."""
        if self.fd is None:
            return False
        try:
            found, _, _ = select.select([self.fd], [], [], 0)
            return bool(found)
        except (OSError, ValueError):
            return False

    def waiting(self):
        """Whether another message has begun to come."""
        return bool(self.buffer) or self.ready()

    def cancelled(self, id):
        """Whether a $/cancelRequest for the request id has come (among the
        messages read, or waiting to be)."""
        if self.ready():
            self.fill()
        if b"$/cancelRequest" not in self.buffer:
            return False
        for body in self.buffered_bodies():
            if b"$/cancelRequest" not in body:
                continue
            try:
                message = json.loads(body.decode("utf-8", "surrogateescape"))
                if message["method"] == "$/cancelRequest" and message["params"]["id"] == id:
                    return True
            except (ValueError, KeyError, TypeError):
                continue
        return False
