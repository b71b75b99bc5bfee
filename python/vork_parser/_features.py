"""The requests on a document's text: navigation, semantic tokens, code
actions and fix-all, symbols, completion, hover and formatting; the slow
ones made on the linting thread from a snapshot, answered when done
unless the document changed meanwhile."""
import functools

from vork_parser import fixes
from vork_parser import _completion, _navigation, _outline, _rules, _semantic, _worker
from vork_parser._actions import FIX_ALL, formatting_edits, line_edits, snapshot_actions
from vork_parser._dispatch import CONTENT_MODIFIED, DEFERRED, REQUEST_FAILED, Handling, log, serves
from vork_parser._document import Document
from vork_parser._hover import hover
from vork_parser._messages import RawJSON


def semantic_tokens_of(uri, data, encoding, unencodable, first, last):
    """A snapshot's semantic tokens, of the bytes [first, last) when
    given.  Runs on the linting thread."""
    return _semantic.tokens_of(Document.of_bytes(uri, data, encoding, unencodable), first, last)


def symbols(doc):
    """The header and its keys, the game, its blocks and its if-blocks; of
    a document that does not parse, those read before the error: as JSON,
    which an outline of many keys is far quicker to write directly."""
    return RawJSON(_outline.document_symbols(doc))


def completion(doc, params):
    rules = dict(_rules.RULE_SUMMARIES, all="every rule")
    named = list(_rules.RULE_NAMES) + ["all"]
    return _completion.completions(doc, doc.offset(params["position"]),
                                   {r: rules.get(r, "") for r in named})


