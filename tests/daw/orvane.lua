-- Helpers shared by the DAW check's session scripts, loaded with dofile. Ardour's headless
-- interpreter runs them with the dummy audio backend.

orvane = {}

orvane.presetName = "Black Velvet Pad"
orvane.editedCutoffHz = 800
orvane.editedReverbMix = 0.55

function orvane.fail (message)
	print ("FAIL " .. message)
	os.exit (1)
end

function orvane.check (ok, message)
	if ok then
		print ("ok   " .. message)
	else
		orvane.fail (message)
	end
end

function orvane.startEngine ()
	local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
	if not backend then orvane.fail ("no dummy audio backend") end
end

-- The plug-in as Ardour lists it, or nil. Adding one that is not listed crashes the tool.
function orvane.pluginInfo (type)
	for p in ARDOUR.LuaAPI.list_plugins ():iter () do
		if p.name == "Orvane" and p.type == type then return p end
	end
	return nil
end

orvane.formats = {
	{ name = "VST3", type = ARDOUR.PluginType.VST3 },
	{ name = "LV2", type = ARDOUR.PluginType.LV2 },
}

-- Cutoff and the reverb's mix as Ardour sees them. A VST3 control runs over the normalised
-- 0..1 of the plug-in's own skewed range; an LV2 property over the plain value.
orvane.rows = {
	cutoff = { id = "cutoff", label = "FILTER Cutoff", min = 20, max = 20000, centre = 900 },
	rmix = { id = "rmix", label = "REVERB Mix", min = 0, max = 1, centre = 0 },
}

function orvane.toControl (format, row, plain)
	if format.name == "LV2" then return plain end
	local x = (plain - row.min) / (row.max - row.min)
	if row.centre == 0 then return x end
	local skew = math.log (0.5) / math.log ((row.centre - row.min) / (row.max - row.min))
	return x ^ skew
end

function orvane.fromControl (format, row, value)
	if format.name == "LV2" then return value end
	local x = value
	if row.centre ~= 0 then
		local skew = math.log (0.5) / math.log ((row.centre - row.min) / (row.max - row.min))
		x = value ^ (1 / skew)
	end
	return row.min + x * (row.max - row.min)
end

-- The insert's control for a row. VST3 parameters are numbered controls named as the host
-- lists them; an LV2 property is keyed by a URID that Ardour does not show to scripts, so the
-- small numbers it hands out are tried in turn and the control is known by its URI.
local propertyAutomation = ARDOUR.AutomationType.PluginPropertyAutomation or 8

function orvane.control (format, insert, row)
	local controls = insert:to_automatable ()
	local kind, wanted, last = ARDOUR.AutomationType.PluginAutomation, row.label, 300
	if format.name == "LV2" then
		kind, wanted, last = propertyAutomation, "property-urn:orvane:orvane:" .. row.id, 100000
	end
	for id = 0, last do
		local ac = controls:automation_control (Evoral.Parameter (kind, 0, id), false)
		if not ac:isnil () and ac:name () == wanted then return ac end
	end
	orvane.fail (format.name .. ": no control for " .. row.label)
end

function orvane.plainValue (format, insert, key)
	local row = orvane.rows[key]
	local ac = orvane.control (format, insert, row)
	return orvane.fromControl (format, row, ac:get_value ())
end

function orvane.setPlain (format, insert, key, plain)
	local row = orvane.rows[key]
	local ac = orvane.control (format, insert, row)
	ac:set_value (orvane.toControl (format, row, plain), PBD.GroupControlDisposition.NoGroup)
end

function orvane.trackInsert (name)
	local route = Session:route_by_name (name)
	if route:isnil () then orvane.fail ("no track " .. name) end
	local proc = route:nth_plugin (0)
	if proc:isnil () then orvane.fail (name .. " has no plug-in") end
	return route, proc:to_insert ()
end

-- Lets the engine run a few cycles, so that values set reach the plug-in and what it reports
-- comes back.
function orvane.settle ()
	for _ = 1, 20 do ARDOUR.LuaAPI.wait_for_process_callback (1, 1) end
end
