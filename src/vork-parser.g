// Parser of the description language.  It builds the description tree
// directly in its actions; no syntax tree of the runtime's own is made.
//
// Every rule holds what it has built in an owning local until the node is in
// the tree, so that an exception unwinding through the rules frees it.  A
// consumed token's text is moved into the tree (PooledToken::takeText).

header "pre_include_hpp" {
#include <string>
#include <utility>
#include <vector>
#include "language.hpp"
#include "pooled_token.hpp"
#include "shape.hpp"
#include "ring_parser.hpp"
#include "stack_room.hpp"
#include "vork.hpp"
}

options {
    language = "Cpp";
}

// The parser base keeps its lookahead in a ring (ring_parser.hpp).
class VORKParser extends Parser("RingParser");

options {
    k = 3;
    importVocab = VORK;
    defaultErrorHandler = false;
    buildAST = false;
}

{
public:
    // What a level must leave free for the rest of the call: the tokens
    // still to read, the unwinding of an error, a signal handler.
    static const std::size_t STACK_RESERVE = 12 * 1024;

    // Told of the file's parts as they are read, when set; not owned.
    void setShape(ShapeListener* shape)
    {
        shape_ = shape;
        values_ = shape && shape->wantsValues();
        ifs_ = shape && shape->wantsIfs();
        comparisons_ = shape && shape->wantsComparisons();
    }

    // Told of each statement finished at the top of a clause, when set; not
    // owned.
    void setSink(VORK::TreeSink* sink) { sink_ = sink; }

private:
    int nesting_ = 0;
    VORK::TreeSink* sink_ = nullptr;
    ShapeListener* shape_ = nullptr;
    bool values_ = false;       // the listener is given statements' value tokens
    bool ifs_ = false;          // and told of if-blocks
    bool comparisons_ = false;  // and told of comparisons

    void enterNesting(ANTLR_USE_NAMESPACE(antlr)RefToken at)
    {
        // The nesting limit bounds the recursion of the parser and of
        // rendering.
        if (++nesting_ > language::MAX_NESTING)
            throw ANTLR_USE_NAMESPACE(antlr)RecognitionException(
                language::nestingTooDeep("nesting"),
                getFilename(), at->getLine(), at->getColumn());
        if (stackRoom() < STACK_RESERVE)
            throw ANTLR_USE_NAMESPACE(antlr)RecognitionException(
                "nesting too deep for this thread's stack",
                getFilename(), at->getLine(), at->getColumn());
    }

    void leaveNesting() { --nesting_; }
}

vorkfile returns [VORK::File* r = 0]
{
    nesting_ = 0;  // a parser may be asked again after a failed parse
    VORK::Owner<VORK::File> file(new VORK::File);
    VORK::DefineStatement* d = 0;
    VORK::Statement* stmt = 0;
}
    :   h:"header" hl:LCURLY
        { if (shape_) { shape_->begin(ShapeListener::HEADER, h); shape_->open(hl); } }
        (   d=defline
            {
                // A header definition enters no list: keep its key and value.
                VORK::Owner<VORK::DefineStatement> def(d);
                file->header[d->key] = std::move(d->val);
            }
        )*
        hr:RCURLY { if (shape_) shape_->close(hr); }
        g:"game" { if (shape_) shape_->begin(ShapeListener::GAME, g); }
        sl:STRING_LITERAL gl:LCURLY
        {
            if (shape_) shape_->open(gl);
            file->header["name"] = PooledToken::takeText(sl);
        }
        ( stmt=statement[file.get()] { if (stmt) { VORK::append(file->general_clause, stmt); if (sink_) sink_->statementDone(*file.get()); } } )*
        i:"installer" il:LCURLY
        { if (shape_) { shape_->begin(ShapeListener::INSTALLER, i); shape_->open(il); } }
        ( stmt=statement[file.get()] { if (stmt) { VORK::append(file->install_clause, stmt); if (sink_) sink_->statementDone(*file.get()); } } )*
        ir:RCURLY { if (shape_) shape_->close(ir); }
        rn:"run" rl:LCURLY
        { if (shape_) { shape_->begin(ShapeListener::RUN, rn); shape_->open(rl); } }
        ( stmt=statement[file.get()] { if (stmt) { VORK::append(file->run_clause, stmt); if (sink_) sink_->statementDone(*file.get()); } } )*
        rr:RCURLY { if (shape_) shape_->close(rr); }
        gr:RCURLY { if (shape_) shape_->close(gr); }
        EOF
        { r = file.take(); }
    ;

// Executable and volume lines record their value on the file; inside an
// if-block there is no file, and such a line is an error there.
statement [VORK::File* gf] returns [VORK::Statement* s = 0]
    :   s=ifstatement
    |   s=gamenote
    |   { gf != 0 }? volume_line[gf]
    |   { gf != 0 }? exe_line[gf]
    |   s=defline
    ;

defline returns [VORK::DefineStatement* d = 0]
{
    std::string c;
    ANTLR_USE_NAMESPACE(antlr)RefToken v;
}
    :   id:ID { if (values_) v = LT(1); } c=gconst
        {
            if (shape_) shape_->statement(ShapeListener::SETTING, id, v, c);
            d = new VORK::DefineStatement("", PooledToken::takeText(id), std::move(c));
            d->setLine(id->getLine());
        }
    ;

