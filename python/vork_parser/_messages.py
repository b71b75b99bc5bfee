"""JSON-RPC messages as the frames that carry them: bodies written as
UTF-8 JSON, a result already made as JSON put in as it is."""
import json

from vork_parser import _transport


def json_bytes(value):
    """JSON of a value as UTF-8.  What cannot be written as UTF-8 (a lone
    surrogate, a byte that was not UTF-8) is written as JSON's escape of
    it."""
    return json.dumps(value, ensure_ascii=False).encode("utf-8", "backslashreplace")


class RawJSON(list):
    """A result already written as JSON, in pieces of UTF-8 bytes, put in
    its message as it is."""


def encode(message):
    """A message as its frame, in pieces."""
    message["jsonrpc"] = "2.0"
    result = message.get("result")
    if isinstance(result, RawJSON):
        rest = json_bytes({k: v for k, v in message.items() if k != "result"})
        body = [rest[:-1] + b', "result": '] + result + [b"}"]
    else:
        body = [json_bytes(message)]
    return _transport.frame(body)
