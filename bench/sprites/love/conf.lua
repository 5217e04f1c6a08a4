-- LÖVE side of the sprite benchmark: the window is the size the engine chose (arguments 5 and 6
-- after the program's directory, see main.lua), vsync off, no audio or joystick modules.
local window_w = tonumber(arg and arg[6]) or 1280
local window_h = tonumber(arg and arg[7]) or 720

function love.conf(t)
    t.identity = "velmor_bench_sprites"
    t.window.title = "bench"
    t.window.width = window_w
    t.window.height = window_h
    t.window.vsync = 0
    t.window.msaa = 0
    t.modules.audio = false
    t.modules.sound = false
    t.modules.joystick = false
    t.modules.physics = false
    t.modules.video = false
end
