// The description tree: the in-memory form of one parsed description file.
//
// Nodes are made with new by the parser and linked by raw pointers.  The tree
// is strict (every node hangs from exactly one vector), so release() frees a
// whole tree by walking down from its root; destructors free only the node's
// own fields.
#ifndef VORK_HPP
#define VORK_HPP

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "node_arena.hpp"

// The tree renders itself into Python values; the engine that builds, walks
// and frees it needs only the name of the object type, not the interpreter's
// headers (the rendering's own files include py_abi.hpp).
typedef struct _object PyObject;

namespace VORK {

class Statement;
class Conditional;
class ConditionalStatement;

class File {
public:
    std::map<std::string, std::string> header;
    std::vector<Statement*> install_clause;
    std::vector<Statement*> run_clause;
    std::vector<Statement*> general_clause;
    std::string exe;
    std::string volume;
    std::unique_ptr<NodeArena> arena;  // where the parser placed the nodes, if anywhere

    PyObject* dumpPython();
};

class Statement : public Node {
public:
    virtual PyObject* dumpPython() = 0;
    virtual ~Statement() {}

    // This statement as an if-block, or null: release() asks for every
    // statement, and a virtual call is cheaper than a dynamic_cast (which
    // compares type names across modules).
    virtual ConditionalStatement* asConditional() { return nullptr; }

    void setLine(int x) { at_line = x; }
    int getLine() { return at_line; }

private:
    int at_line = 0;  // a statement whose line was never set renders line 0
};

class GameNoteStatement : public Statement {
    friend bool sameStatement(const Statement* a, const Statement* b);
    friend class JsonWriter;

public:
    explicit GameNoteStatement(std::string c) : note(std::move(c)) {}
    PyObject* dumpPython() override;
    ~GameNoteStatement() override {}

protected:
    std::string note;
};

class DefineStatement : public Statement {
public:
    // The argument order differs from the field order on purpose.
    DefineStatement(std::string sec, std::string key, std::string val)
        : key(std::move(key)), val(std::move(val)), sec(std::move(sec))
    {
    }
    PyObject* dumpPython() override;
    ~DefineStatement() override {}

    std::string key;
    std::string val;
    std::string sec;
};

class ConditionalStatement : public Statement {
public:
    ConditionalStatement(std::vector<Conditional*> conditionals, std::vector<Statement*> subblock)
        : conditionals(std::move(conditionals)), subblock(std::move(subblock))
    {
    }
    PyObject* dumpPython() override;
    ~ConditionalStatement() override {}
    ConditionalStatement* asConditional() override { return this; }

protected:
    std::vector<Conditional*> conditionals;
    std::vector<Statement*> subblock;

    friend void release(Statement* s);
    friend bool sameStatement(const Statement* a, const Statement* b);
    friend class JsonWriter;
};

class Conditional : public Node {
public:
    enum Type {
        FALSE = 0,
        TRUE = 1,
        AND = 2,
        OR = 3,
        END = 4,
        INCREMENT = 5,
        DECREMENT = 6,
        TEST = 7
    };

    explicit Conditional(Type t) : ctype(t) {}
    Conditional(std::string op1, std::string op, std::string op2)
        : ctype(TEST), operands{std::move(op1), std::move(op2)}, op(std::move(op))
    {
    }

    PyObject* dumpPython();

    Type ctype;
    std::string operands[2];
    std::string op;
};

// Told by the parser of each statement it has finished at the top of a
// clause (and appended to the file).  At that moment nothing else made in
// the parse's arena is alive, so the sink may take the statements the file
// holds so far: render them, release them, and clear the clauses' lists.
// What it throws ends the parse.
class TreeSink {
public:
    virtual void statementDone(File& file) = 0;

protected:
    ~TreeSink() = default;
};

// A sink that releases each statement at once, for a parse that wants only
// what its listeners are told (the tree keeps the header alone), and gives
// back the arena's memory now and then.
class DropStatements : public TreeSink {
public:
    void statementDone(File& file) override;
};

#ifdef VORK_PYTHON3
class ShortStrings;

// A file's value rendered a part at a time while it is parsed, each step
// with the interpreter lock held: add() takes the statements the file
// holds so far, finish() makes the whole value.
class PartialRender {
public:
    PartialRender() = default;
    ~PartialRender();  // with the lock held, once add() has been called
    PartialRender(const PartialRender&) = delete;
    PartialRender& operator=(const PartialRender&) = delete;

    // Renders the file's statements onto the lists made so far and releases
    // them from the tree.  False with an exception set when that fails; a
    // Ctrl-C that stops it (no exception set) leaves them for the next time.
    bool add(File& file);

    // The whole value: the lists made so far, then the rest of the file.  A
    // new reference, or null with an exception set (or, for a Ctrl-C, none:
    // nothing is lost, and it can be asked again).
    PyObject* finish(File& file);

    // The lists made so far, as a new tuple that is now the caller's (null
    // when there are none, or with an exception set when it cannot be made).
    PyObject* takeLists();

private:
    PyObject* finishValue(File& file);  // finish(), its tags in use

    PyObject* lists_[3] = {};          // installer, run, general: what add() made
    PyObject* tags_[3] = {};           // "set", "gamenote", "if"
    ShortStrings* strings_ = nullptr;  // the short strings made so far, shared
};
#endif

// Free a node and everything below it.  Null is allowed.
void release(File* f);

// Whether two trees hold the same value, the statements' lines aside.
bool sameValue(const File& a, const File& b);
bool sameStatement(const Statement* a, const Statement* b);
void release(Statement* s);
void release(Conditional* c);

// Append a new node, freeing it if the vector cannot grow, so that a node is
// owned by someone at every moment.
template <class T>
void append(std::vector<T*>& v, T* node)
{
    try {
        v.push_back(node);
    } catch (...) {
        release(node);
        throw;
    }
}

// Owns one node until take() hands it on; frees it if the owner unwinds.
template <class T>
class Owner {
public:
    explicit Owner(T* p = nullptr) : p_(p) {}
    ~Owner() { release(p_); }
    Owner(const Owner&) = delete;
    Owner& operator=(const Owner&) = delete;

    T* get() const { return p_; }
    T* operator->() const { return p_; }
    T* take()
    {
        T* p = p_;
        p_ = nullptr;
        return p;
    }

private:
    T* p_;
};

// A vector of nodes that frees what it still holds when it goes away.
template <class T>
class NodeList : public std::vector<T*> {
public:
    NodeList() = default;
    NodeList(const NodeList&) = delete;
    NodeList& operator=(const NodeList&) = delete;
    ~NodeList()
    {
        for (T* node : *this) release(node);
    }
};

}  // namespace VORK

PyObject* statementVectorToPyList(std::vector<VORK::Statement*> v);
PyObject* conditionalVectorToPyList(std::vector<VORK::Conditional*> v);

#endif
