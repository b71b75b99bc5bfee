"""What the Python 3 tests compare values by."""
import copy


def without_lines(value):
    """The value with every statement's line field set to 0: what a file
    written again, or laid out again, keeps."""
    value = copy.deepcopy(value)

    def walk(statements):
        for s in statements:
            if s[0] == "set":
                s[4] = 0
            elif s[0] == "if":
                s[3] = 0
                walk(s[2])
    for block in ("general", "installer", "run"):
        walk(value["game"][block])
    return value
