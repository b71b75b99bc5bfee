// Releasing a tree: every node once, walking down from the root.
#include "vork.hpp"

namespace VORK {

void release(Conditional* c) { delete c; }

void release(Statement* s)
{
    // A null s gives a null cs and goes straight to delete, which does nothing. Nested nodes go
    // first, while cs still points to a live statement.
    if (ConditionalStatement* cs = s ? s->asConditional() : nullptr) {
        for (Conditional* c : cs->conditionals) release(c);
        for (Statement* sub : cs->subblock) release(sub);
    }
    delete s;
}

void release(File* f)
{
    if (!f) return;
    for (Statement* s : f->install_clause) release(s);
    for (Statement* s : f->run_clause) release(s);
    for (Statement* s : f->general_clause) release(s);
    delete f;
}

void DropStatements::statementDone(File& file)
{
    for (std::vector<Statement*>* clause :
         {&file.install_clause, &file.run_clause, &file.general_clause}) {
        for (Statement* s : *clause) release(s);
        // Emptied so that releasing the file later does not free these statements a second time.
        clause->clear();
    }
    NodeArena* arena = NodeArena::open();
    // The threshold is 1048576, tested after the statements are gone.
    if (arena && arena->used() >= (1u << 20)) arena->reclaim();
}

}  // namespace VORK
