# Sprite benchmark game: N copies of one 32x32 image move, bounce at the canvas edges and rotate,
# the same scene the bare renderer program draws (same generator, same seed, same motion).
# bench_config.txt, written by bench/sprites/run.sh into the game directory before each run, holds
# key=value lines: variant (hash, attr or static), n, ticks (the game quits after that many) and seed.
#   hash    N Hashes kept in a list, moved, and the list pushed into args.outputs.sprites every tick
#   attr    N attr_sprite objects, moved, and the list pushed into args.outputs.sprites every tick
#   static  N attr_sprite objects put into args.outputs.static_sprites once; every tick moves them
#   empty   nothing: the framework's own cost per tick (the game only counts its ticks)

class BenchSprite
  attr_sprite
  attr_accessor :dx, :dy, :spin

  def initialize(x, y, dx, dy, angle, spin)
    @x = x
    @y = y
    @w = 32
    @h = 32
    @path = "sprites/bench.png"
    @angle = angle
    @dx = dx
    @dy = dy
    @spin = spin
  end
end

CANVAS_W = 1280
CANVAS_H = 720
SIZE = 32

def bench_config
  config = { variant: "hash", n: 1000, ticks: 600, seed: 12345 }
  text = $qvk.read_file("bench_config.txt")
  (text || "").each_line do |line|
    key, value = line.strip.split("=", 2)
    next unless key && value
    case key
    when "variant" then config[:variant] = value
    when "n", "ticks", "seed" then config[key.to_sym] = value.to_i
    end
  end
  config
end

# xorshift32, the bare program's generator, so both start the same scene.
def bench_random(state)
  x = state[0]
  x ^= (x << 13) & 0xffffffff
  x ^= x >> 17
  x ^= (x << 5) & 0xffffffff
  state[0] = x
  x
end

def bench_range(state, lo, hi)
  lo + (hi - lo) * (bench_random(state) % 1000000) / 1000000.0
end

def bench_setup(args)
  config = bench_config
  rng = [config[:seed]]
  sprites = Array.new(config[:n]) do
    x = bench_range(rng, 0, CANVAS_W - SIZE)
    y = bench_range(rng, 0, CANVAS_H - SIZE)
    dx = bench_range(rng, -3.0, 3.0)
    dy = bench_range(rng, -3.0, 3.0)
    angle = bench_range(rng, 0.0, 360.0)
    spin = bench_range(rng, -2.0, 2.0)
    if config[:variant] == "hash"
      { x: x, y: y, w: SIZE, h: SIZE, path: "sprites/bench.png", angle: angle, dx: dx, dy: dy, spin: spin }
    else
      BenchSprite.new(x, y, dx, dy, angle, spin)
    end
  end
  args.outputs.static_sprites << sprites if config[:variant] == "static"
  $qvk.log_info("bench: variant #{config[:variant]}, #{config[:n]} sprites, #{config[:ticks]} ticks")
  { config: config, sprites: sprites, ticks: 0 }
end

def move_hashes(sprites)
  max_x = CANVAS_W - SIZE
  max_y = CANVAS_H - SIZE
  sprites.each do |s|
    x = s[:x] + s[:dx]
    y = s[:y] + s[:dy]
    s[:dx] = -s[:dx] if x < 0 || x > max_x
    s[:dy] = -s[:dy] if y < 0 || y > max_y
    s[:x] = x
    s[:y] = y
    s[:angle] += s[:spin]
  end
end

def move_objects(sprites)
  max_x = CANVAS_W - SIZE
  max_y = CANVAS_H - SIZE
  sprites.each do |s|
    x = s.x + s.dx
    y = s.y + s.dy
    s.dx = -s.dx if x < 0 || x > max_x
    s.dy = -s.dy if y < 0 || y > max_y
    s.x = x
    s.y = y
    s.angle += s.spin
  end
end

def tick(args)
  $bench ||= bench_setup(args)
  bench = $bench
  sprites = bench[:sprites]
  variant = bench[:config][:variant]
  args.outputs.background_color = [0, 0, 0] unless variant == "empty"
  case variant
  when "hash"
    move_hashes(sprites)
    args.outputs.sprites << sprites
  when "attr"
    move_objects(sprites)
    args.outputs.sprites << sprites
  when "empty"
    nil
  else
    move_objects(sprites)
  end
  bench[:ticks] += 1
  $qvk.request_quit if bench[:ticks] == bench[:config][:ticks]
end
