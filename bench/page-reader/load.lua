-- Loads a SavedVariables file as the game does: compile it, run it into a fresh table of globals.
local chunk = assert(loadfile(assert(arg[1])))
setfenv(chunk, {})
chunk()
