/*
 * Rebuilds a condition's tree from its postfix list, refusing lists that reading a file would not
 * give. start() clears the state, add() takes the elements in order, and finish() has to pass
 * before root() stands for the whole condition. Nodes live in one vector and name each other by
 * index, while the stack holds the operands still waiting for an operator.
 */
#include "condition_tree.hpp"

#include "language.hpp"

namespace {

[[noreturn]] void atElement(const std::string& why) { throw ConditionFault{false, why}; }

}  // namespace

void ConditionTree::start(int nesting)
{
    nodes_.clear();
    stack_.clear();
    groups_ = 0;
    nesting_ = nesting;
}

void ConditionTree::add(int kind, std::size_t element)
{
    switch (kind) {
    case TEST:
    case TRUE:
    case FALSE:
        nodes_.push_back(Node{kind, -1, -1, element});
        stack_.push_back(static_cast<int>(nodes_.size()) - 1);
        break;
    case OPEN:
        // Only groups open at the same time count, since CLOSE lowers groups_ again.
        if (nesting_ + ++groups_ > language::MAX_NESTING)
            atElement(language::nestingTooDeep("if-blocks and groups nest"));
        stack_.push_back(-1);
        break;
    case CLOSE: {
        if (groups_ == 0) atElement("a group closes that never opened");
        if (stack_.back() < 0) atElement("an empty group");
        int inside = stack_.back();
        stack_.pop_back();
        if (stack_.back() >= 0) atElement("two operands without an operator");
        // The group's node takes the slot of its -1 marker, so from here on it is an ordinary
        // operand.
        stack_.back() = static_cast<int>(nodes_.size());
        nodes_.push_back(Node{OPEN, inside, -1, element});
        --groups_;
        break;
    }
    case AND:
    case OR: {
        // A -1 in the top two slots is the edge of an open group, which no operator may reach
        // across.
        if (stack_.size() < 2 || stack_[stack_.size() - 1] < 0 || stack_[stack_.size() - 2] < 0)
            atElement(std::string("an '") + (kind == AND ? "and" : "or") +
                      "' without its two operands");
        int right = stack_.back();
        stack_.pop_back();
        int left = stack_.back();
        const Node& l = node(left);
        const Node& r = node(right);
        if (kind == AND && (l.kind == OR || r.kind == OR))
            atElement(
                "an 'or' inside an 'and' without the group that reading such a "
                "condition always records");
        if (kind == AND && r.kind == AND)
            atElement(
                "an 'and' as the right operand of an 'and' without the group that "
                "reading such a condition always records");
        if (kind == OR && r.kind == OR)
            atElement(
                "an 'or' as the right operand of an 'or' without the group that "
                "reading such a condition always records");
        // For "a and b or c" the nodes are a=0, b=1, and=2, c=3, or=4; the stack goes [0 1], [2],
        // [2 3], [4].
        stack_.back() = static_cast<int>(nodes_.size());
        nodes_.push_back(Node{kind, left, right, element});
        break;
    }
    }
}

void ConditionTree::finish()
{
    if (groups_ != 0) throw ConditionFault{true, "a group that never closes"};
    if (stack_.size() != 1) throw ConditionFault{true, "two operands without an operator"};
}
