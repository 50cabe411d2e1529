-- SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
-- A session in Ardour's headless Lua tool (ardour7-lua) on the "None (Dummy)"
-- backend, driven step by step by host_tests.py: after each step it prints
-- "STEP name" and waits (at most 30 s) for the test to create the file of that
-- name in KOLT_STEPS, having checked what the device saw.
--
--   KOLT_PLUGIN_FORMAT=VST3|LV2 KOLT_SESSION_FOLDER=... KOLT_STEPS=... KOLT_SAVED_VALUE=...
--   KOLT_BYPASS_PARAMETER=... ardour7-lua ardour_session.lua

io.stdout:setvbuf ("no")

local format = os.getenv ("KOLT_PLUGIN_FORMAT")
local folder = os.getenv ("KOLT_SESSION_FOLDER")
local steps = os.getenv ("KOLT_STEPS")
local pluginType = format == "VST3" and ARDOUR.PluginType.VST3 or ARDOUR.PluginType.LV2
local savedValue = tonumber (os.getenv ("KOLT_SAVED_VALUE"))

local function step (name)
	print ("STEP " .. name)
	for _ = 1, 600 do
		local f = io.open (steps .. "/" .. name, "r")
		if f then
			f:close ()
			return
		end
		ARDOUR.LuaAPI.usleep (50000)
	end
	print ("TIMEOUT waiting after " .. name)
	os.exit (1)
end

local function addTrackWithPlugin (name)
	local tracks = Session:new_audio_track (2, 2, nil, 1, name, ARDOUR.PresentationInfo.max_order,
	                                        ARDOUR.TrackMode.Normal, true)
	local track = tracks:front ()
	local plugin = ARDOUR.LuaAPI.new_plugin (Session, "QuorvanKolt", pluginType, "")
	if plugin:isnil () then
		print ("FAILED: Ardour does not know the " .. format .. " plugin")
		os.exit (1)
	end
	track:add_processor_by_index (plugin, 0, nil, true)
	plugin:activate ()
	return track, plugin
end

AudioEngine:set_backend ("None (Dummy)", "", "")
assert (create_session (folder, "kolt", 48000), "no session")

local track, plugin = addTrackWithPlugin ("Kolt")
step ("added")

if format == "VST3" then
	-- Ardour hands a VST3 its parameters normalised from 0 to 1: "Global bypass" on is 1.
	ARDOUR.LuaAPI.set_processor_param (plugin, 3, savedValue / 65535)
	ARDOUR.LuaAPI.set_processor_param (plugin, tonumber (os.getenv ("KOLT_BYPASS_PARAMETER")), 1)
	step ("set")
end

-- Deactivated, the plugin lets the port go; activated again, it takes it back.
plugin:deactivate ()
step ("deactivated")
plugin:activate ()
step ("activated")

Session:save_state ("")
close_session ()
step ("closed")

assert (load_session (folder, "kolt"), "the session did not load")
step ("loaded")

track = Session:route_by_name ("Kolt")
plugin = track:nth_plugin (0)
track:remove_processor (plugin, nil, true)
-- The script's own references keep a removed plugin alive; Ardour's go with the removal.
plugin = nil
track = nil
collectgarbage ()
step ("removed")

addTrackWithPlugin ("Kolt 2")
addTrackWithPlugin ("Kolt 3")
step ("two")

close_session ()
print ("DONE")
