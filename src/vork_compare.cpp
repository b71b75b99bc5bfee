// Trees compared by their values, the statements' lines aside: what a
// reformatted file must keep.
#include "vork.hpp"

namespace VORK {

namespace {

// Only a TEST is built with an operator and operands; the other types start with these strings
// empty, so one comparison serves both.
bool sameConditional(const Conditional* a, const Conditional* b)
{
    return a->ctype == b->ctype && a->op == b->op && a->operands[0] == b->operands[0] &&
           a->operands[1] == b->operands[1];
}

bool sameStatements(const std::vector<Statement*>& a, const std::vector<Statement*>& b)
{
    // Equal sizes keep b[i] in range below; order counts, so the same statements in another order
    // differ.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!sameStatement(a[i], b[i])) return false;
    return true;
}

}  // namespace

bool sameStatement(const Statement* a, const Statement* b)
{
    // A cast of b to another kind gives null, which makes statements of different kinds unequal.
    if (auto* x = dynamic_cast<const DefineStatement*>(a)) {
        auto* y = dynamic_cast<const DefineStatement*>(b);
        return y && x->key == y->key && x->val == y->val && x->sec == y->sec;
    }
    if (auto* x = dynamic_cast<const GameNoteStatement*>(a)) {
        auto* y = dynamic_cast<const GameNoteStatement*>(b);
        return y && x->note == y->note;
    }
    auto* x = dynamic_cast<const ConditionalStatement*>(a);
    auto* y = dynamic_cast<const ConditionalStatement*>(b);
    if (!x || !y || x->conditionals.size() != y->conditionals.size()) return false;
    for (std::size_t i = 0; i < x->conditionals.size(); ++i)
        if (!sameConditional(x->conditionals[i], y->conditionals[i])) return false;
    // An if-block nested in the subblock comes back through sameStatement, so the recursion goes
    // as deep as the nesting.
    return sameStatements(x->subblock, y->subblock);
}

bool sameValue(const File& a, const File& b)
{
    // The header is a sorted map, so the order its entries were added in makes no difference.
    return a.header == b.header && a.exe == b.exe && a.volume == b.volume &&
           sameStatements(a.general_clause, b.general_clause) &&
           sameStatements(a.install_clause, b.install_clause) &&
           sameStatements(a.run_clause, b.run_clause);
}

}  // namespace VORK