gamenote returns [VORK::Statement* s = 0]
{
    std::string c;
    ANTLR_USE_NAMESPACE(antlr)RefToken v;
}
    :   kw:"gamenote" { if (values_) v = LT(1); } c=gconst
        {
            if (shape_) shape_->statement(ShapeListener::GAMENOTE, kw, v, c);
            s = new VORK::GameNoteStatement(std::move(c));
            s->setLine(kw->getLine());
        }
    ;

exe_line [VORK::File* f]
{
    std::string c;
    ANTLR_USE_NAMESPACE(antlr)RefToken v;
}
    :   kw:"exe_name" { if (values_) v = LT(1); } c=gconst
        {
            if (shape_) shape_->statement(ShapeListener::EXE, kw, v, c);
            f->exe = std::move(c);
        }
    ;

volume_line [VORK::File* f]
{
    std::string c;
    ANTLR_USE_NAMESPACE(antlr)RefToken v;
}
    :   kw:"volumename" { if (values_) v = LT(1); } c=gconst
        {
            if (shape_) shape_->statement(ShapeListener::VOLUME, kw, v, c);
            f->volume = std::move(c);
        }
    ;

gconst returns [std::string s]
    :   "true" { s = "true"; }
    |   "false" { s = "false"; }
    |   n:NUMBER { s = PooledToken::takeText(n); }
    |   i:ID { s = PooledToken::takeText(i); }
    |   c:CHAR_LITERAL { s = PooledToken::takeText(c); }
    |   q:STRING_LITERAL { s = PooledToken::takeText(q); }
    |   EXPANSION_LITERAL
    ;

ifstatement returns [VORK::ConditionalStatement* r = 0]
{
    int token_line = 0;
    VORK::NodeList<VORK::Conditional> cstack;
    VORK::NodeList<VORK::Statement> statements;
    VORK::Statement* s = 0;
    ANTLR_USE_NAMESPACE(antlr)RefToken brace;
}
    :   token:"if"
        {
            cstack.reserve(8);  // room for a few comparisons and their operators
            token_line = token->getLine();
            enterNesting(token);
            if (ifs_) shape_->begin(ShapeListener::IF, token);
        }
        relationalExpression[cstack]
        { if (ifs_) brace = LT(1); } LCURLY { if (ifs_) shape_->open(brace); }
        ( s=statement[0] { VORK::append(statements, s); } )*
        { if (ifs_) brace = LT(1); } RCURLY
        {
            if (ifs_) shape_->close(brace);
            // The lists move into the statement; a failed allocation leaves
            // them with their owners here.
            r = new VORK::ConditionalStatement(std::move(cstack), std::move(statements));
            r->setLine(token_line);
            leaveNesting();
        }
    ;

relationalExpression [std::vector<VORK::Conditional*>& r]
    :   relationalORExpression[r]
    ;

relationalORExpression [std::vector<VORK::Conditional*>& r]
    :   relationalANDExpression[r]
        (   "or" relationalANDExpression[r]
            { VORK::append(r, new VORK::Conditional(VORK::Conditional::OR)); }
        )*
    ;

relationalANDExpression [std::vector<VORK::Conditional*>& r]
    :   relationalNOTExpression[r]
        (   "and" relationalNOTExpression[r]
            { VORK::append(r, new VORK::Conditional(VORK::Conditional::AND)); }
        )*
    ;

// "not" leaves no element.
relationalNOTExpression [std::vector<VORK::Conditional*>& r]
    :   primaryRelationalExpression[r]
    |   "not" primaryRelationalExpression[r]
    ;

// A comparison is tried first, so "true" followed by an operator is a value.
// Groups recurse through here: the comparison's strings live in a rule of
// their own, to keep this frame small.
primaryRelationalExpression [std::vector<VORK::Conditional*>& r]
    :   comparison[r]
    |   "true"
        { VORK::append(r, new VORK::Conditional(VORK::Conditional::TRUE)); }
    |   "false"
        { VORK::append(r, new VORK::Conditional(VORK::Conditional::FALSE)); }
    |   lb:LBRACE
        {
            enterNesting(lb);
            VORK::append(r, new VORK::Conditional(VORK::Conditional::INCREMENT));
        }
        relationalExpression[r]
        RBRACE
        {
            VORK::append(r, new VORK::Conditional(VORK::Conditional::DECREMENT));
            leaveNesting();
        }
    ;

comparison [std::vector<VORK::Conditional*>& r]
{
    std::string left, op, right;
    ANTLR_USE_NAMESPACE(antlr)RefToken l, g;
}
    :   { if (comparisons_) l = LT(1); } left=gconst op=goperator
        { if (comparisons_) g = LT(1); } right=gconst
        {
            if (comparisons_) shape_->comparison(l, left, op, g, right);
            VORK::append(r, new VORK::Conditional(std::move(left), std::move(op), std::move(right)));
        }
    ;

goperator returns [std::string s]
    :   "contains" { s = "contains"; }
    |   LT_ { s = "<"; }
    |   GT { s = ">"; }
    |   LE { s = "<="; }
    |   GE { s = ">="; }
    |   EQ { s = "="; }
    |   REGEX { s = "=~"; }
    |   NE_COMP { s = "!="; }
    ;
