" Game description files: comments, and folds by braces.
if exists("b:did_ftplugin")
  finish
endif
let b:did_ftplugin = 1

setlocal commentstring=#\ %s
setlocal comments=:#,://,s1:/*,mb:*,ex:*/
setlocal foldmethod=syntax
setlocal foldlevel=99
setlocal expandtab shiftwidth=4 softtabstop=4

let b:undo_ftplugin = "setlocal commentstring< comments< foldmethod< foldlevel< expandtab< shiftwidth< softtabstop<"