class Features(Handling):
    """A part of the server: the requests on a document."""

    # Structure -----------------------------------------------------------------
    @serves("textDocument/foldingRange", {"foldingRangeProvider": True})
    def on_textDocument_foldingRange(self, params):
        return _navigation.folding_ranges(self.document(params))

    @serves("textDocument/selectionRange", {"selectionRangeProvider": True})
    def on_textDocument_selectionRange(self, params):
        doc = self.document(params)
        return [_navigation.selection_range(doc, doc.offset(p)) for p in params["positions"]]

    @serves("textDocument/definition", {"definitionProvider": True})
    def on_textDocument_definition(self, params):
        doc = self.document(params)
        return _navigation.definition(doc, doc.offset(params["position"]))

    @serves("textDocument/references", {"referencesProvider": True})
    def on_textDocument_references(self, params):
        doc = self.document(params)
        return _navigation.references(doc, doc.offset(params["position"]))

    @serves("textDocument/documentHighlight", {"documentHighlightProvider": True})
    def on_textDocument_documentHighlight(self, params):
        doc = self.document(params)
        return _navigation.highlights(doc, doc.offset(params["position"]))

    # Semantic tokens -----------------------------------------------------------
    @serves("textDocument/semanticTokens/full", {"semanticTokensProvider": {
        "legend": _semantic.LEGEND, "range": True, "full": {"delta": True}}})
    def on_textDocument_semanticTokens_full(self, params):
        return self.semantic_tokens(params)

    @serves("textDocument/semanticTokens/full/delta")
    def on_textDocument_semanticTokens_full_delta(self, params):
        return self.semantic_tokens(params, params.get("previousResultId"))

    @serves("textDocument/semanticTokens/range")
    def on_textDocument_semanticTokens_range(self, params):
        doc = self.document(params)
        r = params["range"]
        return self.semantic_tokens(params, span=(doc.offset(r["start"]), doc.offset(r["end"])))

    def semantic_tokens(self, params, previous=None, span=None):
        """A document's semantic tokens (of a span of it), made on the
        linting thread; as edits of the last ones sent when the client
        holds those."""
        doc = self.document(params)
        id, generation = self.answering, doc.generation
        self.pending[id] = doc.uri

        def wanted():  # asked on the linting thread before the work is done
            return id in self.pending and doc.generation == generation
        first, last = span if span is not None else (None, None)
        self.start_worker()
        self.run_job(functools.partial(self.semantic_made, id, doc, generation, previous, span),
                     _worker.unless_unwanted, wanted, semantic_tokens_of, doc.uri, doc.data,
                     doc.encoding, doc.unencodable, first, last)
        return DEFERRED

    def made_for(self, id, doc, generation, result, failure, what):
        """Whether a job's result answers request id: not when the request
        was cancelled (answered so), the job failed, or the document changed
        meanwhile (both answered here)."""
        if self.pending.pop(id, None) is None:
            return False  # cancelled, and answered so
        if failure is not None:
            log("%s of %s failed: %r" % (what, doc.uri, failure))
            self.respond(id, error=(REQUEST_FAILED, "%s failed: %s" % (what, failure)))
            return False
        if result is None or self.documents.get(doc.uri) is not doc or \
                doc.generation != generation:
            self.respond(id, error=(CONTENT_MODIFIED, "the document has changed"))
            return False
        return True

    def semantic_made(self, id, doc, generation, previous, span, result, failure):
        if not self.made_for(id, doc, generation, result, failure, "semantic tokens"):
            return
        if span is not None:
            self.respond(id, {"data": result})
            return
        self.semantic_sent += 1
        result_id = str(self.semantic_sent)
        kept = getattr(doc, "semantic", None)
        doc.semantic = result_id, result
        if previous is not None and kept is not None and kept[0] == previous:
            self.respond(id, {"resultId": result_id, "edits": _semantic.delta(kept[1], result)})
        else:
            self.respond(id, {"resultId": result_id, "data": result})

    @serves("textDocument/codeAction", {"codeActionProvider": {
        "codeActionKinds": ["quickfix", FIX_ALL], "resolveProvider": True}})
    def on_textDocument_codeAction(self, params):
        doc = self.document(params)
        resolvable = "edit" in (self.capabilities.get("textDocument", {}).get("codeAction", {})
                                .get("resolveSupport", {}).get("properties", []))
        wanted_range = params["range"]
        doc.offset(wanted_range["start"]), doc.offset(wanted_range["end"])  # bad ones said now
        # Made on the linting thread, as checking that each candidate fix
        # keeps the value takes a while in a large file.
        id, generation = self.answering, doc.generation
        self.pending[id] = doc.uri

        def wanted():  # asked on the linting thread before the work is done
            return id in self.pending and doc.generation == generation
        self.start_worker()
        self.run_job(functools.partial(self.actions_made, id, doc, generation),
                     _worker.unless_unwanted, wanted, snapshot_actions, doc.frozen(), params,
                     self.rules(doc), resolvable)
        return DEFERRED

    def actions_made(self, id, doc, generation, result, failure):
        if not self.made_for(id, doc, generation, result, failure, "code actions"):
            return
        actions, snapshot = result
        doc.adopt(snapshot)
        self.respond(id, actions)

    @serves("codeAction/resolve")
    def on_codeAction_resolve(self, params):
        data = params.get("data") or {}
        if params.get("kind") != FIX_ALL or "uri" not in data:
            return params
        doc = self.document({"textDocument": {"uri": data["uri"]}})
        # Made on the linting thread, as a large file's fixes take a while.
        id, generation = self.answering, doc.generation
        self.pending[id] = doc.uri

        def wanted():  # asked on the linting thread before the work is done
            return id in self.pending and doc.generation == generation
        self.start_worker()
        self.run_job(functools.partial(self.all_fixed, id, doc, generation, params),
                     _worker.unless_unwanted, wanted, fixes.fix, doc.data,
                     self.rules(doc) & fixes.FIXABLE)
        return DEFERRED

    def all_fixed(self, id, doc, generation, params, result, failure):
        if not self.made_for(id, doc, generation, result, failure, "fixing"):
            return
        fixed, done, _ = result
        self.respond(id, dict(params, edit={"changes": {doc.uri: line_edits(doc, fixed)}}
                              if done else {"changes": {}}))

    @serves("textDocument/documentSymbol", {"documentSymbolProvider": True})
    def on_textDocument_documentSymbol(self, params):
        return symbols(self.document(params))

    @serves("textDocument/completion", {
        "completionProvider": {"triggerCharacters": ["=", ","]}})
    def on_textDocument_completion(self, params):
        return completion(self.document(params), params)

    @serves("textDocument/hover", {"hoverProvider": True})
    def on_textDocument_hover(self, params):
        doc = self.document(params)
        return hover(doc, params, self.rules(doc))

    @serves("textDocument/formatting", {"documentFormattingProvider": True})
    def on_textDocument_formatting(self, params):
        return formatting_edits(self.document(params))

    @serves("textDocument/rangeFormatting", {"documentRangeFormattingProvider": True})
    def on_textDocument_rangeFormatting(self, params):
        r = params["range"]
        return formatting_edits(self.document(params), r["start"]["line"], r["end"]["line"])
