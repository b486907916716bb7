#pragma once

/* Lua text of the front-end tests: rotate() switches to the next scene of
 * the front end's list each time it runs. */
inline const char *const rotateSceneLua = R"(
local rotated = 0
function rotate()
	local scenes = veklua.vek_frontend_get_scenes()
	if #scenes > 0 then
		rotated = rotated + 1
		veklua.vek_frontend_set_current_scene(scenes[rotated % #scenes + 1])
	end
	veklua.source_list_release(scenes)
end
)";
