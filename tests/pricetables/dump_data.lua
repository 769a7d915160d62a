-- Loads an addon data file the way the game would and prints the
-- BrokerlyData table it builds, one value per line, keys sorted:
--   path = value   (strings quoted with %q, numbers as integers)
-- Usage: lua5.1 dump_data.lua Brokerly_Data.lua

local chunk, err = loadfile(arg[1])
if not chunk then
  io.stderr:write("load error: ", err, "\n")
  os.exit(2)
end
local env = {}
setfenv(chunk, env)
local ok, run_err = pcall(chunk)
if not ok then
  io.stderr:write("run error: ", tostring(run_err), "\n")
  os.exit(3)
end

-- Anything but BrokerlyData left in the environment is a fault of the file.
for name in pairs(env) do
  if name ~= "BrokerlyData" then
    io.stderr:write("unexpected global: ", tostring(name), "\n")
    os.exit(4)
  end
end

local function key_text(k)
  if type(k) == "number" then return "[" .. string.format("%d", k) .. "]" end
  return string.format("[%q]", k)
end

local function dump(prefix, value)
  if type(value) == "table" then
    local keys = {}
    for k in pairs(value) do keys[#keys + 1] = k end
    table.sort(keys, function(a, b)
      if type(a) == type(b) then return a < b end
      return type(a) == "number"
    end)
    if #keys == 0 then print(prefix .. " = {}") end
    for _, k in ipairs(keys) do dump(prefix .. key_text(k), value[k]) end
  elseif type(value) == "number" then
    print(prefix .. " = " .. string.format("%.0f", value))
  elseif type(value) == "string" then
    print(prefix .. " = " .. (string.format("%q", value):gsub("\\\n", "\\n")))
  else
    print(prefix .. " = " .. tostring(value))
  end
end

dump("BrokerlyData", env.BrokerlyData)
