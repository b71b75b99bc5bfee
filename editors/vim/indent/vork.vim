" Game description files: indent by braces, as vork-fmt lays them out.  A
" line that starts inside a quoted text or a /* */ comment is that text's
" own and keeps its blanks: they would change the value.
if exists("b:did_indent")
  finish
endif
let b:did_indent = 1

setlocal indentexpr=VorkIndent(v:lnum)
setlocal indentkeys=0{,0},0),!^F,o,O
setlocal nolisp nosmartindent nocindent autoindent

let b:undo_indent = "setlocal indentexpr< indentkeys< lisp< smartindent< cindent< autoindent<"

if exists("*VorkIndent")
  finish
endif

" Whether the character at (lnum, col) is inside a literal or a comment.
function! s:InText(lnum, col)
  return synIDattr(synID(a:lnum, a:col, 1), "name") =~# '\vvork(String|Char|Expansion|Comment|Escape|Directive)'
endfunction

" The braces a line opens, less those it closes, outside literals and
" comments; closing ones before any opening one at its start not counted.
function! s:Opened(lnum)
  let line = getline(a:lnum)
  let opened = 0
  let col = 0
  while 1
    let col = match(line, '[{}()]', col)
    if col < 0
      break
    endif
    if !s:InText(a:lnum, col + 1)
      let opened += line[col] =~# '[{(]' ? 1 : -1
    endif
    let col += 1
  endwhile
  return opened
endfunction

function! VorkIndent(lnum)
  let first = matchstr(getline(a:lnum), '^\s*\zs\S\{,2}')
  " Inside a literal or a /* */ comment that began on a line before: as it is.
  if a:lnum > 1 && s:InText(a:lnum, 1) && first !~# '\v^(#|//|/\*)'
    return -1
  endif
  let prev = prevnonblank(a:lnum - 1)
  while prev > 0 && s:InText(prev, 1) && matchstr(getline(prev), '^\s*\zs\S\{,2}') !~# '\v^(#|//|/\*)'
    let prev = prevnonblank(prev - 1)  " the line a literal of several lines began on
  endwhile
  if prev == 0
    return 0
  endif
  " The level of the line before, and the braces it left open.
  let level = indent(prev) / shiftwidth()
  let prevfirst = getline(prev)[match(getline(prev), '\S')]
  if prevfirst =~# '[})]' && !s:InText(prev, match(getline(prev), '\S') + 1)
    let level += 1  " it stood a level out, at the block it closed
  endif
  let level += s:Opened(prev)
  let col = match(getline(a:lnum), '\S')
  if col >= 0 && getline(a:lnum)[col] =~# '[})]' && !s:InText(a:lnum, col + 1)
    let level -= 1
  endif
  return max([level, 0]) * shiftwidth()
endfunction
