# A one-screen platformer played with the keyboard or a game controller: run, jump onto the ledges
# and collect the coins. Everything is drawn with plain rectangles, so no image files are needed.
#
#   keyboard:   left/right arrows or A/D to run, Space, W or the up arrow to jump, R to start again
#   controller: the left stick or the d-pad to run, A to jump, Start to start again
#
# args.inputs.left_right_perc reads the controller's stick when it is pushed and otherwise -1, 0 or 1
# from the arrows, A/D and the d-pad, so one line serves both devices.
GRAVITY = 0.7
JUMP_SPEED = 14
RUN_SPEED = 6
PLAYER_W = 36
PLAYER_H = 52

# The floor and the ledges. Ledges can be jumped through from below and landed on from above.
FLOOR = { x: 0, y: 0, w: 1280, h: 40 }
LEDGES = [
  { x: 180, y: 170, w: 200, h: 16 },
  { x: 470, y: 290, w: 180, h: 16 },
  { x: 760, y: 190, w: 220, h: 16 },
  { x: 1010, y: 340, w: 200, h: 16 },
  { x: 620, y: 450, w: 160, h: 16 },
]
COIN_SPOTS = [[420, 60], [270, 200], [560, 320], [870, 220], [1110, 370], [700, 480], [1200, 60]]

def start(state)
  state.player = { x: 100, y: FLOOR[:h], dx: 0, dy: 0, on_ground: true, facing: 1 }
  state.coins = COIN_SPOTS.map { |x, y| { x: x, y: y, w: 20, h: 20 } }
  state.collected = 0
  state.jumps = 0
end

def jump_pressed?(inputs)
  kb = inputs.keyboard.key_down
  kb.space || kb.w || kb.up_arrow || inputs.controller_one.key_down.a
end

def restart_pressed?(inputs)
  inputs.keyboard.key_down.r || inputs.controller_one.key_down.start
end

# Runs, jumps and falls, then lands on the floor or on a ledge it came down onto from above.
def move(state, inputs)
  player = state.player
  player[:dx] = inputs.left_right_perc * RUN_SPEED
  player[:facing] = player[:dx] > 0 ? 1 : -1 if player[:dx] != 0
  if player[:on_ground] && jump_pressed?(inputs)
    player[:dy] = JUMP_SPEED
    player[:on_ground] = false
    state.jumps += 1
  end
  player[:x] = (player[:x] + player[:dx]).clamp(0, 1280 - PLAYER_W)
  previous_y = player[:y]
  player[:dy] -= GRAVITY
  player[:y] += player[:dy]
  player[:on_ground] = false
  ([FLOOR] + LEDGES).each do |ledge|
    top = ledge[:y] + ledge[:h]
    above = previous_y >= top && player[:y] <= top
    across = player[:x] + PLAYER_W > ledge[:x] && player[:x] < ledge[:x] + ledge[:w]
    next unless player[:dy] <= 0 && above && across
    player[:y] = top
    player[:dy] = 0
    player[:on_ground] = true
  end
end

def player_rect(player)
  { x: player[:x], y: player[:y], w: PLAYER_W, h: PLAYER_H }
end

def collect_coins(state)
  hits = QVK::Geometry.find_all_intersect_rect(player_rect(state.player), state.coins)
  state.coins -= hits
  state.collected += hits.length
end

def render(args)
  state = args.state
  player = state.player
  args.outputs.background_color = [30, 34, 52]
  args.outputs.solids << FLOOR.merge(r: 70, g: 110, b: 70)
  args.outputs.solids << LEDGES.map { |ledge| ledge.merge(r: 150, g: 120, b: 80) }
  args.outputs.solids << state.coins.map { |coin| coin.merge(r: 250, g: 210, b: 60) }
  args.outputs.solids << player_rect(player).merge(r: 230, g: 90, b: 80)
  # The eye shows which way the player faces.
  eye_x = player[:facing] > 0 ? player[:x] + PLAYER_W - 12 : player[:x] + 4
  args.outputs.solids << { x: eye_x, y: player[:y] + PLAYER_H - 16, w: 8, h: 8, r: 255, g: 255, b: 255 }
  device = args.inputs.controller_one.connected ? "controller: #{args.inputs.controller_one.name}" : "keyboard"
  args.outputs.labels << { x: 20, y: 705, text: "Coins: #{state.collected} / #{COIN_SPOTS.length}", size_enum: 4,
                           r: 250, g: 210, b: 60 }
  args.outputs.labels << { x: 1260, y: 705, text: "#{device} (last used: #{args.inputs.last_active})",
                           alignment_enum: 2, r: 200, g: 200, b: 220 }
  args.outputs.labels << { x: 640, y: 30, alignment_enum: 1, size_enum: -1, r: 200, g: 220, b: 200,
                           text: "Arrows/A D or stick/d-pad: run   Space/W/Up or A: jump   R or Start: start again" }
  if state.coins.empty?
    args.outputs.labels << { x: 640, y: 620, text: "All coins collected!", alignment_enum: 1, size_enum: 8,
                             r: 250, g: 210, b: 60 }
  end
end

def tick args
  state = args.state
  start(state) if Kernel.tick_count == 0 || restart_pressed?(args.inputs)
  move(state, args.inputs)
  collect_coins(state)
  render(args)
end
