-- A Neovim session with vork-ls, as a user has it: open a file, wait for the
-- diagnostics, apply the first quick fix, ask for the outline.  What it saw
-- goes to $VORK_OUT as lines of JSON; any failure ends it with status 1.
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
  for _, d in ipairs(vim.diagnostic.get(buf)) do
    local code = d.code or (d.user_data and d.user_data.lsp and d.user_data.lsp.code)
    say({diagnostic = {lnum = d.lnum, col = d.col, end_col = d.end_col, code = code,
                       severity = d.severity, message = d.message}})
  end
  local d = vim.diagnostic.get(buf)[1]
  local params = {
    textDocument = {uri = vim.uri_from_bufnr(buf)},
    range = {start = {line = d.lnum, character = d.col},
             ["end"] = {line = d.end_lnum, character = d.end_col}},
    context = {diagnostics = {}},
  }
  local replies = vim.lsp.buf_request_sync(buf, "textDocument/codeAction", params, 10000)
  local action
  for _, reply in pairs(replies or {}) do
    for _, a in ipairs(reply.result or {}) do action = action or a end
  end
  if not action then return fail("no quick fix") end
  say({action = action.title})
  vim.lsp.util.apply_workspace_edit(action.edit, "utf-16")
  say({line = vim.api.nvim_buf_get_lines(buf, d.lnum, d.lnum + 1, false)[1]})
  if not vim.wait(20000, function() return #vim.diagnostic.get(buf) == 0 end, 50) then
    return fail("the fix left diagnostics")
  end
  say({diagnostics_after_fix = #vim.diagnostic.get(buf)})
  local symbols = vim.lsp.buf_request_sync(buf, "textDocument/documentSymbol",
                                           {textDocument = {uri = vim.uri_from_bufnr(buf)}},
                                           10000)
  for _, reply in pairs(symbols or {}) do
    for _, s in ipairs(reply.result or {}) do
      local children = {}
      for _, c in ipairs(s.children or {}) do table.insert(children, c.name) end
      say({symbol = s.name, children = children})
    end
  end
end)
if not ok then fail(tostring(err)) end
out:close()
vim.cmd("qall!")
