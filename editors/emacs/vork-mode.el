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

;; The faces the syntactic pass of font-lock gives comments and literals,
;; which it does before the keywords: what has one of them is not code.
(defconst vork--literal-faces
  '(font-lock-comment-face font-lock-comment-delimiter-face font-lock-string-face
    font-lock-doc-face))

(defconst vork--word-faces
  (let ((table (make-hash-table :test 'equal)))
    (dolist (k vork-keywords) (puthash k 'font-lock-keyword-face table))
    (dolist (k '("true" "false")) (puthash k 'font-lock-constant-face table))
    table)
  "The face of each word that is not a name, by its lower case.")

(defun vork--colour-code (limit)
  "Colour the words, numbers, operators and braces from point to LIMIT
outside comments and literals, read as the lexer reads them: a name is a
letter or _ and what follows of letters, digits, _ and dots; a run that
starts with a digit is a number up to its digits' end, and what follows
starts anew.  One pass that colours as it reads (far quicker than a
matcher a kind, on a long line above all); returns nil, so font-lock
looks for nothing more."
  (let ((case-fold-search nil))
    ;; A run of name characters going on from before point is read from
    ;; its start.
    (skip-chars-backward "A-Za-z0-9_.")
    (while (< (point) limit)
      (let ((stop (next-single-property-change (point) 'face nil limit)))
        (if (memq (get-text-property (point) 'face) vork--literal-faces)
            (goto-char stop)
          (while (progn (skip-chars-forward " \t\r\n" stop) (< (point) stop))
            (let ((start (point)))
              (cond ((looking-at "[A-Za-z_][A-Za-z0-9_.]*")
                     (put-text-property
                      start (match-end 0) 'face
                      (gethash (downcase (match-string-no-properties 0)) vork--word-faces
                               'vork-name-face)))
                    ((looking-at "-?[0-9]+\\(?:\\.[0-9]+\\)?")
                     (put-text-property start (match-end 0) 'face 'vork-number-face))
                    ((looking-at "=~\\|!=\\|<=\\|>=\\|[=<>~|.]")
                     (put-text-property start (match-end 0) 'face 'vork-operator-face))
                    ((looking-at "[{}()]")
                     (put-text-property start (match-end 0) 'face 'vork-punctuation-face))
                    (t (goto-char (1+ start)) (set-match-data (list (point) (point)))))
              (goto-char (max (match-end 0) (1+ start))))))
        (when (< (point) stop) (goto-char stop)))))
  nil)

(defvar vork-font-lock-keywords
  '((vork--colour-code))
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
