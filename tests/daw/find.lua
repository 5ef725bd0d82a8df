-- Prints "found VST3" / "found LV2" for each Orvane build Ardour lists. Ardour's headless tool
-- reads only its plug-in cache: a VST3 it has not scanned yet is noted, not listed.
dofile (arg[1] .. "/orvane.lua")
orvane.startEngine ()
local s = create_session (arg[2], "find", 48000)
if not s then orvane.fail ("could not create a session in " .. arg[2]) end
for _, f in ipairs (orvane.formats) do
	if orvane.pluginInfo (f.type) then print ("found " .. f.name) end
end
close_session ()
