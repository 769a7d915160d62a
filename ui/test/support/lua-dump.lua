-- Loads a SavedVariables file the way the game does (its globals land in a
-- fresh table) and prints that table as one JSON document. Strings are
-- written as hexadecimal bytes and numbers as "%.17g" text, so nothing is
-- lost on the way to the test.
local path = assert(arg[1], "usage: lua5.1 lua-dump.lua FILE")
local chunk = assert(loadfile(path))
local globals = {}
setfenv(chunk, globals)
chunk()

local out = {}
local function put(s) out[#out + 1] = s end

local function hex(s)
  return (s:gsub(".", function(c) return string.format("%02x", c:byte()) end))
end

local function dump(v)
  local kind = type(v)
  if kind == "boolean" then
    put(v and "true" or "false")
  elseif kind == "number" then
    local text
    if v ~= v then text = "nan"
    elseif v == math.huge then text = "inf"
    elseif v == -math.huge then text = "-inf"
    else text = string.format("%.17g", v) end
    put('{"n":"' .. text .. '"}')
  elseif kind == "string" then
    put('{"s":"' .. hex(v) .. '"}')
  elseif kind == "table" then
    put('{"t":[')
    local first = true
    for k, value in pairs(v) do
      if not first then put(",") end
      first = false
      put("[")
      dump(k)
      put(",")
      dump(value)
      put("]")
    end
    put("]}")
  else
    error("cannot dump a " .. kind)
  end
end

dump(globals)
io.write(table.concat(out))
