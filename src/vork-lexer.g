// Lexer of the description language.
//
// Token numbers follow declaration order: the keywords of the tokens section
// take 4 to 17, then every rule below in the order written, 18 to 42.  Keep
// that order: the parser and every message depend on it.

header "pre_include_hpp" {
#include "window_scanner.hpp"
}

options {
    language = "Cpp";
}

// The scanner base reads from a window of bytes (window_scanner.hpp).
class VORKLexer extends Lexer("WindowScanner");

options {
    k = 3;
    exportVocab = VORK;
    charVocabulary = '\3'..'\377';
    caseSensitive = false;
    caseSensitiveLiterals = false;
    testLiterals = false;
}

tokens {
    "header";
    "installer";
    "game";
    "if";
    "gamenote";
    "and";
    "or";
    "not";
    "true";
    "false";
    "contains";
    "run";
    "volumename";
    "exe_name";
}

// A run of blanks is skipped in one pass.  A CR ends no line: a linter is
// told of each one that no LF follows (noteCarriageReturn), here, in
// comments and in literals.
WS_
    :   (   options { greedy = true; }
        :   ' '
        |   '\t'
        |   '\r' { noteCarriageReturn(); }
        |   '\n' { newline(); }
        )+
        { $setType(antlr::Token::SKIP); }
    ;

// A linter is told of each comment (noteComment), and of each escape.
SL_COMMENT
    :   "//" ( c:~'\n' { if (c == '\r') noteCarriageReturn(); } )* '\n'
        { newline(); noteComment(); $setType(antlr::Token::SKIP); }
    ;

SH_COMMENT
    :   '#' ( c:~'\n' { if (c == '\r') noteCarriageReturn(); } )* '\n'
        { newline(); noteComment(); $setType(antlr::Token::SKIP); }
    ;

// Comments do not nest: the first "*/" closes.  A '*' is part of the body
// when two more characters follow and the next is not '/'.
ML_COMMENT
    :   "/*"
        (   options { generateAmbigWarnings = false; }
        :   { LA(2) != '/' }? '*'
        |   '\n' { newline(); }
        |   c:~('*' | '\n') { if (c == '\r') noteCarriageReturn(); }
        )*
        "*/"
        { noteComment(); $setType(antlr::Token::SKIP); }
    ;

LBRACE  : '(' ;
RBRACE  : ')' ;
LCURLY  : '{' ;
RCURLY  : '}' ;
TILDA   : '~' ;
BOR     : '|' ;
DOT     : '.' ;
LT_     : '<' ;
GT      : '>' ;
LE      : "<=" ;
GE      : ">=" ;
EQ      : "=" ;
REGEX   : "=~" ;
NE_COMP : "!=" ;

protected
DIGIT
    :   '0'..'9'
    ;

// A point right after the integer digits always belongs to the number.
NUMBER
    :   ('-')? (DIGIT)+
        ( DOT (DIGIT)+ )?
    ;

ID
    options {
        testLiterals = true;
        paraphrase = "an identifier";
    }
    :   ('_' | 'a'..'z') ('_' | 'a'..'z' | '0'..'9' | '.')*
    ;

// The backslash is dropped; the characters after it stay as written.
protected
ESC
    options {
        paraphrase = "escape sequence";
    }
    :   { noteEscape(); }
        '\\'!
        (   'n'
        |   'r'
        |   't'
        |   'b'
        |   'f'
        |   '"'
        |   '\''
        |   '\\'
        |   ('0'..'3')
            (   options { warnWhenFollowAmbig = false; }
            :   DIGIT
                (   options { warnWhenFollowAmbig = false; }
                :   DIGIT
                )?
            )?
        |   ('4'..'7')
            (   options { warnWhenFollowAmbig = false; }
            :   DIGIT
            )?
        )
        { noteEscapeEnd(); }
    ;

// A line feed inside a literal stays in its text and still advances the line.
CHAR_LITERAL
    options {
        paraphrase = "a character literal";
    }
    :   '\''!
        ( ESC | c:~('\'' | '\\') { if (c == '\n') newline(); else if (c == '\r') noteCarriageReturn(); } )
        '\''!
    ;

STRING_LITERAL
    options {
        paraphrase = "a string literal";
    }
    :   '"'!
        ( ESC | c:~('"' | '\\') { if (c == '\n') newline(); else if (c == '\r') noteCarriageReturn(); } )*
        '"'!
    ;

EXPANSION_LITERAL
    options {
        paraphrase = "a shell expansion";
    }
    :   '`'!
        ( ESC | c:~('`' | '\\') { if (c == '\n') newline(); else if (c == '\r') noteCarriageReturn(); } )*
        '`'!
    ;
