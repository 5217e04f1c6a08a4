# A shooting gallery played with the mouse: the cannon at the bottom turns towards the pointer, a
# left click fires, holding the button keeps firing, the wheel makes the shots bigger or smaller and
# a right click clears the shots in flight. Hit targets come back somewhere else. Everything is
# drawn with plain rectangles (sprites without an image are tinted white squares), so no image
# files are needed.
CANNON = { x: 640, y: 40 }
BARREL = 70
SHOT_SPEED = 16
FIRE_EVERY = 8 # ticks between shots while the button is held
TARGET_SIZE = 64
# The first targets stand in a row; a hit target comes back at a random place in the upper half.
FIRST_TARGETS = [[200, 560], [420, 600], [640, 560], [860, 600], [1080, 560]]

def start(state)
  state.targets = FIRST_TARGETS.map { |x, y| { x: x, y: y, w: TARGET_SIZE, h: TARGET_SIZE, anchor_x: 0.5, anchor_y: 0.5 } }
  state.shots = []
  state.shot_size = 12
  state.score = 0
  state.fired = 0
  state.last_shot_at = -FIRE_EVERY
end

def aim_angle(mouse)
  QVK::Geometry.angle_to(CANNON, { x: mouse.x, y: [mouse.y, CANNON[:y] + 1].max })
end

def fire(state, angle)
  muzzle = { x: CANNON[:x] + angle.vector_x * BARREL, y: CANNON[:y] + angle.vector_y * BARREL }
  state.shots << { x: muzzle[:x], y: muzzle[:y], w: state.shot_size, h: state.shot_size, anchor_x: 0.5,
                   anchor_y: 0.5, dx: angle.vector_x * SHOT_SPEED, dy: angle.vector_y * SHOT_SPEED }
  state.fired += 1
  state.last_shot_at = Kernel.tick_count
end

def handle_mouse(state, mouse)
  angle = aim_angle(mouse)
  if mouse.click
    fire(state, angle)
  elsif mouse.held && Kernel.tick_count - state.last_shot_at >= FIRE_EVERY
    fire(state, angle)
  end
  state.shots.clear if mouse.buttons.right.click
  state.shot_size = (state.shot_size + mouse.wheel[:y] * 2).clamp(4, 40) if mouse.wheel
  angle
end

def move_shots(state)
  state.shots.each do |shot|
    shot[:x] += shot[:dx]
    shot[:y] += shot[:dy]
  end
  state.shots.reject! { |s| s[:x] < -50 || s[:x] > 1330 || s[:y] > 770 }
  state.shots.each do |shot|
    target = QVK::Geometry.find_intersect_rect(shot, state.targets)
    next unless target
    shot[:spent] = true
    state.score += 1
    target[:x] = 80 + rand(1120)
    target[:y] = 400 + rand(260)
  end
  state.shots.reject! { |s| s[:spent] }
end

def render(args, angle)
  state = args.state
  mouse = args.inputs.mouse
  args.outputs.background_color = [24, 28, 40]
  args.outputs.solids << state.targets.map { |t| t.merge(r: 220, g: 70, b: 70) }
  args.outputs.solids << state.targets.map do |t|
    t.merge(w: TARGET_SIZE / 2, h: TARGET_SIZE / 2, r: 250, g: 240, b: 230)
  end
  args.outputs.solids << state.shots.map { |s| s.merge(r: 255, g: 220, b: 90) }
  # The barrel: a sprite without an image turned around its left end, which sits in the cannon.
  args.outputs.sprites << { x: CANNON[:x], y: CANNON[:y], w: BARREL, h: 14, anchor_y: 0.5, path: :pixel,
                            angle: angle, angle_anchor_x: 0, angle_anchor_y: 0.5, r: 160, g: 200, b: 230 }
  args.outputs.sprites << { x: CANNON[:x], y: CANNON[:y], w: 60, h: 60, anchor_x: 0.5, anchor_y: 0.5,
                            path: :pixel, r: 90, g: 120, b: 150 }
  # The crosshair follows the pointer.
  args.outputs.solids << { x: mouse.x, y: mouse.y, w: 30, h: 2, anchor_x: 0.5, anchor_y: 0.5, r: 120, g: 255, b: 140 }
  args.outputs.solids << { x: mouse.x, y: mouse.y, w: 2, h: 30, anchor_x: 0.5, anchor_y: 0.5, r: 120, g: 255, b: 140 }
  args.outputs.labels << { x: 20, y: 705, text: "Hits: #{state.score}   Shots: #{state.fired}", size_enum: 4,
                           r: 250, g: 220, b: 90 }
  args.outputs.labels << { x: 1260, y: 705, alignment_enum: 2, r: 190, g: 200, b: 220,
                           text: "click: fire   hold: keep firing   wheel: shot size #{state.shot_size}   right click: clear" }
end

def tick args
  state = args.state
  start(state) if Kernel.tick_count == 0
  angle = handle_mouse(state, args.inputs.mouse)
  move_shots(state)
  render(args, angle)
end
