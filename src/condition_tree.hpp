// A condition's postfix list read back into its expression, one element at
// a time: the tree that reading a file could have made of it, or why no
// file gives such a list.  It knows only the elements' kinds; the writer
// checks each element and writes the tree.
#ifndef VORK_CONDITION_TREE_HPP
#define VORK_CONDITION_TREE_HPP

#include <cstddef>
#include <string>
#include <vector>

#include "vork.hpp"

// Why a list cannot be a condition: at the element just added, or (whole)
// at the list as it ends.
struct ConditionFault {
    bool whole;
    std::string message;
};

class ConditionTree {
public:
    // The elements' kinds, as the reader makes them.
    using C = VORK::Conditional;
    enum Kind {
        FALSE = C::FALSE,
        TRUE = C::TRUE,
        AND = C::AND,
        OR = C::OR,
        OPEN = C::INCREMENT,
        CLOSE = C::DECREMENT,
        TEST = C::TEST
    };

    struct Node {
        int kind;                   // TEST, TRUE, FALSE, AND, OR, or OPEN for a group
        int left = -1, right = -1;  // operands; a group's inside is left
        std::size_t element = 0;    // the index in the list of what made it
    };

    // A new list, inside nesting levels of if-blocks and groups already.
    void start(int nesting);
    // The next element, of a kind above; throws ConditionFault.
    void add(int kind, std::size_t element);
    // The list's end; throws ConditionFault.  Then root() is the whole
    // condition.
    void finish();

    int root() const { return stack_.back(); }
    const Node& node(int i) const { return nodes_[static_cast<std::size_t>(i)]; }
    // Not an operator: a comparison, true, false or a group.
    static bool primary(const Node& n) { return n.kind != AND && n.kind != OR; }

private:
    std::vector<Node> nodes_;
    std::vector<int> stack_;  // operands, and -1 for an open group
    int groups_ = 0;          // the groups open on the stack
    int nesting_ = 0;
};

#endif
