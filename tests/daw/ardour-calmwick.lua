-- Calmwick in Ardour, headless: ardour7-lua, ardour8-lua or ardour9-lua with the dummy backend at
-- 48 kHz, the plug-in as apt installed it (scripts/test-package.sh runs this in each release's root).
--
--   ardourN-lua ardour-calmwick.lua VST3|LV2 SESSION-FOLDER hold     new session: hold, release, save
--   ardourN-lua ardour-calmwick.lua VST3|LV2 SESSION-FOLDER reopen   the saved session, in a new process
--
-- A track plays Ardour's own SinGen generator (1 kHz at -18 dBFS, its defaults) into Calmwick, so its
-- input is the same on every run: ardourN-lua can't import a file onto the timeline, and the track's
-- inputs, which Ardour may connect in the background, are disconnected and overwritten by SinGen.
-- Each line printed starting with "result" is one measurement; any failed check ends the script
-- with an error.
--
-- Ardour 7.3 and 8.12 show an LV2's parameters (LV2 properties) as 0 until they are moved, whatever
-- the plug-in reports; the reopen step prints what they show but checks the LV2 values only when
-- CALMWICK_LV2_VALUES_SHOWN is set (Ardour 9). The sound follows the session in every release.

local format, folder, step = arg[1], arg[2], arg[3]
local uri = { VST3 = "ABCDEF019182FAEB4F727264436D776B", LV2 = "urn:orrindale:calmwick" }
local inputDb = -18.0
-- What the reopened session holds: the levels and mode saved by the hold step.
local saved = { ["Dry Level"] = 0.25, ["Effect Level"] = 0.6, ["Mode"] = 1 }

-- Ardour shows a VST3's parameters normalised; Calmwick's levels run linearly from 0 to 1.25 and its
-- mode has two steps, so a normalised value times the top of its range is the value itself.
local function rangeTop (control)
	return format == "VST3" and control:desc ().label:find ("Level") and 1.25 or 1
end

local function plainValue (control)
	return control:get_value () * rangeTop (control)
end

local function setPlainValue (control, value)
	control:set_value (value / rangeTop (control), PBD.GroupControlDisposition.NoGroup)
end

-- The control Ardour shows for a parameter, by its name (the same in both formats).
local function controlOf (plugin, label)
	local automatable = plugin:to_automatable ()
	for parameter in automatable:all_automatable_params ():iter () do
		local control = automatable:automation_control (parameter, false)
		if control:desc ().label == label then
			return control
		end
	end
	error ("no control named " .. label)
end

-- The track's peak level, read every 0.1 s for a while: the lowest and highest reading in dBFS.
local function levelRange (track, seconds)
	local meter, lowest, highest = track:peak_meter (), math.huge, -math.huge
	for _ = 1, math.floor (seconds * 10 + 0.5) do
		sleep (0.1)
		for channel = 0, 1 do
			local level = meter:meter_level (channel, ARDOUR.MeterType.MeterPeak)
			lowest, highest = math.min (lowest, level), math.max (highest, level)
		end
	end
	return lowest, highest
end

local function check (condition, what)
	if not condition then
		error (format .. ": " .. what, 0)
	end
end

local function holdAndSave ()
	check (create_session (folder, "calmwick", 48000) ~= nil, "no session")
	-- Ardour 9 wants an empty route group where 7 and 8, which can't make one, take nil.
	local made, noGroup = pcall (ARDOUR.RouteGroup)
	local track = Session:new_audio_track (2, 2, made and noGroup or nil, 1, "Calmwick", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front ()
	track:input ():disconnect_all (nil)
	track:add_processor_by_index (ARDOUR.LuaAPI.new_luaproc (Session, "SinGen"), 0, nil, true)
	local plugin = ARDOUR.LuaAPI.new_plugin (Session, uri[format], ARDOUR.PluginType[format], "")
	check (not plugin:isnil (), "Ardour does not find Calmwick")
	track:add_processor_by_index (plugin, 1, nil, true)

	local low, high = levelRange (track, 1)
	print (string.format ("result input %.2f dBFS", high))
	check (math.abs (high - inputDb) < 0.1, "the input is not SinGen's -18 dBFS")

	setPlainValue (controlOf (plugin, "Dry Level"), 0)
	controlOf (plugin, "Hold"):set_value (1, PBD.GroupControlDisposition.NoGroup)
	sleep (0.5)
	local function holds (lowest, highest) return lowest > inputDb - 1 and highest < inputDb + 1 end
	low, high = levelRange (track, 10)
	print (string.format ("result held %.2f to %.2f dBFS over 10 s", low, high))
	-- On a busy machine the dummy backend, which runs without real-time priority, can drop a
	-- cycle, and a reading then catches the gap: such a run is measured once more.
	if not holds (low, high) then
		low, high = levelRange (track, 10)
		print (string.format ("result held %.2f to %.2f dBFS over the next 10 s", low, high))
	end
	check (holds (low, high), "the hold strays more than 1 dB from the input")

	-- Calmwick's default release fades by about 25 dB a second: 2 s on, it is below -60 dBFS.
	controlOf (plugin, "Hold"):set_value (0, PBD.GroupControlDisposition.NoGroup)
	sleep (1.9)
	low, high = levelRange (track, 0.1)
	print (string.format ("result released %.1f dBFS after 2 s", high))
	check (high <= -60, "still sounding 2 s after the release")

	for label, value in pairs (saved) do
		setPlainValue (controlOf (plugin, label), value)
	end
	sleep (0.5)
	Session:save_state ("")
	close_session ()
end

local function reopen ()
	check (load_session (folder, "calmwick") ~= nil, "the session does not open")
	local track = Session:route_by_name ("Calmwick"):to_track ()
	local plugin = track:nth_plugin (1) -- after SinGen
	sleep (1)
	local shown = {}
	for label, value in pairs (saved) do
		shown[#shown + 1] = string.format ("%s %.3f", label, plainValue (controlOf (plugin, label)))
	end
	table.sort (shown)
	print ("result shown " .. table.concat (shown, ", "))
	local low, high = levelRange (track, 1)
	print (string.format ("result reopened %.2f dBFS", high))

	if format == "VST3" or os.getenv ("CALMWICK_LV2_VALUES_SHOWN") then
		for label, value in pairs (saved) do
			local shownValue = plainValue (controlOf (plugin, label))
			check (math.abs (shownValue - value) < 0.002, string.format ("Ardour shows %s %.3f, saved as %.3f", label, shownValue, value))
		end
	end
	-- Hold off: the dry input alone, at the saved dry level.
	local expected = inputDb + 20 * math.log (saved["Dry Level"], 10)
	check (math.abs (high - expected) < 0.1, string.format ("plays %.2f dBFS, not %.2f", high, expected))
	close_session ()
end

-- The meter's fall in dB a second, far faster than any fade, so that its readings follow the signal.
ARDOUR.config ():set_meter_falloff (1000)
if step == "hold" then holdAndSave () else reopen () end
