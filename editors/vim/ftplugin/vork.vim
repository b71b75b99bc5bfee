" Game description files: comments, and folds by braces.
if exists("b:did_ftplugin")
  finish
endif
let b:did_ftplugin = 1

setlocal commentstring=#\ %s
setlocal comments=:#,://,s1:/*,mb:*,ex:*/
" Folds by braces from the syntax, which Vim works out again at every
" change: a large file folds by indent instead, and typing stays quick.
if line2byte(line('$') + 1) < 262144
  setlocal foldmethod=syntax
else
  setlocal foldmethod=indent
endif
setlocal foldlevel=99
setlocal expandtab shiftwidth=4 softtabstop=4

let b:undo_ftplugin = "setlocal commentstring< comments< foldmethod< foldlevel< expandtab< shiftwidth< softtabstop<"
