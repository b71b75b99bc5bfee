" Game description files.
autocmd BufRead,BufNewFile *.vork setfiletype vork
