-- LÖVE 11.4 side of the sprite benchmark: the scene of bare_sdl.cpp and the engine's benchmark
-- game (N copies of one 32x32 image on a 1280x720 canvas scaled into the window, moving, bouncing
-- at the edges and turning; start values from the same xorshift32 generator and seed), in two forms:
--   draw    one love.graphics.draw per sprite, what most games write
--   batch   one SpriteBatch whose entries are set every frame, LÖVE's fastest path
-- Writes one CSV row per frame in the engine's bench-timing format
-- (frame,START,POLL,RUN,PRESENT,INDEX,CPU,), times in ns on the monotonic clock, and after the last
-- frame drained,AT: when every frame presented had been drawn (glFinish, as the other programs).
--   love bench/sprites/love IMAGE N FRAMES CSV WINDOW_W WINDOW_H SEED MODE
local ffi = require("ffi")
local bit = require("bit")

ffi.cdef [[
typedef struct { long tv_sec; long tv_nsec; } bench_timespec;
int clock_gettime(int clock, bench_timespec* ts);
void* SDL_GL_GetProcAddress(const char* proc);
]]
local CLOCK_MONOTONIC, CLOCK_PROCESS_CPUTIME_ID = 1, 2
local ts = ffi.new("bench_timespec")
local function clock_ns(clock)
    ffi.C.clock_gettime(clock, ts)
    return tonumber(ts.tv_sec) * 1000000000 + tonumber(ts.tv_nsec)
end

local CANVAS_W, CANVAS_H, SIZE = 1280, 720, 32

-- glFinish of the current GL context, found the way LÖVE finds its GL functions (through SDL).
local function gl_finish()
    local ok, sdl = pcall(ffi.load, "SDL2-2.0.so.0")
    if not ok then return false end
    local finish = sdl.SDL_GL_GetProcAddress("glFinish")
    if finish == nil then return false end
    ffi.cast("void (*)(void)", finish)()
    return true
end

local function fail(message)
    io.stderr:write("love bench: " .. message .. "\n")
    os.exit(2)
end

-- xorshift32, as the bare program and the engine's game, so all start the same scene.
local function generator(seed)
    local state = seed
    local function next_random()
        local x = state
        x = bit.bxor(x, bit.lshift(x, 13))
        x = bit.bxor(x, bit.rshift(x, 17))
        x = bit.bxor(x, bit.lshift(x, 5))
        state = x
        if x < 0 then x = x + 4294967296 end
        return x
    end
    return function(lo, hi)
        return lo + (hi - lo) * (next_random() % 1000000) / 1000000
    end
end

function love.run()
    local a = arg
    local image_path, n, frames, csv = a[2], tonumber(a[3]), tonumber(a[4]), a[5]
    local window_w, window_h = tonumber(a[6]) or CANVAS_W, tonumber(a[7]) or CANVAS_H
    local seed, mode = tonumber(a[8]) or 12345, a[9] or "draw"
    if not (image_path and n and frames and csv) or n < 0 or frames < 1 or seed == 0
        or (mode ~= "draw" and mode ~= "batch") then
        fail("usage: love DIR IMAGE N FRAMES CSV WINDOW_W WINDOW_H SEED draw|batch")
    end

    local file = io.open(image_path, "rb")
    if not file then fail("cannot read " .. image_path) end
    local bytes = file:read("*a")
    file:close()
    love.graphics.setDefaultFilter("nearest", "nearest")
    local image = love.graphics.newImage(love.image.newImageData(love.filesystem.newFileData(bytes, "bench.png")))

    local random = generator(seed)
    local xs, ys, dxs, dys, angles, spins = {}, {}, {}, {}, {}, {}
    for i = 1, n do
        xs[i] = random(0, CANVAS_W - SIZE)
        ys[i] = random(0, CANVAS_H - SIZE)
        dxs[i] = random(-3, 3)
        dys[i] = random(-3, 3)
        angles[i] = random(0, 360)
        spins[i] = random(-2, 2)
    end
    local batch = mode == "batch" and love.graphics.newSpriteBatch(image, math.max(n, 1), "stream") or nil
    if batch then
        for i = 1, n do batch:add(0, 0) end
    end

    -- The canvas scaled into the window as SDL's logical size does: uniform scale, centred.
    local scale = math.min(window_w / CANVAS_W, window_h / CANVAS_H)
    local off_x, off_y = (window_w - CANVAS_W * scale) / 2, (window_h - CANVAS_H * scale) / 2
    local max_x, max_y, half, rad = CANVAS_W - SIZE, CANVAS_H - SIZE, SIZE / 2, math.pi / 180
    local draw = love.graphics.draw
    io.stderr:write(string.format("love bench: %s, %s, window %dx%d, %d sprites, %d frames\n",
        mode, love.graphics.getRendererInfo(), window_w, window_h, n, frames))

    local rows = {}
    return function()
        if #rows >= frames then
            local drained = gl_finish() and clock_ns(CLOCK_MONOTONIC) or nil
            local out = io.open(csv, "w")
            if not out then fail("cannot write " .. csv) end
            out:write("kind,start_ns,phase1_ns,phase2_ns,phase3_ns,phase4_ns,phase5_ns,phase6_ns\n")
            for i, r in ipairs(rows) do
                out:write(string.format("frame,%d,%d,%d,%d,%d,%d,\n", r[1], r[2] - r[1], r[3] - r[2],
                    r[4] - r[3], i - 1, r[5]))
            end
            if drained then out:write(string.format("drained,%d\n", drained)) end
            out:close()
            return 0
        end
        local start, cpu = clock_ns(CLOCK_MONOTONIC), clock_ns(CLOCK_PROCESS_CPUTIME_ID)
        love.event.pump()
        for name in love.event.poll() do
            if name == "quit" then return 0 end
        end
        local polled = clock_ns(CLOCK_MONOTONIC)

        love.graphics.origin()
        love.graphics.clear(0, 0, 0, 1)
        love.graphics.translate(off_x, off_y)
        love.graphics.scale(scale, scale)
        for i = 1, n do
            local x, y = xs[i] + dxs[i], ys[i] + dys[i]
            if x < 0 or x > max_x then dxs[i] = -dxs[i] end
            if y < 0 or y > max_y then dys[i] = -dys[i] end
            xs[i], ys[i] = x, y
            local angle = angles[i] + spins[i]
            angles[i] = angle
            if batch then
                batch:set(i, x + half, y + half, angle * rad, 1, 1, half, half)
            else
                draw(image, x + half, y + half, angle * rad, 1, 1, half, half)
            end
        end
        if batch then draw(batch) end
        local ran = clock_ns(CLOCK_MONOTONIC)
        love.graphics.present()
        rows[#rows + 1] = { start, polled, ran, clock_ns(CLOCK_MONOTONIC), cpu }
    end
end
