/*
 * Keeps a lexed text's tokens as packed records and shows them to Python as an immutable sequence
 * that builds Token tuples on demand. tokenSequence() fills or takes a CompactTokens, converts its
 * ends when a text is given, and hands ownership to a new Python object. Indexing, slicing,
 * searching and comparison with lists go through tokenAt(), while iteration reuses ints from the
 * Token it made before. A record holds no start, so a token can only be read together with the one
 * ahead of it. readyTokenSequence() must succeed before a sequence is made, as it fills both the
 * types and the shared kind names.
 */
#include "py3_token_sequence.hpp"

#include <cstdint>
#include <atomic>
#include <cstring>
#include <new>

#include "py3_code_points.hpp"
#include "py3_compat.hpp"
#include "py3_ref.hpp"
#include "py3_results.hpp"

namespace py3 {
namespace {

// The kinds, in the order their index is kept.
const char* const KINDS[] = {"whitespace", "comment",     "keyword", "identifier",
                             "number",     "string",      "char",    "expansion",
                             "operator",   "punctuation", "error"};
const int KIND_COUNT = sizeof KINDS / sizeof KINDS[0];
PyObject* kindNames[KIND_COUNT];  // interned, kept: the module stays loaded

struct TokenSequenceObject {
    PyObject_HEAD CompactTokens* items;  // owned
    // A copy of items->size(), taken once when the object is made; bounds checks rely on the two
    // agreeing.
    Py_ssize_t size;
};

TokenSequenceObject* self(PyObject* o) { return reinterpret_cast<TokenSequenceObject*>(o); }

// The index of a kind, found by the address the lexer's table gives it
// (compared by name the first time an address is met).  Asked without the
// interpreter lock, on any thread.
int kindIndex(const char* kind)
{
    // Relaxed order is enough: the pointer is only compared, never followed, and the index comes
    // from the slot's position. A thread that misses another's store merely compares by name
    // again.
    static std::atomic<const char*> seen[KIND_COUNT] = {};
    for (int i = 0; i < KIND_COUNT; ++i)
        if (seen[i].load(std::memory_order_relaxed) == kind) return i;
    for (int i = 0; i < KIND_COUNT; ++i) {
        if (std::strcmp(KINDS[i], kind) == 0) {
            // If one kind turns up at two addresses, the later one replaces the earlier here.
            // Answers stay right, but the replaced address takes the slow path when met again.
            seen[i].store(kind, std::memory_order_relaxed);
            return i;
        }
    }
    return KIND_COUNT - 1;  // not reached: the lexer gives only these
}

// A new Token for the item at index (in range).
PyObject* tokenAt(const TokenSequenceObject* s, Py_ssize_t index)
{
    const CompactToken& t = (*s->items)[index];
    const CompactToken* before = index > 0 ? &(*s->items)[index - 1] : nullptr;
    PyObject* items[] = {
        Py_NewRef(kindNames[t.kind()]),
        PyLong_FromUnsignedLongLong(before ? before->end() : 0),
        PyLong_FromUnsignedLongLong(t.end()),
        PyLong_FromLong(before ? before->endLine : 1),
        PyLong_FromLong(before ? before->endColumn : 1),
        PyLong_FromLong(t.endLine),
        PyLong_FromLong(t.endColumn),
    };
    return newNamedTuple(Token, items, 7);
}

void dealloc(PyObject* o)
{
    delete self(o)->items;
    Py_TYPE(o)->tp_free(o);
}

Py_ssize_t length(PyObject* o) { return self(o)->size; }

// Negative indices have had the length added before they get here, so one that is still negative
// is out of range: with 5 tokens, -6 becomes -1 and raises IndexError.
PyObject* item(PyObject* o, Py_ssize_t index)
{
    if (index < 0 || index >= self(o)->size) {
        PyErr_SetString(PyExc_IndexError, "token index out of range");
        return nullptr;
    }
    return tokenAt(self(o), index);
}

PyObject* subscript(PyObject* o, PyObject* key)
{
    TokenSequenceObject* s = self(o);
    if (PyIndex_Check(key)) {
        Py_ssize_t index = PyNumber_AsSsize_t(key, PyExc_IndexError);
        // -1 is also a valid index, so only a set exception tells a failed conversion from a
        // request for the last token.
        if (index == -1 && PyErr_Occurred()) return nullptr;
        if (index < 0) index += s->size;
        return item(o, index);
    }
    if (!PySlice_Check(key)) {
        PyErr_Format(PyExc_TypeError, "token indices must be integers or slices, not %.200s",
                     Py_TYPE(key)->tp_name);
        return nullptr;
    }
    Py_ssize_t start, stop, step;
    if (PySlice_Unpack(key, &start, &stop, &step) < 0) return nullptr;
    // Clips the bounds to the sequence and counts the items: 10 tokens sliced [8:2:-3] give start
    // 8 and count 2, the tokens at 8 and 5.
    Py_ssize_t count = PySlice_AdjustIndices(s->size, &start, &stop, step);
    PyObject* list = PyList_New(count);
    if (!list) return nullptr;
    for (Py_ssize_t i = 0; i < count; ++i) {
        // i * step stays inside the sequence, however large the step
        PyObject* token = tokenAt(s, start + i * step);
        if (!token) {
            // The slots not yet filled are null, which the list's deallocation accepts.
            Py_DECREF(list);
            return nullptr;
        }
        PyList_SET_ITEM(list, i, token);
    }
    return list;
}

// Iteration makes each Token in turn, its start and its place the very ints
// the Token before ends with.
struct TokenIteratorObject {
    // Keeps the packed tokens alive while the iterator reads them, even if the caller drops the
    // sequence.
    PyObject_HEAD PyObject* sequence;  // held
    Py_ssize_t index;
    PyObject* last;  // the Token made last, held; null before the first
};

TokenIteratorObject* iterator(PyObject* o) { return reinterpret_cast<TokenIteratorObject*>(o); }

extern PyTypeObject TokenIteratorType;

PyObject* iterate(PyObject* o)
{
    // PyObject_New leaves the fields after the header unset, so each must be assigned before the
    // object can be released. It pairs with PyObject_Free in iteratorDealloc().
    TokenIteratorObject* it = PyObject_New(TokenIteratorObject, &TokenIteratorType);
    if (!it) return nullptr;
    it->sequence = Py_NewRef(o);
    it->index = 0;
    it->last = nullptr;
    return reinterpret_cast<PyObject*>(it);
}

void iteratorDealloc(PyObject* o)
{
    Py_XDECREF(iterator(o)->last);
    Py_DECREF(iterator(o)->sequence);
    PyObject_Free(o);
}

PyObject* next(PyObject* o)
{
    TokenIteratorObject* it = iterator(o);
    TokenSequenceObject* s = self(it->sequence);
    // Null with no exception set ends the iteration. The index stays at size, so later calls end
    // at once too.
    if (it->index >= s->size) return nullptr;
    Py_ssize_t index = it->index;
    // The start and its place are the ints the Token before ends with.
    PyObject* token;
    // last is set only after a token was made, so index is at least 1 here and index - 1 below is
    // valid.
    if (it->last) {
        const CompactToken& t = (*s->items)[index];
        // Items 2, 5 and 6 of a Token are its end, end line and end column, in the order tokenAt()
        // lays them out; changing that order means changing these numbers. This reference is
        // borrowed from last, which stays held until the new Token exists.
        PyObject* line = PyTuple_GET_ITEM(it->last, 5);
        PyObject* items[] = {
            Py_NewRef(kindNames[t.kind()]),
            Py_NewRef(PyTuple_GET_ITEM(it->last, 2)),
            PyLong_FromUnsignedLongLong(t.end()),
            Py_NewRef(line),
            Py_NewRef(PyTuple_GET_ITEM(it->last, 6)),
            t.endLine == (*s->items)[index - 1].endLine ? Py_NewRef(line)
                                                        : PyLong_FromLong(t.endLine),
            PyLong_FromLong(t.endColumn),
        };
        token = newNamedTuple(Token, items, 7);
    } else {
        token = tokenAt(s, index);
    }
    if (!token) return nullptr;
    // Moves on only once the Token exists, so a failed call leaves the iterator where it was.
    ++it->index;
    Py_XSETREF(it->last, Py_NewRef(token));
    return token;
}

// Left for iter(): a hint of what remains.
PyObject* lengthHint(PyObject* o, PyObject*)
{
    TokenIteratorObject* it = iterator(o);
    return PyLong_FromSsize_t(self(it->sequence)->size - it->index);
}

PyMethodDef iteratorMethods[] = {
    {"__length_hint__", lengthHint, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// Compares no start: equal() goes from the first token on, so the starts agree once all earlier
// ends do. One comparison of endAndKind covers both the end and the kind.
bool sameToken(const CompactToken& a, const CompactToken& b)
{
    return a.endAndKind == b.endAndKind && a.endLine == b.endLine && a.endColumn == b.endColumn;
}

// 1 when equal, 0 when not, -1 with an exception.  The other side's items
// are held while they are compared: their __eq__ may change the list.
int equal(TokenSequenceObject* s, PyObject* other)
{
    if (Py_TYPE(other) == &TokenSequenceType) {
        TokenSequenceObject* t = self(other);
        if (t->size != s->size) return 0;
        for (Py_ssize_t i = 0; i < s->size; ++i)
            if (!sameToken((*s->items)[i], (*t->items)[i])) return 0;
        return 1;
    }
    for (Py_ssize_t i = 0;; ++i) {
        // Read afresh each round, since the comparison below can run Python code that resizes a
        // list. A changed length then counts as unequal instead of leading to a read past the end.
        Py_ssize_t size = PyList_Check(other) ? PyList_GET_SIZE(other) : PyTuple_GET_SIZE(other);
        if (size != s->size) return 0;
        if (i >= size) return 1;
        Ref theirs;
        theirs.hold(PyList_Check(other) ? PyList_GET_ITEM(other, i) : PyTuple_GET_ITEM(other, i));
        Ref ours(tokenAt(s, i));
        if (!ours.get()) return -1;
        int same = PyObject_RichCompareBool(ours.get(), theirs.get(), Py_EQ);
        if (same <= 0) return same;
    }
}

PyObject* richcompare(PyObject* o, PyObject* other, int op)
{
    if ((op != Py_EQ && op != Py_NE) ||
        !(Py_TYPE(other) == &TokenSequenceType || PyList_Check(other) || PyTuple_Check(other)))
        Py_RETURN_NOTIMPLEMENTED;
    int same = equal(self(o), other);
    if (same < 0) return nullptr;
    // For != both sides flip: same 0 gives false == false, hence True.
    return PyBool_FromLong((same == 1) == (op == Py_EQ));
}

PyObject* repr(PyObject* o)
{
    return PyUnicode_FromFormat("<vork_parser.TokenSequence of %zd tokens>", self(o)->size);
}

// Pickled as the list of its tokens.
PyObject* reduce(PyObject* o, PyObject*)
{
    Ref all(subscript(o, Ref(PySlice_New(nullptr, nullptr, nullptr)).get()));
    if (!all.get()) return nullptr;
    // Unpickling therefore calls list() on the tokens and gives a plain list, not a TokenSequence.
    return Py_BuildValue("(O(O))", reinterpret_cast<PyObject*>(&PyList_Type), all.get());
}

// Where value is first, from start to stop (as list.index() takes them),
// or how many times it is there: each token is made in turn and compared,
// as a list's tokens would be.
Py_ssize_t find(PyObject* o, PyObject* value, Py_ssize_t start, Py_ssize_t stop, bool counting)
{
    TokenSequenceObject* s = self(o);
    // With 10 tokens, -3 becomes 7, while -12 becomes -2 and is raised to 0.
    if (start < 0 && (start += s->size) < 0) start = 0;
    if (stop < 0 && (stop += s->size) < 0) stop = 0;
    Py_ssize_t found = 0;
    for (Py_ssize_t i = start; i < stop && i < s->size; ++i) {
        Ref token(tokenAt(s, i));
        // -1 always comes with an exception set, here as for a failed comparison or a value not
        // found, so index() and count() need only test the sign.
        if (!token.get()) return -1;
        int same = PyObject_RichCompareBool(token.get(), value, Py_EQ);
        if (same < 0) return -1;
        if (same && !counting) return i;
        found += same;
    }
    if (counting) return found;
    PyErr_SetString(PyExc_ValueError, "TokenSequence.index(x): x not in the sequence");
    return -1;
}

PyObject* index(PyObject* o, PyObject* args)
{
    PyObject* value;
    Py_ssize_t start = 0, stop = PY_SSIZE_T_MAX;
    if (!PyArg_ParseTuple(args, "O|nn:index", &value, &start, &stop)) return nullptr;
    Py_ssize_t at = find(o, value, start, stop, false);
    return at < 0 ? nullptr : PyLong_FromSsize_t(at);
}

PyObject* count(PyObject* o, PyObject* value)
{
    Py_ssize_t n = find(o, value, 0, PY_SSIZE_T_MAX, true);
    return n < 0 ? nullptr : PyLong_FromSsize_t(n);
}

// The interpreter's own tables, their later members left zero.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
PySequenceMethods sequenceMethods = {length, nullptr, nullptr, item};
// Square brackets use subscript(), which also takes slices; PySequence_GetItem() uses item() from
// the table above.
PyMappingMethods mappingMethods = {length, subscript, nullptr};
PyMethodDef methods[] = {
    {"__reduce__", reduce, METH_NOARGS, nullptr},
    {"index", index, METH_VARARGS,
     "index($self, value, start=0, stop=sys.maxsize, /)\n--\n\nThe first index of value."},
    {"count", count, METH_O, "count($self, value, /)\n--\n\nHow many times value is there."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyTypeObject TokenSequenceType = {PyVarObject_HEAD_INIT(nullptr, 0)};
namespace {
PyTypeObject TokenIteratorType = {PyVarObject_HEAD_INIT(nullptr, 0)};
}
#pragma GCC diagnostic pop

bool readyTokenSequence()
{
    // Skips names already made, so a call after a failure picks up where the last one stopped.
    for (int i = 0; i < KIND_COUNT; ++i)
        if (!kindNames[i] && !(kindNames[i] = PyUnicode_InternFromString(KINDS[i]))) return false;
    PyTypeObject& t = TokenSequenceType;
    if (t.tp_flags & Py_TPFLAGS_READY) return true;
    t.tp_name = "vork_parser.TokenSequence";
    t.tp_basicsize = sizeof(TokenSequenceObject);
    t.tp_dealloc = dealloc;
    t.tp_repr = repr;
    t.tp_as_sequence = &sequenceMethods;
    t.tp_as_mapping = &mappingMethods;
    // A sequence can equal a list, which has no hash, so it offers none either.
    t.tp_hash = PyObject_HashNotImplemented;
    // tp_new stays null, and a static type based directly on object does not inherit one, so
    // Python code cannot create a sequence without items.
    t.tp_flags = Py_TPFLAGS_DEFAULT;
    t.tp_doc =
        "The tokens of a description, from tokens(): a sequence of Token, each\n"
        "made when it is reached (len, indexing, slicing to a list, iteration,\n"
        "equality with a list of the same tokens).";
    t.tp_richcompare = richcompare;
    t.tp_methods = methods;
    t.tp_iter = iterate;
    PyTypeObject& i = TokenIteratorType;
    i.tp_name = "vork_parser._TokenIterator";
    i.tp_basicsize = sizeof(TokenIteratorObject);
    i.tp_dealloc = iteratorDealloc;
    i.tp_flags = Py_TPFLAGS_DEFAULT;
    i.tp_iter = PyObject_SelfIter;
    i.tp_iternext = next;
    i.tp_methods = iteratorMethods;
    // The sequence type is readied last because its READY flag is what the early return tests: if
    // the iterator type fails, the next call tries both again.
    return PyType_Ready(&i) == 0 && PyType_Ready(&t) == 0;
}

CompactTokens::~CompactTokens()
{
    for (CompactToken* block : blocks_) PyMem_RawFree(block);
}

void CompactTokens::add(const std::vector<LexToken>& tokens)
{
    for (const LexToken& t : tokens) {
        // True at 0, 4096, 8192 and so on, when the blocks so far are full.
        if ((size_ & (BLOCK - 1)) == 0) {
            // Reserved first so that push_back() cannot throw once the block is allocated, which
            // would leak it.
            blocks_.reserve(blocks_.size() + 1);
            void* block = PyMem_RawMalloc(BLOCK * sizeof(CompactToken));
            if (!block) throw std::bad_alloc();
            blocks_.push_back(static_cast<CompactToken*>(block));
        }
        CompactToken& c = (*this)[size_++];
        // The end must fit in 56 bits, or it would run into the kind's byte.
        c.set(t.end, static_cast<unsigned>(kindIndex(t.kind)));
        c.endLine = t.endLine;
        c.endColumn = t.endColumn;
    }
}

// Comes after the last add(): a trimmed block has no spare room, yet add() would go on writing
// into it until size_ reaches a multiple of BLOCK.
void CompactTokens::trim()
{
    std::size_t used = size_ & (BLOCK - 1);
    // Zero means that the last block is full or that there is none, so back() below is never asked
    // of an empty vector.
    if (used == 0) return;
    // 5000 tokens leave 904 in the second block, which shrinks to 14464 bytes. If the call fails,
    // the old block stays valid and is kept.
    if (void* less = PyMem_RawRealloc(blocks_.back(), used * sizeof(CompactToken)))
        blocks_.back() = static_cast<CompactToken*>(less);
}

PyObject* tokenSequence(std::unique_ptr<CompactTokens> tokens, PyObject* text)
{
    const std::size_t CHECK_EVERY = 1 << 20;  // tokens between looks for signals
    if (text) {
        // No one else can reach the tokens, so a handler may run meanwhile.
        CodePointOffsets points(text);
        CompactTokens& all = *tokens;
        for (std::size_t i = 0; i < all.size(); ++i) {
            // The first look comes at token 1048575, so shorter texts never pay for it. When a
            // handler raises, tokens frees everything on return.
            if (i % CHECK_EVERY == CHECK_EVERY - 1 && PyErr_CheckSignals() != 0) return nullptr;
            // Rewrites the end in place and keeps the kind. Starts need no conversion, being the
            // ends of the tokens before.
            all[i].set(static_cast<std::uint64_t>(points.at(all[i].end())), all[i].kind());
        }
    }
    PyObject* o = TokenSequenceType.tp_alloc(&TokenSequenceType, 0);
    if (!o) return nullptr;
    TokenSequenceObject* s = self(o);
    // Read before release(), which leaves tokens null. Ownership passes only after the allocation
    // succeeded, so a failure above still frees the tokens.
    s->size = static_cast<Py_ssize_t>(tokens->size());
    s->items = tokens.release();
    return o;
}

PyObject* tokenSequence(const std::vector<LexToken>& tokens, PyObject* text)
{
    std::unique_ptr<CompactTokens> kept;
    try {
        // Owned from the start, so blocks already allocated are freed if add() throws.
        kept.reset(new CompactTokens);
        kept->add(tokens);
        kept->trim();
    } catch (std::bad_alloc&) {
        return PyErr_NoMemory();
    }
    return tokenSequence(std::move(kept), text);
}

}  // namespace py3
