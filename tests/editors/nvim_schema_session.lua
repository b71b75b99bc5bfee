-- A Neovim session with vork-ls on a file that names a schema: the schema's
-- warnings, completion of the keys it lists, hover on a key, and the rename
-- it offers.  What it saw goes to $VORK_OUT as lines of JSON; any failure
-- ends it with status 1.
local out = assert(io.open(os.getenv("VORK_OUT"), "w"))
local function say(t) out:write(vim.fn.json_encode(t) .. "\n") out:flush() end
local function fail(why) say({error = why}) out:close() vim.cmd("cquit 1") end

local ok, err = pcall(function()
  vim.cmd("edit " .. vim.fn.fnameescape(os.getenv("VORK_FILE")))
  local buf = vim.api.nvim_get_current_buf()
  local id = vim.lsp.start_client({
    name = "vork-ls",
    cmd = {os.getenv("VORK_PYTHON"), os.getenv("VORK_LS")},
    root_dir = vim.fn.fnamemodify(os.getenv("VORK_FILE"), ":h"),
  })
  if not id then return fail("the client did not start") end
  vim.lsp.buf_attach_client(buf, id)
  if not vim.wait(20000, function() return #vim.diagnostic.get(buf) > 0 end, 50) then
    return fail("no diagnostics")
  end
  local uri = vim.uri_from_bufnr(buf)
  for _, d in ipairs(vim.diagnostic.get(buf)) do
    say({diagnostic = {lnum = d.lnum, col = d.col, message = d.message}})
  end
  local function ask(method, params)
    local found = {}
    for _, reply in pairs(vim.lsp.buf_request_sync(buf, method, params, 10000) or {}) do
      table.insert(found, reply.result)
    end
    return found[1]
  end
  -- $VORK_AT is "line,character" (0-based) where a key is being typed.
  local line, character = os.getenv("VORK_AT"):match("(%d+),(%d+)")
  local items = ask("textDocument/completion", {textDocument = {uri = uri},
      position = {line = tonumber(line), character = tonumber(character)}}) or {}
  local labels = {}
  for _, i in ipairs(items.items or items) do table.insert(labels, i.label) end
  say({completion = labels})
  local d = vim.diagnostic.get(buf)[1]
  local hover = ask("textDocument/hover", {textDocument = {uri = uri},
      position = {line = d.lnum, character = d.col}})
  say({hover = hover and hover.contents.value or vim.NIL})
  local actions = ask("textDocument/codeAction", {textDocument = {uri = uri},
      range = {start = {line = d.lnum, character = d.col},
               ["end"] = {line = d.end_lnum, character = d.end_col}},
      context = {diagnostics = {}}}) or {}
  for _, a in ipairs(actions) do
    if a.title:match("^Rename") then
      say({action = a.title})
      vim.lsp.util.apply_workspace_edit(a.edit, "utf-16")
      say({line = vim.api.nvim_buf_get_lines(buf, d.lnum, d.lnum + 1, false)[1]})
    end
  end
end)
if not ok then fail(tostring(err)) end
out:close()
vim.cmd("qall!")
