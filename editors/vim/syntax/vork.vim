" Vim syntax file for game description files, without a server.
" Every word is matched from its first letter as the language reads it: a
" keyword (in any letter case) only when the whole word is one, so that
" x.if and if1 are names while 1and is a number and a keyword.
if exists("b:current_syntax")
  finish
endif

let s:cpo_save = &cpo
set cpo&vim

syntax case ignore

" A name, then the words that are keywords (defined later: they win where
" both start).
syntax match vorkIdentifier "\c[a-z_][a-z0-9_.]*"
syntax match vorkNumber "-\=\d\+\%(\.\d\+\)\="
syntax match vorkKeyword "\c\%(header\|installer\|game\|gamenote\|run\|volumename\|exe_name\)\%([a-z0-9_.]\)\@!"
syntax match vorkConditional "\c\%(if\)\%([a-z0-9_.]\)\@!"
syntax match vorkWordOperator "\c\%(and\|or\|not\|contains\)\%([a-z0-9_.]\)\@!"
syntax match vorkBoolean "\c\%(true\|false\)\%([a-z0-9_.]\)\@!"
syntax match vorkOperator "=\~\|!=\|<=\|>=\|[=<>~|.]"
syntax match vorkParen "[()]"

" A block folds; what it holds is matched as at the top.  A brace that
" closes nothing is a brace all the same.
syntax match vorkBrace "}"
syntax region vorkBlock matchgroup=vorkBrace start="{" end="}" transparent contains=TOP fold

syntax match vorkEscape contained "\\\%([0-3]\d\{0,2}\|[4-7]\d\=\|.\)"
syntax region vorkString start=+"+ skip=+\\\\\|\\"+ end=+"+ contains=vorkEscape
syntax region vorkChar start=+'+ skip=+\\\\\|\\'+ end=+'+ contains=vorkEscape
syntax region vorkExpansion start=+`+ skip=+\\\\\|\\`+ end=+`+ contains=vorkEscape

syntax match vorkDirective contained "\cvork-check[ \t]*:.*"
syntax match vorkComment "#.*$" contains=vorkDirective
syntax match vorkComment "//.*$" contains=vorkDirective
syntax region vorkComment start="/\*" end="\*/" keepend contains=vorkDirective fold

syntax sync minlines=200

highlight default link vorkIdentifier Identifier
highlight default link vorkNumber Number
highlight default link vorkKeyword Keyword
highlight default link vorkConditional Conditional
highlight default link vorkWordOperator Keyword
highlight default link vorkBoolean Boolean
highlight default link vorkOperator Operator
highlight default link vorkParen Delimiter
highlight default link vorkBrace Delimiter
highlight default link vorkEscape SpecialChar
highlight default link vorkString String
highlight default link vorkChar Character
highlight default link vorkExpansion String
highlight default link vorkDirective SpecialComment
highlight default link vorkComment Comment

let b:current_syntax = "vork"

let &cpo = s:cpo_save
unlet s:cpo_save
