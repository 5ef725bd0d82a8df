ardour {
	["type"]    = "dsp",
	name        = "Orvane Check Chord",
	category    = "Utility",
	license     = "MIT",
	author      = "Orvane",
	description = [[Plays the DAW check's score at fixed times on the session's timeline: an A minor chord held from 0.5 s to 3.5 s and again from 4.5 s to 8.5 s, velocity 100.]]
}

-- The same score as chord.mid, which orvane-render plays for the comparison.
local notes = { 57, 60, 64 }
local spans = { { 0.5, 3.5 }, { 4.5, 8.5 } }
local events = {}

function dsp_ioconfig ()
	return { { midi_in = 1, midi_out = 1, audio_in = 0, audio_out = 0 } }
end

function dsp_init (rate)
	events = {}
	for _, span in ipairs (spans) do
		for _, note in ipairs (notes) do
			table.insert (events, { sample = math.floor (span[1] * rate + 0.5), data = { 0x90, note, 100 } })
			table.insert (events, { sample = math.floor (span[2] * rate + 0.5), data = { 0x80, note, 0 } })
		end
	end
end

function dsp_run (_, _, n_samples)
	local out = 1
	for _, e in pairs (midiin) do
		midiout[out] = e
		out = out + 1
	end
	if not Session:transport_rolling () then return end
	local start = Session:transport_sample ()
	for _, e in ipairs (events) do
		if e.sample >= start and e.sample < start + n_samples then
			midiout[out] = { time = e.sample - start + 1, data = e.data }
			out = out + 1
		end
	end
end
