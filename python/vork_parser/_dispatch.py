"""The language server's handlers, each registered once with the method it
serves and the capability it adds: the dispatch finds a handler here, and
initialize answers with the capabilities gathered here."""


class Registry:
    def __init__(self):
        self.methods = {}  # method: the name of the server's handler
        self.capabilities = {}  # what every client is told
        self.when_pulled = {}  # what a client that pulls diagnostics is told too

    def serves(self, method, capability=None, when_pulled=None):
        """A decorator: the function handles method, and the server offers
        capability (merged into the others)."""
        def mark(handler):
            if method in self.methods:
                raise ValueError("%s is served twice" % method)
            self.methods[method] = handler.__name__
            for into, given in ((self.capabilities, capability),
                                (self.when_pulled, when_pulled)):
                for key, value in (given or {}).items():
                    if key in into:
                        raise ValueError("the capability %s is given twice" % key)
                    into[key] = value
            return handler
        return mark

    def offered(self, pulled):
        """The capabilities to answer initialize with."""
        return dict(self.capabilities, **(self.when_pulled if pulled else {}))


HANDLERS = Registry()
serves = HANDLERS.serves
