;;; vork-mode.el --- Major mode for game description files  -*- lexical-binding: t -*-

;; Version: 1.2.0
;; Package-Requires: ((emacs "26.1"))
;; Keywords: languages
;; SPDX-License-Identifier: MIT

;;; Commentary:

;; Colours, comments and indentation for game description files (*.vork),
;; without a server, and the language server vork-ls for eglot.
;;
;; A word is read as the language reads it: from its first letter, dots
;; and digits included, a keyword (in any letter case) only when the whole
;; word is one; after a number a new word starts, so 1and is a number and
;; a keyword.  Comments (# and // to the line's end, /* */) and literals
;; ("...", '.', `...`) come from the syntax table.

;;; Code:

(defgroup vork nil
  "Game description files."
  :group 'languages)

(defcustom vork-indent-offset 4
  "Columns of indent for each level of braces."
  :type 'integer
  :safe #'integerp)

(defface vork-number-face '((t :inherit font-lock-constant-face))
  "Face for numbers.")

(defface vork-operator-face '((t :inherit font-lock-builtin-face))
  "Face for operators: = != < > <= >= =~ ~ | and a lone dot.")

(defface vork-name-face '((t :inherit default))
  "Face for keys and bare values (none of its own: it keeps the dots of a
name from being coloured as operators).")

(defface vork-punctuation-face '((t :inherit default))
  "Face for braces and parentheses.")

(defconst vork-keywords
  '("header" "installer" "game" "gamenote" "run" "volumename" "exe_name" "if"
    "and" "or" "not" "contains")
  "The language's keywords but for true and false.")

(defvar vork-mode-syntax-table
  (let ((table (make-syntax-table)))
    ;; "#" and "//" open a comment (style b) that the line feed closes;
    ;; "/*" opens one (style a) that "*/" closes.
    (modify-syntax-entry ?# "< b" table)
    (modify-syntax-entry ?/ ". 124b" table)
    (modify-syntax-entry ?* ". 23" table)
    (modify-syntax-entry ?\n "> b" table)
    (modify-syntax-entry ?\r "-" table)
    (modify-syntax-entry ?\" "\"" table)
    (modify-syntax-entry ?' "\"" table)
    (modify-syntax-entry ?` "\"" table)
    (modify-syntax-entry ?\\ "\\" table)
    (modify-syntax-entry ?_ "_" table)
    (modify-syntax-entry ?. "." table)
    (dolist (c '(?= ?! ?< ?> ?~ ?| ?-))
      (modify-syntax-entry c "." table))
    (modify-syntax-entry ?{ "(}" table)
    (modify-syntax-entry ?} "){" table)
    (modify-syntax-entry ?\( "()" table)
    (modify-syntax-entry ?\) ")(" table)
    table)
  "Syntax table of `vork-mode'.")

(defun vork--in-code-p (position)
  "Whether POSITION is outside comments and literals."
  (let ((state (save-excursion (syntax-ppss position))))
    (not (or (nth 3 state) (nth 4 state)))))

(defun vork--fontified-code-p (position)
  "Whether POSITION is outside comments and literals, as the syntactic
pass of font-lock, done before the keywords, has coloured them: far
quicker than parsing to it on a long line."
  (let ((face (get-text-property position 'face)))
    (not (memq face '(font-lock-comment-face font-lock-comment-delimiter-face
                      font-lock-string-face font-lock-doc-face)))))

(defun vork--token-start-p (position)
  "Whether a word or number may start at POSITION: outside comments and
literals, and not inside a name (a run of word characters starts a name
when its first is a letter or _, else it is a number and what follows
the number starts anew)."
  (and (vork--fontified-code-p position)
       (save-excursion
         (save-match-data  ; the callers' match is theirs
           (goto-char position)
           (skip-chars-backward "A-Za-z0-9_.")
           ;; The run read as the lexer reads it, up to POSITION: a name
           ;; runs on over it, a number ends where its digits do, a dot
           ;; stands alone.
           (let ((at (point)))
             (while (< at position)
               (goto-char at)
               (setq at (cond ((looking-at "[A-Za-z_]") (point-max))
                              ((looking-at "[0-9]+\\(?:\\.[0-9]+\\)?") (match-end 0))
                              (t (1+ at)))))
             (= at position))))))

(defun vork--match-word (limit)
  "Find the next word before LIMIT, as the language reads it.  Sets match
data 1 for a keyword, 2 for true or false, 3 for a name."
  (let ((case-fold-search t) found)
    (while (and (not found) (re-search-forward "[a-z_][a-z0-9_.]*" limit t))
      (let ((start (match-beginning 0)) (end (match-end 0)))
        (when (vork--token-start-p start)
          (let ((word (downcase (buffer-substring-no-properties start end))))
            (set-match-data
             (cond ((member word vork-keywords) (list start end start end))
                   ((member word '("true" "false")) (list start end nil nil start end))
                   (t (list start end nil nil nil nil start end))))
            (goto-char end)
            (setq found t)))))
    found))

(defun vork--match-number (limit)
  "Find the next number before LIMIT that is no part of a name."
  (let (found)
    (while (and (not found) (re-search-forward "-?[0-9]+\\(?:\\.[0-9]+\\)?" limit t))
      (let ((start (match-beginning 0)))
        (when (if (eq (char-after start) ?-)
                  (vork--fontified-code-p start)
                (vork--token-start-p start))
          (setq found t))))
    found))

(defvar vork-font-lock-keywords
  `((vork--match-word (1 font-lock-keyword-face nil t)
                      (2 font-lock-constant-face nil t)
                      (3 'vork-name-face nil t))
    (vork--match-number (0 'vork-number-face))
    ("=~\\|!=\\|<=\\|>=\\|[=<>~|.]" (0 'vork-operator-face))
    ("[{}()]" (0 'vork-punctuation-face)))
  "What `vork-mode' colours beyond comments and literals.")

(defun vork-indent-line ()
  "Indent the line by the braces and parentheses open at its start; one
that closes first stands at the level it closes.  A line that starts
inside a quoted text or a /* */ comment is that text's own, and is left
as it is: blanks there would change the value."
  (interactive)
  (let ((state (save-excursion (syntax-ppss (line-beginning-position)))))
    (if (or (nth 3 state) (nth 4 state))
        'noindent
      (let* ((depth (car state))
             (closing (save-excursion
                        (back-to-indentation)
                        (and (looking-at "[})]")
                             (vork--in-code-p (point)))))
             (column (* vork-indent-offset (max 0 (- depth (if closing 1 0)))))
             (offset (- (current-column) (current-indentation))))
        ;; An indent of tabs is written again in blanks, even at the column.
        (save-excursion
          (beginning-of-line)
          (when (looking-at "[ ]*\t[ \t]*")
            (delete-region (match-beginning 0) (match-end 0))))
        (indent-line-to column)
        (when (> offset 0)
          (move-to-column (+ column offset)))))))

;;;###autoload
(define-derived-mode vork-mode prog-mode "Vork"
  "Major mode for game description files."
  :syntax-table vork-mode-syntax-table
  (setq-local comment-start "# ")
  (setq-local comment-end "")
  (setq-local comment-start-skip "\\(?:#\\|//+\\|/\\*+\\)\\s-*")
  ;; Said outright: the one Emacs would make of the syntax table (a
  ;; comment end by its class) has font-lock look back to the line's start
  ;; after each comment, which a long line of them makes quadratic.
  (setq-local comment-end-skip "[ \t]*\\(?:\\*+/\\|\n\\)")
  (setq-local indent-line-function #'vork-indent-line)
  ;; A closing brace, typed, goes to its block's level at once.
  (setq-local electric-indent-chars (cons ?} electric-indent-chars))
  (setq-local indent-tabs-mode nil)
  (setq-local font-lock-defaults '(vork-font-lock-keywords nil t)))

;;;###autoload
(add-to-list 'auto-mode-alist '("\\.vork\\'" . vork-mode))

;;;###autoload
(with-eval-after-load 'eglot
  (add-to-list 'eglot-server-programs '(vork-mode . ("vork-ls"))))

(provide 'vork-mode)

;;; vork-mode.el ends here
