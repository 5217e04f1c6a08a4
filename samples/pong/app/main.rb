# Pong that plays itself: two paddles follow the ball, each a little too slow to reach every shot,
# so points get scored. The score is drawn in a TrueType font shipped with the game (fonts/score.ttf);
# the other text uses the game's default font.ttf. Both are DejaVu fonts (licence: FONT-LICENSE.txt).
SCORE_FONT = "fonts/score.ttf"
PADDLE_W = 16
PADDLE_H = 110
BALL = 16
PADDLE_SPEED = 4.5

def serve(state, direction)
  state.ball = { x: 640 - BALL / 2, y: 360 - BALL / 2, dx: 7 * direction, dy: (rand * 8) - 4 }
  state.serve_at = Kernel.tick_count
end

def setup(state)
  state.left = { x: 40, y: 360 - PADDLE_H / 2, score: 0, aim: 0 }
  state.right = { x: 1280 - 40 - PADDLE_W, y: 360 - PADDLE_H / 2, score: 0, aim: 0 }
  serve(state, 1)
end

# A paddle moves towards where the ball is, at a capped speed, only while the ball comes its way. It
# aims to meet the ball off its centre (:aim), which sends the ball back at an angle.
def steer(paddle, ball, coming)
  target = coming ? ball[:y] + BALL / 2 - PADDLE_H / 2 - paddle[:aim] : 360 - PADDLE_H / 2
  paddle[:y] += (target - paddle[:y]).clamp(-PADDLE_SPEED, PADDLE_SPEED)
  paddle[:y] = paddle[:y].clamp(0, 720 - PADDLE_H)
end

def hits?(paddle, ball)
  ball[:x] < paddle[:x] + PADDLE_W && ball[:x] + BALL > paddle[:x] &&
    ball[:y] < paddle[:y] + PADDLE_H && ball[:y] + BALL > paddle[:y]
end

def bounce(paddle, ball)
  # Where the ball meets the paddle decides the angle; every hit is a little faster.
  offset = (ball[:y] + BALL / 2 - (paddle[:y] + PADDLE_H / 2)) / (PADDLE_H / 2.0)
  speed = [ball[:dx].abs + 0.4, 15].min
  ball[:dx] = ball[:dx] > 0 ? -speed : speed
  ball[:dy] = offset * 8
  paddle[:aim] = rand(90) - 45 # where this paddle will try to meet the ball next time
end

def move_ball(state)
  ball = state.ball
  return if Kernel.tick_count - state.serve_at < 45 # a short pause before each serve
  ball[:x] += ball[:dx]
  ball[:y] += ball[:dy]
  ball[:dy] = -ball[:dy] if ball[:y] < 0 || ball[:y] > 720 - BALL
  ball[:y] = ball[:y].clamp(0, 720 - BALL)
  bounce(state.left, ball) if ball[:dx] < 0 && hits?(state.left, ball)
  bounce(state.right, ball) if ball[:dx] > 0 && hits?(state.right, ball)
  if ball[:x] < -BALL
    state.right[:score] += 1
    serve(state, 1)
  elsif ball[:x] > 1280
    state.left[:score] += 1
    serve(state, -1)
  end
end

def render(args)
  state = args.state
  args.outputs.background_color = [16, 24, 20]
  # The net: a dashed line of small solids down the middle.
  16.times { |i| args.outputs.solids << { x: 636, y: i * 40 + 50, w: 8, h: 20, r: 70, g: 90, b: 80 } }
  [state.left, state.right].each do |paddle|
    args.outputs.solids << { x: paddle[:x], y: paddle[:y], w: PADDLE_W, h: PADDLE_H, r: 240, g: 240, b: 220 }
  end
  ball = state.ball
  args.outputs.solids << { x: ball[:x], y: ball[:y], w: BALL, h: BALL, r: 255, g: 200, b: 60 }
  # Scores: right-aligned left of the net, left-aligned right of it, top edge at y 700.
  args.outputs.labels << { x: 600, y: 700, text: state.left[:score].to_s, font: SCORE_FONT, size_px: 96,
                           alignment_enum: 2, r: 240, g: 240, b: 220 }
  args.outputs.labels << { x: 680, y: 700, text: state.right[:score].to_s, font: SCORE_FONT, size_px: 96,
                           alignment_enum: 0, r: 240, g: 240, b: 220 }
  args.outputs.labels << { x: 640, y: 14, text: "self-playing demo", size_enum: -2, alignment_enum: 1,
                           vertical_alignment_enum: 0, r: 120, g: 150, b: 130 }
end

def tick args
  setup(args.state) unless args.state.ball
  ball = args.state.ball
  steer(args.state.left, ball, ball[:dx] < 0)
  steer(args.state.right, ball, ball[:dx] > 0)
  move_ball(args.state)
  render(args)
end
