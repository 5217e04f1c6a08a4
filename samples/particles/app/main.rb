# A particle fountain: 2,000 particles, each a plain Hash that is both the particle's state and the
# sprite drawn for it. A sprite without a path is a tinted white square, so no image is needed.
PARTICLE_COUNT = 2000
NOZZLE_X = 640
NOZZLE_Y = 60
GRAVITY = 0.12

# Puts a particle back at the nozzle with a fresh speed and colour. Water-like blues and whites;
# `age` staggers the first launch so the fountain starts as a stream, not one burst.
def launch(particle, age)
  particle[:x] = NOZZLE_X + rand(9) - 4
  particle[:y] = NOZZLE_Y
  particle[:dx] = (rand - 0.5) * 5
  particle[:dy] = 7 + rand * 4
  particle[:age] = age
  particle[:r] = 80 + rand(60)
  particle[:g] = 150 + rand(80)
  particle[:b] = 255
  particle[:a] = 255
  particle
end

def new_particle(index)
  size = 3 + rand(4)
  # Keys the sprite does not know (dx, dy, age) are ignored when it is drawn.
  launch({ w: size, h: size, anchor_x: 0.5, anchor_y: 0.5 }, -(index % 120))
end

def move(particle)
  particle[:age] += 1
  return if particle[:age] < 0 # still waiting for its first launch

  particle[:dy] -= GRAVITY
  particle[:x] += particle[:dx]
  particle[:y] += particle[:dy]
  # Fade out on the way down; a particle that left the floor starts again at the nozzle.
  particle[:a] = (255 + particle[:dy] * 25).clamp(40, 255).to_i
  if particle[:y] < NOZZLE_Y - 20
    # Splash: a few drops bounce once, the rest start over.
    if particle[:dy] < -6 && rand < 0.2
      particle[:dy] = -particle[:dy] * 0.3
      particle[:y] = NOZZLE_Y - 20
    else
      launch(particle, 0)
    end
  end
end

def tick args
  args.state.particles ||= Array.new(PARTICLE_COUNT) { |i| new_particle(i) }
  particles = args.state.particles
  particles.each { |p| move(p) }

  args.outputs.background_color = [12, 16, 32]
  # The basin, then every particle that has been launched, then the text on top.
  args.outputs.solids << { x: NOZZLE_X - 220, y: 0, w: 440, h: NOZZLE_Y - 20, r: 40, g: 60, b: 90 }
  args.outputs.solids << { x: NOZZLE_X - 12, y: NOZZLE_Y - 20, w: 24, h: 24, r: 90, g: 110, b: 140 }
  args.outputs.sprites << particles.select { |p| p[:age] >= 0 }
  args.outputs.labels << { x: 20, y: 700, text: "#{PARTICLE_COUNT} Hash particles",
                           r: 230, g: 230, b: 255 }
  args.outputs.labels << { x: 20, y: 670, text: "#{$qvk.current_framerate.round} fps",
                           size_enum: -2, r: 160, g: 160, b: 200 }
end
