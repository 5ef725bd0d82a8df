-- A song as a user makes one: a MIDI track with each Orvane build, a factory preset chosen by
-- name, two controls turned by hand, saved. Then the song reopened: both builds must come back
-- with the edits and the preset's name.
--
-- usage: ardour7-lua session.lua SCRIPT_DIR SESSION_DIR save|reopen
dofile (arg[1] .. "/orvane.lua")
local dir, step = arg[2], arg[3]
orvane.startEngine ()

local function trackName (format) return "Orvane " .. format.name end

if step == "save" then
	if not create_session (dir, "song", 48000) then orvane.fail ("could not create " .. dir) end
	for _, format in ipairs (orvane.formats) do
		local info = orvane.pluginInfo (format.type)
		if not info then orvane.fail (format.name .. " is not listed") end

		local tracks = Session:new_midi_track (ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1),
			ARDOUR.ChanCount (ARDOUR.DataType ("audio"), 2), true, ARDOUR.PluginInfo (), nil, nil, 1,
			trackName (format), ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
		local track = tracks:front ()
		local proc = ARDOUR.LuaAPI.new_plugin (Session, info.unique_id, format.type, "")
		if proc:isnil () then orvane.fail (format.name .. " did not load") end
		track:add_processor_by_index (proc, 0, nil, true)
		orvane.settle ()

		local insert = proc:to_insert ()
		local plugin = insert:plugin (0)
		local preset = plugin:preset_by_label (orvane.presetName)
		if not preset then orvane.fail (format.name .. " has no preset " .. orvane.presetName) end
		orvane.check (plugin:load_preset (preset), format.name .. " loads " .. orvane.presetName)
		orvane.settle ()

		orvane.setPlain (format, insert, "cutoff", orvane.editedCutoffHz)
		orvane.setPlain (format, insert, "rmix", orvane.editedReverbMix)
		orvane.settle ()
		print (string.format ("%s before saving: cutoff %.1f Hz, reverb mix %.3f", format.name,
			orvane.plainValue (format, insert, "cutoff"), orvane.plainValue (format, insert, "rmix")))
	end
	Session:save_state ("", false, false, false, false, false)
	close_session ()
	os.exit (0)
end

if not load_session (dir, "song") then orvane.fail ("could not reopen " .. dir) end
orvane.settle ()
local failed = false
for _, format in ipairs (orvane.formats) do
	local _, insert = orvane.trackInsert (trackName (format))
	local cutoff = orvane.plainValue (format, insert, "cutoff")
	local mix = orvane.plainValue (format, insert, "rmix")
	local preset = insert:plugin (0):last_preset ()
	local line = string.format ("%s reopened: cutoff %.1f Hz, reverb mix %.3f, preset \"%s\"",
		format.name, cutoff, mix, preset.label)
	local ok = preset.label == orvane.presetName
	if format.name == "VST3" then
		ok = ok and math.abs (cutoff - orvane.editedCutoffHz) < 2 and math.abs (mix - orvane.editedReverbMix) < 0.002
	else
		-- Ardour 7.3 shows an LV2 property's value only once it has set it itself; the values
		-- the plug-in reports do not reach its controls. run.sh compares the plug-in's own
		-- state, saved again below, with the one saved before instead.
		line = line .. " (the values as Ardour shows them)"
	end
	print ((ok and "ok   " or "FAIL ") .. line)
	failed = failed or not ok
end
Session:save_state ("", false, false, false, false, false)
close_session ()
os.exit (failed and 1 or 0)
