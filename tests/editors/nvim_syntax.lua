-- The syntax group at the first byte of each token, for the differential
-- against tokens(): reads VORK_IN ({files: [{path, tokens: [[line, col,
-- family], ...]}]}, lines from 1, columns in bytes from 1) and writes to
-- VORK_OUT one line for each token whose group is not of its family, then
-- a summary line.
local families = {
  comment = {vorkComment = true, vorkDirective = true},
  string = {vorkString = true, vorkChar = true, vorkExpansion = true, vorkEscape = true},
  keyword = {vorkKeyword = true, vorkConditional = true, vorkWordOperator = true,
             vorkBoolean = true},
  number = {vorkNumber = true},
  operator = {vorkOperator = true},
  punctuation = {vorkParen = true, vorkBrace = true},
  none = {vorkIdentifier = true},
}
local input = vim.fn.json_decode(table.concat(vim.fn.readfile(os.getenv("VORK_IN")), "\n"))
local out = {}
local compared, wrong = 0, 0
vim.o.synmaxcol = 0
vim.o.redrawtime = 100000
for _, file in ipairs(input.files) do
  vim.cmd("silent edit! ++bin " .. vim.fn.fnameescape(file.path))
  vim.cmd("setlocal filetype=vork")
  vim.cmd("syntax sync fromstart")
  -- synID() reads the state a redraw leaves: without one it is that of
  -- the syntax before the sync changed.
  vim.cmd("redraw!")
  for _, t in ipairs(file.tokens) do
    local line, col, family = t[1], t[2], t[3]
    local group = vim.fn.synIDattr(vim.fn.synID(line, col, 1), "name")
    compared = compared + 1
    if not families[family][group] then
      wrong = wrong + 1
      if wrong <= 30 then
        table.insert(out, string.format("%s:%d:%d: wanted %s, got %s", file.path, line, col,
                                        family, group == "" and "no group" or group))
      end
    end
  end
  vim.cmd("silent bwipeout!")
end
table.insert(out, string.format("%d files, %d tokens compared, %d disagreements",
                                #input.files, compared, wrong))
vim.fn.writefile(out, os.getenv("VORK_OUT"))
vim.cmd("qall!")
