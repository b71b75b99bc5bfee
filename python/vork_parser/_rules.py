"""The linter's rules, as the module's table gives them: their names, the
one line each that lists and help give, and those that have a fix."""
import vork_parser

RULE_SUMMARIES = {r.name: r.summary for r in vork_parser.RULES}
RULES = tuple(r.name for r in vork_parser.RULES)
FIXABLE = frozenset(r.name for r in vork_parser.RULES if r.fixable)
