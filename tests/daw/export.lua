-- The song the DAW check exports: one MIDI track playing a held A minor chord twice (the check's
-- own chord player on the track, orvane_chord.lua) into Orvane with a factory preset, and an
-- automation lane on Cutoff: the preset's 1300 Hz through the first chord, then 250 Hz held and
-- 8 kHz held during the second.
--
-- usage: ardour7-lua export.lua SCRIPT_DIR SESSION_DIR VST3|LV2
dofile (arg[1] .. "/orvane.lua")
local dir, formatName = arg[2], arg[3]
local format = nil
for _, f in ipairs (orvane.formats) do
	if f.name == formatName then format = f end
end
if not format then orvane.fail ("unknown format " .. tostring (formatName)) end

orvane.startEngine ()
if not create_session (dir, "render", 48000) then orvane.fail ("could not create " .. dir) end
local info = orvane.pluginInfo (format.type)
if not info then orvane.fail (format.name .. " is not listed") end

local tracks = Session:new_midi_track (ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1),
	ARDOUR.ChanCount (ARDOUR.DataType ("audio"), 2), true, ARDOUR.PluginInfo (), nil, nil, 1,
	"Chord", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
local track = tracks:front ()

local synth = ARDOUR.LuaAPI.new_plugin (Session, info.unique_id, format.type, "")
if synth:isnil () then orvane.fail (format.name .. " did not load") end
track:add_processor_by_index (synth, 0, nil, true)
local player = ARDOUR.LuaAPI.new_luaproc (Session, "Orvane Check Chord")
if player:isnil () then orvane.fail ("the chord player script was not found") end
track:add_processor_by_index (player, 0, nil, true)
orvane.settle ()

local insert = synth:to_insert ()
local preset = insert:plugin (0):preset_by_label (orvane.presetName)
if not preset then orvane.fail (format.name .. " has no preset " .. orvane.presetName) end
insert:plugin (0):load_preset (preset)
orvane.settle ()

local row = orvane.rows.cutoff
local ac = orvane.control (format, insert, row)
local rate = Session:nominal_sample_rate ()
local function at (seconds) return Temporal.timepos_t (math.floor (seconds * rate + 0.5)) end
local list = ac:alist ()
for _, point in ipairs ({ { 0.0, 1300 }, { 4.0, 1300 }, { 4.1, 250 }, { 6.0, 250 }, { 6.1, 8000 }, { 10.0, 8000 } }) do
	list:add (at (point[1]), orvane.toControl (format, row, point[2]), false, true)
end
ac:set_automation_state (ARDOUR.AutoState.Play)

-- The session's range, which the exporter renders, follows the regions on the timeline; the
-- chord comes from the player instead, so run.sh writes the range into the saved session.
Session:save_state ("", false, false, false, false, false)
close_session ()
print ("saved " .. dir)
