;;; An Emacs session with vork-ls through eglot: open a file, wait for the
;;; diagnostics that flymake shows, print them, one a line, to standard output.
(dolist (dir (file-expand-wildcards "/usr/share/emacs/site-lisp/elpa/*"))
  (add-to-list 'load-path dir))  ; Debian's elpa-eglot and what it needs
(require 'eglot)
(require 'flymake)
(define-derived-mode vork-mode prog-mode "Vork")
(add-to-list 'eglot-server-programs
             `(vork-mode . (,(getenv "VORK_PYTHON") ,(getenv "VORK_LS"))))
(setq eglot-sync-connect 10)
(setq project-find-functions  ; the file's folder is its project
      (list (lambda (dir) (cons 'transient (file-name-directory (getenv "VORK_FILE"))))))
(find-file (getenv "VORK_FILE"))
(vork-mode)
(apply #'eglot (eglot--guess-contact))
(let ((deadline (+ (float-time) 30)))
  (while (and (< (float-time) deadline) (null (flymake-diagnostics)))
    (accept-process-output nil 0.1)
    (when (fboundp 'flymake-start) (flymake-start))))
(let ((found (flymake-diagnostics)))
  (unless found (princ "no diagnostics\n") (kill-emacs 1))
  (dolist (d found)
    (save-excursion
      (goto-char (flymake-diagnostic-beg d))
      (princ (format "%d:%d %s %s\n" (line-number-at-pos) (current-column)
                     (flymake-diagnostic-type d) (flymake-diagnostic-text d))))))
(kill-emacs 0)
